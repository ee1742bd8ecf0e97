// The updater's window run headless in a temporary install folder against the local
// catalogue service at the built-in address.

#include <csignal>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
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

    TFormUpdate* start()
    {
        form = std::make_unique<TFormUpdate>(install);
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

} // namespace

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
        QCOMPARE(form->FileLabels[0]->pos(), QPoint(288, 57));
        QCOMPARE(form->FileIcons[2]->pos(), QPoint(264, 104));
        QCOMPARE(form->CopyIco->pos(), QPoint(240, 56 + 72));
        QCOMPARE(form->DelLab->pos(), QPoint(264, 81 + 72));
        QCOMPARE(form->Cancel->pos(), QPoint(324, 133 + 72));
        for (QLabel* label : QList<QLabel*>{form->GetInfoLab, form->DownLab, form->CopyLab, form->DelLab} + form->FileLabels)
            QVERIFY2(label->geometry().right() < form->width(), qPrintable(label->text()));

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
        // The list step has ended: neither the caption nor the box's title names it.
        QCOMPARE(m_boxes[0].title, QStringLiteral("Melodrove - Updater"));
        QCOMPARE(form->Aktual->text(), ErrorStatus);
        QCOMPARE(form->windowTitle(), QStringLiteral("Melodrove Vizozi - Updater"));
        QCOMPARE(TApplication::Title(), QStringLiteral("Melodrove - Updater"));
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
        const struct { const char* name; QByteArray content; int oldMode; int mode; } cases[] = {
            {"program", QByteArray("\x7f" "ELF\x02\x01\x01", 7) + bytes(500, 1), 0, 0755},
            {"script.sh", "#!/bin/sh\necho new\n", 0, 0755},
            {"notes.txt", "plain text, not a program\n", 0, 0644},
            {"hash.txt", "# #! not at the start\n", 0, 0644},
            {"elf.txt", "ELF without its first byte", 0, 0644},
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
        const mode_t umaskBefore = ::umask(0077);   // a new file's mode does not follow the umask
        TFormUpdate* form = run.start();
        QTRY_COMPARE_WITH_TIMEOUT(form->Aktual->text(), Success, Timeout);
        ::umask(umaskBefore);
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
        // The copy stopped at the second file and left no half-written file behind.
        QCOMPARE(entries(run.install), QStringList({"a.bin", "b.bin", "update.tmp"}));
        QCOMPARE(entries(run.temp()), QStringList({"a.bin", "b.bin", "c.bin"}));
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

        // The program works in its own folder: a copy of it in an install folder of its own.
        QTemporaryDir install(QStringLiteral(MELO_BIN_DIR "/update-signal-XXXXXX"));
        QVERIFY(install.isValid());
        const QString program = install.filePath(QStringLiteral("update"));
        QVERIFY2(::link(MELO_BIN_DIR "/update", QFile::encodeName(program).constData()) == 0
                     || QFile::copy(QStringLiteral(MELO_BIN_DIR "/update"), program),
                 "cannot place the program");
        const QByteArray programBytes = ReadAll(program);
        QVERIFY(!programBytes.isEmpty());
        for (const auto& [name, content] : {std::pair{"MeloVizozi", oldProgram}, std::pair{"data.bin", oldData}}) {
            QFile f(install.filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(content), content.size());
        }
        const QString temp = install.filePath(QStringLiteral("update.tmp"));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0:detect_leaks=0"));
        QString preload = QStringLiteral(MELO_CURL_EXIT_CHECK_LIB);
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
            preload += QLatin1Char(':') + QStringLiteral(MELO_SIGNAL_AT_RENAME_LIB);
            env.insert(QStringLiteral("MELO_SIGNAL_AT_RENAME"), files[0].name);
            env.insert(QStringLiteral("MELO_SIGNAL_NUMBER"), QString::number(signal));
        }
        env.insert(QStringLiteral("LD_PRELOAD"), preload);

        QProcess update;
        update.setProcessEnvironment(env);
        update.setProcessChannelMode(QProcess::ForwardedChannels);
        update.start(program, {});
        QVERIFY(update.waitForStarted(10000));
        if (moment == "list" || moment == "box") {
            QTRY_COMPARE_WITH_TIMEOUT(m_service.requestsTo(ListPath.toLatin1()).size(), 1, Timeout);
        } else if (moment == "downloads" || moment == "download box") {
            QTRY_VERIFY_WITH_TIMEOUT(fileRequests().size() == files.size()
                                         && QFileInfo(QDir(temp).filePath(QStringLiteral("data.bin"))).size() >= 16384,
                                     Timeout);
        }
        if (moment != "replacement")
            ::kill(pid_t(update.processId()), signal);
        const bool ended = update.waitForFinished(20000);
        if (!ended)
            update.kill(), update.waitForFinished(5000);
        QVERIFY2(ended, "the program did not end on the signal");
        QCOMPARE(update.exitStatus(), QProcess::NormalExit);
        QCOMPARE(update.exitCode(), 0);

        QCOMPARE(ReadAll(program), programBytes);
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
