// The end of the client: the close step's settings, written once or not at all, also into a
// large settings file; its box when they cannot be written; and the signals that end the real
// program through its close step. The application object is the
// programs' own, and the message loop runs as in the program, so a box shown after the
// program was told to end would return at once here too.

#include <csignal>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "TestFiles.h"
#include "TestMain.h"

#include "CatalogueService.h"
#include "client/Main.h"
#include "ScratchDisk.h"
#include "platform/ini/IniFile.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace {

// Settings of a start that writes nothing at creation (all switches present), sends no
// search, opens no playlist, and whose close step overwrites every key it writes.
const QByteArray QuietSettings = "[Hlavni]\nAAPouzivat=1\nPomatovatFind=0\nPosledniFind=old\n"
                                 "[Playlisty]\nPomatovat=0\nPosledni=/old/list.kpl\n"
                                 "[Cesty]\nPLS=/old/pls\nPLO=/old/plo\nMP3D=/old/mp3\n"
                                 "[Okno]\nTop=-1\nLeft=-1\nVolume=200\n";

// Runs a main window from its start to its close through the program's own message loop and
// gives the texts of the boxes it showed (each answered OK); a hang ends the loop after a
// guard's time and shows as "<timed out>". `beforeClose` runs once the start-up is done.
QStringList RunAndClose(const std::function<void()>& beforeClose = {})
{
    QStringList shown;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown << box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start();

    auto* form = new TFormMain;
    form->show();
    QTimer::singleShot(0, form, [form, beforeClose] {
        if (beforeClose)
            beforeClose();
        form->close();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { shown << "<timed out>"; QCoreApplication::exit(1); });
    guard.start(30000);
    const int rc = QCoreApplication::exec();
    guard.stop();
    delete form;
    if (rc != 0)
        shown << QStringLiteral("<ended with %1>").arg(rc);
    return shown;
}

// The real program as it is installed: a hard link to it in a folder of its own (its path is
// then the link's; a symbolic one is resolved), its settings file beside it.
struct InstalledClient
{
    QTemporaryDir folder{QStringLiteral(MELO_BIN_DIR "/close-test-XXXXXX")};
    QProcess client;

    QString ini() const { return folder.filePath("MeloVizozi.ini"); }

    bool place()
    {
        const QString program = folder.filePath("MeloVizozi");
        return folder.isValid()
            && (::link(MELO_BIN_DIR "/MeloVizozi", QFile::encodeName(program).constData()) == 0
                || QFile::copy(QStringLiteral(MELO_BIN_DIR "/MeloVizozi"), program));
    }

    // Starts it and waits for its update check, which the loader sends once the start-up has
    // read the settings and the signal handlers are in place.
    // `preload` and `vars`: a further library loaded into it and the variables it reads.
    bool start(CatalogueService& svc, const QString& preload = {}, const QList<QPair<QString, QString>>& vars = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("SDL_AUDIODRIVER", "dummy");
        env.insert("XDG_CONFIG_HOME", folder.filePath("config"));
        env.insert("LD_PRELOAD", preload.isEmpty() ? QStringLiteral(MELO_CURL_EXIT_CHECK_LIB)
                                                   : QStringLiteral(MELO_CURL_EXIT_CHECK_LIB ":") + preload);
        for (const auto& [name, value] : vars)
            env.insert(name, value);
        env.insert("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        svc.clearRequests();
        client.start(folder.filePath("MeloVizozi"), {});
        if (!client.waitForStarted(10000))
            return false;
        for (int waited = 0; svc.requestsTo("/engine/update.php").isEmpty(); waited += 20) {
            if (waited > 20000 || client.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    // Sends `signal` and waits for the end; true when the program ended by itself with 0.
    bool end(int signal)
    {
        ::kill(pid_t(client.processId()), signal);
        if (!client.waitForFinished(20000)) {
            client.kill();
            client.waitForFinished(5000);
            return false;
        }
        return client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
    }
};

// A settings file of about 2 MB: other programs' sections first, the client's keys after them.
QByteArray LargeSettings()
{
    QByteArray out;
    for (int s = 0; out.size() < 2 * 1024 * 1024; ++s) {
        out += "[Jina" + QByteArray::number(s) + "]\n";
        for (int k = 0; k < 20; ++k)
            out += "Klic" + QByteArray::number(k) + "=hodnota " + QByteArray::number(s * 20 + k) + "\n";
    }
    return out;
}

struct FileState
{
    ino_t inode = 0;
    qint64 modified = -1;   // nanoseconds
    qint64 changed = -1;
    bool operator==(const FileState&) const = default;
};

FileState StateOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_ino, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Another program rewrites the settings file as editors do (a new file renamed over it): one
// switch changed and a section of its own added.
void ChangeByAnotherProgram(const QString& ini)
{
    QByteArray bytes = ReadAll(ini);
    bytes.replace("AAPouzivat=1", "AAPouzivat=0");
    bytes += "[Jiny program]\nKlic=ano\n";
    WriteAll(ini + ".other", bytes);
    QCOMPARE(::rename(QFile::encodeName(ini + ".other").constData(), QFile::encodeName(ini).constData()), 0);
}

} // namespace

class TestClose : public QObject
{
    Q_OBJECT
    CatalogueService svc;

private slots:
    void initTestCase()
    {
        QVERIFY(svc.listenOnBuiltIn());
        svc.setUpdateAnswer(QStringLiteral("12345"), false, QStringLiteral("0"), QString(), QStringLiteral("777"));
    }

    void failedSettingsWriteAtCloseIsShownBeforeTheEnd()
    {
        ScratchDisk disk;
        SCRATCH_DISK_OR_SKIP(disk);
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        const QString ini = disk.FilePath("MeloVizozi.ini");
        WriteAll(ini, QuietSettings);
        QVERIFY(disk.SetReadOnly(true));
        TFormMain::SetSettingsFileHook(ini);
        Dialogs::SetBoxHook({});   // the real boxes, so that one which cannot wait is seen

        const QStringList shown = RunAndClose();
        QCOMPARE(shown, QStringList({"Unable to write to " + ini + "."}));
        QCOMPARE(ReadAll(ini), QuietSettings);
        disk.SetReadOnly(false);
        qunsetenv("XDG_CONFIG_HOME");
    }

    // The close step adds the window's section after a last line that ends in a lone CR: that
    // line keeps its CR, so a line the program does not write stays as it was.
    void closeStepKeepsALastLineEndingInCr()
    {
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        const QString ini = config.filePath("MeloVizozi.ini");
        const QByteArray withoutWindow = QuietSettings.left(QuietSettings.indexOf("[Okno]")) + "[Jine]\nPoznamka=a\r";
        WriteAll(ini, withoutWindow);
        TFormMain::SetSettingsFileHook(ini);
        Dialogs::SetBoxHook({});

        QCOMPARE(RunAndClose(), QStringList());
        const QByteArray written = ReadAll(ini);
        QVERIFY2(written.contains("\n[Jine]\nPoznamka=a\r\r\n[Okno]\n"), written.constData());
        qunsetenv("XDG_CONFIG_HOME");
    }

    // The close step's keys in a large settings file, by the window's close and by SIGTERM to
    // the real program: written in one write that keeps every other byte; nothing written (the
    // very file untouched) when the file holds every value already; and a change that another
    // program made after the start-up survives.
    void closeWritesTheSettingsOnce_data()
    {
        QTest::addColumn<bool>("bySignal");
        QTest::addColumn<QString>("kind");
        for (const bool bySignal : {false, true}) {
            const char* way = bySignal ? "SIGTERM" : "window";
            for (const char* kind : {"changed", "unchanged", "changed by another program"})
                QTest::addRow("%s, %s", way, kind) << bySignal << QString(kind);
        }
    }
    void closeWritesTheSettingsOnce()
    {
        QFETCH(bool, bySignal);
        QFETCH(QString, kind);
        svc.clearScripts();
        InstalledClient installed;
        QVERIFY2(installed.place(), "cannot place the program");
        const QString ini = installed.ini();
        const QByteArray others = LargeSettings();
        WriteAll(ini, others + QuietSettings);
        qputenv("XDG_CONFIG_HOME", installed.folder.filePath("config").toUtf8());
        TFormMain::SetSettingsFileHook(ini);
        Dialogs::SetBoxHook({});
        const auto run = [&](const std::function<void()>& beforeClose) {
            if (bySignal) {
                QVERIFY2(installed.start(svc), "the program did not reach its update check");
                if (beforeClose)
                    beforeClose();
                QVERIFY2(installed.end(SIGTERM), "the program did not end by itself on the signal");
            } else {
                QCOMPARE(RunAndClose(beforeClose), QStringList());
            }
        };

        if (kind == "unchanged") {
            // the file holds what the close step writes: the loader places the window at the
            // stored place, and the texts are those of a run that chose nothing
            QByteArray stored = others + QuietSettings;
            for (const auto& [from, to] : {std::pair("PosledniFind=old", "PosledniFind="), {"/old/list.kpl", "no"},
                                           {"/old/pls", ""}, {"/old/plo", ""}, {"/old/mp3", ""},
                                           {"Top=-1", "Top=100"}, {"Left=-1", "Left=50"}})
                stored.replace(from, to);
            WriteAll(ini, stored);
            const FileState before = StateOf(ini);
            run({});
            QCOMPARE(ReadAll(ini).mid(others.size()), stored.mid(others.size()));
            QVERIFY2(StateOf(ini) == before, "the settings file was written");
        } else {
            run(kind == "changed" ? std::function<void()>() : [&] { ChangeByAnotherProgram(ini); });
        }
        QVERIFY(!QTest::currentTestFailed());

        const QByteArray written = ReadAll(ini);
        QVERIFY2(written.startsWith(others), "a line the close step does not write changed");
        TIniFile file(ini);
        QCOMPARE(file.ReadString("Playlisty", "Posledni", "<none>"), QStringLiteral("no"));
        QCOMPARE(file.ReadString("Hlavni", "PosledniFind", "<none>"), QString());
        QCOMPARE(file.ReadString("Cesty", "PLO", "<none>"), QString());
        QCOMPARE(file.ReadString("Okno", "Volume", "<none>"), QStringLiteral("200"));
        QVERIFY(file.ReadString("Okno", "Top", "-1") != "-1");   // where the loader placed the window
        QVERIFY(file.ReadString("Okno", "Left", "-1") != "-1");
        if (kind == "changed by another program") {
            QCOMPARE(file.ReadString("Hlavni", "AAPouzivat", "<none>"), QStringLiteral("0"));
            QCOMPARE(file.ReadString("Jiny program", "Klic", "<none>"), QStringLiteral("ano"));
        }
        qunsetenv("XDG_CONFIG_HOME");
    }

    // A close step killed just before its rename leaves its temporary file beside the
    // settings file; the next close removes it and nothing else: not a user's file of a like
    // name, nor one that a writer still holds (the safe write's own table has more names).
    void closeRemovesStaleTemporaries()
    {
        svc.clearScripts();
        InstalledClient installed;
        QVERIFY2(installed.place(), "cannot place the program");
        WriteAll(installed.ini(), QuietSettings);
        const QStringList kept{".MeloVizozi.ini.0123456789abcdef.tmp", ".MeloVizozi.ini.backup.tmp",
                               ".list.kpl.0123456789abcdef.tmp"};
        for (const QString& name : kept)
            WriteAll(installed.folder.filePath(name), "half written");
        QVERIFY(QDir().mkdir(installed.folder.filePath("config")));   // the registry's, made by the loader
        // a write that is still going on holds its temporary file locked
        const int held = ::open(QFile::encodeName(installed.folder.filePath(kept[0])).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);
        const QStringList around = QDir(installed.folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        QVERIFY2(installed.start(svc, MELO_SIGNAL_AT_RENAME_LIB,
                                 {{"MELO_SIGNAL_BEFORE_RENAME", "MeloVizozi.ini"}, {"MELO_SIGNAL_NUMBER", "9"}}),
                 "the program did not reach its update check");
        ::kill(pid_t(installed.client.processId()), SIGTERM);
        QVERIFY(installed.client.waitForFinished(20000));
        QCOMPARE(ReadAll(installed.ini()), QuietSettings);
        QStringList left = QDir(installed.folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString& name : around)
            left.removeOne(name);
        QVERIFY2(left.size() == 1, qPrintable(left.join(", ")));   // the killed write's own
        QVERIFY2(left[0].startsWith(".MeloVizozi.ini.") && left[0].endsWith(".tmp"), qPrintable(left[0]));

        QVERIFY2(installed.start(svc), "the program did not reach its update check");
        QVERIFY2(installed.end(SIGTERM), "the program did not end by itself on the signal");
        ::close(held);

        QCOMPARE(TIniFile(installed.ini()).ReadString("Playlisty", "Posledni", "<none>"), QStringLiteral("no"));
        left = QDir(installed.folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QStringList expected = around;
        left.sort();
        expected.sort();
        QCOMPARE(left, expected);
    }

    // A transfer still running at the end is cut off before curl's global state goes: a
    // library loaded into the program fails it otherwise.
    void signalsEndTheProgramThroughTheCloseStep_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("updateCheck");   // answered, failed (the loader's box waits), unanswered
        QTest::newRow("SIGTERM") << int(SIGTERM) << "answered";
        QTest::newRow("SIGINT") << int(SIGINT) << "answered";
        QTest::newRow("SIGHUP") << int(SIGHUP) << "answered";
        QTest::newRow("SIGTERM at the loader's box") << int(SIGTERM) << "failed";
        QTest::newRow("SIGTERM with the update check in flight") << int(SIGTERM) << "unanswered";
    }
    void signalsEndTheProgramThroughTheCloseStep()
    {
        QFETCH(int, signal);
        QFETCH(QString, updateCheck);
        svc.clearScripts();
        if (updateCheck == "failed") {
            ScriptedReply failure;
            failure.status = "500 Internal Server Error";
            svc.script("/engine/update.php", failure);
        } else if (updateCheck == "unanswered") {
            ScriptedReply never;
            never.stallMs = -1;
            svc.script("/engine/update.php", never);
        }
        InstalledClient installed;
        QVERIFY2(installed.place(), "cannot place the program");
        const QString ini = installed.ini();
        WriteAll(ini, QuietSettings);
        QVERIFY2(installed.start(svc), "the program did not reach its update check");
        QVERIFY2(installed.end(signal), "the program did not end by itself on the signal");

        // what the close step writes, and no key read at start lost
        TIniFile written(ini);
        QCOMPARE(written.ReadString("Playlisty", "Posledni", "<none>"), QStringLiteral("no"));
        QCOMPARE(written.ReadString("Hlavni", "PosledniFind", "<none>"), QString());
        QCOMPARE(written.ReadString("Cesty", "PLS", "<none>"), QString());
        QCOMPARE(written.ReadString("Cesty", "MP3D", "<none>"), QString());
        QCOMPARE(written.ReadString("Okno", "Volume", "<none>"), QStringLiteral("200"));
        QCOMPARE(written.ReadString("Hlavni", "AAPouzivat", "<none>"), QStringLiteral("1"));
    }
};

MELO_TEST_MAIN_WITH(TApplication, TestClose)

#include "test_close.moc"
