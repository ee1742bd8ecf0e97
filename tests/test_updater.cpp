// The updater's window run headless in a temporary install folder against the local
// catalogue service at the built-in address.

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>

#include "CatalogueService.h"
#include "autoupdater/News.h"
#include "ScratchDisk.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "autoupdater/Updater.h"
#include "platform/http/HTTPGet.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

namespace {

const QString Caption = QStringLiteral("Melodrove Vizozi - Updater - ");
const QString ErrorStatus = QStringLiteral("Došlo k chybě aktualizace nemůže být dokončena.");
const QString NotSuccessful = QStringLiteral("Aktualizace nebyla úspěšná ...");
const QString Success = QStringLiteral("Aktualizace proběhla úspěšně ...");
const QString SuccessLeft = QStringLiteral("Aktualizace proběhla úspěšně (dočasné soubory nesmazány) ...");
const QString ListPath = QStringLiteral("/engine/up_data.php");
constexpr int Timeout = 10000;

QByteArray bytes(int size, char seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i * 7 + (i >> 8));
    return b;
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

ScriptedReply reply(const QByteArray& body)
{
    ScriptedReply r;
    r.body = body;
    return r;
}

QList<TFormNews*> newsWindows()
{
    QList<TFormNews*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* news = qobject_cast<TFormNews*>(w); news && news->isVisible())
            found.append(news);
    return found;
}

// One updater run: an install folder "app" inside a temporary root, the window, and the
// status texts and captions it showed (repeats of the same text counted once).
struct Run
{
    QTemporaryDir root;
    QString install;
    std::unique_ptr<TFormUpdate> form;
    QStringList statuses;
    QStringList captions;

    Run() : install(root.filePath(QStringLiteral("app"))) { QDir().mkdir(install); }
    explicit Run(const QString& installDir) : install(installDir) {}

    // `fileMask`: the umask the window is handed, as the program hands it its own.
    TFormUpdate* start(mode_t fileMask = ProcessUmask())
    {
        form = std::make_unique<TFormUpdate>(install, fileMask);
        statuses = {form->Aktual->text()};
        captions = {form->windowTitle()};
        QObject::connect(form.get(), &TFormUpdate::StatusShown, [this](const QString& s) {
            if (statuses.isEmpty() || statuses.last() != s)
                statuses.append(s);
        });
        QObject::connect(form.get(), &QWidget::windowTitleChanged, [this](const QString& s) {
            if (captions.isEmpty() || captions.last() != s)
                captions.append(s);
        });
        form->show();
        return form.get();
    }
    QString temp() const { return QDir(install).filePath(QStringLiteral("update.tmp")); }
    QString file(const QString& name) const { return QDir(install).filePath(name); }
};

// The real program in an install folder of its own (it works in its own folder).
struct Installation
{
    QTemporaryDir dir;
    QString program;
    QByteArray programBytes;

    explicit Installation(const QString& parent = QStringLiteral(MELO_BIN_DIR))
        : dir(QDir(parent).filePath(QStringLiteral("update-run-XXXXXX"))), program(dir.filePath(QStringLiteral("update")))
    {
        if (dir.isValid()
            && (::link(MELO_BIN_DIR "/update", QFile::encodeName(program).constData()) == 0
                || QFile::copy(QStringLiteral(MELO_BIN_DIR "/update"), program)))
            programBytes = ReadAll(program);
    }
    bool placed() const { return !programBytes.isEmpty(); }
    QString file(const QString& name) const { return dir.filePath(name); }
    QString temp() const { return file(QStringLiteral("update.tmp")); }

    // Starts the program headless, with the library that checks curl's end loaded and, after
    // it, `preload`; `limits` runs in the child before the program (umask, resource limits).
    void start(QProcess& update, const QString& preload = {}, const QMap<QString, QString>& vars = {},
               std::function<void()> limits = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0:detect_leaks=0"));
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(MELO_CURL_EXIT_CHECK_LIB)
                                                      + (preload.isEmpty() ? QString() : QLatin1Char(':') + preload));
        for (auto it = vars.begin(); it != vars.end(); ++it)
            env.insert(it.key(), it.value());
        update.setProcessEnvironment(env);
        update.setProcessChannelMode(QProcess::ForwardedChannels);
        if (limits)
            update.setChildProcessModifier(limits);
        update.start(program, {});
    }
};

// What the window probe loaded into a real program saw (tests/support/WindowProbe.cpp): its
// message boxes, the status line, and the window's and its named children's places.
struct ProbeLog
{
    QString path;

    explicit ProbeLog(const QTemporaryDir& dir) : path(dir.filePath(QStringLiteral("probe.log"))) {}
    QMap<QString, QString> vars() const { return {{QStringLiteral("MELO_PROBE_LOG"), path}}; }
    QStringList lines() const
    {
        return QString::fromUtf8(ReadAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Each box's text, and the most boxes ever shown at once.
    QStringList boxes(int* mostOpen = nullptr) const
    {
        QStringList texts;
        int most = 0;
        for (const QString& line : lines()) {
            if (!line.startsWith(QLatin1String("box ")))
                continue;
            const qsizetype blank = line.indexOf(QLatin1Char(' '), 4);
            most = std::max(most, line.mid(4, blank - 4).toInt());
            texts.append(line.mid(blank + 1));
        }
        if (mostOpen)
            *mostOpen = most;
        return texts;
    }
    bool boxOpen() const
    {
        int open = 0;
        for (const QString& line : lines())
            open += line.startsWith(QLatin1String("box ")) ? 1 : line == QLatin1String("closed") ? -1 : 0;
        return open > 0;
    }
    QString status() const
    {
        QString last;
        for (const QString& line : lines())
            if (line.startsWith(QLatin1String("status ")))
                last = line.mid(7);
        return last;
    }
    // The last place seen of the window's frame ("window") and inside ("inner"), of the
    // screen's available part ("screen") and of each named child of the window (by its name).
    QMap<QString, QRect> places() const
    {
        QMap<QString, QRect> found;
        auto rect = [](const QStringList& f, int at) {
            return QRect(f[at].toInt(), f[at + 1].toInt(), f[at + 2].toInt(), f[at + 3].toInt());
        };
        for (const QString& line : lines()) {
            const QStringList f = line.split(QLatin1Char(' '));
            if (f[0] == QLatin1String("window") && f.size() == 15) {
                found[QStringLiteral("window")] = rect(f, 1);
                found[QStringLiteral("inner")] = rect(f, 6);
                found[QStringLiteral("screen")] = rect(f, 11);
            } else if (f[0] == QLatin1String("widget") && f.size() == 7) {
                found[f[1]] = f[6] == QLatin1String("1") ? rect(f, 2) : QRect();
            }
        }
        return found;
    }
};

// The offscreen platform with one screen of the given size, for the real program.
QMap<QString, QString> screenOf(const QTemporaryDir& dir, QSize size)
{
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile f(config);
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral(R"({"screens": [{"name": "probe", "x": 0, "y": 0, "width": %1, "height": %2,)"
                               R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                    .arg(size.width())
                    .arg(size.height())
                    .toUtf8());
    return {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config}};
}

// Ends a running program as a signal of the session ends it; true when it ended well.
bool endProgram(QProcess& update, int signal = SIGTERM)
{
    ::kill(pid_t(update.processId()), signal);
    const bool ended = update.waitForFinished(20000);
    if (!ended)
        update.kill(), update.waitForFinished(5000);
    return ended && update.exitStatus() == QProcess::NormalExit && update.exitCode() == 0;
}

// A folder on another file system than the build's (a tmpfs in shared memory), or none.
std::unique_ptr<QTemporaryDir> otherFileSystemDir()
{
    struct stat here {}, there {};
    if (::stat(MELO_BIN_DIR, &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        return {};
    auto dir = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/melo-updater-XXXXXX"));
    return dir->isValid() ? std::move(dir) : nullptr;
}

struct FailureCase
{
    QList<UpdaterFile> files;
    QByteArray list;                                   // a list of our own instead of the service's
    QList<QPair<QByteArray, ScriptedReply>> scripts;   // file answers
    QStringList boxes;                                 // the first in order, the rest in any order
    QString status;
    bool notSuccessful;                                // the completion check's failed state
    QString boxTitle;                                  // the first box's title, when certain
};

// A case of the real program's runs: the install folder before the first run, that run, and
// what it must leave.
struct InstallCase
{
    QStringList old;              // files there before, each "old " + its name, mode 0640
    QStringList folders;          // folders in the place of listed names
    QString linked;               // a symbolic link to a file outside the install folder
    bool tempElsewhere = false;   // the temporary folder: a link to a folder on another file system
    bool tempLinked = false;      // the temporary folder from before: its first file a second name of
                                  // the installed one, its second a symbolic link to the installed one
    QStringList listed;           // the first run's list
    bool firstRunBreaks = false;  // the first run's first download breaks off halfway
    QString killBefore;           // SIGKILL just before the rename onto this name
    QString killAfter;            // SIGKILL right after the rename onto this name
    QStringList replaced;         // names the first run puts in place
    QStringList entries;          // the install folder at the end, the program and temporary folder aside
};

} // namespace

Q_DECLARE_METATYPE(InstallCase)
Q_DECLARE_METATYPE(FailureCase)
Q_DECLARE_METATYPE(ScriptedReply)

class TestUpdater : public QObject
{
    Q_OBJECT

    CatalogueService m_service;
    QList<Dialogs::Box> m_boxes;

    QStringList boxTexts() const
    {
        QStringList texts;
        for (const Dialogs::Box& b : m_boxes)
            texts.append(b.text);
        return texts;
    }
    QList<RecordedRequest> fileRequests() const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest& r : m_service.requests())
            if (r.path() != ListPath.toLatin1())
                found.append(r);
        return found;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_service.listenOnBuiltIn());
        Dialogs::SetBoxHook([this](const Dialogs::Box& box) {
            m_boxes.append(box);
            return true;
        });
    }

    void init()
    {
        m_boxes.clear();
        m_service.clearScripts();
        m_service.clearRequests();
        TApplication::SetTitle(QStringLiteral("Melodrove - Updater"));
    }

    void replacesListedFiles()
    {
        const QList<UpdaterFile> files = {
            {QStringLiteral("MeloVizozi"), bytes(70000, 1), {}},
            {QStringLiteral("data.bin"), bytes(1, 2), {}},
            {QStringLiteral("readme.txt"), bytes(3000, 3), {}},
        };
        m_service.setUpdaterFiles(QStringLiteral("v2"), files, QStringLiteral("novinky"));
        Run run;
        {
            QFile old(run.file(QStringLiteral("MeloVizozi")));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old program, longer than the new one would be if it were short");
            old.setPermissions(old.permissions() | QFileDevice::ExeOwner);
        }
        TFormUpdate* form = run.start();

        QTRY_COMPARE_WITH_TIMEOUT(form->Aktual->text(), Success, Timeout);
        for (const UpdaterFile& f : files)
            QCOMPARE(ReadAll(run.file(f.name)), f.content);
        QVERIFY(QFileInfo(run.file(QStringLiteral("MeloVizozi"))).permissions() & QFileDevice::ExeOwner);
        QCOMPARE(entries(run.install), QStringList({"MeloVizozi", "data.bin", "readme.txt"}));
        QVERIFY(m_boxes.isEmpty());

        QCOMPARE(run.statuses, QStringList({
            "Zjišťuji informace ...", "Stáhnout aktualizaci ?",
            "Stahuji soubory (tato akce může trvat několik minut) ...",
            "Nahrazuji staré soubory ...", "Mažu dočasné soubory ...", Success}));
        QCOMPARE(run.captions, QStringList({
            Caption + "Zjišťuji informace", Caption + "Stáhnout aktualizaci ?", Caption + "Stahuji soubory",
            Caption + "Nahrazuji staré soubory", Caption + "Mažu dočasné soubory",
            Caption + "Aktualizace proběhla úspěšně"}));
        QCOMPARE(TApplication::Title(), Caption + "Aktualizace proběhla úspěšně");

        for (QLabel* icon : {form->GetInfoIco, form->DownIco, form->CopyIco, form->DelIco})
            QCOMPARE(TFormUpdate::ShownIcon(icon), int(TFormUpdate::IcoDone));
        for (QLabel* icon : form->FileIcons)
            QCOMPARE(TFormUpdate::ShownIcon(icon), int(TFormUpdate::IcoDone));
        QVERIFY(form->Cancel->isEnabled());

        // Three rows under the download step; the window and the lower steps moved down by 72.
        QCOMPARE(form->height(), 166 + 72);
        QCOMPARE(form->FileLabels[2]->text(), QStringLiteral("Stáhnutí readme.txt"));
        QCOMPARE(form->FileLabels[0]->mapTo(form, QPoint()), QPoint(288, 57));
        QCOMPARE(form->FileIcons[2]->mapTo(form, QPoint()), QPoint(264, 104));
        QCOMPARE(form->CopyIco->pos(), QPoint(240, 56 + 72));
        QCOMPARE(form->DelLab->pos(), QPoint(264, 81 + 72));
        QCOMPARE(form->Cancel->pos(), QPoint(324, 133 + 72));
        for (QLabel* label : QList<QLabel*>{form->GetInfoLab, form->DownLab, form->CopyLab, form->DelLab} + form->FileLabels)
            QVERIFY2(label->mapTo(form, label->rect().topRight()).x() < form->width(), qPrintable(label->text()));

        const QList<RecordedRequest> list = m_service.requestsTo(ListPath.toLatin1());
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].method, QByteArray("GET"));
        QCOMPARE(list[0].target, QByteArray("/engine/up_data.php"));
        QVERIFY(list[0].body.isEmpty());
        const QList<RecordedRequest> got = fileRequests();
        QCOMPARE(got.size(), 3);
        for (const RecordedRequest& r : got) {
            QCOMPARE(r.method, QByteArray("GET"));
            QVERIFY(r.path().startsWith("/v2/"));
            QCOMPARE(r.headers.value("user-agent"), QByteArray("Melodrove Client"));
        }
    }

    // A listed name is fetched as the Windows-1250 bytes the service sent.
    void czechFileName()
    {
        const UpdaterFile file{QStringLiteral("čtení.txt"), bytes(500, 4), {}};
        m_service.setUpdaterFiles(QStringLiteral("v2"), {file}, QStringLiteral("n"));
        Run run;
        TFormUpdate* form = run.start();
        QTRY_COMPARE_WITH_TIMEOUT(form->Aktual->text(), Success, Timeout);
        QCOMPARE(ReadAll(run.file(file.name)), file.content);
        QCOMPARE(fileRequests().value(0).target, QByteArray("/v2/%E8ten%ED.txt"));
    }

    // Lists without file entries: the only child is the last one, which is never a file.
    void listWithoutFileEntries_data()
    {
        QTest::addColumn<QByteArray>("list");   // empty: the service's own list with news only
        QTest::newRow("news only") << QByteArray();
        QTest::newRow("a file entry only")
            << QByteArray(R"(<odpoved data="updata" slozka="v2"><f velikost="3">a.bin</f></odpoved>)");
        QTest::newRow("another element only")
            << QByteArray(R"(<odpoved data="updata" slozka="v2"><jine/></odpoved>)");
        QTest::newRow("text only") << QByteArray(R"(<odpoved data="updata" slozka="v2">a.bin</odpoved>)");
        QTest::newRow("CDATA only") << QByteArray(R"(<odpoved data="updata" slozka="v2"><![CDATA[a.bin]]></odpoved>)");
    }

    void listWithoutFileEntries()
    {
        QFETCH(QByteArray, list);
        m_service.setUpdaterFiles(QStringLiteral("v2"), {}, QStringLiteral("jen novinky"));
        if (!list.isEmpty())
            m_service.script(ListPath.toLatin1(), reply(list));
        Run run;
        TFormUpdate* form = run.start();
        QTRY_COMPARE_WITH_TIMEOUT(form->Aktual->text(), QStringLiteral("Stáhnout aktualizaci ?"), Timeout);
        QTest::qWait(200);
        QCOMPARE(form->Aktual->text(), QStringLiteral("Stáhnout aktualizaci ?"));
        QCOMPARE(form->FileCount, 0);
        QCOMPARE(form->height(), 166);
        QCOMPARE(TFormUpdate::ShownIcon(form->DownIco), int(TFormUpdate::IcoWorking));
        QCOMPARE(TFormUpdate::ShownIcon(form->CopyIco), int(TFormUpdate::IcoWaiting));
        QVERIFY(QFileInfo(run.temp()).isDir());
        QVERIFY(fileRequests().isEmpty());
        QVERIFY(m_boxes.isEmpty());
    }

    void listFailure_data()
    {
        QTest::addColumn<ScriptedReply>("answer");
        QTest::addColumn<QString>("outsideName");   // a file that must not appear beside "app"

        QTest::newRow("root without children") << reply(R"(<odpoved data="updata" slozka="v2"/>)") << QString();
        ScriptedReply page = reply("<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>"
                                   "<title>404 Not Found</title></head><body><h1>Not Found</h1><hr>"
                                   "</body></html>");
        page.status = "404 Not Found";
        page.contentType = "text/html";
        QTest::newRow("error page") << page << QString();
        // Well-formed XHTML: only its status tells it from an answer of another kind.
        ScriptedReply xhtml = reply("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>404 Not Found</title>"
                                    "</head><body><h1>Not Found</h1></body></html>");
        xhtml.status = "404 Not Found";
        xhtml.contentType = "application/xhtml+xml";
        QTest::newRow("XHTML error page") << xhtml << QString();
        QTest::newRow("empty answer") << reply("") << QString();
        // More entries than the window could sensibly show: the bound, and far past it.
        auto manyEntries = [](int count) {
            QByteArray xml = R"(<odpoved data="updata" slozka="v2">)";
            xml.reserve(count * 28 + 64);
            for (int i = 0; i < count; ++i)
                xml += "<f velikost=\"3\">f" + QByteArray::number(i) + ".bin</f>";
            return reply(xml + "<news>n</news></odpoved>");
        };
        QTest::newRow("10001 entries") << manyEntries(10001) << QString();
        QTest::newRow("a million entries") << manyEntries(1000000) << QString();
        // A list that goes on past the list channel's bound fails as it passes it.
        QTest::newRow("past the list's bound")
            << reply(R"(<odpoved data="updata" slozka="v2"><f velikost="3">ok.bin</f><news>)"
                     + QByteArray(THTTPGet::ListTextBound, 'n') + "</news></odpoved>")
            << QString();
        QTest::newRow("nested 60,000 levels")
            << reply(R"(<odpoved data="updata" slozka="v2"><f velikost="3">)" + CatalogueService::nestedXml(60000, "ok.bin")
                     + "</f><news>n</news></odpoved>")
            << QString();
        QTest::newRow("velikost not a number")
            << reply(R"(<odpoved data="updata" slozka="v2"><f velikost="3">a.bin</f><f velikost="12a">b.bin</f><news>n</news></odpoved>)")
            << QString();

        // Names that would reach outside the two folders make the whole list unreadable.
        const QString absolute = QDir(QDir::tempPath()).filePath(QStringLiteral("melo-updater-absolute.bin"));
        const struct { const char* tag; QString name; QString outside; } unsafe[] = {
            {"parent folder", QStringLiteral("../evil.bin"), QStringLiteral("evil.bin")},
            {"sub folder", QStringLiteral("sub/evil.bin"), QString()},
            {"absolute", absolute, QString()},
            {"dot dot", QStringLiteral(".."), QString()},
            {"empty name", QString(), QString()},
            {"backslash", QStringLiteral("..\\evil.bin"), QString()},
        };
        for (const auto& u : unsafe) {
            const QString xml = QStringLiteral(R"(<odpoved data="updata" slozka="v2"><f velikost="3">ok.bin</f>)"
                                               R"(<f velikost="3">%1</f><news>n</news></odpoved>)").arg(u.name);
            QTest::newRow(u.tag) << reply(xml.toUtf8()) << u.outside;
        }
    }

    void listFailure()
    {
        QFETCH(ScriptedReply, answer);
        QFETCH(QString, outsideName);
        m_service.setUpdaterFiles(QStringLiteral("v2"), {{QStringLiteral("ok.bin"), "abc", {}}}, QStringLiteral("n"));
        m_service.script(ListPath.toLatin1(), answer);
        Run run;
        TFormUpdate* form = run.start();

        QTRY_COMPARE_WITH_TIMEOUT(m_boxes.size(), 1, Timeout);
        QCOMPARE(m_boxes[0].kind, Dialogs::BoxKind::Plain);
        QCOMPARE(m_boxes[0].text, QStringLiteral("Nelze zjistit informace o aktualizaci."));
        // Caption and title stay at the list step, and the box takes that title.
        QCOMPARE(m_boxes[0].title, Caption + "Zjišťuji informace");
        QCOMPARE(form->Aktual->text(), ErrorStatus);
        QCOMPARE(form->windowTitle(), Caption + "Zjišťuji informace");
        QCOMPARE(TApplication::Title(), Caption + "Zjišťuji informace");
        QCOMPARE(TFormUpdate::ShownIcon(form->GetInfoIco), int(TFormUpdate::IcoFailed));

        // Nothing of the list applied, nothing written anywhere.
        QCOMPARE(form->FileCount, 0);
        QVERIFY(form->NewsText.isEmpty());
        QCOMPARE(form->height(), 166);
        QVERIFY(form->News->cursor().shape() != Qt::PointingHandCursor);
        QTest::qWait(200);
        QVERIFY(fileRequests().isEmpty());
        QCOMPARE(entries(run.install), QStringList({"update.tmp"}));
        QVERIFY(entries(run.temp()).isEmpty());
        QCOMPARE(entries(run.root.path()), QStringList({"app"}));
        if (!outsideName.isEmpty())
            QVERIFY(!QFileInfo::exists(run.root.filePath(outsideName)));
        QVERIFY(!QFileInfo::exists(QDir(QDir::tempPath()).filePath(QStringLiteral("melo-updater-absolute.bin"))));
        QVERIFY(!form->Ended());

        QTest::mouseClick(form->News, Qt::LeftButton);
        QVERIFY(newsWindows().isEmpty());
        QTest::mouseClick(form->Cancel, Qt::LeftButton);
        QVERIFY(form->Ended());
    }

    void otherAnswerKindEnds_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("updater") << QByteArray(R"(<odpoved data="updater" slozka="v2"><f velikost="3">a</f><news/></odpoved>)");
        QTest::newRow("capital U") << QByteArray(R"(<odpoved data="Updata" slozka="v2"><f velikost="3">a</f><news/></odpoved>)");
        QTest::newRow("no data") << QByteArray(R"(<odpoved slozka="v2"><news/></odpoved>)");
    }

    void otherAnswerKindEnds()
    {
        QFETCH(QByteArray, answer);
        m_service.script(ListPath.toLatin1(), reply(answer));
        Run run;
        TFormUpdate* form = run.start();
        QSignalSpy ended(form, &TFormUpdate::ProgramEnded);
        QVERIFY(ended.wait(Timeout));
        QVERIFY(form->Ended());
        QTest::qWait(100);
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(form->FileCount, 0);
        QVERIFY(fileRequests().isEmpty());
    }

    void temporaryFolderCannotBeMade()
    {
        Run run;
        QFile blocker(run.temp());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        TFormUpdate* form = run.start();
        QVERIFY(form->Ended());
        QCOMPARE(boxTexts(), QStringList({"Nelze vytvořit dočasný adresář. Aktualizace musí být ukončena."}));
        QCOMPARE(m_boxes[0].title, QStringLiteral("Melodrove - Updater"));
        QCOMPARE(form->Aktual->text(), QStringLiteral("Vytvářím dočasný adresář ..."));
        QTest::qWait(200);
        QVERIFY(m_service.requests().isEmpty());
    }

    void downloadFailure_data()
    {
        QTest::addColumn<FailureCase>("c");
        const UpdaterFile a{QStringLiteral("a.bin"), bytes(3000, 1), {}};
        const UpdaterFile b{QStringLiteral("b.bin"), bytes(4000, 2), {}};
        const UpdaterFile c{QStringLiteral("c.bin"), bytes(5000, 3), {}};
        auto slow = [](const QByteArray& body, qint64 rate) {
            ScriptedReply r = reply(body);
            r.bytesPerSecond = rate;
            return r;
        };

        FailureCase noSize;
        noSize.files = {a};
        noSize.list = R"(<odpoved data="updata" slozka="v2"><f>a.bin</f><news>n</news></odpoved>)";
        noSize.boxes = {"Nelze stáhnout soubor a.bin."};
        noSize.status = NotSuccessful;
        noSize.notSuccessful = true;
        noSize.boxTitle = Caption + "Stahuji soubory";
        QTest::newRow("entry without velikost") << noSize;

        FailureCase noLength;
        noLength.files = {a};
        ScriptedReply closeDelimited = reply(a.content);
        closeDelimited.length = ScriptedReply::Length::None;
        noLength.scripts = {{"/v2/a.bin", closeDelimited}};
        noLength.boxes = {"Nelze stáhnout soubor a.bin."};
        noLength.status = ErrorStatus;
        noLength.notSuccessful = false;
        QTest::newRow("no declared length, with a body") << noLength;

        FailureCase noLengthEmpty = noLength;
        ScriptedReply closeDelimitedEmpty = reply({});
        closeDelimitedEmpty.length = ScriptedReply::Length::None;
        noLengthEmpty.scripts = {{"/v2/a.bin", closeDelimitedEmpty}};
        noLengthEmpty.boxTitle = Caption + "Stáhnout aktualizaci ?";
        QTest::newRow("no declared length, no body") << noLengthEmpty;

        FailureCase thirdWrong;
        UpdaterFile cListed = c;
        cListed.listedSize = QStringLiteral("4999");
        thirdWrong.files = {a, b, cListed};
        thirdWrong.scripts = {{"/v2/c.bin", slow(c.content, 20000)}};
        thirdWrong.boxes = {"Nelze stáhnout soubor c.bin."};
        thirdWrong.status = NotSuccessful;
        thirdWrong.notSuccessful = true;
        thirdWrong.boxTitle = Caption + "Stahuji soubory";
        QTest::newRow("third of a wrong size") << thirdWrong;

        FailureCase firstFails;
        firstFails.files = {a, b, c};
        ScriptedReply dropped = reply(a.content);
        dropped.dropAfter = 100;
        firstFails.scripts = {{"/v2/a.bin", dropped},
                              {"/v2/b.bin", slow(b.content, 4000)},
                              {"/v2/c.bin", slow(c.content, 4000)}};
        firstFails.boxes = {"Nelze stáhnout soubor a.bin.", "Nelze stáhnout soubor b.bin.",
                            "Nelze stáhnout soubor c.bin."};
        firstFails.status = ErrorStatus;
        firstFails.notSuccessful = false;
        QTest::newRow("first fails while the others run") << firstFails;
    }

    void downloadFailure()
    {
        QFETCH(FailureCase, c);
        m_service.setUpdaterFiles(QStringLiteral("v2"), c.files, QStringLiteral("n"));
        if (!c.list.isEmpty())
            m_service.script(ListPath.toLatin1(), reply(c.list));
        for (const auto& [path, r] : c.scripts)
            m_service.script(path, r);
        Run run;
        TFormUpdate* form = run.start();

        QTRY_COMPARE_WITH_TIMEOUT(m_boxes.size(), c.boxes.size(), Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(form->Aktual->text(), c.status, Timeout);
        QTest::qWait(300);   // no further box comes
        QStringList texts = boxTexts();
        QCOMPARE(texts.size(), c.boxes.size());
        QCOMPARE(texts.first(), c.boxes.first());
        std::sort(texts.begin() + 1, texts.end());
        QCOMPARE(texts, c.boxes);
        if (!c.boxTitle.isEmpty())
            QCOMPARE(m_boxes[0].title, c.boxTitle);
        QCOMPARE(form->Aktual->text(), c.status);

        QCOMPARE(TFormUpdate::ShownIcon(form->DownIco), int(TFormUpdate::IcoFailed));
        const int endState = c.notSuccessful ? TFormUpdate::IcoFailed : TFormUpdate::IcoWaiting;
        QCOMPARE(TFormUpdate::ShownIcon(form->CopyIco), endState);
        QCOMPARE(TFormUpdate::ShownIcon(form->DelIco), endState);
        if (c.notSuccessful)
            QCOMPARE(form->windowTitle(), Caption + "Aktualizace nebyla úspěšná");
        QVERIFY(form->Cancel->isEnabled());

        // Nothing copied; the temporary folder stays.
        QCOMPARE(entries(run.install), QStringList({"update.tmp"}));
    }

    // One row fails while another row's download has already arrived whole and its end is
    // still on its way to the window: that row stays a finished download.
    void failureSparesAFinishedDownload()
    {
        const UpdaterFile a{QStringLiteral("a.bin"), bytes(3000, 1), {}};
        const UpdaterFile b{QStringLiteral("b.bin"), bytes(4000, 2), {}};
        m_service.setUpdaterFiles(QStringLiteral("v2"), {a, b}, QStringLiteral("n"));
        ScriptedReply late = reply(a.content);
        late.stallMs = 400;
        ScriptedReply dropped = reply(b.content);
        dropped.dropAfter = 100;
        m_service.script("/v2/a.bin", late);
        m_service.script("/v2/b.bin", dropped);
        Run run;
        TFormUpdate* form = run.start();
        // b's first block: hold the window until a has arrived whole (its worker has closed
        // the file and posted its end), so b's error and then a's end wait in the queue.
        bool held = false;
        QObject::connect(form, &TFormUpdate::StatusShown, form, [&](const QString& status) {
            if (held || !status.startsWith(QStringLiteral("Stahuji")))
                return;
            held = true;
            QDeadlineTimer deadline(Timeout);
            while (QFileInfo(QDir(run.temp()).filePath(a.name)).size() < a.content.size() && !deadline.hasExpired())
                QThread::msleep(10);
            QThread::msleep(200);
        });

        QTRY_COMPARE_WITH_TIMEOUT(m_boxes.size(), 1, Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(TFormUpdate::ShownIcon(form->FileIcons[0]), int(TFormUpdate::IcoDone), Timeout);
        QTest::qWait(200);
        QCOMPARE(boxTexts(), QStringList({"Nelze stáhnout soubor b.bin."}));
        QCOMPARE(TFormUpdate::ShownIcon(form->FileIcons[1]), int(TFormUpdate::IcoFailed));
        QCOMPARE(form->DoneCount, 1);
        QCOMPARE(form->OkCount, 1);
        QCOMPARE(form->Aktual->text(), ErrorStatus);
        QCOMPARE(entries(run.install), QStringList({"update.tmp"}));
    }

    void newFileModes()
    {
        // name, content, the mode of an old file of that name (0: none), the mode afterwards
        // with the file mask 027
        const struct { const char* name; QByteArray content; int oldMode; int mode; } cases[] = {
            {"program", QByteArray("\x7f" "ELF\x02\x01\x01", 7) + bytes(500, 1), 0, 0750},
            {"script.sh", "#!/bin/sh\necho new\n", 0, 0750},
            {"notes.txt", "plain text, not a program\n", 0, 0640},
            {"hash.txt", "# #! not at the start\n", 0, 0640},
            {"elf.txt", "ELF without its first byte", 0, 0640},
            {"private.sh", "#!/bin/sh\n", 0600, 0600},
            {"tool", "text that replaces a program", 0750, 0750},
        };
        QList<UpdaterFile> files;
        for (const auto& c : cases)
            files.append({QLatin1String(c.name), c.content, {}});
        m_service.setUpdaterFiles(QStringLiteral("v2"), files, QStringLiteral("n"));
        Run run;
        for (const auto& c : cases) {
            if (!c.oldMode)
                continue;
            const QByteArray path = QFile::encodeName(run.file(QLatin1String(c.name)));
            QFile old(run.file(QLatin1String(c.name)));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
            old.close();
            QCOMPARE(::chmod(path.constData(), mode_t(c.oldMode)), 0);
        }
        // The mask the window is handed, not the process's, decides.
        QVERIFY(ProcessUmask() != 0027);
        TFormUpdate* form = run.start(0027);
        QTRY_COMPARE_WITH_TIMEOUT(form->Aktual->text(), Success, Timeout);
        for (const auto& c : cases) {
            struct stat st{};
            QCOMPARE(::stat(QFile::encodeName(run.file(QLatin1String(c.name))).constData(), &st), 0);
            QCOMPARE(ReadAll(run.file(QLatin1String(c.name))), c.content);
            QVERIFY2(int(st.st_mode & 07777) == c.mode,
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name)).arg(st.st_mode & 07777, 0, 8)));
        }
    }

    void leftoverTemporaryFiles()
    {
        const QList<UpdaterFile> files = {{QStringLiteral("a.bin"), bytes(2000, 5), {}},
                                          {QStringLiteral("b.bin"), bytes(100, 6), {}}};
        m_service.setUpdaterFiles(QStringLiteral("v2"), files, QStringLiteral("n"));
        Run run;
        QDir().mkdir(run.temp());
        for (const char* name : {"other.txt", "a.bin"}) {
            QFile f(QDir(run.temp()).filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(50000, 'x'));
        }
        TFormUpdate* form = run.start();
        QTRY_COMPARE_WITH_TIMEOUT(form->Aktual->text(), SuccessLeft, Timeout);
        QCOMPARE(form->windowTitle(), Caption + "Aktualizace proběhla úspěšně (dočasné soubory nesmazány)");
        QVERIFY(form->Aktual->geometry().right() < form->News->x());
        QCOMPARE(TFormUpdate::ShownIcon(form->DelIco), int(TFormUpdate::IcoFailed));
        QCOMPARE(TFormUpdate::ShownIcon(form->CopyIco), int(TFormUpdate::IcoDone));
        for (const UpdaterFile& f : files)
            QCOMPARE(ReadAll(run.file(f.name)), f.content);
        QCOMPARE(entries(run.temp()), QStringList({"other.txt"}));
        QVERIFY(form->Cancel->isEnabled());
        QVERIFY(m_boxes.isEmpty());
    }

    void targetCannotBeWritten()
    {
        const QList<UpdaterFile> files = {{QStringLiteral("a.bin"), bytes(2000, 7), {}},
                                          {QStringLiteral("b.bin"), bytes(2000, 8), {}},
                                          {QStringLiteral("c.bin"), bytes(2000, 9), {}}};
        m_service.setUpdaterFiles(QStringLiteral("v2"), files, QStringLiteral("n"));
        Run run;
        // A folder in the place of the second target: no file can replace it.
        QVERIFY(QDir().mkpath(QDir(run.file(QStringLiteral("b.bin"))).filePath(QStringLiteral("inside"))));
        TFormUpdate* form = run.start();

        QTRY_COMPARE_WITH_TIMEOUT(form->Aktual->text(), NotSuccessful, Timeout);
        QCOMPARE(form->windowTitle(), Caption + "Aktualizace nebyla úspěšná");
        QCOMPARE(ReadAll(run.file(QStringLiteral("a.bin"))), files[0].content);
        QVERIFY(QFileInfo(run.file(QStringLiteral("b.bin"))).isDir());
        // The copy stopped at the second file and left no half-written file behind; the
        // first download was moved into place itself.
        QCOMPARE(entries(run.install), QStringList({"a.bin", "b.bin", "update.tmp"}));
        QCOMPARE(entries(run.temp()), QStringList({"b.bin", "c.bin"}));
        QCOMPARE(TFormUpdate::ShownIcon(form->DownIco), int(TFormUpdate::IcoDone));
        QCOMPARE(TFormUpdate::ShownIcon(form->CopyIco), int(TFormUpdate::IcoFailed));
        QCOMPARE(TFormUpdate::ShownIcon(form->DelIco), int(TFormUpdate::IcoFailed));
        QVERIFY(form->Cancel->isEnabled());
        QVERIFY(m_boxes.isEmpty());
    }

    // A real small file system that fills up: once every file has arrived whole, just as the
    // replacement begins, or already while the files download.
    void fullDisk_data()
    {
        QTest::addColumn<bool>("fullAtReplacement");
        QTest::newRow("full once every file has arrived") << true;
        QTest::newRow("too small for the downloads") << false;
    }

    void fullDisk()
    {
        QFETCH(bool, fullAtReplacement);
        ScratchDisk disk(256 * 1024);
        SCRATCH_DISK_OR_SKIP(disk);
        const int size = fullAtReplacement ? 40000 : 120000;
        QList<UpdaterFile> files;
        for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
            files.append({QLatin1String(name), bytes(size, name[0]), {}});
            QFile old(disk.FilePath(QLatin1String(name)));
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray("old ") + name);
        }
        m_service.setUpdaterFiles(QStringLiteral("v2"), files, QStringLiteral("n"));
        Run run(disk.Path());
        bool filled = false;
        TFormUpdate* form = run.start();
        if (fullAtReplacement) {
            QObject::connect(form, &TFormUpdate::StatusShown, form, [&](const QString& status) {
                if (status == QStringLiteral("Nahrazuji staré soubory ..."))
                    filled = disk.Fill();
            });
            // Putting a file in place writes none of its bytes again: the run completes.
            QTRY_COMPARE_WITH_TIMEOUT(form->Aktual->text(), Success, Timeout);
            QVERIFY(filled);
            for (const UpdaterFile& f : files)
                QCOMPARE(ReadAll(run.file(f.name)), f.content);
            QCOMPARE(entries(run.install), QStringList({".filler", "a.bin", "b.bin", "c.bin"}));
            QVERIFY(m_boxes.isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(form->Aktual->text(), ErrorStatus, Timeout);
        QTest::qWait(300);
        QVERIFY(!m_boxes.isEmpty());
        QCOMPARE(form->Aktual->text(), ErrorStatus);
        QCOMPARE(TFormUpdate::ShownIcon(form->CopyIco), int(TFormUpdate::IcoWaiting));
        for (const UpdaterFile& f : files)
            QCOMPARE(ReadAll(run.file(f.name)), QByteArray("old ") + f.name.toLatin1());
        QCOMPARE(entries(run.install), QStringList({"a.bin", "b.bin", "c.bin", "update.tmp"}));
    }

    // Names from the list are shown as they came, never as mark-up: each row label looks
    // exactly like a plain-text label of the same text.
    void namesShownAsPlainText()
    {
        const QStringList names = {QStringLiteral("<b>tučně"), QStringLiteral("<s>77 &amp; <i>x")};
        QList<UpdaterFile> files;
        for (const QString& name : names)
            files.append({name, "abc", {}});
        m_service.setUpdaterFiles(QStringLiteral("v2"), files, QStringLiteral("n"));
        Run run;
        TFormUpdate* form = run.start();
        QTRY_COMPARE_WITH_TIMEOUT(form->FileCount, int(names.size()), Timeout);
        for (int i = 0; i < names.size(); ++i) {
            QLabel plain(form);
            plain.setTextFormat(Qt::PlainText);
            plain.setText(QStringLiteral("Stáhnutí ") + names[i]);
            plain.adjustSize();
            QCOMPARE(form->FileLabels[i]->size(), plain.size());
            QCOMPARE(form->FileLabels[i]->grab().toImage(), plain.grab().toImage());
        }
    }

    void newsWindow_data()
    {
        QTest::addColumn<QString>("news");
        QTest::addColumn<QString>("newsText");
        QTest::addColumn<QStringList>("lines");   // empty: no window opens
        QTest::newRow("line break") << "a/nb" << "a\r\nb" << QStringList({"a", "b"});
        QTest::newRow("capital N") << "a/Nb" << "a/Nb" << QStringList({"a/Nb"});
        QTest::newRow("no news") << "" << "" << QStringList();
    }

    void newsWindow()
    {
        QFETCH(QString, news);
        QFETCH(QString, newsText);
        QFETCH(QStringList, lines);
        m_service.setUpdaterFiles(QStringLiteral("v2"), {}, news);
        Run run;
        TFormUpdate* form = run.start();
        QCOMPARE(form->News->cursor().shape(), Qt::ArrowCursor);
        QTRY_COMPARE_WITH_TIMEOUT(form->Aktual->text(), QStringLiteral("Stáhnout aktualizaci ?"), Timeout);
        QCOMPARE(form->News->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(form->NewsText, newsText);

        QTest::mouseClick(form->News, Qt::LeftButton);
        const QList<TFormNews*> open = newsWindows();
        if (lines.isEmpty()) {
            QVERIFY(open.isEmpty());
            return;
        }
        QCOMPARE(open.size(), 1);
        QCOMPARE(open[0]->windowTitle(), QStringLiteral("Novinky"));
        QCOMPARE(open[0]->size(), QSize(273, 384));
        QVERIFY(open[0]->Memo->isReadOnly());
        QCOMPARE(open[0]->Memo->toPlainText().split(QLatin1Char('\n')), lines);
    }

    void everyClickOpensANewsWindow()
    {
        m_service.setUpdaterFiles(QStringLiteral("v2"), {}, QStringLiteral("Nová verze/nOpravy"));
        Run run;
        TFormUpdate* form = run.start();
        QTRY_VERIFY_WITH_TIMEOUT(!form->NewsText.isEmpty(), Timeout);
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(form->News, Qt::LeftButton);
        QList<TFormNews*> open = newsWindows();
        QCOMPARE(open.size(), 3);
        QTest::mouseClick(open[0]->OK, Qt::LeftButton);
        QCOMPARE(newsWindows().size(), 2);
        QVERIFY(form->isVisible());
    }

    // The real program ends on SIGTERM, SIGINT and SIGHUP as "Ukončit" ends it, whatever it
    // is doing: the old files stay as they were, or, when the signal comes while the files
    // are being replaced, every file is replaced whole before the program ends. A transfer
    // still running is cut off before curl's global state goes (a library loaded into the
    // program fails it otherwise).
    void signalEndsTheProgram_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("moment");
        QTest::newRow("SIGTERM while the list is fetched") << int(SIGTERM) << "list";
        QTest::newRow("SIGINT while the list is fetched") << int(SIGINT) << "list";
        QTest::newRow("SIGHUP while the list is fetched") << int(SIGHUP) << "list";
        QTest::newRow("SIGTERM at the list failure's box") << int(SIGTERM) << "box";
        QTest::newRow("SIGINT during the downloads") << int(SIGINT) << "downloads";
        QTest::newRow("SIGTERM at a download failure's box, a download running") << int(SIGTERM) << "download box";
        QTest::newRow("SIGTERM after the first file was replaced") << int(SIGTERM) << "replacement";
        QTest::newRow("SIGHUP after the first file was replaced") << int(SIGHUP) << "replacement";
    }
    void signalEndsTheProgram()
    {
        QFETCH(int, signal);
        QFETCH(QString, moment);
        const QList<UpdaterFile> files = {{QStringLiteral("MeloVizozi"), bytes(70000, 1), {}},
                                          {QStringLiteral("data.bin"), bytes(100000, 2), {}},
                                          {QStringLiteral("readme.txt"), bytes(3000, 3), {}}};
        m_service.setUpdaterFiles(QStringLiteral("v2"), files, QStringLiteral("n"));
        const QByteArray oldProgram = "old program";
        const QByteArray oldData = "old data";

        const Installation installation;
        QVERIFY2(installation.placed(), "cannot place the program");
        const QTemporaryDir& install = installation.dir;
        for (const auto& [name, content] : {std::pair{"MeloVizozi", oldProgram}, std::pair{"data.bin", oldData}}) {
            QFile f(install.filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(content), content.size());
        }
        const QString temp = install.filePath(QStringLiteral("update.tmp"));

        QString preload;
        QMap<QString, QString> vars;
        if (moment == "list") {
            ScriptedReply never;
            never.stallMs = -1;
            m_service.script(ListPath.toLatin1(), never);
        } else if (moment == "box") {
            ScriptedReply failure = reply("<html><body>Internal Server Error</body></html>");
            failure.status = "500 Internal Server Error";
            m_service.script(ListPath.toLatin1(), failure);
        } else if (moment == "downloads" || moment == "download box") {
            ScriptedReply halfway = reply(files[1].content);
            halfway.pauseAfter = 50000;
            halfway.pauseMs = -1;
            m_service.script("/v2/data.bin", halfway);
            if (moment == "download box") {
                // The first file fails: its box waits while the later downloads run on.
                ScriptedReply missing = reply("<html><body>Not Found</body></html>");
                missing.status = "404 Not Found";
                m_service.script("/v2/MeloVizozi", missing);
            }
        } else {
            preload = QStringLiteral(MELO_SIGNAL_AT_RENAME_LIB);
            vars = {{QStringLiteral("MELO_SIGNAL_AT_RENAME"), files[0].name},
                    {QStringLiteral("MELO_SIGNAL_NUMBER"), QString::number(signal)}};
        }

        QProcess update;
        installation.start(update, preload, vars);
        QVERIFY(update.waitForStarted(10000));
        if (moment == "list" || moment == "box") {
            QTRY_COMPARE_WITH_TIMEOUT(m_service.requestsTo(ListPath.toLatin1()).size(), 1, Timeout);
        } else if (moment == "downloads" || moment == "download box") {
            QTRY_VERIFY_WITH_TIMEOUT(fileRequests().size() == files.size()
                                         && QFileInfo(QDir(temp).filePath(QStringLiteral("data.bin"))).size() >= 16384,
                                     Timeout);
        }
        QVERIFY2(moment == "replacement" ? update.waitForFinished(20000) : endProgram(update, signal),
                 "the program did not end well on the signal");
        QCOMPARE(update.exitStatus(), QProcess::NormalExit);
        QCOMPARE(update.exitCode(), 0);

        QCOMPARE(ReadAll(installation.program), installation.programBytes);
        if (moment == "replacement") {
            for (const UpdaterFile& f : files)
                QCOMPARE(ReadAll(install.filePath(f.name)), f.content);
            QCOMPARE(entries(install.path()), QStringList({"MeloVizozi", "data.bin", "readme.txt", "update"}));
            return;
        }
        QCOMPARE(ReadAll(install.filePath(QStringLiteral("MeloVizozi"))), oldProgram);
        QCOMPARE(ReadAll(install.filePath(QStringLiteral("data.bin"))), oldData);
        QCOMPARE(entries(install.path()), QStringList({"MeloVizozi", "data.bin", "update", "update.tmp"}));
        if (moment == "downloads" || moment == "download box") {
            // the part that had arrived stays
            const QByteArray partial = ReadAll(QDir(temp).filePath(QStringLiteral("data.bin")));
            QVERIFY(partial.size() >= 16384);
            QVERIFY(files[1].content.startsWith(partial));
        }
    }

    // The real program, each case's run followed by a second run whose first download breaks
    // off halfway: every installed file is byte for byte what the first run left (the old
    // file, or the new one whole), never written by a later run, and the folder holds its old
    // files and the listed ones only.
    void runThenFailedRun_data()
    {
        QTest::addColumn<InstallCase>("c");
        auto add = [](const char* tag, InstallCase c) { QTest::newRow(tag) << c; };
        InstallCase c;

        c = {};
        c.old = {"a.txt"};
        c.folders = {"b"};
        c.listed = {"a.txt", "b"};
        c.replaced = {"a.txt"};
        c.entries = {"a.txt", "b"};
        add("a later target is a folder", c);

        c = {};
        c.old = {"a.txt", "c.txt"};
        c.listed = {"a.txt", "c.txt"};
        c.killAfter = "a.txt";
        c.replaced = {"a.txt"};
        c.entries = {"a.txt", "c.txt"};
        add("killed after the first file's rename", c);

        c.killAfter = "c.txt";
        c.replaced = {"a.txt", "c.txt"};
        add("killed after the last file's rename", c);

        c = {};
        c.old = {"a.txt"};
        c.listed = {"dup.txt", "a.txt", "dup.txt"};
        c.replaced = {"a.txt", "dup.txt"};
        c.entries = {"a.txt", "dup.txt"};
        add("a name listed twice", c);

        c = {};
        c.linked = "a.txt";
        c.listed = {"a.txt"};
        c.replaced = {"a.txt"};
        c.entries = {"a.txt"};
        add("a target that is a symbolic link", c);

        c = {};
        c.old = {"a.txt"};
        c.tempElsewhere = true;
        c.listed = {"a.txt", "tool"};
        c.replaced = {"a.txt", "tool"};
        c.entries = {"a.txt", "tool"};
        add("the temporary folder on another file system", c);

        c.old = {"a.txt", "c.txt"};
        c.listed = {"a.txt", "c.txt"};
        c.killBefore = "a.txt";
        c.replaced = {};
        c.entries = {"a.txt", "c.txt"};
        add("killed before a copy across file systems is renamed", c);

        c = {};
        c.old = {"a.txt", "c.txt"};
        c.tempLinked = true;
        c.listed = {"a.txt", "c.txt"};
        c.firstRunBreaks = true;
        c.entries = {"a.txt", "c.txt"};
        add("an earlier run's temporary files are the installed ones", c);
    }

    void runThenFailedRun()
    {
        QFETCH(InstallCase, c);
        constexpr int Size = 200000;
        auto content = [](const QString& name, char version) { return bytes(Size, char(name[0].unicode() + version)); };
        auto oldContent = [](const QString& name) { return QByteArray("old ") + name.toUtf8(); };

        const Installation installation;
        QVERIFY2(installation.placed(), "cannot place the program");
        std::unique_ptr<QTemporaryDir> elsewhere = otherFileSystemDir();
        if (c.tempElsewhere && !elsewhere)
            QSKIP("no second file system beside the build's");
        QTemporaryDir outside;
        for (const QString& name : c.old) {
            QFile f(installation.file(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(oldContent(name));
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
        }
        for (const QString& name : c.folders)
            QVERIFY(QDir().mkpath(QDir(installation.file(name)).filePath(QStringLiteral("inside"))));
        const QString outsideFile = (elsewhere ? elsewhere->path() : outside.path()) + QStringLiteral("/outside.txt");
        if (!c.linked.isEmpty()) {
            QFile f(outsideFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("outside");
            f.close();
            QVERIFY(QFile::link(outsideFile, installation.file(c.linked)));
        }
        if (c.tempElsewhere)
            QVERIFY(QFile::link(elsewhere->path(), installation.temp()));
        if (c.tempLinked) {
            // What an earlier version of the program could leave: its downloads still names
            // of the installed files.
            QVERIFY(QDir().mkdir(installation.temp()));
            QCOMPARE(::link(QFile::encodeName(installation.file(c.listed[0])).constData(),
                            QFile::encodeName(QDir(installation.temp()).filePath(c.listed[0])).constData()), 0);
            QVERIFY(QFile::link(installation.file(c.listed[1]), QDir(installation.temp()).filePath(c.listed[1])));
        }

        // Each installed file's bytes and mode as the first run must leave them.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QMap<QString, QPair<QByteArray, int>> expected;
        for (const QString& name : c.old)
            expected[name] = {oldContent(name), 0640};
        for (const QString& name : c.replaced)
            expected[name] = {content(name, 2), expected.contains(name) ? 0640 : int((name == "tool" ? 0777 : 0666) & ~mask)};
        auto listOf = [&](char version) {
            QList<UpdaterFile> files;
            for (const QString& name : c.listed) {
                QByteArray bytesOfFile = content(name, version);
                if (name == "tool")
                    bytesOfFile.replace(0, 4, "\x7f" "ELF");
                files.append({name, bytesOfFile, {}});
            }
            return files;
        };
        if (expected.contains("tool"))
            expected["tool"].first.replace(0, 4, "\x7f" "ELF");
        auto installedAsExpected = [&] {
            for (auto it = expected.begin(); it != expected.end(); ++it) {
                struct stat st {};
                const QByteArray path = QFile::encodeName(installation.file(it.key()));
                if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || int(st.st_mode & 07777) != it->second
                    || ReadAll(installation.file(it.key())) != it->first)
                    return false;
            }
            return true;
        };
        auto dropFirst = [&](const QString& folder) {
            ScriptedReply broken = reply(content(c.listed[0], folder == "v3" ? 3 : 2));
            broken.dropAfter = Size / 2;
            m_service.script(("/" + folder + "/" + c.listed[0]).toUtf8(), broken);
        };
        // The broken-off download has written what arrived (a truncating or writing run
        // would have reached the installed file by then).
        auto brokenOff = [&] {
            return fileRequests().size() >= c.listed.size()
                && QFileInfo(QDir(installation.temp()).filePath(c.listed[0])).size() >= Size / 2;
        };

        // The first run.
        m_service.setUpdaterFiles(QStringLiteral("v2"), listOf(2), QStringLiteral("n"));
        if (c.firstRunBreaks)
            dropFirst(QStringLiteral("v2"));
        {
            QProcess update;
            const QString at = c.killAfter.isEmpty() ? c.killBefore : c.killAfter;
            QMap<QString, QString> vars;
            if (!at.isEmpty())
                vars = {{c.killAfter.isEmpty() ? QStringLiteral("MELO_SIGNAL_BEFORE_RENAME") : QStringLiteral("MELO_SIGNAL_AT_RENAME"), at},
                        {QStringLiteral("MELO_SIGNAL_NUMBER"), QString::number(SIGKILL)}};
            installation.start(update, QStringLiteral(MELO_SIGNAL_AT_RENAME_LIB), vars);
            QVERIFY(update.waitForStarted(10000));
            if (!at.isEmpty()) {
                QVERIFY(update.waitForFinished(20000));
                QCOMPARE(update.exitStatus(), QProcess::CrashExit);
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(installedAsExpected() && fileRequests().size() >= c.listed.size()
                                             && (!c.firstRunBreaks || brokenOff()),
                                         Timeout);
                QTest::qWait(300);
                QVERIFY(endProgram(update));
            }
        }
        QVERIFY(installedAsExpected());

        // The second run breaks off in its first download.
        m_service.clearScripts();
        m_service.clearRequests();
        m_service.setUpdaterFiles(QStringLiteral("v3"), listOf(3), QStringLiteral("n"));
        dropFirst(QStringLiteral("v3"));
        {
            QProcess update;
            installation.start(update);
            QVERIFY(update.waitForStarted(10000));
            QTRY_VERIFY_WITH_TIMEOUT(brokenOff(), Timeout);
            QTest::qWait(300);
            QVERIFY(endProgram(update));
        }
        QVERIFY(installedAsExpected());
        for (const QString& name : c.folders)
            QVERIFY(QFileInfo(installation.file(name)).isDir());
        QCOMPARE(entries(installation.dir.path()), (c.entries + QStringList({"update", "update.tmp"})));
        QCOMPARE(ReadAll(installation.program), installation.programBytes);
        if (!c.linked.isEmpty())
            QCOMPARE(ReadAll(outsideFile), QByteArray("outside"));
    }

    // The list's bound of 10,000 files, each small, under the usual limit of 1024 open files
    // (soft and hard): every file arrives and is put in place.
    void tenThousandFilesUnderTheOpenFileLimit()
    {
        constexpr int Count = 10000;
        QList<UpdaterFile> files;
        for (int i = 0; i < Count; ++i)
            files.append({QStringLiteral("f%1.txt").arg(i), QByteArray::number(i * 7919), {}});
        m_service.setUpdaterFiles(QStringLiteral("v2"), files, QStringLiteral("n"));
        const Installation installation;
        QVERIFY2(installation.placed(), "cannot place the program");
        QProcess update;
        installation.start(update, {}, {}, [] {
            const rlimit limit{1024, 1024};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
        QVERIFY(update.waitForStarted(10000));
        // The temporary folder goes as the last step of a run that put every file in place.
        bool made = false;
        QTRY_VERIFY_WITH_TIMEOUT(update.state() != QProcess::Running
                                     || ((made = made || QFileInfo::exists(installation.temp()))
                                         && !QFileInfo::exists(installation.temp())),
                                 240000);
        QVERIFY(endProgram(update));
        QCOMPARE(fileRequests().size(), Count);
        QCOMPARE(entries(installation.dir.path()).size(), Count + 1);
        for (const UpdaterFile& f : files)
            QCOMPARE(ReadAll(installation.file(f.name)), f.content);
    }

    // A long list whose first file fails, through the real program: the box of each download
    // that was still running opens after the one before it has been closed, never on top of
    // it; a row that never started (the transfer cap) ends without a box; the window ends at
    // the error state and no installed file changes.
    void longListFirstFileFails_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("3,000 files") << 3000;
        QTest::newRow("10,000 files") << 10000;
    }

    void longListFirstFileFails()
    {
        QFETCH(int, count);
        QList<UpdaterFile> files;
        for (int i = 0; i < count; ++i)
            files.append({QStringLiteral("f%1.txt").arg(i), QByteArray::number(i * 7919), {}});
        m_service.setUpdaterFiles(QStringLiteral("v2"), files, QStringLiteral("n"));
        ScriptedReply missing = reply("<html><body>Not Found</body></html>");
        missing.status = "404 Not Found";
        m_service.script("/v2/f0.txt", missing);
        // Three downloads still running when the first box is closed.
        QStringList slowNames;
        for (int i = 1; i <= 3; ++i) {
            ScriptedReply slow = reply(bytes(4000, char(i)));
            slow.bytesPerSecond = 400;
            files[i].content = slow.body;
            m_service.script(("/v2/" + files[i].name).toUtf8(), slow);
            slowNames.append(QStringLiteral("Nelze stáhnout soubor %1.").arg(files[i].name));
        }
        const Installation installation;
        QVERIFY2(installation.placed(), "cannot place the program");
        const QStringList old = {files[0].name, files[1].name, files[100].name, files[count - 1].name};
        for (const QString& name : old) {
            QFile f(installation.file(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old " + name.toUtf8());
        }
        const ProbeLog probe(installation.dir);
        QProcess update;
        installation.start(update, QStringLiteral(MELO_WINDOW_PROBE_LIB), probe.vars());
        QVERIFY(update.waitForStarted(10000));

        // Until every box has been shown and closed, or a box opens on top of another.
        auto settled = [&] {
            int most = 0;
            const QStringList shown = probe.boxes(&most);
            if (most > 1 || update.state() != QProcess::Running)
                return true;
            for (const QString& name : slowNames)
                if (!shown.contains(name))
                    return false;
            return !probe.boxOpen() && probe.status() == ErrorStatus;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 120000);
        QTest::qWait(1000);   // no further box comes
        QCOMPARE(update.state(), QProcess::Running);
        int most = 0;
        const QStringList shown = probe.boxes(&most);
        QCOMPARE(most, 1);
        QVERIFY(!probe.boxOpen());
        QCOMPARE(shown.value(0), QStringLiteral("Nelze stáhnout soubor f0.txt."));
        // Only rows that had started have boxes, each one.
        QVERIFY2(shown.size() <= TFormUpdate::MaxRunningDownloads, qPrintable(QString::number(shown.size())));
        for (int i = 0; i < shown.size(); ++i)
            QCOMPARE(shown.count(shown[i]), 1);
        // Rows start in list order and at most MaxRunningDownloads run at once, so a row that had
        // started stands fewer places than that past the rows the service has been asked for
        // (each row that ended was asked for; one still connecting may not have been yet).
        const int requested = int(fileRequests().size());
        for (const QString& text : shown) {
            const int number = text.section(QLatin1Char('f'), 1).section(QLatin1Char('.'), 0, 0).toInt();
            QVERIFY2(number < requested + TFormUpdate::MaxRunningDownloads, qPrintable(text));
        }
        QVERIFY(requested < count);
        QCOMPARE(probe.status(), ErrorStatus);

        QVERIFY(endProgram(update));
        for (const QString& name : old)
            QCOMPARE(ReadAll(installation.file(name)), "old " + name.toUtf8());
        QCOMPARE(entries(installation.dir.path()).size(), old.size() + 3);   // + the program, update.tmp, probe.log
        QCOMPARE(ReadAll(installation.program), installation.programBytes);
    }

    // The real program on a 1280 x 1024 screen: a short list keeps the window's own geometry to
    // the pixel; a list whose rows would take the window past the screen's height stops it
    // there, with the rows scrolling inside and the foot on the screen.
    void windowOnTheScreen_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("three files") << 3;
        QTest::newRow("1,000 files") << 1000;
    }

    void windowOnTheScreen()
    {
        QFETCH(int, count);
        QList<UpdaterFile> files;
        for (int i = 0; i < count; ++i)
            files.append({QStringLiteral("f%1.txt").arg(i), QByteArray::number(i), {}});
        m_service.setUpdaterFiles(QStringLiteral("v2"), files, QStringLiteral("n"));
        const Installation installation;
        QVERIFY2(installation.placed(), "cannot place the program");
        const ProbeLog probe(installation.dir);
        QProcess update;
        QMap<QString, QString> vars = probe.vars();
        vars.insert(screenOf(installation.dir, QSize(1280, 1024)));
        installation.start(update, QStringLiteral(MELO_WINDOW_PROBE_LIB), vars);
        QVERIFY(update.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(probe.status() == Success || update.state() != QProcess::Running, 120000);
        QTest::qWait(100);   // the probe's next look at the finished window
        const QMap<QString, QRect> at = probe.places();
        QVERIFY(endProgram(update));
        QCOMPARE(probe.status(), Success);
        QCOMPARE(at.value("screen"), QRect(0, 0, 1280, 1024));

        const QRect window = at.value("window");
        if (count == 3) {
            // Centred at its design size of 416 x 166, then 72 pixels taller, its top kept.
            QCOMPARE(window.topLeft(), QPoint(432, 429));
            QCOMPARE(at.value("inner").size(), QSize(416, 166 + 72));
            QCOMPARE(at.value("CopyIco"), QRect(240, 56 + 72, 16, 16));
            QCOMPARE(at.value("DelIco"), QRect(240, 80 + 72, 16, 16));
            QCOMPARE(at.value("DelLab").topLeft(), QPoint(264, 81 + 72));
            QCOMPARE(at.value("Aktual").topLeft(), QPoint(18, 113 + 72));
            QCOMPARE(at.value("News").topLeft(), QPoint(346, 113 + 72));
            QCOMPARE(at.value("Lajna"), QRect(16, 127 + 72, 385, 2));
            QCOMPARE(at.value("Cancel"), QRect(324, 133 + 72, 75, 24));
            QVERIFY(!at.contains("FileRows"));
            return;
        }
        QVERIFY2(at.value("screen").contains(window), qPrintable(QStringLiteral("%1 x %2").arg(window.width()).arg(window.height())));
        QCOMPARE(window.height(), 1024);
        QCOMPARE(at.value("inner").width(), 416);
        const QRect inside(QPoint(0, 0), at.value("inner").size());
        for (const char* name : {"Aktual", "News", "Lajna", "Cancel", "CopyIco", "DelIco", "FileRows"})
            QVERIFY2(inside.contains(at.value(name)) && !at.value(name).isEmpty(), name);
        QCOMPARE(at.value("Cancel").bottom(), inside.bottom() - 9);
        QVERIFY(at.value("FileRows").bottom() < at.value("CopyIco").top());
    }

    // Rows past the screen's height: the window stops at it, and the rows scroll inside it
    // down to the last one, the foot staying in place.
    void rowsScrollInside()
    {
        constexpr int Count = 40;
        QList<UpdaterFile> files;
        for (int i = 0; i < Count; ++i)
            files.append({QStringLiteral("f%1.txt").arg(i), QByteArray::number(i), {}});
        m_service.setUpdaterFiles(QStringLiteral("v2"), files, QStringLiteral("n"));
        Run run;
        TFormUpdate* form = run.start();
        QTRY_COMPARE_WITH_TIMEOUT(form->Aktual->text(), Success, Timeout);
        const QRect available = form->screen()->availableGeometry();
        QVERIFY(Count * 24 + 166 > available.height());
        QCOMPARE(form->frameGeometry().height(), available.height());
        QVERIFY(available.contains(form->frameGeometry()));
        const QPoint cancelAt = form->Cancel->pos();
        QVERIFY(!form->FileLabels.first()->visibleRegion().isEmpty());
        QVERIFY(form->FileLabels.last()->visibleRegion().isEmpty());

        // Clicks on the scroll bar's groove below its handle.
        auto* rows = form->findChild<QScrollArea*>(QStringLiteral("FileRows"));
        QVERIFY(rows && rows->verticalScrollBar()->isVisible());
        QScrollBar* bar = rows->verticalScrollBar();
        const QPoint groove(bar->width() / 2, bar->height() - bar->width() - 4);
        QCOMPARE(form->childAt(bar->mapTo(form, groove)), bar);
        for (int click = 0; click < 20 && form->FileLabels.last()->visibleRegion().isEmpty(); ++click)
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, groove);
        QVERIFY(!form->FileLabels.last()->visibleRegion().isEmpty());
        QVERIFY(form->FileLabels.first()->visibleRegion().isEmpty());
        QCOMPARE(form->Cancel->pos(), cancelAt);
        QVERIFY(!form->Cancel->visibleRegion().isEmpty());
    }

    // Names that are no plain file names refuse the whole list: its box, nothing requested
    // or installed (the old file of the other listed name unchanged).
    void refusedNamesInstallNothing_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("a line break") << QByteArray("a&#10;b");
        QTest::newRow("a tab") << QByteArray("a\tb");
        QTest::newRow("a DEL") << QByteArray("a\x7f" "b");
        QTest::newRow("the temporary folder's name") << QByteArray("update.tmp");
    }

    void refusedNamesInstallNothing()
    {
        QFETCH(QByteArray, name);
        m_service.setUpdaterFiles(QStringLiteral("v2"), {{QStringLiteral("ok.bin"), "new", {}}}, QStringLiteral("n"));
        m_service.script(ListPath.toLatin1(),
                         reply(R"(<odpoved data="updata" slozka="v2"><f velikost="3">ok.bin</f><f velikost="3">)" + name
                               + "</f><news>n</news></odpoved>"));
        const Installation installation;
        QVERIFY2(installation.placed(), "cannot place the program");
        {
            QFile f(installation.file(QStringLiteral("ok.bin")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        const ProbeLog probe(installation.dir);
        QProcess update;
        installation.start(update, QStringLiteral(MELO_WINDOW_PROBE_LIB), probe.vars());
        QVERIFY(update.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!probe.boxes().isEmpty() || update.state() != QProcess::Running, Timeout);
        QTest::qWait(300);
        QVERIFY(endProgram(update));
        QCOMPARE(probe.boxes(), QStringList({"Nelze zjistit informace o aktualizaci."}));
        QCOMPARE(probe.status(), ErrorStatus);
        QVERIFY(fileRequests().isEmpty());
        QCOMPARE(ReadAll(installation.file(QStringLiteral("ok.bin"))), QByteArray("old"));
        QCOMPARE(entries(installation.dir.path()), QStringList({"ok.bin", "probe.log", "update", "update.tmp"}));
        QVERIFY(entries(installation.temp()).isEmpty());
    }

    // The list names the updater's own file: the running program's file is replaced by a
    // rename (the program runs on from the file it was started from) and the run succeeds.
    // The files it adds take the modes the program's umask gives them.
    void ownFileInTheList()
    {
        const QList<UpdaterFile> files = {{QStringLiteral("update"), QByteArray("\x7f" "ELF", 4) + bytes(60000, 4), {}},
                                          {QStringLiteral("a.txt"), bytes(3000, 5), {}},
                                          {QStringLiteral("tool"), QByteArray("\x7f" "ELF", 4) + bytes(3000, 6), {}}};
        m_service.setUpdaterFiles(QStringLiteral("v2"), files, QStringLiteral("n"));
        const Installation installation;
        QVERIFY2(installation.placed(), "cannot place the program");
        const QFile::Permissions mode = QFileInfo(installation.program).permissions();
        const ProbeLog probe(installation.dir);
        QProcess update;
        installation.start(update, QStringLiteral(MELO_WINDOW_PROBE_LIB), probe.vars(), [] { ::umask(0027); });
        QVERIFY(update.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(probe.status() == Success || update.state() != QProcess::Running, Timeout);
        QCOMPARE(update.state(), QProcess::Running);
        QVERIFY(endProgram(update));
        QVERIFY(probe.boxes().isEmpty());
        for (const UpdaterFile& f : files)
            QCOMPARE(ReadAll(installation.file(f.name)), f.content);
        QCOMPARE(QFileInfo(installation.program).permissions(), mode);
        for (const auto& [name, wanted] : {std::pair{"a.txt", 0640}, std::pair{"tool", 0750}}) {
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(installation.file(QLatin1String(name))).constData(), &st), 0);
            QCOMPARE(int(st.st_mode & 07777), wanted);
        }
        QCOMPARE(entries(installation.dir.path()), QStringList({"a.txt", "probe.log", "tool", "update"}));
        // The build's own program, of which the installed one was a second name, is untouched.
        QCOMPARE(ReadAll(QStringLiteral(MELO_BIN_DIR "/update")), installation.programBytes);
    }

    void clickBeforeTheList()
    {
        ScriptedReply stalled = reply(R"(<odpoved data="updata" slozka="v2"><news>n</news></odpoved>)");
        stalled.stallMs = 3000;
        m_service.script(ListPath.toLatin1(), stalled);
        Run run;
        TFormUpdate* form = run.start();
        QTRY_COMPARE_WITH_TIMEOUT(m_service.requestsTo(ListPath.toLatin1()).size(), 1, Timeout);
        QTest::mouseClick(form->News, Qt::LeftButton);
        QVERIFY(newsWindows().isEmpty());
        QCOMPARE(form->News->cursor().shape(), Qt::ArrowCursor);
    }
};

MELO_TEST_MAIN(TestUpdater)
#include "test_updater.moc"
