// The end of the client: the close step's box when the settings cannot be written, and the
// signals that end the real program through its close step. The application object is the
// programs' own, and the message loop runs as in the program, so a box shown after the
// program was told to end would return at once here too.

#include <csignal>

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
// guard's time and shows as "<timed out>".
QStringList RunAndClose()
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
    QTimer::singleShot(0, form, [form] { form->close(); });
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
        // The settings file lies beside the program: a copy of it in a folder of its own.
        QTemporaryDir folder(QStringLiteral(MELO_BIN_DIR "/close-test-XXXXXX"));
        QVERIFY(folder.isValid());
        const QString program = folder.filePath("MeloVizozi");
        // a hard link (the program's own path is then the link's; a symbolic one is resolved)
        QVERIFY2(::link(MELO_BIN_DIR "/MeloVizozi", QFile::encodeName(program).constData()) == 0
                     || QFile::copy(QStringLiteral(MELO_BIN_DIR "/MeloVizozi"), program),
                 "cannot place the program");
        const QString ini = folder.filePath("MeloVizozi.ini");
        WriteAll(ini, QuietSettings);

        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("SDL_AUDIODRIVER", "dummy");
        env.insert("XDG_CONFIG_HOME", folder.filePath("config"));
        env.insert("LD_PRELOAD", MELO_CURL_EXIT_CHECK_LIB);
        env.insert("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        svc.clearRequests();
        client.start(program, {});
        QVERIFY(client.waitForStarted(10000));
        // The update check comes from the loader, after the handlers are in place.
        QTRY_VERIFY_WITH_TIMEOUT(!svc.requestsTo("/engine/update.php").isEmpty(), 20000);
        ::kill(pid_t(client.processId()), signal);
        const bool ended = client.waitForFinished(20000);
        if (!ended)
            client.kill(), client.waitForFinished(5000);
        QVERIFY2(ended, "the program did not end on the signal");
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);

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
