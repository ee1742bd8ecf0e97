#include "ClientRun.h"
#include "TestMain.h"

#include <QAction>
#include <QImage>

#include "client/PlayerLogic.h"
#include "platform/audio/BASSPlayer.h"
#include "platform/text/Text.h"
#include "platform/ui/LEDLabel.h"

using namespace PlayerLogic;

namespace QTest {
// A character's dot pattern: its seven rows, each as hexadecimal bits.
template <>
char* toString(const std::array<quint8, 7>& pattern)
{
    QByteArrayList rows;
    for (quint8 row : pattern)
        rows << QByteArray::number(row, 16);
    return qstrdup(rows.join(' ').constData());
}
} // namespace QTest

namespace {

QString Blanks(int n)
{
    return QString(n, QLatin1Char(' '));
}

// Letters A.. of the given count.
QString Letters(int count)
{
    QString s;
    for (int i = 0; i < count; ++i)
        s += QChar(u'A' + i);
    return s;
}

// Number of pixels touched by a lit dot (brighter than any unlit dot) in the columns [from, to) of an image.
int LitPixels(const QImage& img, int from, int to)
{
    int lit = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = from; x < to; ++x)
            if (qGreen(img.pixel(x, y)) > 0x60)
                ++lit;
    return lit;
}

// The display shows `caption`: it looks exactly as a display of its size and cells painted
// with that caption.
bool PaintedAs(TLMDLEDLabel* led, const QString& caption)
{
    TLMDLEDLabel same;
    same.resize(led->size());
    same.setCells(led->Cells());
    same.setCaption(caption);
    return led->grab().toImage() == same.grab().toImage();
}

} // namespace

class TestLed : public QObject
{
    Q_OBJECT
    ClientRun m_run;

private slots:
    void initTestCase() { QVERIFY(m_run.setUp()); }
    void cleanup() { m_run.form.reset(); }
    void centred_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("blanks");
        const int blanks[17] = {0, 8, 8, 7, 6, 6, 6, 5, 4, 4, 4, 3, 2, 2, 2, 1, 0};
        for (int len = 1; len <= 16; ++len)
            QTest::newRow(qPrintable(QString::number(len))) << len << blanks[len];
    }
    void centred()
    {
        QFETCH(int, length);
        QFETCH(int, blanks);
        QString title = Letters(length);
        qint32 pos = 7;
        for (int tick = 0; tick < 3; ++tick) {
            QCOMPARE(LedTick(title, pos), Blanks(blanks) + Letters(length) + Blanks(blanks));
            QCOMPARE(pos, 7);
        }
    }

    void emptyAndSeventeen()
    {
        QString title;
        qint32 pos = 0;
        QCOMPARE(LedTick(title, pos), Blanks(6) + "Vizozi" + Blanks(6));
        QCOMPARE(title, QString("Vizozi"));

        title = Letters(17);
        pos = 3;
        for (int tick = 0; tick < 30; ++tick)
            QCOMPARE(LedTick(title, pos), Letters(17));
        QCOMPARE(pos, 3);
    }

    // The 18-letter title A..R: 23 distinct frames, then the cycle repeats from tick 24 on.
    void marqueeWrap()
    {
        const QString abc = Letters(18);
        const QString t = abc + Blanks(5) + abc;
        QString title = abc;
        qint32 pos = 0;
        QStringList frames;
        for (int tick = 1; tick <= 50; ++tick) {
            const qint32 before = pos;
            const QString frame = LedTick(title, pos);
            QCOMPARE(frame.size(), 17);
            const qint32 shown = before == 24 ? 1 : before;
            QCOMPARE(frame, t.mid(shown, 17));
            QCOMPARE(pos, shown + 1);
            frames << frame;
        }
        QCOMPARE(frames[0], abc.left(17));
        QCOMPARE(frames[1], abc.mid(1));
        QCOMPARE(frames[2], abc.mid(2) + " ");
        QCOMPARE(frames[23], frames[0]);
        QCOMPARE(frames[24], frames[1]);
        QCOMPARE(QSet<QString>(frames.begin(), frames.begin() + 23).size(), 23);
        for (int i = 23; i < 50; ++i)
            QCOMPARE(frames[i], frames[(i - 23) % 23]);
    }

    // A new title during a scroll: the starter resets the position, the next tick shows its head.
    void newTitleDuringScroll()
    {
        QString title = Letters(20);
        qint32 pos = 0;
        for (int i = 0; i < 9; ++i)
            LedTick(title, pos);
        title = QStringLiteral("Nový dlouhý titul písně");
        pos = 0;
        QCOMPARE(LedTick(title, pos), QString("Novy dlouhy titul"));
        QCOMPARE(pos, 1);
    }

    void transliteration_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        QTest::newRow("small") << QStringLiteral("ěščřžýáíéňďťůúó") << QStringLiteral(" escrzyaiendtuuo ");
        QTest::newRow("capitals") << QStringLiteral("ĚŠČŘŽÝÁÍÉŇĎŤŮÚÓ") << QStringLiteral(" escrzyaiendtuuo ");
        QTest::newRow("Ž and Č in place") << QStringLiteral("Žluťoučký Čáp") << QStringLiteral("  zlutoucky cap  ");
        QTest::newRow("outside the table") << QStringLiteral("Ölkörű") << QStringLiteral("      Ölkörű      ");
    }
    void transliteration()
    {
        QFETCH(QString, title);
        QFETCH(QString, shown);
        qint32 pos = 0;
        const int before = title.size();
        QCOMPARE(LedTick(title, pos), shown);
        QCOMPARE(title.size(), before);
        QCOMPARE(title, shown.trimmed());
        const QString again = title;
        LedTick(title, pos);
        QCOMPARE(title, again);
    }

    void playTitle()
    {
        QCOMPARE(PlayTitle("Kabát", "Dole v dole", "Země plná trpaslíků"),
                 QStringLiteral("Kabát - Dole v dole Země plná trpaslíků"));
        QCOMPARE(PlayTitle("", "Dole v dole", "Album"), QString("Dole v dole Album"));
        QCOMPARE(PlayTitle("Kabát", "Dole v dole", ""), QStringLiteral("Kabát - Dole v dole "));
    }

    // The numbers display as the player panel paints it for a stream played from the result
    // list: the bit rate padded to 16 characters, the time played, "/" and the stream's length,
    // at the start and after a press on the bar of the paused stream.
    void numbersDisplay_data()
    {
        QTest::addColumn<int>("kbps");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("pressAt");        // pixels from the bar's left edge
        QTest::addColumn<QString>("atStart");    // ':' stands for the machine's time separator
        QTest::addColumn<QString>("afterPress");
        QTest::newRow("320 kb/s, 65 s") << 320 << 65.5 << 208 << "320 kb/s        00:00/01:05"
                                        << "320 kb/s        00:32/01:05";
        QTest::newRow("32 kb/s, 125 s") << 32 << 125.4 << 400 << "32 kb/s         00:00/02:05"
                                        << "32 kb/s         02:00/02:05";
    }
    void numbersDisplay()
    {
        QFETCH(int, kbps);
        QFETCH(double, seconds);
        QFETCH(int, pressAt);
        QFETCH(QString, atStart);
        QFETCH(QString, afterPress);
        atStart.replace(u':', Text::TimeSeparator());
        afterPress.replace(u':', Text::TimeSeparator());
        m_run.reset();
        CatalogueRecording recording;
        recording.id = QStringLiteral("n1");
        recording.title = QStringLiteral("Čísla");
        recording.mp3 = CatalogueService::makeMp3(seconds, 440, kbps);
        m_run.svc.setRecordings({recording});
        TFormMain* form = m_run.start();
        QCOMPARE(m_run.search(QStringLiteral("Čísla")), TransferEnd::Answer);
        QCOMPARE(form->ResultRowCount(), 1);
        form->SelectResultRow(0);
        form->Pehrt1->trigger();
        QVERIFY(m_run.waitGet());
        QCOMPARE(form->led_cisla->Caption(), atStart);
        QVERIFY(PaintedAs(form->led_cisla, atStart));

        QTRY_COMPARE_WITH_TIMEOUT(form->bar_down->width(), 416, ClientRun::WaitMs);
        QTest::mouseClick(form->bt_pause, Qt::LeftButton);
        QCOMPARE(form->Player->Mode(), plmPaused);
        QTest::mouseClick(form->bar_down, Qt::LeftButton, {}, QPoint(pressAt, 5));
        QCOMPARE(form->led_cisla->Caption(), afterPress);
        QVERIFY(PaintedAs(form->led_cisla, afterPress));
        form->Player->Stop();
    }

    void bars_data()
    {
        QTest::addColumn<quint32>("downloaded");
        QTest::addColumn<quint32>("size");
        QTest::addColumn<int>("downWidth");
        QTest::addColumn<quint32>("position");
        QTest::addColumn<quint32>("length");
        QTest::addColumn<int>("playWidth");
        QTest::newRow("quarter") << 1000000u << 4000000u << 104 << 1000u << 3000u << 138;
        QTest::newRow("half to even down") << 21u << 832u << 10 << 0u << 3000u << 0;
        QTest::newRow("half to even up") << 23u << 832u << 12 << 3000u << 3000u << 416;
        QTest::newRow("size 0, length 0 keep") << 5u << 0u << 77 << 5u << 0u << 77;
        QTest::newRow("64-bit product") << 4000000000u << 4000000000u << 416 << 4294967295u << 4294967295u << 416;
        QTest::newRow("a position past the length fills the bar") << 0u << 0u << 77 << 6000u << 2000u << 416;
    }
    void bars()
    {
        QFETCH(quint32, downloaded);
        QFETCH(quint32, size);
        QFETCH(int, downWidth);
        QFETCH(quint32, position);
        QFETCH(quint32, length);
        QFETCH(int, playWidth);
        QCOMPARE(DownloadedWidth(downloaded, 416, size, 77), downWidth);
        QCOMPARE(PlayedWidth(position, 416, length, 77), playWidth);
    }

    void seekTarget()
    {
        QCOMPARE(SeekTarget(208, 300000, 416), 150000u);
        QCOMPARE(SeekTarget(1, 300000, 416), 721u);
        QCOMPARE(SeekTarget(416, 4294967295u, 416), 4294967295u);
        QCOMPARE(SeekTarget(0, 300000, 416), 0u);
    }

    void streamAddress()
    {
        QVERIFY(IsStreamAddress("http://127.0.0.1:1/media/1.mp3"));
        QVERIFY(IsStreamAddress("HTTPS://example.org/a.mp3"));
        QVERIFY(!IsStreamAddress("file:///etc/passwd"));
        QVERIFY(!IsStreamAddress("/home/user/a.mp3"));
        QVERIFY(!IsStreamAddress("ftp://example.org/a.mp3"));
        QVERIFY(!IsStreamAddress(""));
    }

    // Both displays keep every character inside the panel: the last cell's character lights
    // dots in the last cell, and the character before it does not spill into it.
    void displayFits_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("cells");
        QTest::newRow("title 273x25") << QSize(273, 25) << 17;
        QTest::newRow("numbers 273x17") << QSize(273, 17) << 27;
    }
    void displayFits()
    {
        QFETCH(QSize, size);
        QFETCH(int, cells);
        TLMDLEDLabel led;
        led.resize(size);
        led.setCells(cells);
        // The cells share the width inside a one-pixel frame.
        const double cellW = (size.width() - 2) / double(cells);
        const int lastLeft = 1 + int((cells - 1) * cellW);
        led.setCaption(Blanks(cells - 1) + "8");
        QImage img = led.grab().toImage();
        QVERIFY(LitPixels(img, lastLeft, size.width()) > 10);
        QCOMPARE(LitPixels(img, 0, lastLeft), 0);
        led.setCaption(Blanks(cells - 2) + "8 ");
        img = led.grab().toImage();
        QCOMPARE(LitPixels(img, lastLeft + 1, size.width()), 0);
        QVERIFY(LitPixels(img, 0, size.width()) > 10);
        // Unlit dots stay visible in dark green, the panel around them darker still.
        bool unlit = false;
        for (int x = 0; x < int(cellW) && !unlit; ++x)
            for (int y = 0; y < size.height() && !unlit; ++y)
                unlit = img.pixel(x, y) == QColor(0x00, 0x40, 0x00).rgb();
        QVERIFY(unlit);
    }

    // The title display draws every caption that the LED timer gives it in the same 17 cells:
    // a centred title of even length (16 or 18 characters with its blanks) looks exactly as
    // the same title in 17 characters does.
    void titleCellsKeepTheirWidth_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("seventeen");
        QTest::newRow("Vizozi, 18 characters") << QString() << Blanks(6) + "Vizozi" + Blanks(5);
        QTest::newRow("2 letters, 18 characters") << "AB" << Blanks(8) + "AB" + Blanks(7);
        QTest::newRow("4 letters, 16 characters") << "ABCD" << Blanks(6) + "ABCD" + Blanks(7);
    }
    void titleCellsKeepTheirWidth()
    {
        QFETCH(QString, title);
        QFETCH(QString, seventeen);
        TLMDLEDLabel led;
        led.resize(273, 25);
        qint32 pos = 0;
        led.setCaption(LedTick(title, pos));
        QVERIFY(led.Caption().size() != 17);
        const QImage shown = led.grab().toImage();
        led.setCaption(seventeen);
        QCOMPARE(led.grab().toImage(), shown);
    }

    void accentedCharactersDrawn()
    {
        QCOMPARE(TLMDLEDLabel::Pattern(u'ö'), TLMDLEDLabel::Pattern(u'o'));
        QCOMPARE(TLMDLEDLabel::Pattern(QChar(0x263A)), TLMDLEDLabel::Pattern(u'?'));
        QVERIFY(TLMDLEDLabel::Pattern(u'A') != TLMDLEDLabel::Pattern(u'B'));
    }
};

MELO_TEST_MAIN(TestLed)
#include "test_led.moc"
