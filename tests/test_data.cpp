#include "TestMain.h"

#include "service/Data.h"
#include "platform/text/Text.h"

class TestData : public QObject
{
    Q_OBJECT
private slots:
    void scrambler_data()
    {
        QTest::addColumn<QString>("scrambled");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("plain");
        const quint8 k = 0x10;
        Q_UNUSED(k);
        QTest::newRow("empty") << "" << true << QByteArray();
        QTest::newRow("one char") << "4" << true << QByteArray();
        QTest::newRow("odd tail ignored") << "41424" << true << QByteArray("12");
        QTest::newRow("lower case") << "4a" << true << QByteArray(":");
        QTest::newRow("upper case") << "4A" << true << QByteArray(":");
        QTest::newRow("blank in pair") << "4 " << false << QByteArray();
        QTest::newRow("letter beyond F") << "41G1" << false << QByteArray();
        QTest::newRow("sign") << "+1" << false << QByteArray();
        QTest::newRow("wrap back") << "0F" << true << QByteArray("\xFE", 1);
    }
    void scrambler()
    {
        QFETCH(QString, scrambled);
        QFETCH(bool, ok);
        QFETCH(QByteArray, plain);
        const auto decoded = Data::DecodeString(scrambled, 0x10);
        QCOMPARE(decoded.has_value(), ok);
        if (ok)
            QCOMPARE(Text::ToCp1250(*decoded), plain);
    }

    void encodeRoundTrip()
    {
        QCOMPARE(Data::EncodeString(QString(), Data::RegistryCodecKey), QString());
        const QString one = Data::EncodeString(QStringLiteral("7"), Data::RegistryCodecKey);
        QCOMPARE(one.size(), 2);
        QVERIFY(QRegularExpression("^[0-9A-F]{2}$").match(one).hasMatch());

        QByteArray every;
        for (int b = 0; b < 255; ++b)
            every.append(static_cast<char>(b));
        const QString text = Text::FromCp1250(every);
        for (quint8 key : {Data::RegistryCodecKey, Data::PlaylistCodecKey, quint8(1), quint8(255)}) {
            const auto back = Data::DecodeString(Data::EncodeString(text, key), key);
            QVERIFY(back);
            QCOMPARE(Text::ToCp1250(*back), Text::ToCp1250(text));
        }
        QVERIFY(Data::RegistryCodecKey != Data::PlaylistCodecKey);
    }

    void byte255ComesBackAsZero()
    {
        const QString withFF = Text::FromCp1250(QByteArray("a\xFF" "b"));
        const QString enc = Data::EncodeString(withFF, 0x20);
        QCOMPARE(enc.mid(2, 2), QStringLiteral("20"));     // 255 + k - 255 = k, like byte 0
        QCOMPARE(Text::ToCp1250(*Data::DecodeString(enc, 0x20)), QByteArray("a\0b", 3));
    }

    void percentEncoding_data()
    {
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("blank and č") << QStringLiteral("a č") << QStringLiteral("a%20%E8");
        QTest::newRow("unreserved kept") << QStringLiteral("Az09-._~") << QStringLiteral("Az09-._~");
        QTest::newRow("reserved") << QStringLiteral("&=?/+%") << QStringLiteral("%26%3D%3F%2F%2B%25");
        QTest::newRow("not in code page") << QStringLiteral("日") << QStringLiteral("%3F");
    }
    void percentEncoding()
    {
        QFETCH(QString, phrase);
        QFETCH(QString, encoded);
        QCOMPARE(Data::PercentEncode(phrase), encoded);
    }

    void scriptAddressesStartWithBase()
    {
        for (const QString& url : {Data::FinderURL, Data::GetMp3URL, Data::HodnotURL, Data::UpdateURL, Data::UpDataURL})
            QVERIFY(url.startsWith(Data::BaseURL));
        QVERIFY(Data::BaseURL.startsWith("http://"));
        QVERIFY(Data::BaseURL.endsWith('/'));
        QCOMPARE(Data::AppVersion, QStringLiteral("0.3"));
    }
};

MELO_TEST_MAIN(TestData)
#include "test_data.moc"
