/*
 * Exercises the download window TFormDown and the main window's download path against an
 * in-process CatalogueService that replays scripted HTTP replies and records the requests it gets.
 * initTestCase installs the hooks once: every message box is logged into m_boxes and answered by
 * m_answer, and every save dialog is logged into m_dialogs and answered from m_chosen. init clears
 * that state before each test, and cleanup closes leftover download windows with a yes answer so
 * no question keeps one alive. Tests open windows through open(), wait on DownDone or the size
 * label, then check titles, icon index, labels and file bytes. m_answer must be set before any
 * action that may ask a question, since the hook reads it at that moment.
 */
#include "TestMain.h"

#include <functional>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include "CatalogueService.h"
#include "client/Down.h"
#include "client/Main.h"
#include "ScratchDisk.h"
#include "TestFiles.h"
#include "platform/http/HTTPGet.h"
#include "platform/ini/IniFile.h"
#include "platform/text/Text.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/FileDialog.h"

// Registers ScriptedReply so it can be a QTest data column, as endings_data uses it with QFETCH.
Q_DECLARE_METATYPE(ScriptedReply)

namespace {

// Deterministic filler bytes: the same size always yields the same content, so a test can rebuild
// the expected body by calling it again, as overwriteQuestion does with patterned(20000).
QByteArray patterned(qsizetype size)
{
    // Uninitialized is enough because the loop writes every byte; a size of 0 gives an empty array
    // and the loop never runs.
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 0x12345678u;
    for (qsizetype i = 0; i < size; ++i) {
        // A 32-bit linear congruential step whose overflow wraps, which is defined for unsigned
        // types; only the top byte of each state is kept.
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

// A reply typed as MP3 carrying `body`; tests pass a rate such as 40000 to stretch a transfer long
// enough to act on it while it runs.
ScriptedReply mp3Reply(const QByteArray& body, qint64 bytesPerSecond = 0)
{
    ScriptedReply r;
    r.contentType = "audio/mpeg";
    r.body = body;
    r.bytesPerSecond = bytesPerSecond;
    return r;
}

} // namespace

class TestDown : public QObject
{
    Q_OBJECT

    CatalogueService m_service;
    // Serves as XDG_CONFIG_HOME and holds the settings file that mainWindow rewrites.
    QTemporaryDir m_config;
    // Download destination, also written into the settings as the save dialog's starting folder.
    QTemporaryDir m_dir;
    // Every message box shown, in order; tests count these to prove a question was or was not
    // asked.
    QList<Dialogs::Box> m_boxes;
    // Decides each box's result; when unset the hook answers false.
    std::function<bool(const Dialogs::Box&)> m_answer;
    // Shared counter for unique file names; captionAndHeading also increments it directly, so its
    // names never repeat those from target().
    int m_serial = 0;

    // Drops the path's leading slash before appending it, so "/down/x.mp3" becomes the base
    // address followed by "down/x.mp3".
    QString url(const QByteArray& path) const { return m_service.baseUrl() + QString::fromLatin1(path.mid(1)); }
    // Each call gives a fresh name (t1.mp3, t2.mp3, …), so files left by earlier tests never
    // collide with or pre-fill a new target.
    QString target() { return m_dir.filePath(QStringLiteral("t%1.mp3").arg(++m_serial)); }

    // A shown window fetching `address` into `file`.
    TFormDown* open(const QString& address, const QString& file, const QString& title = QStringLiteral("A - B"),
                    const QString& heading = QStringLiteral("A - B C"))
    {
        // All four fields are set before show(); the tests then watch the transfer without any
        // further call. The window frees itself on close and callers hold it in a QPointer.
        auto* w = new TFormDown;
        w->DownURL = address;
        w->DownTarget = file;
        w->DownTitle = title;
        w->DownHeading = heading;
        w->show();
        return w;
    }

    // Only visible windows count, because a closed window may still exist until its deferred
    // delete runs.
    static QList<TFormDown*> downWindows()
    {
        QList<TFormDown*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<TFormDown*>(w); d && d->isVisible())
                found << d;
        return found;
    }

    // A main window (never shown) with one result row for `id` selected, and the save
    // dialog answered by `m_chosen` (empty: cancel), its settings recorded.
    std::unique_ptr<TFormMain> mainWindow(const QString& id = QStringLiteral("r1"))
    {
        // The file is removed and rewritten so each main window starts from the same single
        // setting: the MP3D key under Cesty, which cancelledDialog sees as the dialog's
        // InitialDir.
        const QString ini = m_config.filePath(QStringLiteral("MeloVizozi.ini"));
        QFile::remove(ini);
        TIniFile(ini).WriteString(QStringLiteral("Cesty"), QStringLiteral("MP3D"), m_dir.path());
        // Must run before TFormMain is constructed, so the new form reads this file.
        TFormMain::SetSettingsFileHook(ini);
        auto form = std::make_unique<TFormMain>();
        SearchResultRow row;
        row.Caption = QStringLiteral("Píseň");
        // Ten empty sub-items; index 8 carries the id that downloadRequest sees in the request's
        // query.
        row.SubItems = QStringList(10, QString());
        row.SubItems[8] = id;
        form->m_resultModel->append({row});
        // A selected row is what the download actions act on; downloadRequest deselects it with -1
        // to check that nothing is sent.
        form->SelectResultRow(0);
        return form;
    }

    // Builds a service answer in Windows-1250. Only the address is HTML-escaped, as element text;
    // the names go into attributes as given, so data rows can pass character references such as
    // &#10; straight through.
    QByteArray downAnswer(const QString& address, const QString& title, const QString& artist, const QString& album)
    {
        return Text::ToCp1250(QStringLiteral("<odpoved data=\"getmp3\" action=\"down\">\r\n"
                                             "<mp3 jmeno=\"%1\" interpret=\"%2\" album=\"%3\">%4</mp3>\r\n</odpoved>")
                                  .arg(title, artist, album, address.toHtmlEscaped()));
    }

    QStringList m_chosen;               // the save dialog's answers, one per showing
    QList<TFileDialog> m_dialogs;       // what each showing was given

    // The save dialog answered by `m_chosen` (empty: cancel), its settings recorded.
    void answerSaveDialogs()
    {
        // Each showing is logged and takes the next queued answer; an empty return means the user
        // cancelled. saveDialog swaps in the real dialog and then calls this again to restore the
        // hook.
        Dialogs::SetFileDialogHook([this](const TFileDialog& dialog) {
            m_dialogs << dialog;
            return m_chosen.isEmpty() ? QString() : m_chosen.takeFirst();
        });
    }

    static bool waitRunning(TFormDown* w)
    {
        // The size label stays empty until the first progress report, so text there means bytes
        // are arriving; returns false after 5 s without one.
        return QTest::qWaitFor([w] { return !w->lbl_velikost->text().isEmpty(); }, 5000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        QVERIFY(m_dir.isValid());
        // Redirects the program's own config writes into the temporary directory.
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
        // The service must be listening before any test builds an address with url().
        QVERIFY(m_service.listenOnBuiltIn());
        Dialogs::SetBoxHook([this](const Dialogs::Box& box) {
            m_boxes << box;
            return m_answer ? m_answer(box) : false;
        });
        answerSaveDialogs();
    }

    void init()
    {
        // Resets per-test state; clearing the scripts keeps a path scripted by one test from
        // answering in another.
        m_boxes.clear();
        m_answer = nullptr;
        m_chosen.clear();
        m_dialogs.clear();
        m_service.clearScripts();
        m_service.clearRequests();
    }

    void cleanup()
    {
        // Every window a test leaves open goes without asking.
        m_answer = [](const Dialogs::Box&) { return true; };
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TFormDown*>(w))
                w->close();
        // Lets pending close events run, then delivers deleteLater events at once so no window
        // outlives the test.
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void targetRule_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("expected");
        // Going by the rows, only the part after the last dot of the file name is replaced; a dot
        // in a folder is ignored, and "Mr. Brown" loses " Brown" because that part counts as an
        // extension.
        QTest::newRow("no dot") << "/m/song" << "/m/song.mp3";
        QTest::newRow("other extension") << "/m/song.wav" << "/m/song.mp3";
        QTest::newRow("already mp3") << "/m/song.mp3" << "/m/song.mp3";
        QTest::newRow("dot in the name") << "/m/Mr. Brown" << "/m/Mr.mp3";
        QTest::newRow("dot in a folder") << "/m/a.b/x" << "/m/a.b/x.mp3";
        QTest::newRow("dots in both") << "/m/a.b/x.y.ogg" << "/m/a.b/x.y.mp3";
        // A trailing dot leaves an empty extension, which is replaced just the same: "song."
        // becomes "song.mp3".
        QTest::newRow("trailing dot") << "/m/song." << "/m/song.mp3";
    }
    void targetRule()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, expected);
        QCOMPARE(Down::TargetFileName(chosen), expected);
    }

    // The progress handler's four outputs, straight from the declared size and the bytes so far.
    void progress_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("read");
        QTest::addColumn<int>("percent");
        // Rounds half to even: 1/8 = 12.5 gives 12, while 3/8 = 37.5 gives 38.
        QTest::newRow("8:1 half to even down") << qint64(8) << qint64(1) << 12;
        QTest::newRow("8:3 half to even up") << qint64(8) << qint64(3) << 38;
        QTest::newRow("8:8") << qint64(8) << qint64(8) << 100;
        // 2/3 = 66.67 rounds to 67.
        QTest::newRow("3:2") << qint64(3) << qint64(2) << 67;
        // A declared size of 0 shows 0 % rather than dividing, even when bytes have arrived.
        QTest::newRow("size 0") << qint64(0) << qint64(0) << 0;
        QTest::newRow("size 0 with bytes") << qint64(0) << qint64(5) << 0;
        // The size line shows 4000000 with no digit grouping.
        QTest::newRow("ungrouped digits") << qint64(4000000) << qint64(1000000) << 25;
    }
    void progress()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, read);
        QFETCH(int, percent);
        TFormDown w;
        w.DownTitle = QStringLiteral("A - B");
        // Called directly on a window that is never shown, so only the handler's own arithmetic is
        // checked.
        w.HTTPGetProgress(total, read);
        QCOMPARE(w.pb_stazeno->value(), percent);
        QCOMPARE(w.windowTitle(), QStringLiteral("A - B (%1 %) - Melodrove Vizozi").arg(percent));
        QCOMPARE(w.lbl_procent->text(), QStringLiteral("%1 %").arg(percent));
        QCOMPARE(w.lbl_velikost->text(), QStringLiteral("Velikost : %1 bajtů").arg(total));
    }

    void designedWindow()
    {
        // 200000 bytes at 40000 per second lasts about five seconds, keeping the window running
        // while its layout is checked.
        ScriptedReply slow = mp3Reply(patterned(200000), 40000);
        m_service.script("/down/design.mp3", slow);
        // A window never given a title or heading keeps its designed defaults.
        TFormDown fresh;
        QCOMPARE(fresh.windowTitle(), QStringLiteral("Stahování MP3"));
        QCOMPARE(fresh.lbl_procent->text(), QStringLiteral("0 %"));
        QCOMPARE(fresh.lbl_velikost->text(), QString());
        QCOMPARE(fresh.pb_stazeno->value(), 0);
        for (const QPixmap& p : fresh.ikony)
            QCOMPARE(p.size(), QSize(16, 16));

        // The 300 padding characters make the address far wider than its label.
        const QString longUrl = url("/down/design.mp3?pad=") + QString(300, QLatin1Char('x'));
        m_service.script("/down/design.mp3", slow);
        QPointer<TFormDown> w = open(longUrl, target(), QStringLiteral("Píseň - Zpěvák"), QStringLiteral("Píseň - Zpěvák Album"));
        QVERIFY(w->isWindow());
        QVERIFY(!w->parentWidget());
        QVERIFY(w->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(w->size(), QSize(442, 185));
        // Equal minimum and maximum sizes make the window fixed-size.
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        const QPoint centre = w->screen()->availableGeometry().center();
        // Allows one pixel of rounding when centring on the available screen area.
        QVERIFY((w->frameGeometry().center() - centre).manhattanLength() <= 1);

        QCOMPARE(w->windowTitle(), QStringLiteral("Píseň - Zpěvák - Melodrove Vizozi"));
        // Judging by the tests, icon index 0 means running, 1 finished and 2 failed.
        QCOMPARE(w->IconIndex(), 0);
        QCOMPARE(w->lbl_stahuji->text(), QStringLiteral("Stahuji : Píseň - Zpěvák Album"));
        QCOMPARE(w->lbl_z->text(), QStringLiteral("Z : ") + longUrl);
        QCOMPARE(w->lbl_do->text().left(6), QStringLiteral("Do : /"));
        QCOMPARE(w->lbl_z->width(), 425);  // the long address is cut, the line does not grow
        QCOMPARE(w->lbl_stazeno->text(), QStringLiteral("Staženo:"));
        QCOMPARE(w->btn_storno->text(), QStringLiteral("Zavřít"));
        QVERIFY(!w->DownDone);

        // Waits for data to flow, which means the request has reached the service and been
        // recorded.
        QVERIFY(waitRunning(w));
        const RecordedRequest req = m_service.requestsTo("/down/design.mp3").value(0);
        QCOMPARE(req.headers.value("user-agent"), QByteArray("Melodrove Client"));
        QCOMPARE(req.headers.value("accept"), QByteArray("*/*"));
        QVERIFY(!req.headers.value("pragma").contains("no-cache"));  // downloads may use caches
    }

    void finishedDownload()
    {
        // 4000000 unthrottled bytes; the 20 s wait below covers slow machines.
        const QByteArray body = patterned(4000000);
        m_service.script("/down/big.mp3", mp3Reply(body));
        const QString file = target();
        // Pre-filling the target shows the download replaces the file rather than appending to it.
        WriteAll(file, "old content");
        QPointer<TFormDown> w = open(url("/down/big.mp3"), file);
        QTRY_VERIFY_WITH_TIMEOUT(w->DownDone, 20000);
        QCOMPARE(w->lbl_velikost->text(), QStringLiteral("Velikost : 4000000 bajtů"));
        QCOMPARE(w->lbl_procent->text(), QStringLiteral("100 %"));
        QCOMPARE(w->pb_stazeno->value(), 100);
        QCOMPARE(w->windowTitle(), QStringLiteral("Staženo - A - B (100 %) - Melodrove Vizozi"));
        QCOMPARE(w->IconIndex(), 1);
        // Both sides are converted to one format because pixmaps from different sources may differ
        // in format while holding the same pixels.
        QCOMPARE(w->windowIcon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32),
                 w->ikony[1].toImage().convertToFormat(QImage::Format_ARGB32));
        QVERIFY(ReadAll(file) == body);

        // A finished window closes without a question and frees itself.
        w->btn_storno->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 2000);
        QVERIFY(m_boxes.isEmpty());
        QVERIFY(ReadAll(file) == body);
    }

    void endings_data()
    {
        QTest::addColumn<QString>("address");        // empty: the scripted path on the service
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QByteArray>("fileAfter");   // "<missing>": no file was made
        QTest::addColumn<QString>("sizeLine");       // lbl_velikost at the end

        // Every row ends in failure. A wrong or missing declared length fails even when the whole
        // body lands in the file.
        const QByteArray body = patterned(5000);
        ScriptedReply wrong = mp3Reply(body);
        wrong.length = ScriptedReply::Length::Wrong;
        wrong.wrongLength = 6000;
        QTest::newRow("wrong declared length") << QString() << wrong << false << body << "Velikost : 6000 bajtů";

        ScriptedReply none = mp3Reply(body);
        none.length = ScriptedReply::Length::None;
        QTest::newRow("no declared length") << QString() << none << false << body << "Velikost : 0 bajtů";

        ScriptedReply drop = mp3Reply(body);
        drop.dropAfter = 3000;
        // The connection drops after 3000 bytes, so exactly those bytes stay in the file.
        QTest::newRow("drop mid-body") << QString() << drop << false << body.left(3000) << "Velikost : 5000 bajtů";

        QTest::newRow("declared size 0") << QString() << mp3Reply(QByteArray()) << false << QByteArray()
                                         << "Velikost : 0 bajtů";

        // HTTP error pages leave an empty file rather than no file; the page body is not written.
        for (const char* status : {"404 Not Found", "500 Internal Server Error"}) {
            ScriptedReply page = mp3Reply("<html><body>Soubor nenalezen</body></html>");
            page.status = status;
            page.contentType = "text/html";
            QTest::newRow(status) << QString() << page << false << QByteArray() << "";
        }

        // Only the declared 4000 bytes are written, even though the server sends all 5000.
        ScriptedReply longer = mp3Reply(body);
        longer.length = ScriptedReply::Length::Wrong;
        longer.wrongLength = 4000;
        QTest::newRow("body longer than declared") << QString() << longer << false << body.left(4000)
                                                   << "Velikost : 4000 bajtů";

        QTcpServer probe;
        // Port 0 picks a free port; closing it right away leaves an address that refuses
        // connections.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString closedPort = QStringLiteral("http://127.0.0.1:%1/x.mp3").arg(probe.serverPort());
        probe.close();
        QTest::newRow("unreachable server") << closedPort << ScriptedReply() << false << QByteArray() << "";

        // Addresses that are not usable HTTP fail before any file is created, which ReadAll
        // reports as "<missing>".
        QTest::newRow("not http: ftp") << QStringLiteral("ftp://127.0.0.1/x.mp3") << ScriptedReply() << false
                                       << QByteArray("<missing>") << "";
        QTest::newRow("not http: no host") << QStringLiteral("http:///x.mp3") << ScriptedReply() << false
                                           << QByteArray("<missing>") << "";
        QTest::newRow("not http: file") << QStringLiteral("file:///x.mp3") << ScriptedReply() << false
                                        << QByteArray("<missing>") << "";
    }
    void endings()
    {
        QFETCH(QString, address);
        QFETCH(ScriptedReply, reply);
        QFETCH(bool, done);
        QFETCH(QByteArray, fileAfter);
        QFETCH(QString, sizeLine);
        // An empty address column means the row's reply is served from the scripted path.
        if (address.isEmpty()) {
            m_service.script("/down/end.mp3", reply);
            address = url("/down/end.mp3");
        }
        const QString file = target();
        QPointer<TFormDown> w = open(address, file);
        // DownDone turns true on failure as well as success, so it serves as the end signal for
        // every row.
        QTRY_VERIFY_WITH_TIMEOUT(w->DownDone, 10000);
        QCOMPARE(w->IconIndex(), done ? 1 : 2);
        QCOMPARE(w->windowTitle(), done ? QStringLiteral("Staženo - A - B (100 %) - Melodrove Vizozi")
                                        : QStringLiteral("Chyba - Melodrove Vizozi"));
        QCOMPARE(ReadAll(file), fileAfter);
        QCOMPARE(w->lbl_velikost->text(), sizeLine);
        QVERIFY(m_boxes.isEmpty());
        // Failed is final: nothing further arrives and the window closes without a question.
        QTest::qWait(100);
        QCOMPARE(w->IconIndex(), done ? 1 : 2);
        w->close();
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 2000);
        QVERIFY(m_boxes.isEmpty());
    }

    // A disk that is full: the window fails, whether the body fits in the file's write buffer
    // or not.
    void fullDisk_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("body smaller than the write buffer") << 10000;
        QTest::newRow("body past the write buffer") << 600000;
    }
    void fullDisk()
    {
        QFETCH(int, size);
        // A 256 KiB scratch disk is filled first, so the first write to the target fails.
        ScratchDisk disk(256 * 1024);
        SCRATCH_DISK_OR_SKIP(disk);
        QVERIFY(disk.Fill());
        m_service.script("/down/full.mp3", mp3Reply(patterned(size)));
        QPointer<TFormDown> w = open(url("/down/full.mp3"), disk.FilePath(QStringLiteral("full.mp3")));
        QTRY_VERIFY_WITH_TIMEOUT(w->DownDone, 10000);
        QCOMPARE(w->IconIndex(), 2);
        QCOMPARE(w->windowTitle(), QStringLiteral("Chyba - Melodrove Vizozi"));
        QVERIFY(m_boxes.isEmpty());
    }

    // The server falls silent mid-body: while the transfer still runs, the texts come to show
    // the last bytes received, not an earlier report.
    void lastReportBeforeSilence()
    {
        // 10000 bytes at 20000 per second with the server stalling after 8000 leaves the last
        // report at 80 %.
        ScriptedReply silent = mp3Reply(patterned(10000), 20000);
        silent.stallAfter = 8000;
        m_service.script("/down/silent.mp3", silent);
        QPointer<TFormDown> w = open(url("/down/silent.mp3"), target());
        // The texts must settle on 80 % while the transfer is still running, which DownDone false
        // confirms below.
        QTRY_COMPARE_WITH_TIMEOUT(w->lbl_procent->text(), QStringLiteral("80 %"), 10000);
        QCOMPARE(w->windowTitle(), QStringLiteral("A - B (80 %) - Melodrove Vizozi"));
        QCOMPARE(w->pb_stazeno->value(), 80);
        QCOMPARE(w->lbl_velikost->text(), QStringLiteral("Velikost : 10000 bajtů"));
        QVERIFY(!w->DownDone);
    }

private:
    // After a transfer was stopped: its partial file no longer grows, and it holds some of the
    // body but not all of it.
    void checkPartialStays(const QString& file, qint64 bodySize)
    {
        QTest::qWait(300);   // the stopped worker closes its file
        // Sampled once after the worker has had time to close the file, then again 500 ms later to
        // prove nothing more is written.
        const qint64 partial = QFileInfo(file).size();
        QTest::qWait(500);
        QCOMPARE(QFileInfo(file).size(), partial);  // the transfer has stopped
        QVERIFY(partial > 0);
        QVERIFY(partial < bodySize);
    }

private slots:
    // Run this one under AddressSanitizer too: after Yes the window is gone while the
    // stopped transfer's worker may still be winding down.
    void closingWhileRunning()
    {
        const QByteArray body = patterned(400000);
        // 400000 bytes at 40000 per second runs for about ten seconds, leaving time for both
        // questions.
        m_service.script("/down/slow.mp3", mp3Reply(body, 40000));
        const QString file = target();
        QPointer<TFormDown> w = open(url("/down/slow.mp3"), file);
        QVERIFY(waitRunning(w));

        // No to the cancel question keeps the window and its transfer going.
        m_answer = [](const Dialogs::Box&) { return false; };
        w->btn_storno->click();
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].kind, Dialogs::BoxKind::Confirm);
        QCOMPARE(m_boxes[0].text, QStringLiteral("Chcete zrušit stahování?"));
        QVERIFY(w);
        QVERIFY(w->isVisible());
        const QString before = w->lbl_procent->text();
        // Changed percent text proves the transfer went on after the refusal.
        QTRY_VERIFY_WITH_TIMEOUT(w->lbl_procent->text() != before, 5000);  // it goes on

        // A second close asks again; this time yes frees the window and stops the transfer.
        m_answer = [](const Dialogs::Box&) { return true; };
        w->close();
        QCOMPARE(m_boxes.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 2000);
        checkPartialStays(file, body.size());
    }

    // Closing the main window ends the program while a download runs: nothing asks, the
    // transfer stops, the window goes, its partial file stays.
    void closingTheMainWindowEndsRunningDownloads()
    {
        const QByteArray body = patterned(400000);
        m_service.script("/down/quit.mp3", mp3Reply(body, 40000));
        const QString file = target();
        QPointer<TFormDown> w = open(url("/down/quit.mp3"), file);
        QVERIFY(waitRunning(w));
        auto form = mainWindow();
        m_answer = [](const Dialogs::Box&) { return false; };   // a question would keep it running

        // Ends the event loop with code 1 after 15 s, so a hang fails the test instead of blocking
        // it.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(15000);
        // Queued so the close happens inside exec(); a return code of 0 shows the program quit on
        // its own once the main window closed.
        QTimer::singleShot(0, form.get(), [&form] { form->close(); });
        const int rc = QCoreApplication::exec();
        guard.stop();

        QCOMPARE(rc, 0);
        QVERIFY(m_boxes.isEmpty());
        QVERIFY2(!w || !w->isVisible(), "the download window is still shown");
        // exec() has returned, so deferred deletes must be delivered by hand before the pointer
        // can be null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(w.isNull());
        checkPartialStays(file, body.size());
    }

    // The transfer finishes while the close question is open: Yes then closes the window
    // and leaves the finished file.
    void transferEndsDuringQuestion()
    {
        const QByteArray body = patterned(40000);
        // 40000 bytes at 40000 per second finish in about a second, while the question is still
        // open.
        m_service.script("/down/q.mp3", mp3Reply(body, 40000));
        const QString file = target();
        QPointer<TFormDown> w = open(url("/down/q.mp3"), file);
        QVERIFY(waitRunning(w));
        // The answer spins the event loop for up to 10 s until the transfer is done, then says yes
        // only if it finished.
        m_answer = [&w](const Dialogs::Box&) {
            return QTest::qWaitFor([&w] { return w && w->DownDone; }, 10000);
        };
        w->close();
        QCOMPARE(m_boxes.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), 2000);
        QVERIFY(ReadAll(file) == body);
    }

    void twoWindows()
    {
        // At the same rate the 60000-byte download ends well before the 400000-byte one.
        m_service.script("/down/one.mp3", mp3Reply(patterned(60000), 40000));
        m_service.script("/down/two.mp3", mp3Reply(patterned(400000), 40000));
        const QString file1 = target();
        const QString file2 = target();
        QPointer<TFormDown> w1 = open(url("/down/one.mp3"), file1, QStringLiteral("Jedna - X"), QStringLiteral("Jedna - X "));
        QPointer<TFormDown> w2 = open(url("/down/two.mp3"), file2, QStringLiteral("Dvě - Y"), QStringLiteral("Dvě - Y "));
        QVERIFY(waitRunning(w1));
        QVERIFY(waitRunning(w2));
        QCOMPARE(w1->lbl_velikost->text(), QStringLiteral("Velikost : 60000 bajtů"));
        QCOMPARE(w2->lbl_velikost->text(), QStringLiteral("Velikost : 400000 bajtů"));
        QVERIFY(w1->windowTitle().startsWith(QStringLiteral("Jedna - X (")));
        QVERIFY(w2->windowTitle().startsWith(QStringLiteral("Dvě - Y (")));

        QTRY_VERIFY_WITH_TIMEOUT(w1->DownDone, 10000);
        QCOMPARE(w1->IconIndex(), 1);
        QVERIFY(!w2->DownDone);
        QVERIFY(w2->windowTitle().startsWith(QStringLiteral("Dvě - Y (")));

        // No keeps w2 open; closing the finished w1 asks nothing, so the box count stays at 1.
        m_answer = [](const Dialogs::Box&) { return false; };
        w2->close();
        QCOMPARE(m_boxes.size(), 1);
        QVERIFY(w2);
        w1->close();
        QCOMPARE(m_boxes.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(w1.isNull(), 2000);
        QVERIFY(w2);
        QVERIFY(!w2->DownDone);
    }

    void downloadRequest()
    {
        // An id containing "&" shows that it is sent as received, not escaped.
        auto form = mainWindow(QStringLiteral("r&1"));
        // With no row selected, neither download action may send a request.
        form->SelectResultRow(-1);
        form->Sthnout1Click();
        form->Sthnout2Click();
        // Gives any wrongly sent request time to reach the service before checking.
        QTest::qWait(200);
        QVERIFY(m_service.requestsTo("/engine/getmp3.php").isEmpty());

        form->SelectResultRow(0);
        form->Sthnout1Click();
        QTRY_COMPARE_WITH_TIMEOUT(m_service.requestsTo("/engine/getmp3.php").size(), 1, 5000);
        form->Sthnout2Click();
        QTRY_COMPARE_WITH_TIMEOUT(m_service.requestsTo("/engine/getmp3.php").size(), 2, 5000);
        for (const RecordedRequest& r : m_service.requestsTo("/engine/getmp3.php")) {
            QCOMPARE(r.method, QByteArray("GET"));
            QCOMPARE(r.query(), QByteArray("act=down&id=r&1"));  // the id as the service sent it
        }
    }

    void cancelledDialog()
    {
        auto form = mainWindow();
        // The answer is fed straight in; m_chosen is empty, so the dialog is cancelled.
        form->HTTPGetGetDoneString(downAnswer(url("/down/x.mp3"), "A", "B", "C"));
        QCOMPARE(m_dialogs.size(), 1);
        QCOMPARE(m_dialogs[0].Title, QStringLiteral("Uložit MP3"));
        QCOMPARE(m_dialogs[0].Filter, QStringLiteral("MP3 (*.mp3)"));
        QCOMPARE(m_dialogs[0].InitialDir, m_dir.path());
        QCOMPARE(m_dialogs[0].FileName, QString());
        QCOMPARE(m_dialogs[0].DefaultExt, QString());
        QTest::qWait(100);
        QVERIFY(downWindows().isEmpty());
        QVERIFY(m_boxes.isEmpty());
        // Cancelling must also leave the service untouched: no download is requested.
        QVERIFY(m_service.requests().isEmpty());
    }

    // The real save dialog: one size, no default extension; a typed name gets ".mp3" by the
    // target rule alone.
    void saveDialog()
    {
        m_service.script("/down/dialog.mp3", mp3Reply(patterned(30000)));
        auto form = mainWindow();
        // An empty hook makes the program show the real QFileDialog.
        Dialogs::SetFileDialogHook({});
        bool fixed = false;
        QString suffix = QStringLiteral("<not shown>");
        // Fires inside the modal dialog's own event loop; if no dialog or name field is found, the
        // defaults stay and the checks below fail.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            fixed = dialog->minimumSize() == dialog->maximumSize() && dialog->size() == dialog->minimumSize();
            suffix = dialog->defaultSuffix();
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name) {
                dialog->reject();
                return;
            }
            QTest::keyClicks(name, QStringLiteral("Mr. Brown"));
            QTest::keyClick(name, Qt::Key_Return);
        });
        form->HTTPGetGetDoneString(downAnswer(url("/down/dialog.mp3"), "A", "B", "C"));
        // Restores the logging hook for later tests.
        answerSaveDialogs();
        QVERIFY(fixed);
        QCOMPARE(suffix, QString());
        QCOMPARE(downWindows().size(), 1);
        QCOMPARE(downWindows()[0]->DownTarget, m_dir.filePath(QStringLiteral("Mr.mp3")));
        // The dialog's stored name keeps what was typed; only DownTarget gets the target rule.
        QCOMPARE(form->svd_mp3.FileName, m_dir.filePath(QStringLiteral("Mr. Brown")));
        QTRY_VERIFY_WITH_TIMEOUT(downWindows()[0]->DownDone, 10000);
    }

    void unreadableAnswer()
    {
        auto form = mainWindow();
        // An answer without an mp3 element yields a plain error box and no save dialog.
        form->HTTPGetGetDoneString("<odpoved data=\"getmp3\" action=\"down\">nic</odpoved>");
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].kind, Dialogs::BoxKind::Plain);
        QCOMPARE(m_boxes[0].text, QStringLiteral("Při dotazu na server došlo k chybě. "));
        QVERIFY(m_dialogs.isEmpty());
        QVERIFY(downWindows().isEmpty());
    }

    // The names as the service sends them (attribute values: a line break comes as a reference)
    // and the file name typed in the save dialog; each text line of the window shows one line.
    void captionAndHeading_data()
    {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QString>("typed");        // %1: a number of the row's own
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("targetLine");   // %1: the folder, %2: the number
        QTest::newRow("all names") << "B" << "C" << "names%1.wav" << "A - B - Melodrove Vizozi" << "Stahuji : A - B C"
                                   << "Do : %1/names%2.mp3";
        QTest::newRow("no artist, no album") << "" << "" << "names%1.wav" << "A -  - Melodrove Vizozi"
                                             << "Stahuji : A -  " << "Do : %1/names%2.mp3";
        // Each form of line break (&#13;&#10;, &#10; or &#13;) becomes one space in the heading;
        // the typed "\n" likewise becomes a space in the target line.
        QTest::newRow("line breaks") << "B" << "C&#13;&#10;D&#10;E&#13;F" << "two\nlines%1.wav"
                                     << "A - B - Melodrove Vizozi" << "Stahuji : A - B C D E F"
                                     << "Do : %1/two lines%2.mp3";
    }
    void captionAndHeading()
    {
        QFETCH(QString, artist);
        QFETCH(QString, album);
        QFETCH(QString, typed);
        QFETCH(QString, caption);
        QFETCH(QString, heading);
        QFETCH(QString, targetLine);
        m_service.script("/down/names.mp3", mp3Reply(patterned(100000), 40000));
        auto form = mainWindow();
        // A fresh number keeps the chosen file from already existing, which would raise the
        // overwrite question.
        const int number = ++m_serial;
        const QString chosen = m_dir.filePath(typed.arg(number));
        m_chosen << chosen;
        form->HTTPGetGetDoneString(downAnswer(url("/down/names.mp3"), "A", artist, album));
        QCOMPARE(downWindows().size(), 1);
        TFormDown* w = downWindows()[0];
        QCOMPARE(w->DownTarget, Down::TargetFileName(chosen));
        QCOMPARE(w->DownURL, url("/down/names.mp3"));
        QCOMPARE(w->windowTitle(), caption);
        QCOMPARE(w->lbl_stahuji->text(), heading);
        QCOMPARE(w->lbl_do->text(), targetLine.arg(m_dir.path()).arg(number));
        // Laid out as the label draws it: one line, cut at the right edge rather than wrapped.
        for (const QLabel* line : {w->lbl_stahuji, w->lbl_z, w->lbl_do}) {
            const QRect laid = line->fontMetrics().boundingRect(line->contentsRect(), int(line->alignment()), line->text());
            QCOMPARE(laid.height(), line->fontMetrics().height());
        }
        // The main window keeps nothing of it: freeing the main window leaves it running.
        form.reset();
        QVERIFY(waitRunning(w));
    }

    // The end-to-end road from the service's own answer, and the dialog keeping the last name.
    void downloadThroughService()
    {
        // The first recording the catalogue holds; its id makes the service send a real answer for
        // it.
        const CatalogueRecording rec = m_service.recordings().value(0);
        QVERIFY(!rec.id.isEmpty());
        auto form = mainWindow(rec.id);
        m_chosen << m_dir.filePath(QStringLiteral("first.wav"));
        // Waits for the service's answer to be delivered, which opens the dialog and then the
        // window.
        QSignalSpy answers(form->HTTPGetGet, &THTTPGet::OnDoneString);
        form->Sthnout1Click();
        QVERIFY(answers.wait(5000));
        QCOMPARE(m_dialogs.size(), 1);
        QCOMPARE(downWindows().size(), 1);
        TFormDown* w = downWindows()[0];
        QCOMPARE(w->DownTitle, rec.title + QStringLiteral(" - ") + rec.artist);
        QTRY_VERIFY_WITH_TIMEOUT(w->DownDone, 10000);
        QCOMPARE(w->IconIndex(), 1);
        // The chosen "first.wav" is saved as "first.mp3" under the target rule.
        QVERIFY(ReadAll(m_dir.filePath(QStringLiteral("first.mp3"))) == rec.mp3);

        // The next showing starts from the name chosen last.
        form->HTTPGetGetDoneString(downAnswer(url("/down/x.mp3"), "A", "B", "C"));
        QCOMPARE(m_dialogs.size(), 2);
        QCOMPARE(m_dialogs[1].FileName, m_dir.filePath(QStringLiteral("first.wav")));
        QCOMPARE(form->svd_mp3.FileName, m_dir.filePath(QStringLiteral("first.wav")));
    }

    void overwriteQuestion()
    {
        const QString chosen = m_dir.filePath(QStringLiteral("exists.mp3"));
        WriteAll(chosen, "old content");
        ScriptedReply late = mp3Reply(patterned(20000));
        // Delays the reply by 1500 ms, so the emptied file can be seen before any body arrives.
        late.stallMs = 1500;
        m_service.script("/down/over.mp3", late);
        auto form = mainWindow();

        // No to overwriting: no window opens and the existing file keeps its content.
        m_answer = [](const Dialogs::Box&) { return false; };
        m_chosen << chosen;
        form->HTTPGetGetDoneString(downAnswer(url("/down/over.mp3"), "A", "B", "C"));
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].kind, Dialogs::BoxKind::Confirm);
        QCOMPARE(m_boxes[0].text, QStringLiteral("Soubor se stejným názvem již existuje. Přepsat?"));
        QCOMPARE(m_dialogs.size(), 1);  // not shown again
        QTest::qWait(100);
        QVERIFY(downWindows().isEmpty());
        QCOMPARE(ReadAll(chosen), QByteArray("old content"));

        // Yes opens the window, which empties the file at the start and later fills it with the
        // whole body.
        m_answer = [](const Dialogs::Box&) { return true; };
        m_chosen << chosen;
        form->HTTPGetGetDoneString(downAnswer(url("/down/over.mp3"), "A", "B", "C"));
        QCOMPARE(m_boxes.size(), 2);
        QCOMPARE(downWindows().size(), 1);
        TFormDown* w = downWindows()[0];
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(chosen).size(), qint64(0), 1000);  // emptied at the start
        QVERIFY(!w->DownDone);
        QTRY_VERIFY_WITH_TIMEOUT(w->DownDone, 10000);
        QCOMPARE(ReadAll(chosen), patterned(20000));
    }
};

MELO_TEST_MAIN(TestDown)
#include "test_down.moc"
