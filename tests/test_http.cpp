/*
 * Tests THTTPGet against a local CatalogueService that answers each path with a scripted reply and
 * records every request it receives. Each test scripts a reply, builds a component, attaches
 * Outcomes spies, starts a string or file fetch, then checks that exactly one end (done, file or
 * error) arrives and what it carries. The cases cover the request's wire form, length and status
 * handling, size bounds, redirects, aborts, the stall limit, progress steps and freeing a
 * component mid-transfer. init() clears scripts and recorded requests before every row, and the
 * static hooks are set back to zero after use so no later row inherits them.
 */
#include "TestMain.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include "CatalogueService.h"
#include "service/Data.h"
#include "platform/http/HTTPGet.h"

// Registering the type lets ScriptedReply serve as a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(ScriptedReply)

namespace {

// Every outcome of one component, in order of arrival.
struct Outcomes
{
    // The spies connect when this is built, so it must be made before the fetch starts or early
    // signals would be missed.
    explicit Outcomes(THTTPGet* get)
        : done(get, &THTTPGet::OnDoneString), file(get, &THTTPGet::OnDoneFile),
          progress(get, &THTTPGet::OnProgress), error(get, &THTTPGet::OnError)
    {
    }
    // Progress is left out: one transfer must end once, and tests compare this with 1 to catch an
    // answer reported twice, such as both done and error.
    int ends() const { return int(done.count() + file.count() + error.count()); }
    // Waits for the first end, then a little longer so that a second end would show.
    bool waitEnd(int ms = 5000)
    {
        // Polls in 10 ms steps; with the default 5000 ms that is at most 500 polls before giving
        // up.
        for (int waited = 0; ends() == 0 && waited < ms; waited += 10)
            QTest::qWait(10);
        QTest::qWait(50);
        return ends() > 0;
    }
    // Each spy keeps one argument list per emission: done holds the body first, file holds the
    // name then the size, progress holds the total then the amount so far.
    QSignalSpy done, file, progress, error;
};

// A port on loopback where nobody listens.
quint16 closedPort()
{
    // Binding port 0 lets the system choose a free port; the probe closes when it goes out of
    // scope, so the returned port has no listener.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Builds a reply with only body and length set; every other field keeps its default.
ScriptedReply reply(const QByteArray& body, ScriptedReply::Length length = ScriptedReply::Length::Declared)
{
    ScriptedReply r;
    r.body = body;
    r.length = length;
    return r;
}

} // namespace

class TestHttp : public QObject
{
    Q_OBJECT

    CatalogueService m_service;
    // Holds every file the file transfers write.
    QTemporaryDir m_dir;

    // Paths are given without a leading slash; request() shows them arriving as /engine/..., so
    // the base supplies it.
    QString url(const char* path) const { return m_service.baseUrl() + QLatin1String(path); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_service.listen());
        QVERIFY(m_dir.isValid());
    }
    void init()
    {
        // Runs before each row, so a script from an earlier row cannot answer here and requests()
        // counts only this row's requests.
        m_service.clearScripts();
        m_service.clearRequests();
    }

    void request_data()
    {
        QTest::addColumn<QString>("postQuery");
        QTest::addColumn<bool>("useCache");
        QTest::newRow("GET, no cache") << QString() << false;
        QTest::newRow("POST KID=5, no cache") << QStringLiteral("KID=5") << false;
        QTest::newRow("GET, cache allowed") << QString() << true;
    }
    void request()
    {
        // A non-empty postQuery turns the request into a POST with that text as the body.
        QFETCH(QString, postQuery);
        QFETCH(bool, useCache);
        THTTPGet get;
        Data::SetupServiceChannel(&get);
        get.setAcceptTypes(QStringLiteral("text/xml, */*"));
        get.setUseCache(useCache);
        get.setPostQuery(postQuery);
        Outcomes out(&get);
        // The path holds already-encoded %20 and %E8; the request line check below expects them to
        // go out unchanged, neither decoded nor encoded again.
        get.setURL(url("engine/finder.php?find=a%20%E8"));
        get.FetchString();
        QVERIFY(out.waitEnd());
        QCOMPARE(out.done.count(), 1);

        const auto requests = m_service.requests();
        QCOMPARE(requests.size(), 1);
        const RecordedRequest& r = requests[0];
        const bool post = !postQuery.isEmpty();
        // The component is expected to speak HTTP/1.0.
        QCOMPARE(r.requestLine, QByteArray(post ? "POST" : "GET") + " /engine/finder.php?find=a%20%E8 HTTP/1.0");
        QCOMPARE(r.headers.value("user-agent"), QByteArray("Melodrove Client"));
        QCOMPARE(r.headers.value("accept"), QByteArray("text/xml, */*"));
        // Both no-cache headers appear only when the cache is not allowed; with the cache allowed
        // they are expected empty.
        QCOMPARE(r.headers.value("cache-control"), useCache ? QByteArray() : QByteArray("no-cache"));
        QCOMPARE(r.headers.value("pragma"), useCache ? QByteArray() : QByteArray("no-cache"));
        // Host carries the port as well as the loopback address.
        QCOMPARE(r.headers.value("host"), QByteArray("127.0.0.1:") + QByteArray::number(m_service.port()));
        // A GET has an empty body, and only a POST carries a form content type.
        QCOMPARE(r.body, postQuery.toLatin1());
        QCOMPARE(r.headers.value("content-type"),
                 post ? QByteArray("application/x-www-form-urlencoded") : QByteArray());
    }

    // For a string transfer an empty body counts as failure whether its length is declared or not,
    // as does a 500 with a body or a 5000-byte body cut off after 2000.
    void stringTransfer_data()
    {
        QTest::addColumn<ScriptedReply>("answer");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("declared length") << reply("<a/>") << true;
        QTest::newRow("close-delimited") << reply("<a/>", ScriptedReply::Length::None) << true;
        QTest::newRow("empty body") << reply("") << false;
        QTest::newRow("empty close-delimited") << reply("", ScriptedReply::Length::None) << false;
        ScriptedReply status = reply("<html>Server error</html>");
        status.status = "500 Internal Server Error";
        QTest::newRow("error status, body") << status << false;
        ScriptedReply dropped = reply(QByteArray(5000, 'x'));
        dropped.dropAfter = 2000;
        QTest::newRow("dropped mid-body") << dropped << false;
    }
    void stringTransfer()
    {
        QFETCH(ScriptedReply, answer);
        QFETCH(bool, succeeds);
        m_service.script("/engine/finder.php", answer);
        THTTPGet get;
        Outcomes out(&get);
        get.setURL(url("engine/finder.php"));
        get.FetchString();
        QVERIFY(out.waitEnd());
        QCOMPARE(out.ends(), 1);
        QCOMPARE(out.done.count(), succeeds ? 1 : 0);
        if (succeeds)
            QCOMPARE(out.done.first().first().toByteArray(), answer.body);
        // After its one end the component must no longer report itself busy.
        QVERIFY(!get.Busy());
    }

    // A text answer past its bound fails as soon as it passes it, whether or not it declared
    // its length, and whether the bound is the component's own or the tests' lower one; an
    // answer of exactly the bound is delivered. One that never ends fails too.
    void textBound_data()
    {
        QTest::addColumn<ScriptedReply>("answer");
        QTest::addColumn<qint64>("componentBound");
        QTest::addColumn<qint64>("hookBound");
        QTest::addColumn<bool>("succeeds");
        // With bound 100000, at holds 100000 bytes and must arrive; past holds 100001 and must
        // fail.
        const qint64 bound = 100000;
        const QByteArray at(bound, 'b');
        const QByteArray past(bound + 1, 'b');
        QTest::newRow("component bound, exactly") << reply(at) << bound << qint64(0) << true;
        QTest::newRow("component bound, one past") << reply(past) << bound << qint64(0) << false;
        QTest::newRow("component bound, undeclared past")
            << reply(past, ScriptedReply::Length::None) << bound << qint64(0) << false;
        // The component keeps its TextBound here and the hook lowers the limit to 100000, so
        // 100001 bytes fail through the hook.
        QTest::newRow("hook below the component's bound")
            << reply(past) << THTTPGet::TextBound << bound << false;
        // Here the hook is 200000 but the component's own bound is 100000; past still fails, so
        // the lower of the two applies.
        QTest::newRow("hook above the component's bound")
            << reply(past) << bound << bound * 2 << false;
        // 400000 bytes with no length, stalling after 300000: success would need the end of the
        // stream, so it must fail once 100001 bytes are in.
        ScriptedReply endless = reply(QByteArray(4 * bound, 'e'), ScriptedReply::Length::None);
        endless.stallAfter = 3 * bound;   // keeps the connection open: would wait for its end
        QTest::newRow("never ends") << endless << bound << qint64(0) << false;
    }
    void textBound()
    {
        QFETCH(ScriptedReply, answer);
        QFETCH(qint64, componentBound);
        QFETCH(qint64, hookBound);
        QFETCH(bool, succeeds);
        m_service.script("/engine/finder.php", answer);
        // Set before construction and cleared right after the start, before any QVERIFY can return
        // early, so the static value never leaks; the test relies on the bound being taken by
        // then.
        THTTPGet::SetTextBoundHook(hookBound);
        THTTPGet get;
        get.setTextBound(componentBound);
        Outcomes out(&get);
        get.setURL(url("engine/finder.php"));
        get.FetchString();
        THTTPGet::SetTextBoundHook(0);
        QVERIFY(out.waitEnd());
        QCOMPARE(out.ends(), 1);
        QCOMPARE(out.done.count(), succeeds ? 1 : 0);
        if (succeeds)
            QCOMPARE(out.done.first().first().toByteArray(), answer.body);
    }

    void unreachableStringFails()
    {
        THTTPGet get;
        Outcomes out(&get);
        // Nothing listens on this port, so the connection is refused and exactly one error must
        // follow.
        get.setURL(QStringLiteral("http://127.0.0.1:%1/engine/finder.php").arg(closedPort()));
        get.FetchString();
        QVERIFY(out.waitEnd());
        QCOMPARE(out.error.count(), 1);
        QCOMPARE(out.ends(), 1);
    }

    void redirects_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<bool>("followed");
        // No script is set for the target path, so the body checked below comes from the service's
        // own answer for it.
        QTest::newRow("to http") << QByteArray("/engine/hodnot.php?body=1&id=1001") << true;
        // Redirects to schemes other than http are not followed and end the transfer in an error.
        QTest::newRow("to file") << QByteArray("file:///etc/hostname") << false;
        QTest::newRow("to ftp") << QByteArray("ftp://127.0.0.1/x") << false;
    }
    void redirects()
    {
        QFETCH(QByteArray, location);
        QFETCH(bool, followed);
        ScriptedReply moved = reply("moved");
        moved.status = "302 Found";
        moved.extraHeaders = {"Location: " + location};
        m_service.script("/engine/getmp3.php", moved);
        THTTPGet get;
        Outcomes out(&get);
        get.setURL(url("engine/getmp3.php?act=play&id=1001"));
        get.FetchString();
        QVERIFY(out.waitEnd());
        QCOMPARE(out.ends(), 1);
        if (followed) {
            QCOMPARE(out.done.count(), 1);
            QVERIFY(out.done.first().first().toByteArray().contains("data=\"hodnot\""));
        } else {
            QCOMPARE(out.error.count(), 1);
        }
    }

    // The client's pattern: abort and start the next request at once; only the newer reports.
    void newerRequestSilencesOlder_data()
    {
        QTest::addColumn<bool>("olderFails");
        QTest::newRow("older would answer") << false;
        QTest::newRow("older would fail") << true;
    }
    void newerRequestSilencesOlder()
    {
        QFETCH(bool, olderFails);
        // An empty body makes the older request one that would fail, since string transfers fail
        // on an empty body.
        ScriptedReply slow = reply(olderFails ? QByteArray() : QByteArray("<old/>"));
        slow.stallMs = 300;
        m_service.script("/engine/finder.php", slow);
        THTTPGet get;
        Data::SetupServiceChannel(&get);
        Outcomes out(&get);
        Data::SendServiceRequest(&get, url("engine/finder.php?find=old"));
        // Waits until the service has the first request, so the second truly replaces one in
        // flight.
        QTRY_COMPARE_WITH_TIMEOUT(m_service.requests().size(), 1, 5000);
        Data::SendServiceRequest(&get, url("engine/hodnot.php?body=2&id=1002"));
        QVERIFY(out.waitEnd());
        // 500 ms outlasts the 300 ms stall, so any older answer would have been reported by now.
        QTest::qWait(500);   // past the older answer's stall
        QCOMPARE(out.ends(), 1);
        QCOMPARE(out.done.count(), 1);
        QVERIFY(out.done.first().first().toByteArray().contains("data=\"hodnot\""));
    }

    void abortWithoutNewerEndsInError()
    {
        ScriptedReply slow = reply("<late/>");
        // The 2000 ms stall is longer than the 1500 ms wait below, so the error can only come from
        // the abort.
        slow.stallMs = 2000;
        m_service.script("/engine/finder.php", slow);
        THTTPGet get;
        Outcomes out(&get);
        get.setURL(url("engine/finder.php"));
        get.FetchString();
        // Busy is already true right after the start call, before any answer.
        QVERIFY(get.Busy());
        QTRY_COMPARE_WITH_TIMEOUT(m_service.requests().size(), 1, 5000);
        get.AbortFetch();
        QVERIFY(out.waitEnd(1500));   // well before the stalled answer
        QCOMPARE(out.error.count(), 1);
        QCOMPARE(out.ends(), 1);
        QVERIFY(!get.Busy());

        // Nothing running: abort does nothing; a transfer right after an abort runs.
        get.AbortFetch();
        get.setURL(url("engine/finder.php"));
        get.FetchString();
        // The first transfer's end is already counted: wait for the second's own end.
        QTRY_COMPARE_WITH_TIMEOUT(out.ends(), 2, 5000);
        QCOMPARE(out.done.count(), 1);
        QCOMPARE(out.error.count(), 1);
    }

    void abortFileTransferEndsInError()
    {
        // 200000 bytes at 50000 bytes a second take about four seconds, so the first progress
        // comes well before the end and the abort lands mid-body.
        ScriptedReply slow = reply(QByteArray(200000, 'z'));
        slow.bytesPerSecond = 50000;
        m_service.script("/down/big.bin", slow);
        THTTPGet get;
        Outcomes out(&get);
        get.setFileName(m_dir.filePath(QStringLiteral("aborted.bin")));
        get.setURL(url("down/big.bin"));
        get.FetchFile();
        QVERIFY(out.progress.wait(5000));
        get.AbortFetch();
        QVERIFY(out.waitEnd(2000));
        QCOMPARE(out.error.count(), 1);
        QCOMPARE(out.ends(), 1);
    }

    void fileTransfer_data()
    {
        QTest::addColumn<ScriptedReply>("answer");
        QTest::addColumn<bool>("done");
        QTest::addColumn<qint64>("size");
        // With a 30000-byte body: declared 30100 fails, declared 29900 fails, and a cut after
        // 10000 fails.
        const QByteArray body(30000, 'm');
        QTest::newRow("matching length") << reply(body) << true << qint64(body.size());
        ScriptedReply longer = reply(body, ScriptedReply::Length::Wrong);
        longer.wrongLength = body.size() + 100;
        QTest::newRow("declared longer than body") << longer << false << qint64(0);
        // File transfers fail when bytes come without a declared length, yet an answer with no
        // length and no bytes succeeds with size 0.
        QTest::newRow("no length, bytes") << reply(body, ScriptedReply::Length::None) << false << qint64(0);
        QTest::newRow("no length, no bytes") << reply("", ScriptedReply::Length::None) << true << qint64(0);
        QTest::newRow("declared zero") << reply("") << true << qint64(0);
        ScriptedReply dropped = reply(body);
        dropped.dropAfter = 10000;
        QTest::newRow("dropped mid-body") << dropped << false << qint64(0);
        ScriptedReply shorter = reply(body, ScriptedReply::Length::Wrong);
        shorter.wrongLength = body.size() - 100;
        QTest::newRow("declared shorter than body") << shorter << false << qint64(0);
        // Every status outside 200-299 fails, whatever its body; any other success status is one.
        const struct { const char* status; bool withBody; bool done; } statuses[] = {
            {"404 Not Found", true, false},
            {"500 Internal Server Error", true, false},
            {"304 Not Modified", false, false},
            {"206 Partial Content", true, true},
        };
        for (const auto& c : statuses) {
            // A row with a body expects the size 30000; one without expects 0.
            ScriptedReply status = reply(c.withBody ? body : QByteArray());
            status.status = c.status;
            QTest::newRow(c.status) << status << c.done << qint64(c.withBody ? body.size() : 0);
        }
    }
    void fileTransfer()
    {
        QFETCH(ScriptedReply, answer);
        QFETCH(bool, done);
        QFETCH(qint64, size);
        m_service.script("/down/1001.mp3", answer);
        const QString name = m_dir.filePath(QStringLiteral("file.mp3"));
        THTTPGet get;
        Outcomes out(&get);
        get.setFileName(name);
        get.setURL(url("down/1001.mp3"));
        get.FetchFile();
        QVERIFY(out.waitEnd());
        QCOMPARE(out.ends(), 1);
        QCOMPARE(out.file.count(), done ? 1 : 0);
        QFile f(name);
        // The file must exist and open in every row, failing ones included; its contents are
        // checked only when the transfer is done.
        QVERIFY(f.open(QIODevice::ReadOnly));
        if (done) {
            // The file signal reports the name then the byte count.
            QCOMPARE(out.file.first().at(0).toString(), name);
            QCOMPARE(out.file.first().at(1).toLongLong(), size);
            QCOMPARE(f.readAll(), answer.body);
        }
    }

    // The stall limit, shortened for the test: silence ends a transfer as failed, a slow
    // transfer that keeps sending goes on, and an answer that has arrived whole ends without
    // waiting for the server to close.
    void stallLimit_data()
    {
        QTest::addColumn<bool>("toFile");
        QTest::addColumn<ScriptedReply>("answer");
        QTest::addColumn<bool>("succeeds");
        const QByteArray body(8000, 's');
        ScriptedReply silent = reply(body);
        // A stall of -1 means the reply never comes; that row, the 5000 ms pause and the pause
        // that never ends all outlast the 1500 ms limit and fail.
        silent.stallMs = -1;
        QTest::newRow("string, never answered") << false << silent << false;
        QTest::newRow("file, never answered") << true << silent << false;
        ScriptedReply pause = reply(body);
        pause.pauseAfter = 3000;
        pause.pauseMs = 5000;
        QTest::newRow("string, stall mid-body") << false << pause << false;
        QTest::newRow("file, stall mid-body") << true << pause << false;
        ScriptedReply forGood = reply(body);
        forGood.pauseAfter = 3000;
        forGood.pauseMs = -1;
        QTest::newRow("file, rest never comes") << true << forGood << false;
        ScriptedReply slow = reply(body);
        // 8000 bytes at 2500 a second take 3.2 seconds, past the 1500 ms limit, yet succeed
        // because no gap reaches the limit.
        slow.bytesPerSecond = 2500;   // three seconds in all, twice the limit
        QTest::newRow("file, slow but steady") << true << slow << true;
        QTest::newRow("string, slow but steady") << false << slow << true;
        ScriptedReply shortPause = reply(body);
        shortPause.pauseAfter = 3000;
        // A 300 ms pause stays under 1500 ms, so the file transfer goes on.
        shortPause.pauseMs = 300;
        QTest::newRow("file, pause within the limit") << true << shortPause << true;
        // A server that keeps the connection open after the answer: a transfer whose declared
        // length has arrived ends at once; bytes beyond the declared length that come with
        // the body still fail a file transfer.
        ScriptedReply open = reply(QByteArray(300000, 'k'));
        open.keepOpen = true;
        QTest::newRow("file, kept open after the body") << true << open << true;
        QTest::newRow("string, kept open after the body") << false << open << true;
        ScriptedReply empty = reply("");
        empty.keepOpen = true;
        QTest::newRow("file, kept open after a declared zero") << true << empty << true;
        ScriptedReply shorter = open;
        shorter.length = ScriptedReply::Length::Wrong;
        // 299990 bytes declared while 300000 come with the body: the extra 10 fail the file
        // transfer even though the declared length arrived.
        shorter.wrongLength = open.body.size() - 10;
        QTest::newRow("file, kept open, declared shorter than body") << true << shorter << false;
    }
    void stallLimit()
    {
        QFETCH(bool, toFile);
        QFETCH(ScriptedReply, answer);
        QFETCH(bool, succeeds);
        // Unlike the text bound, this hook is cleared only after the wait, since the limit governs
        // the whole wait.
        THTTPGet::SetStallLimitHook(std::chrono::milliseconds(1500));
        m_service.script("/down/stall.mp3", answer);
        THTTPGet get;
        Outcomes out(&get);
        get.setURL(url("down/stall.mp3"));
        // The file name is set for string rows too; only FetchFile uses it here.
        get.setFileName(m_dir.filePath(QStringLiteral("stall.mp3")));
        toFile ? get.FetchFile() : get.FetchString();
        // 15000 ms covers the slowest rows, such as the 3.2-second paced body and the failures
        // that need at least 1500 ms of silence.
        const bool ended = out.waitEnd(15000);
        THTTPGet::SetStallLimitHook(std::chrono::milliseconds(0));
        QVERIFY(ended);
        QCOMPARE(out.ends(), 1);
        // Success is judged by the absence of an error; the single end checked above must then be
        // done or file.
        QCOMPARE(out.error.count(), succeeds ? 0 : 1);
        if (succeeds && toFile) {
            QCOMPARE(out.file.first().at(1).toLongLong(), qint64(answer.body.size()));
            QFile f(get.FileName());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), answer.body);
        } else if (succeeds) {
            QCOMPARE(out.done.first().first().toByteArray(), answer.body);
        }
    }

    void unreachableFileIsCreatedEmpty()
    {
        const QString name = m_dir.filePath(QStringLiteral("unreachable.mp3"));
        {
            QFile old(name);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("left from before");
        }
        THTTPGet get;
        Outcomes out(&get);
        get.setFileName(name);
        get.setURL(QStringLiteral("http://127.0.0.1:%1/down/1001.mp3").arg(closedPort()));
        get.FetchFile();
        // Checked right after the start call without waiting, so the old contents are emptied at
        // once.
        QCOMPARE(QFileInfo(name).size(), 0);   // emptied at the start
        QVERIFY(out.waitEnd());
        QCOMPARE(out.ends(), 1);
        // A refused connection on a file transfer ends as a file result with size 0, not as an
        // error.
        QCOMPARE(out.file.count(), 1);
        QCOMPARE(out.file.first().at(1).toLongLong(), qint64(0));
        QVERIFY(QFileInfo::exists(name));
        QCOMPARE(QFileInfo(name).size(), 0);
    }

    void uncreatableFileFails()
    {
        THTTPGet get;
        Outcomes out(&get);
        // The folder does not exist, so the file cannot be made and the transfer ends in an error.
        get.setFileName(m_dir.filePath(QStringLiteral("no/such/folder/x.mp3")));
        get.setURL(url("down/1001.mp3"));
        get.FetchFile();
        QVERIFY(out.waitEnd());
        QCOMPARE(out.error.count(), 1);
        QCOMPARE(out.ends(), 1);
    }

    void progressBlocks()
    {
        QByteArray body(120000, '\0');
        for (qsizetype i = 0; i < body.size(); ++i)
            body[i] = char(i * 7);
        ScriptedReply paced = reply(body);
        paced.bytesPerSecond = 1000000;   // arrives in many pieces
        m_service.script("/down/1002.mp3", paced);
        THTTPGet get;
        Outcomes out(&get);
        bool progressAfterEnd = false;
        // Any progress after the first end is counted as a failure.
        connect(&get, &THTTPGet::OnProgress, this, [&] { progressAfterEnd = progressAfterEnd || out.ends() > 0; });
        get.setFileName(m_dir.filePath(QStringLiteral("progress.mp3")));
        get.setURL(url("down/1002.mp3"));
        get.FetchFile();
        QVERIFY(out.waitEnd());
        QCOMPARE(out.file.count(), 1);
        QVERIFY(!progressAfterEnd);
        // Steps of at most 1025 bytes over 120000 bytes give at least 120000 / 1025 = 117 progress
        // signals.
        QVERIFY(out.progress.count() >= body.size() / 1025);
        qint64 last = 0;
        for (const QList<QVariant>& p : out.progress) {
            QCOMPARE(p.at(0).toLongLong(), qint64(body.size()));
            // Each signal carries the running total; each step must add 1 to 1025 bytes, and the
            // last total must equal the body size.
            const qint64 step = p.at(1).toLongLong() - last;
            QVERIFY2(step > 0 && step <= 1025, qPrintable(QString::number(step)));
            last = p.at(1).toLongLong();
        }
        QCOMPARE(last, qint64(body.size()));
        QFile f(get.FileName());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), body);
    }

    // A component freed while its transfer runs, or while its end waits to be delivered:
    // nothing reaches anyone and nothing freed is touched (this test also runs under
    // AddressSanitizer).
    void freedMidTransfer_data()
    {
        QTest::addColumn<int>("when");
        QTest::newRow("right after the start") << 0;
        QTest::newRow("after the first progress") << 1;
        QTest::newRow("with the end queued") << 2;
    }
    void freedMidTransfer()
    {
        QFETCH(int, when);
        // At 200000 bytes a second the 400000-byte body takes about two seconds, so rows 0 and 1
        // free the component mid-body.
        ScriptedReply paced = reply(QByteArray(when == 2 ? 3000 : 400000, 'f'));
        paced.bytesPerSecond = when == 2 ? 0 : 200000;
        m_service.script("/down/1003.mp3", paced);
        int delivered = 0;
        auto* get = new THTTPGet;
        const auto count = [&delivered] { ++delivered; };
        connect(get, &THTTPGet::OnProgress, this, count);
        connect(get, &THTTPGet::OnDoneFile, this, count);
        connect(get, &THTTPGet::OnError, this, count);
        get->setFileName(m_dir.filePath(QStringLiteral("freed.mp3")));
        get->setURL(url("down/1003.mp3"));
        get->FetchFile();
        if (when == 1) {
            QSignalSpy progress(get, &THTTPGet::OnProgress);
            QVERIFY(progress.wait(5000));
        } else if (when == 2) {
            QTRY_COMPARE_WITH_TIMEOUT(m_service.requests().size(), 1, 5000);
            // Sleeping blocks this thread's event loop, so an end from the transfer can be queued
            // but not delivered before the delete.
            QThread::msleep(300);   // the worker ends and posts while this thread is busy
        }
        const int before = delivered;
        delete get;
        // Waiting runs the event loop, so any signal still queued for the freed component would
        // arrive here and change the count.
        QTest::qWait(400);
        QCOMPARE(delivered, before);
        // The service still answers: the stopped transfer left nothing behind.
        THTTPGet next;
        Outcomes out(&next);
        next.setURL(url("engine/finder.php"));
        next.FetchString();
        QVERIFY(out.waitEnd());
        QCOMPARE(out.done.count(), 1);
    }

    // A component whose parent is freed in the middle of a string transfer.
    void freedWithParent()
    {
        ScriptedReply slow = reply("<a/>");
        slow.stallMs = 200;
        m_service.script("/engine/finder.php", slow);
        auto* window = new QObject;
        // The window owns the component, so deleting the window deletes the component with its
        // transfer still running.
        auto* get = new THTTPGet(window);
        int delivered = 0;
        connect(get, &THTTPGet::OnDoneString, this, [&] { ++delivered; });
        connect(get, &THTTPGet::OnError, this, [&] { ++delivered; });
        get->setURL(url("engine/finder.php"));
        get->FetchString();
        delete window;
        // 500 ms outlasts the 200 ms stall, so a reply that still reached anyone would be counted
        // by now.
        QTest::qWait(500);
        QCOMPARE(delivered, 0);
    }
};

MELO_TEST_MAIN(TestHttp)
#include "test_http.moc"
