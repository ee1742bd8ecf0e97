/*
 * Tests the decoder and encoder of the service's hex-pair strings, percent encoding of search
 * phrases, and the way each service address reaches its script on the local catalogue service. A
 * scrambled string is read two hex digits at a time, and each byte is shifted back by a key.
 * Data::DecodeString returns an empty optional when any pair is not hex. Decoded text is compared
 * as code-page bytes through Text::ToCp1250, so the checks are on bytes rather than on Unicode
 * text. The request test sends through a THTTPGet prepared by Data::SetupServiceChannel and waits
 * on its done or error signal.
 */
#include "TestMain.h"

#include <QSignalSpy>

#include "CatalogueService.h"
#include "platform/http/HTTPGet.h"
#include "service/Data.h"
#include "platform/text/Text.h"

class TestData : public QObject
{
    Q_OBJECT
private slots:
    void scrambler_data()
    {
        // Columns: the input, whether it decodes, and the bytes it gives with key 0x10.
        QTest::addColumn<QString>("scrambled");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("plain");
        const quint8 k = 0x10;
        Q_UNUSED(k);
        QTest::newRow("empty") << "" << true << QByteArray();
        // A lone digit makes no pair, so the result is empty but still valid.
        QTest::newRow("one char") << "4" << true << QByteArray();
        // Only whole pairs are read: 0x41 - 0x10 = 0x31 and 0x42 - 0x10 = 0x32 give "12", and the
        // trailing digit is dropped.
        QTest::newRow("odd tail ignored") << "41424" << true << QByteArray("12");
        // Hex digits are read in either case: 0x4A - 0x10 = 0x3A, which is ':'.
        QTest::newRow("lower case") << "4a" << true << QByteArray(":");
        QTest::newRow("upper case") << "4A" << true << QByteArray(":");
        // A blank, a letter past F or a sign inside a pair makes the whole string fail.
        QTest::newRow("blank in pair") << "4 " << false << QByteArray();
        QTest::newRow("letter beyond F") << "41G1" << false << QByteArray();
        QTest::newRow("sign") << "+1" << false << QByteArray();
        // The arithmetic wraps modulo 255, as byte255ComesBackAsZero shows: 0x0F - 0x10 + 255 =
        // 0xFE.
        QTest::newRow("wrap back") << "0F" << true << QByteArray("\xFE", 1);
    }
    void scrambler()
    {
        QFETCH(QString, scrambled);
        QFETCH(bool, ok);
        QFETCH(QByteArray, plain);
        const auto decoded = Data::DecodeString(scrambled, 0x10);
        // Only a valid string has a value, so the plain bytes are compared only then.
        QCOMPARE(decoded.has_value(), ok);
        if (ok)
            QCOMPARE(Text::ToCp1250(*decoded), plain);
    }

    void encodeRoundTrip()
    {
        // Empty text encodes to an empty string, and one character encodes to exactly two
        // uppercase hex digits.
        QCOMPARE(Data::EncodeString(QString(), Data::RegistryCodecKey), QString());
        const QString one = Data::EncodeString(QStringLiteral("7"), Data::RegistryCodecKey);
        QCOMPARE(one.size(), 2);
        QVERIFY(QRegularExpression("^[0-9A-F]{2}$").match(one).hasMatch());

        QByteArray every;
        // Bytes 0 to 254 only: byte 255 does not come back, since it encodes like byte 0.
        for (int b = 0; b < 255; ++b)
            every.append(static_cast<char>(b));
        const QString text = Text::FromCp1250(every);
        // Each key is checked, including the extremes 1 and 255, and every one must round-trip all
        // 255 bytes.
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
        // The 0xFF between 'a' and 'b' decodes to a NUL, so the expected bytes need an explicit
        // length of 3.
        QCOMPARE(Text::ToCp1250(*Data::DecodeString(enc, 0x20)), QByteArray("a\0b", 3));
    }

    void percentEncoding_data()
    {
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<QString>("encoded");
        // Each character becomes one code-page byte before escaping, so č is a single escaped byte
        // and a character missing from the page becomes '?' (%3F).
        QTest::newRow("blank and č") << QStringLiteral("a č") << QStringLiteral("a%20%E8");
        QTest::newRow("unreserved kept") << QStringLiteral("Az09-._~") << QStringLiteral("Az09-._~");
        // Reserved characters, the percent sign included, are escaped; unreserved ones pass as
        // they are.
        QTest::newRow("reserved") << QStringLiteral("&=?/+%") << QStringLiteral("%26%3D%3F%2F%2B%25");
        QTest::newRow("not in code page") << QStringLiteral("日") << QStringLiteral("%3F");
    }
    void percentEncoding()
    {
        QFETCH(QString, phrase);
        QFETCH(QString, encoded);
        QCOMPARE(Data::PercentEncode(phrase), encoded);
    }

    // Each script's request, sent as the programs send theirs, reaches that script where the
    // build's service address points (the local catalogue service stands there), and the
    // script's own kind of answer comes back.
    void requestsReachTheirScripts_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("kind");
        // Each row gives the address as the program builds it, the path the service must record,
        // and the data kind its answer carries.
        QTest::newRow("search") << Data::FinderURL + "?find=a" << QByteArray("/engine/finder.php?find=a")
                                << QByteArray("finder");
        QTest::newRow("get") << Data::GetMp3URL + "?act=play&id=1" << QByteArray("/engine/getmp3.php?act=play&id=1")
                             << QByteArray("getmp3");
        QTest::newRow("rating") << Data::HodnotURL + "?body=5&id=1" << QByteArray("/engine/hodnot.php?body=5&id=1")
                                << QByteArray("hodnot");
        // The version goes into the query, and the expected target fixes it at 0.3.
        QTest::newRow("update check") << Data::UpdateURL + "?verze=" + Data::AppVersion + "&kid=-1"
                                      << QByteArray("/engine/update.php?verze=0.3&kid=-1") << QByteArray("updater");
        QTest::newRow("updater's list") << Data::UpDataURL << QByteArray("/engine/up_data.php") << QByteArray("updata");
    }
    void requestsReachTheirScripts()
    {
        QFETCH(QString, address);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, kind);
        CatalogueService service;
        // Each row starts its own service, so the single recorded request is this row's.
        QVERIFY(service.listenOnBuiltIn());
        THTTPGet channel;
        Data::SetupServiceChannel(&channel);
        QSignalSpy answers(&channel, &THTTPGet::OnDoneString);
        QSignalSpy errors(&channel, &THTTPGet::OnError);
        Data::SendServiceRequest(&channel, address);
        // Waits up to 5 s for either signal, so a failure ends the wait instead of running out the
        // timeout.
        QVERIFY(QTest::qWaitFor([&] { return !answers.isEmpty() || !errors.isEmpty(); }, 5000));
        QCOMPARE(errors.size(), 0);
        // The answer's root carries data="<kind>", which tells which script answered.
        QVERIFY(answers[0][0].toByteArray().contains("data=\"" + kind + "\""));
        const QList<RecordedRequest> sent = service.requests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].target, target);
    }
};

MELO_TEST_MAIN(TestData)
#include "test_data.moc"
