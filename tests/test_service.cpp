/*
 * Drives the catalogue service over raw TCP sockets and checks its HTTP answers byte for byte.
 * exchange writes one request, reads until the server closes and splits the reply at the first
 * blank line; get wraps a target in an HTTP/1.0 GET. The service listens once for the whole test
 * case, and init clears its scripted replies and recorded requests before each test, so one test's
 * scripts or requests never reach the next. The tests cover the finder, getmp3, rating, update and
 * updater-list answers, request recording, and scripted replies that omit, misstate, cut off or
 * slow the body.
 */
#include "TestMain.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include "CatalogueService.h"
#include "platform/text/Text.h"

namespace {

// One raw reply as exchange splits it; when no blank line arrived, the whole reply stays in head
// and body is empty.
struct Answer
{
    QByteArray head;      // status line and headers
    QByteArray body;      // everything after the blank line, until the server closed
    // True only when the socket ended because the server closed it, false after a timeout or a
    // failed connect.
    bool closedCleanly = false;
    // Compares the trimmed, lower-cased text before each line's first colon with name, so name
    // must be passed in lower case; the first match wins and a missing header gives an empty
    // array.
    QByteArray header(const QByteArray& name) const
    {
        // Lines split on the newline alone keep their carriage return, which trimmed() then drops
        // from the value.
        for (const QByteArray& line : head.split('\n')) {
            // colon > 0 skips lines without a colon and lines that start with one.
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
    // The service answers in Windows-1250, so the body is decoded from that code page, not from
    // UTF-8.
    QString text() const { return Text::FromCp1250(body); }
};

// Sends raw request bytes and reads the answer until the server closes (the service thread
// answers on its own, so blocking here is fine).
Answer exchange(quint16 port, const QByteArray& request, int timeoutMs = 5000)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    Answer a;
    // A failed connect returns an empty Answer with closedCleanly false, which the callers' checks
    // then fail on.
    if (!s.waitForConnected(timeoutMs))
        return a;
    s.write(request);
    QByteArray all;
    QElapsedTimer clock;
    clock.start();
    // The loop ends when the server closes the connection or timeoutMs passes; waiting in 100 ms
    // slices lets the state and clock be checked between reads.
    while (s.state() == QAbstractSocket::ConnectedState && clock.elapsed() < timeoutMs) {
        if (s.waitForReadyRead(100))
            all += s.readAll();
    }
    // Picks up bytes that arrived between the last wait and the close.
    all += s.readAll();
    a.closedCleanly = s.error() == QAbstractSocket::RemoteHostClosedError;
    // The head ends at the first CRLF CRLF, and the body starts 4 bytes later, past that
    // separator.
    const qsizetype end = all.indexOf("\r\n\r\n");
    a.head = end < 0 ? all : all.left(end);
    a.body = end < 0 ? QByteArray() : all.mid(end + 4);
    return a;
}

Answer get(quint16 port, const QByteArray& target)
{
    // The Host header is fixed to the loopback address that exchange connects to.
    return exchange(port, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

} // namespace

class TestService : public QObject
{
    Q_OBJECT
    CatalogueService m_service;

private slots:
    // Runs once before all tests; every test then reaches the service through port().
    void initTestCase() { QVERIFY(m_service.listen()); }
    // Runs before every test function, so a script marked once or a request recorded by an earlier
    // test never leaks into the next one.
    void init()
    {
        m_service.clearScripts();
        m_service.clearRequests();
    }

    // Each row gives the find phrase already percent-encoded as Windows-1250 bytes and the ids
    // expected in the answer, in their order; an empty phrase matches all six.
    void finderFiltersByPhrase_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("empty phrase: all") << QByteArray("") << QStringList{"1001", "1002", "1003", "1004", "1005", "1006"};
        QTest::newRow("ř in Windows-1250") << QByteArray("%F8") << QStringList{"1001", "1003"};
        QTest::newRow("upper case artist") << QByteArray("%DAP%CCL") << QStringList{"1002", "1006"};
        QTest::newRow("album, blank") << QByteArray("klasika%20%9Eiv%EC") << QStringList{"1005"};
        QTest::newRow("no match") << QByteArray("xyz") << QStringList{};
    }
    void finderFiltersByPhrase()
    {
        QFETCH(QByteArray, query);
        QFETCH(QStringList, ids);
        const Answer a = get(m_service.port(), "/engine/finder.php?find=" + query);
        QVERIFY(a.head.startsWith("HTTP/1.0 200"));
        // The declared Content-Length must equal the number of body bytes actually received before
        // the close.
        QCOMPARE(a.header("content-length").toLongLong(), qint64(a.body.size()));
        const QString xml = a.text();
        QVERIFY(xml.contains(QStringLiteral("data=\"finder\"")));
        QStringList found;
        // Each result row ends with its id followed by </mp3>; the static expression is compiled
        // once for all rows.
        static const QRegularExpression row(QStringLiteral(">(\\d+)</mp3>"));
        for (auto it = row.globalMatch(xml); it.hasNext();)
            found << it.next().captured(1);
        // Comparing lists checks the order of the ids as well as the set.
        QCOMPARE(found, ids);
        // Only when 1001 is in the answer is its name checked, after decoding from Windows-1250.
        if (ids.contains(QStringLiteral("1001")))
            QVERIFY(xml.contains(QStringLiteral("jmeno=\"Píseň o řece\"")));
    }

    void getmp3Answers()
    {
        const QString base = m_service.baseUrl();
        const QString play = get(m_service.port(), "/engine/getmp3.php?act=play&id=1002").text();
        QVERIFY(play.contains(QStringLiteral("data=\"getmp3\" action=\"play\"")));
        QVERIFY(play.contains(QStringLiteral("jmeno=\"Žluťoučký kůň\"")));
        // play names the media/ address under baseUrl; down, below, names the down/ address for
        // the same id.
        QVERIFY(play.contains(QLatin1Char('>') + base + QStringLiteral("media/1002.mp3</mp3>")));

        const QString down = get(m_service.port(), "/engine/getmp3.php?act=down&id=1002").text();
        QVERIFY(down.contains(QLatin1Char('>') + base + QStringLiteral("down/1002.mp3</mp3>")));

        const QString add = get(m_service.port(), "/engine/getmp3.php?act=add&id=1002&kam=3").text();
        QVERIFY(add.contains(QStringLiteral("action=\"add\" kam=\"3\"")));
        QVERIFY(add.contains(QStringLiteral("cas=\"0:02\" id=\"1002\"")));
        // Without kam in the request the answer carries no kam attribute at all.
        QVERIFY(!get(m_service.port(), "/engine/getmp3.php?act=add&id=1002").text().contains(QStringLiteral("kam=")));

        // The addresses it names are served, as MP3.
        const Answer media = get(m_service.port(), "/media/1002.mp3");
        // The recording with id 1002 is the second in recordings(), hence at(1).
        QCOMPARE(media.body, m_service.recordings().at(1).mp3);
        QVERIFY(media.body.size() > 10000);
        // The recording's size field holds the MP3's byte count as decimal text.
        QCOMPARE(m_service.recordings().at(1).size, QString::number(media.body.size()));
    }

    void ratingAndUpdate()
    {
        const QString rated = get(m_service.port(), "/engine/hodnot.php?body=5&id=1004").text();
        QVERIFY(rated.contains(QStringLiteral("data=\"hodnot\"")));
        QVERIFY(rated.contains(QStringLiteral("<hodnoceni>3.8</hodnoceni>")));
        // The recording with id 1004 is at(3); once rated, its mayRate turns false.
        QCOMPARE(m_service.recordings().at(3).mayRate, false);

        // A kid of -1 is answered with kid 4711, while a given kid such as 77 is echoed back.
        QVERIFY(get(m_service.port(), "/engine/update.php?verze=0.3&kid=-1").text().contains(QStringLiteral("kid=\"4711\" newver=\"ne\"")));
        QVERIFY(get(m_service.port(), "/engine/update.php?verze=0.3&kid=77").text().contains(QStringLiteral("kid=\"77\"")));
        m_service.setUpdateAnswer(QStringLiteral("12"), true, QStringLiteral("1048576"), QStringLiteral("Ahoj"), QStringLiteral("1 234"));
        const QString offer = get(m_service.port(), "/engine/update.php?verze=0.3&kid=-1").text();
        // init does not reset the update answer, so it is restored before any check can fail and
        // leave the offer in place for later tests.
        m_service.setUpdateAnswer(QString(), false, QStringLiteral("0"), QString(), QString());
        QVERIFY(offer.contains(QStringLiteral("kid=\"12\" newver=\"ano\" verze=\"0.4\" velikost=\"1048576\" jezprava=\"ano\"")));
        // The database and message elements are separated by CRLF.
        QVERIFY(offer.contains(QStringLiteral("<databaze>1 234</databaze>\r\n<zprava>Ahoj</zprava>")));
    }

    void updaterListAndFiles()
    {
        // The first file gives no listed size, so the list reports its real length, 6 for
        // "binary"; the second's "99" is reported as given although its content is shorter.
        m_service.setUpdaterFiles(QStringLiteral("v04"),
                                  {{QStringLiteral("MeloVizozi"), QByteArray("binary"), QString()},
                                   {QStringLiteral("readme.txt"), QByteArray("čti"), QStringLiteral("99")}},
                                  QStringLiteral("a/nb"));
        const QString list = get(m_service.port(), "/engine/up_data.php").text();
        QVERIFY(list.contains(QStringLiteral("data=\"updata\" slozka=\"v04\"")));
        QVERIFY(list.contains(QStringLiteral("<file velikost=\"6\">MeloVizozi</file>\r\n<file velikost=\"99\">readme.txt</file>\r\n<news>a/nb</news>")));
        // Each file is served under the folder name passed to setUpdaterFiles, here /v04/.
        QCOMPARE(get(m_service.port(), "/v04/MeloVizozi").body, QByteArray("binary"));
        QVERIFY(get(m_service.port(), "/v04/nothing").head.startsWith("HTTP/1.0 404"));
    }

    void recordsRequests()
    {
        // The request, body included, is recorded as it came in, so every part can be checked
        // below.
        exchange(m_service.port(), "POST /engine/finder.php?find=a HTTP/1.0\r\nUser-Agent: X\r\n"
                                   "Content-Length: 5\r\n\r\nKID=5");
        const auto requests = m_service.requestsTo("/engine/finder.php");
        QCOMPARE(requests.size(), 1);
        // The request line is stored without its CRLF; query() is the part after the question
        // mark, and headers are looked up by lower-case name.
        QCOMPARE(requests[0].requestLine, QByteArray("POST /engine/finder.php?find=a HTTP/1.0"));
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QCOMPARE(requests[0].version, QByteArray("HTTP/1.0"));
        QCOMPARE(requests[0].query(), QByteArray("find=a"));
        QCOMPARE(requests[0].headers.value("user-agent"), QByteArray("X"));
        QCOMPARE(requests[0].body, QByteArray("KID=5"));
    }

    void scriptedReplies()
    {
        ScriptedReply none;
        none.body = "<a/>";
        // Length::None sends no Content-Length header at all, so the body ends only where the
        // connection closes.
        none.length = ScriptedReply::Length::None;
        m_service.script("/engine/hodnot.php", none);
        Answer a = get(m_service.port(), "/engine/hodnot.php");
        QCOMPARE(a.header("content-length"), QByteArray());
        QCOMPARE(a.body, QByteArray("<a/>"));
        // Used once: the next request gets the built-in answer.
        QVERIFY(get(m_service.port(), "/engine/hodnot.php").text().contains(QStringLiteral("data=\"hodnot\"")));

        ScriptedReply wrong;
        wrong.body = "12345";
        wrong.length = ScriptedReply::Length::Wrong;
        // The header claims 9 bytes while only 5 are sent; exchange still reads just those 5
        // because it reads until the close.
        wrong.wrongLength = 9;
        m_service.script("/x", wrong);
        a = get(m_service.port(), "/x");
        QCOMPARE(a.header("content-length"), QByteArray("9"));
        QCOMPARE(a.body, QByteArray("12345"));

        ScriptedReply drop;
        drop.body = QByteArray(100000, 'd');
        // The header still says 100000 but the connection closes after 1000 body bytes; once =
        // false keeps the script for both requests of the loop.
        drop.dropAfter = 1000;
        drop.once = false;
        m_service.script("/y", drop);
        for (int i = 0; i < 2; ++i) {
            a = get(m_service.port(), "/y");
            QCOMPARE(a.header("content-length"), QByteArray("100000"));
            QCOMPARE(a.body.size(), 1000);
        }

        ScriptedReply slow;
        slow.body = QByteArray(20000, 's');
        slow.stallMs = 200;
        // 20000 bytes at 40000 bytes per second take 500 ms by themselves, so at least that much
        // must pass whatever the stall adds.
        slow.bytesPerSecond = 40000;
        m_service.script("/z", slow);
        QElapsedTimer clock;
        clock.start();
        a = get(m_service.port(), "/z");
        QCOMPARE(a.body.size(), 20000);
        QVERIFY2(clock.elapsed() >= 500, qPrintable(QString::number(clock.elapsed())));
    }
};

MELO_TEST_MAIN(TestService)
#include "test_service.moc"
