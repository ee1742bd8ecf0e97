// The end of the client: the close step's settings, written once or not at all, also into a
// large settings file; its box when they cannot be written; and the signals that end the real
// program through its close step. The application object is the
// programs' own, and the message loop runs as in the program, so a box shown after the
// program was told to end would return at once here too.

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "TestFiles.h"
#include "TestMain.h"

#include "CatalogueService.h"
#include "client/Main.h"
#include "OrdinaryUser.h"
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
QStringList RunAndClose(const std::function<void(TFormMain*)>& beforeClose = {})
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
            beforeClose(form);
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

// A FIFO that nothing may wait for: from `afterMs` on, a thread opens it for writing now and
// then, which lets a reader blocked in opening it go on; Waited() tells whether one was.
class FifoWatch
{
public:
    FifoWatch(const QString& fifo, int afterMs) : m_name(QFile::encodeName(fifo))
    {
        m_thread = std::thread([this, afterMs] {
            for (int waited = 0; !m_stop; waited += 50) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (waited < afterMs)
                    continue;
                const int fd = ::open(m_name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {   // someone reads it
                    m_waited = true;
                    ::close(fd);
                }
            }
        });
    }
    ~FifoWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    bool Waited() const { return m_waited; }

private:
    QByteArray m_name;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_waited{false};
    std::thread m_thread;
};

} // namespace

class TestClose : public QObject
{
    Q_OBJECT
    CatalogueService svc;

private slots:
    void initTestCase()
    {
        // run again as an ordinary user, this program's parent serves (and holds the port)
        if (!RunningAsOrdinaryUser())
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

    // A phrase pasted with its line break (the field shows a blank there) is stored as the
    // field shows it, and every other key of the close step is stored with it.
    void pastedLineBreakCostsNoSetting()
    {
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        const QString ini = config.filePath("MeloVizozi.ini");
        WriteAll(ini, QuietSettings);
        TFormMain::SetSettingsFileHook(ini);
        Dialogs::SetBoxHook({});

        QPoint place;
        const QStringList shown = RunAndClose([&](TFormMain* form) {
            QApplication::clipboard()->setText("ab\ncd");
            form->edt_find->setFocus();
            QTest::keyClick(form->edt_find, Qt::Key_V, Qt::ControlModifier);
            place = form->pos();
        });
        QCOMPARE(shown, QStringList());
        TIniFile file(ini);
        QCOMPARE(file.ReadString("Hlavni", "PosledniFind", "<none>"), QStringLiteral("ab cd"));
        QCOMPARE(file.ReadInteger("Okno", "Top", -1), place.y());
        QCOMPARE(file.ReadInteger("Okno", "Left", -1), place.x());
        QCOMPARE(file.ReadString("Playlisty", "Posledni", "<none>"), QStringLiteral("no"));
        QCOMPARE(file.ReadString("Cesty", "PLS", "<none>"), QString());
        qunsetenv("XDG_CONFIG_HOME");
    }

    // A settings file or registry store that is not a file: a FIFO is never waited for and a
    // device without end never read; the settings read as for a missing file, nothing is
    // written through either, and the run goes to its end.
    void settingsThatAreNoFile_data()
    {
        QTest::addColumn<QString>("store");   // settings, registry
        QTest::addColumn<QString>("kind");    // fifo, endless (a link to /dev/zero)
        QTest::addColumn<int>("boxes");       // "Unable to write to" the settings file
        QTest::newRow("settings file a FIFO") << "settings" << "fifo" << 2;
        QTest::newRow("settings file a link to an endless device") << "settings" << "endless" << 2;
        QTest::newRow("registry store a FIFO") << "registry" << "fifo" << 0;
    }
    void settingsThatAreNoFile()
    {
        QFETCH(QString, store);
        QFETCH(QString, kind);
        QFETCH(int, boxes);
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        QVERIFY(QDir().mkdir(config.filePath("MeloVizozi")));
        const QString ini = config.filePath("MeloVizozi.ini");
        const QString odd = store == "settings" ? ini : config.filePath("MeloVizozi/registry.ini");
        if (store != "settings")
            WriteAll(ini, QuietSettings);
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(odd).constData(), 0644), 0);
        else
            QVERIFY(QFile::link("/dev/zero", odd));
        TFormMain::SetSettingsFileHook(ini);
        Dialogs::SetBoxHook({});

        QStringList shown;
        bool waited = false;
        {
            FifoWatch watch(odd, 10000);
            shown = RunAndClose();
            waited = kind == "fifo" && watch.Waited();
        }
        QVERIFY2(!waited, "the program waited for a FIFO");
        QCOMPARE(shown, QStringList(boxes, "Unable to write to " + ini + "."));
        const QFileInfo after(odd);
        QVERIFY(kind == "fifo" ? after.isSymLink() == false && !after.isFile() && after.exists()
                               : after.symLinkTarget() == "/dev/zero");
        if (store != "settings")   // the settings file as a run writes it
            QCOMPARE(TIniFile(ini).ReadString("Playlisty", "Posledni", "<none>"), QStringLiteral("no"));
        qunsetenv("XDG_CONFIG_HOME");
    }

    // Files their user may not write, in folders the user may write, run as a user whom
    // permission bits stop: Ctrl+S over a protected playlist file and the close step over a
    // protected settings file each show their box and leave the file as it was.
    void protectedFilesAreNotReplaced_data()
    {
        QTest::addColumn<QString>("file");   // playlist, settings
        QTest::newRow("Ctrl+S over a playlist file") << "playlist";
        QTest::newRow("close step over the settings file") << "settings";
    }
    void protectedFilesAreNotReplaced()
    {
        RUN_AS_ORDINARY_USER();
        QFETCH(QString, file);
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        const QString ini = config.filePath("MeloVizozi.ini");
        const QString list = config.filePath("list.kpl");
        const QString target = file == "playlist" ? list : ini;
        WriteAll(ini, QuietSettings);
        WriteAll(list, "old playlist");
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0444), 0);
        const QByteArray before = ReadAll(target);
        TFormMain::SetSettingsFileHook(ini);
        Dialogs::SetBoxHook({});

        const QStringList shown = RunAndClose([&](TFormMain* form) {
            if (file != "playlist")
                return;
            form->InsertPlaylistRow(-1, "A", {"1:00", "http://a/a.mp3", "a"}, -1);
            form->SetPlaylistPath(list);
            QApplication::setActiveWindow(form);
            QTest::keyClick(form, Qt::Key_S, Qt::ControlModifier);
        });
        QCOMPARE(shown, QStringList(file == "playlist" ? "Cannot write file \"" + list + "\". Permission denied."
                                                       : "Unable to write to " + ini + "."));
        QCOMPARE(ReadAll(target), before);
        QCOMPARE(QFileInfo(target).permissions() & QFileDevice::WriteUser, QFileDevice::Permissions());
        QStringList left = QDir(config.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        left.removeAll("MeloVizozi");   // the registry store's folder
        left.sort();
        QCOMPARE(left, QStringList({"MeloVizozi.ini", "list.kpl"}));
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
                QCOMPARE(RunAndClose([&](TFormMain*) {
                             if (beforeClose)
                                 beforeClose();
                         }),
                         QStringList());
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
