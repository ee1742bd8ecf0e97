// The playlist: the add answer, moving and removing rows, playing rows and playing through,
// and the playlist files with their dialogs.

#include <memory>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QHeaderView>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include "ClientRun.h"
#include "ScratchDisk.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "client/Down.h"
#include "client/Playlist.h"
#include "client/PlaylistModel.h"
#include "platform/audio/BASSPlayer.h"
#include "platform/http/HTTPGet.h"
#include "platform/text/Text.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/LEDLabel.h"

namespace {

const QString FailedText = QStringLiteral("Při dotazu na server došlo k chybě. ");

QByteArray addBody(const QString& kamAttr, const QString& record)
{
    return Text::ToCp1250(QStringLiteral("<odpoved data=\"getmp3\" action=\"add\"%1>%2</odpoved>").arg(kamAttr, record));
}

// What the GUI thread delivers while a double-click on the playlist is handled: from the
// moment Qt hands the double-click to the rows' area until the window's own handler of it
// has returned (a slot connected after the window's runs then). Timer events and queued
// calls are how the program's timers, transfers and the player's notifications reach it.
class DoubleClickWatch : public QObject
{
public:
    explicit DoubleClickWatch(QAbstractItemView* view) : m_view(view)
    {
        qApp->installEventFilter(this);
        connect(view, &QAbstractItemView::doubleClicked, this, [this] {
            m_inside = false;
            handledAfterMs = m_clock.elapsed();
        });
    }
    ~DoubleClickWatch() override { qApp->removeEventFilter(this); }

    qint64 handledAfterMs = -1;   // -1: the handler never returned
    QStringList delivered;        // "<event type> to <class> <object name>"

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick && watched == m_view->viewport()) {
            m_inside = true;
            m_clock.start();
        } else if (m_inside && (event->type() == QEvent::Timer || event->type() == QEvent::MetaCall)) {
            delivered << QStringLiteral("%1 to %2 %3")
                             .arg(int(event->type()))
                             .arg(QString::fromLatin1(watched->metaObject()->className()), watched->objectName());
        }
        return false;
    }

private:
    QAbstractItemView* m_view;
    bool m_inside = false;
    QElapsedTimer m_clock;
};

} // namespace

class TestPlaylist : public QObject
{
    Q_OBJECT
    ClientRun run;
    TFormMain* form = nullptr;
    QString openChoice, saveChoice;
    int openShown = 0, saveShown = 0;

    // The file dialogs answered by openChoice and saveChoice ("" a cancel), each showing counted.
    void installDialogHook()
    {
        Dialogs::SetFileDialogHook([this](const TFileDialog& dialog) {
            ++(dialog.Save ? saveShown : openShown);
            return dialog.Save ? saveChoice : openChoice;
        });
    }
    QString media(const QString& id) const { return run.svc.baseUrl() + "media/" + id + ".mp3"; }
    QString path(const QString& name) const { return run.dir.filePath(name); }

    // Rows A, B, C, D (or the given captions) with ids a, b, … and stream addresses of the service.
    void setRows(const QStringList& captions = {"A", "B", "C", "D"})
    {
        form->Novplaylist1Click();
        for (const QString& c : captions) {
            const QString id = c.toLower();
            form->InsertPlaylistRow(-1, c, {"1:00", media(id), id}, -1);
        }
    }
    QStringList captions() const
    {
        QStringList out;
        for (int i = 0; i < form->PlaylistRowCount(); ++i)
            out << form->PlaylistCaption(i);
        return out;
    }
    QList<int> marks() const
    {
        QList<int> out;
        for (int i = 0; i < form->PlaylistRowCount(); ++i)
            out << form->PlaylistImage(i);
        return out;
    }
    QPoint rowPoint(int row) const
    {
        return form->list_play->visualRect(form->m_playlistModel->index(row, 0)).center();
    }
    QPoint belowRows() const { return QPoint(5, form->list_play->viewport()->height() - 3); }

    // A drag from `source` (a list of the window, or null: from outside the program) let go over
    // `at` at the point `local` of `at`: the enter, move and drop that the platform hands the
    // main window, which gives them to the widget under the point as Qt does. The drag carries
    // what the source's own drag carries. True when the drop was accepted.
    bool dropAt(QWidget* source, QWidget* at, const QPoint& local)
    {
        QMimeData mime;
        if (auto* view = qobject_cast<QAbstractItemView*>(source)) {
            std::unique_ptr<QMimeData> own(view->model()->mimeData(view->selectionModel()->selectedIndexes()));
            if (own)
                for (const QString& format : own->formats())
                    mime.setData(format, own->data(format));
        }
        TFormMain::SetDragSourceHook([source]() -> QObject* { return source; });
        QWindow* window = form->windowHandle();
        const QPoint p = at->mapTo(form, local);
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(p, actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &enter);
        QDragMoveEvent move(p, actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &move);
        QDropEvent drop(QPointF(p), actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window, &drop);
        TFormMain::SetDragSourceHook({});
        return move.isAccepted() && drop.isAccepted();
    }

    QList<RecordedRequest> getRequests() const { return run.svc.requestsTo("/engine/getmp3.php"); }

    // The stream at media/slow.mp3 answers its first byte after `ms`.
    void scriptSlowStream(int ms)
    {
        ScriptedReply slow;
        slow.contentType = "audio/mpeg";
        slow.body = CatalogueService::makeMp3(1, 660, 128);
        slow.stallMs = ms;
        run.svc.script("/media/slow.mp3", slow);
    }
    // The next answer of the get channel is `body`, after `ms`.
    void scriptGetAnswer(const QByteArray& body, int ms)
    {
        ScriptedReply reply;
        reply.body = body;
        reply.stallMs = ms;
        run.svc.script("/engine/getmp3.php", reply);
    }
    // A double-click on `row` of `list` as Qt delivers it to the rows' area.
    void doubleClick(QAbstractItemView* list, int row)
    {
        const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    }
    // The double-click on the playlist that `watch` saw: handled, after its stream's wait
    // of `waitMs`, with no event of a timer, transfer or the player delivered meanwhile.
    static void verifyNothingRanDuringOpen(const DoubleClickWatch& watch, int waitMs)
    {
        QVERIFY2(watch.handledAfterMs >= waitMs - 100, qPrintable(QString::number(watch.handledAfterMs)));
        QVERIFY2(watch.delivered.isEmpty(), qPrintable(watch.delivered.join(QStringLiteral(", "))));
    }
    QList<QByteArray> mediaRequests() const
    {
        QList<QByteArray> paths;
        for (const RecordedRequest& r : run.svc.requests())
            if (r.path().startsWith("/media/"))
                paths << r.path();
        return paths;
    }

    // The catalogue's recordings a, b, c, d in the result list.
    void fillResults()
    {
        QCOMPARE(run.search(QStringLiteral("Píseň")), TransferEnd::Answer);
        QVERIFY(form->ResultRowCount() >= 2);
    }
    int resultRowOf(const QString& id) const
    {
        for (int i = 0; i < form->ResultRowCount(); ++i)
            if (form->ResultRow(i).SubItems.value(8) == id)
                return i;
        return -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(run.setUp());
        QList<CatalogueRecording> recs;
        const char* ids[] = {"a", "b", "c", "d"};
        for (int i = 0; i < 4; ++i) {
            CatalogueRecording r;
            r.id = QString::fromLatin1(ids[i]);
            r.title = QStringLiteral("Píseň ") + r.id;
            r.artist = i == 0 ? QStringLiteral("Kabát") : QString();
            r.album = i == 0 ? QStringLiteral("Album") : QString();
            r.length = QStringLiteral("0:0%1").arg(i + 1);
            r.mp3 = CatalogueService::makeMp3(i == 3 ? 20 : 1, 440 + 50 * i, 128);
            recs << r;
        }
        run.svc.setRecordings(recs);
        installDialogHook();
        form = run.startActive();
        if (form)   // every change of the rows below is checked for a consistent model
            new QAbstractItemModelTester(form->m_playlistModel, QAbstractItemModelTester::FailureReportingMode::QtTest, this);
        QVERIFY2(form, "the main window did not become active");
        fillResults();
    }
    void init()
    {
        run.clearRecords();
        openShown = saveShown = 0;
        openChoice.clear();
        saveChoice.clear();
    }
    void cleanupTestCase()
    {
        run.form.reset();
        Dialogs::SetFileDialogHook({});
    }

    void startsEmpty()
    {
        QCOMPARE(form->PlaylistTitle(), QString("Playlist"));
        QCOMPARE(form->PlaylistPath(), QString("no"));
        // The header shows the playlist's name; the hidden last column's header its file.
        QCOMPARE(form->list_play->model()->headerData(0, Qt::Horizontal).toString(), QString("Playlist"));
        QCOMPARE(form->list_play->model()->headerData(3, Qt::Horizontal).toString(), QString("no"));
    }

    // ---- the add answer

    void addAnswer_data()
    {
        QTest::addColumn<QString>("kam");     // the root's kam attribute as written
        QTest::addColumn<QString>("record");
        QTest::addColumn<int>("index");       // where the new row lands; -1: no row, failure box
        QTest::addColumn<QString>("caption");
        const QString full = "<mp3 interpret=\"I\" jmeno=\"J\" album=\"Al\" cas=\"3:45\" id=\"x\">http://h/s.mp3</mp3>";
        QTest::newRow("all three") << "" << full << 4 << "I - J Al";
        QTest::newRow("title alone") << "" << "<m jmeno=\"J\" id=\"x\">u</m>" << 4 << "J";
        QTest::newRow("artist, no album") << "" << "<m interpret=\"I\" jmeno=\"J\" album=\"\">u</m>" << 4 << "I - J";
        QTest::newRow("album, no artist") << "" << "<m jmeno=\"J\" album=\"Al\">u</m>" << 4 << "J Al";
        QTest::newRow("kam 0") << " kam=\"0\"" << full << 0 << "I - J Al";
        QTest::newRow("kam 3") << " kam=\"3\"" << full << 3 << "I - J Al";
        QTest::newRow("kam = count") << " kam=\"4\"" << full << 4 << "I - J Al";
        QTest::newRow("kam > count") << " kam=\"9\"" << full << 4 << "I - J Al";
        QTest::newRow("kam negative") << " kam=\"-1\"" << full << 4 << "I - J Al";
        QTest::newRow("kam empty") << " kam=\"\"" << full << 4 << "I - J Al";
        QTest::newRow("kam not a number") << " kam=\"x1\"" << full << -1 << "";
        QTest::newRow("no record") << "" << "text only" << -1 << "";
    }
    void addAnswer()
    {
        QFETCH(QString, kam);
        QFETCH(QString, record);
        QFETCH(int, index);
        QFETCH(QString, caption);
        setRows();
        form->SelectPlaylistRow(1);
        form->HTTPGetGetDoneString(addBody(kam, record));
        if (index < 0) {
            QCOMPARE(captions(), QStringList({"A", "B", "C", "D"}));
            QCOMPARE(run.boxes.size(), 1);
            QCOMPARE(run.boxes[0].text, FailedText);
            return;
        }
        QVERIFY(run.boxes.isEmpty());
        QCOMPARE(form->PlaylistRowCount(), 5);
        QCOMPARE(form->PlaylistCaption(index), caption);
        QCOMPARE(form->PlaylistImage(index), -1);
        if (record.contains("cas=\"3:45\""))
            QCOMPARE(form->PlaylistSubItems(index), QStringList({"3:45", "http://h/s.mp3", "x"}));
        // the new row is not selected; the selected row stays selected
        QCOMPARE(form->PlaylistCaption(form->SelectedPlaylistRow()), QString("B"));
    }

    // The add request through the service: from the menu (appended) and by a drop on a row.
    void addRequests()
    {
        setRows({});
        const int a = resultRowOf("a");
        form->SelectResultRow(a);
        form->Pidatdoplaylistu1->trigger();
        QVERIFY(run.waitGet());
        QCOMPARE(getRequests().value(0).query(), QByteArray("act=add&id=a"));
        QCOMPARE(captions(), QStringList({"Kabát - Píseň a Album"}));
        QCOMPARE(form->PlaylistSubItems(0), QStringList({"0:01", media("a"), "a"}));

        // drop below the last row: no kam, appended
        form->SelectResultRow(resultRowOf("b"));
        QVERIFY(dropAt(form->list_mp3, form->list_play->viewport(), belowRows()));
        QVERIFY(run.waitGet());
        QCOMPARE(getRequests().value(1).query(), QByteArray("act=add&id=b"));
        QCOMPARE(captions(), QStringList({"Kabát - Píseň a Album", "Píseň b"}));

        // drop on row 1: "&kam=1", the row arrives above the row that was there
        form->SelectResultRow(resultRowOf("c"));
        const QPoint p = rowPoint(1);
        QVERIFY(dropAt(form->list_mp3, form->list_play->viewport(), p));
        QVERIFY(run.waitGet());
        QCOMPARE(getRequests().value(2).query(), QByteArray("act=add&id=c&kam=1"));
        QCOMPARE(captions(), QStringList({"Kabát - Píseň a Album", "Píseň c", "Píseň b"}));

        // without a selected result row nothing is sent
        form->SelectResultRow(-1);
        form->Pidatdoplaylistu2->trigger();
        dropAt(form->list_mp3, form->list_play->viewport(), p);
        QTest::qWait(200);
        QCOMPARE(getRequests().size(), 3);
    }

    void twoQuickAddsAddOnlyTheSecond()
    {
        setRows({});
        form->SelectResultRow(resultRowOf("a"));
        form->Pidatdoplaylistu1->trigger();
        form->SelectResultRow(resultRowOf("b"));
        form->Pidatdoplaylistu1->trigger();
        QVERIFY(run.waitGet());
        QTest::qWait(700);
        QCOMPARE(captions(), QStringList({"Píseň b"}));
    }

    void failedAddRequest()
    {
        setRows({"A"});
        ScriptedReply empty;
        empty.body = "";
        run.svc.script("/engine/getmp3.php", empty);
        form->SelectResultRow(resultRowOf("a"));
        form->Pidatdoplaylistu1->trigger();
        QVERIFY(run.waitGet());
        QCOMPARE(captions(), QStringList({"A"}));
        QCOMPARE(run.boxes.value(0).text, FailedText);
    }

    // ---- moving and removing

    void move_data()
    {
        QTest::addColumn<int>("dragged");
        QTest::addColumn<int>("target");   // -1: below the last row
        QTest::addColumn<QStringList>("order");
        QTest::newRow("down onto D") << 1 << 3 << QStringList{"A", "C", "D", "B"};
        QTest::newRow("up onto B") << 3 << 1 << QStringList{"A", "D", "B", "C"};
        QTest::newRow("onto itself") << 1 << 1 << QStringList{"A", "B", "C", "D"};
        QTest::newRow("below the last") << 1 << -1 << QStringList{"A", "C", "D", "B"};
        QTest::newRow("first onto first") << 0 << 0 << QStringList{"A", "B", "C", "D"};
    }
    void move()
    {
        QFETCH(int, dragged);
        QFETCH(int, target);
        QFETCH(QStringList, order);
        setRows();
        form->SetPlaylistImage(dragged, 2);
        const QStringList subItems = form->PlaylistSubItems(dragged);
        form->SelectPlaylistRow(dragged);
        const QPoint p = target < 0 ? belowRows() : rowPoint(target);
        QVERIFY(dropAt(form->list_play, form->list_play->viewport(), p));
        QCOMPARE(captions(), order);
        const int moved = order.indexOf(QString(QChar(u'A' + dragged)));
        QCOMPARE(form->PlaylistSubItems(moved), subItems);
        QList<int> expected(4, -1);
        expected[moved] = 2;
        QCOMPARE(marks(), expected);   // the mark travels with its row
        QCOMPARE(form->SelectedPlaylistRow(), -1);
    }

    // Which drops the window takes, each let go over a widget as the user would.
    void dropRules_data()
    {
        QTest::addColumn<QString>("source");   // "play", "mp3" or "outside"
        QTest::addColumn<QString>("target");   // object name of the widget under the point
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("rows"); // the playlist afterwards (row C selected before)
        const QStringList all{"A", "B", "C", "D"};
        const QStringList removed{"A", "B", "D"};
        for (const char* target : {"led_text", "led_cisla", "edt_find", "btn_find", "list_mp3", "lbl_find",
                                   "logo", "bar_bg", "bt_play", "client_area"})
            QTest::addRow("playlist row on %s", target) << "play" << target << true << removed;
        QTest::newRow("playlist row on the knob") << "play" << "player_volume" << false << all;
        QTest::newRow("result row on the search field") << "mp3" << "edt_find" << false << all;
        QTest::newRow("result row on the knob") << "mp3" << "player_volume" << false << all;
        QTest::newRow("from outside on the playlist") << "outside" << "list_play" << false << all;
        QTest::newRow("from outside on the result list") << "outside" << "list_mp3" << false << all;
    }
    void dropRules()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, accepted);
        QFETCH(QStringList, rows);
        setRows();
        form->SelectPlaylistRow(2);
        form->SelectResultRow(resultRowOf("a"));
        QWidget* from = source == "play" ? static_cast<QWidget*>(form->list_play)
                      : source == "mp3"  ? static_cast<QWidget*>(form->list_mp3) : nullptr;
        QWidget* at = form->findChild<QWidget*>(target);
        QVERIFY(at);
        // a free spot of the widget: the window's background lies between the logo and the list
        const QPoint local = target == "client_area" ? QPoint(220, 100) : QPoint(at->width() / 2, at->height() / 2);
        auto* view = qobject_cast<QAbstractScrollArea*>(at);
        QCOMPARE(form->childAt(at->mapTo(form, local)), view ? view->viewport() : at);
        QCOMPARE(dropAt(from, at, local), accepted);
        QCOMPARE(captions(), rows);
        QTest::qWait(100);
        QVERIFY(getRequests().isEmpty());
        // without a selected playlist row a drop removes nothing
        if (accepted) {
            QVERIFY(dropAt(from, at, local));
            QCOMPARE(captions(), rows);
        }
    }

    // Enter in the caption's editor ends the edit: the new caption stands, nothing plays; the
    // next Enter on the row plays it under the new caption.
    void enterCommitsTheEditedCaption()
    {
        setRows();
        form->Player->Stop();
        form->PlaylistMode = false;
        const QString ledBefore = form->LedTitle;
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        form->list_play->setFocus();
        form->SelectPlaylistRow(1);
        QWindow* window = form->windowHandle();
        QTest::keyClick(window, Qt::Key_F2);   // the platform's edit key
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        QVERIFY(form->list_play->isAncestorOf(editor));
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, QStringLiteral("Nove jmeno"));
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(form->PlaylistCaption(1), QString("Nove jmeno"), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), form->list_play, 2000);
        QTest::qWait(100);
        QVERIFY(!form->PlaylistMode);
        QCOMPARE(form->LedTitle, ledBefore);
        QCOMPARE(marks(), QList<int>({-1, -1, -1, -1}));

        QTest::keyClick(window, Qt::Key_Return);
        QVERIFY(form->PlaylistMode);
        QCOMPARE(form->LedTitle, QString("Nove jmeno"));
        QCOMPARE(marks(), QList<int>({-1, 2, -1, -1}));
        form->Player->Stop();

        const QString file = path("edited.kpl");
        form->SavePlayList(file);
        setRows({});
        form->LoadPlayList(file);
        QCOMPARE(captions(), QStringList({"A", "Nove jmeno", "C", "D"}));
    }

    void removeByKeyAndMenu()
    {
        setRows();
        form->list_play->setFocus();
        form->SelectPlaylistRow(0);
        QTest::keyClick(form->list_play, Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(captions(), QStringList({"B", "C", "D"}));
        QTest::keyClick(form->list_play, Qt::Key_Delete);   // nothing selected
        QCOMPARE(captions(), QStringList({"B", "C", "D"}));

        form->SelectPlaylistRow(1);
        form->Odebratzplaylistu2->trigger();
        QCOMPARE(captions(), QStringList({"B", "D"}));

        // Ctrl+D acts only from the focused playlist
        form->SelectPlaylistRow(0);
        form->list_mp3->setFocus();
        QTest::keyClick(form, Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(captions(), QStringList({"B", "D"}));
        form->list_play->setFocus();
        form->SelectPlaylistRow(0);
        QTest::keyClick(form, Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(captions(), QStringList({"D"}));
    }

    void menusAndHeader()
    {
        setRows();
        form->SelectPlaylistRow(-1);
        form->pl_popupPopup();
        for (QAction* a : {form->Pehrt3, form->Sthnout3, form->N5, form->Odebratzplaylistu2})
            QVERIFY(!a->isVisible());
        form->SelectPlaylistRow(1);
        form->pl_popupPopup();
        for (QAction* a : {form->Pehrt3, form->Sthnout3, form->N5, form->Odebratzplaylistu2})
            QVERIFY(a->isVisible());
        form->list_playColumnRightClick(1);
        QCOMPARE(form->SelectedPlaylistRow(), -1);

        form->list_playColumnClick(1);
        QVERIFY(!form->pl_m_popup->isVisible());
        form->list_playColumnClick(0);
        QTRY_VERIFY_WITH_TIMEOUT(form->pl_m_popup->isVisible(), 2000);
        const QPoint header = form->list_play->header()->mapToGlobal(QPoint(0, 0));
        // just under the header's left end (the screen's edge may push the menu itself aside)
        const QPoint at = form->PlaylistHeaderMenuPoint();
        QVERIFY(qAbs(at.x() - header.x()) <= 3);
        QVERIFY(qAbs(at.y() - (header.y() + 16)) <= 3);
        form->pl_m_popup->hide();

        form->SetPlaylistTitle("x");
        form->SetPlaylistPath("/p/x.kpl");
        form->Novplaylist2->trigger();
        QCOMPARE(form->PlaylistRowCount(), 0);
        QCOMPARE(form->PlaylistTitle(), QString("Playlist"));
        QCOMPARE(form->PlaylistPath(), QString("no"));
        // The header shows the playlist's name; the hidden last column's header its file.
        QCOMPARE(form->list_play->model()->headerData(0, Qt::Horizontal).toString(), QString("Playlist"));
        QCOMPARE(form->list_play->model()->headerData(3, Qt::Horizontal).toString(), QString("no"));
    }

    void downloadRequest()
    {
        setRows();
        form->SelectPlaylistRow(2);
        form->Sthnout3->trigger();
        QVERIFY(run.waitGet());
        QCOMPARE(getRequests().value(0).query(), QByteArray("act=down&id=c"));
    }

    // ---- playback

    void playingThrough()
    {
        setRows({"A", "B", "C"});
        // the last row plays the long recording, so that "Předchozí" can be tried while it plays
        form->m_playlistModel->setSubItem(2, 1, media("d"));
        form->m_playlistModel->setSubItem(2, 2, "d");
        form->SelectPlaylistRow(0);
        form->list_play->setFocus();
        QTest::keyClick(form->list_play, Qt::Key_Return, Qt::ShiftModifier);
        QVERIFY(form->PlaylistMode);
        QCOMPARE(form->CurrentID, QString("a"));
        QCOMPARE(form->LedTitle, QString("A"));
        QCOMPARE(marks(), QList<int>({2, -1, -1}));
        for (int i = 0; i < form->ResultRowCount(); ++i)
            QCOMPARE(form->ResultRow(i).ImageIndex, -1);
        // A's end starts B, B's end starts C
        QTRY_COMPARE_WITH_TIMEOUT(form->CurrentID, QString("b"), 8000);
        QCOMPARE(marks(), QList<int>({-1, 2, -1}));
        QCOMPARE(form->PreviousID, QString("a"));
        QTRY_COMPARE_WITH_TIMEOUT(form->CurrentID, QString("d"), 8000);
        form->Dal1Click();   // after the last row nothing follows
        QCOMPARE(form->CurrentID, QString("d"));
        form->Pedchoz1Click();
        QCOMPARE(form->CurrentID, QString("b"));
        QCOMPARE(marks(), QList<int>({-1, 2, -1}));
        form->Pedchoz1Click();
        form->Pedchoz1Click();   // the first row has no previous row
        QCOMPARE(form->CurrentID, QString("a"));
        form->Player->Stop();
    }

    void nextFollowsTheMark()
    {
        // the same address twice: the marked copy decides
        setRows({"A", "B", "A2", "C"});
        form->m_playlistModel->setSubItem(2, 1, media("a"));
        form->m_playlistModel->setSubItem(2, 2, "a");
        form->PlayPlaylistRow(2);
        QCOMPARE(marks(), QList<int>({-1, -1, 2, -1}));
        form->Dal1Click();
        QCOMPARE(form->LedTitle, QString("C"));

        // the row now playing dragged to the front: next is the row after its new place
        form->SelectPlaylistRow(3);
        QVERIFY(dropAt(form->list_play, form->list_play->viewport(), rowPoint(0)));
        QCOMPARE(captions(), QStringList({"C", "A", "B", "A2"}));
        form->Dal1Click();
        QCOMPARE(form->LedTitle, QString("A"));

        // the row now playing removed: next and previous do nothing
        form->SelectPlaylistRow(1);
        form->Odebratzplaylistu2->trigger();
        form->Dal1Click();
        form->Pedchoz1Click();
        QCOMPARE(form->LedTitle, QString("A"));
        QVERIFY(form->PlaylistMode);
        form->Player->Stop();
    }

    void playFailures()
    {
        setRows({"A", "Bad", "Local"});
        form->m_playlistModel->setSubItem(1, 1, run.svc.baseUrl() + "media/none.mp3");
        form->m_playlistModel->setSubItem(2, 1, "/etc/passwd");
        form->PlayPlaylistRow(0);
        const QString current = form->CurrentID;
        form->Dal1Click();   // the next row fails to open: nothing changes, A plays on
        QCOMPARE(form->CurrentID, current);
        QCOMPARE(marks(), QList<int>({2, -1, -1}));
        QCOMPARE(run.boxes.value(0).title, QString("Chyba"));
        QCOMPARE(form->Player->Mode(), plmPlaying);
        run.boxes.clear();
        form->PlayPlaylistRow(2);   // not an http(s) address: the player's box, nothing opened
        QCOMPARE(run.boxes.value(0).text, QString("Nelze přehrát tuto MP3:\n/etc/passwd"));
        QCOMPARE(form->Player->StreamName(), media("a"));
        // without a selected row nothing plays
        form->SelectPlaylistRow(-1);
        form->Pehrt3Click();
        form->list_playDblClick();
        QCOMPARE(form->CurrentID, current);
        form->Player->Stop();
    }

    // While a row's stream opens, the add answer that arrives meanwhile waits: it is handled
    // afterwards, so the mark lands on the row that was picked, the new row arrives above it
    // and the playlist plays through from there.
    void addAnswerDuringOpen()
    {
        setRows({"Slow", "Fast"});
        form->m_playlistModel->setSubItem(0, 1, media("slow"));
        form->m_playlistModel->setSubItem(0, 2, "slow");
        form->m_playlistModel->setSubItem(1, 1, media("b"));
        form->m_playlistModel->setSubItem(1, 2, "b");
        scriptSlowStream(2000);
        scriptGetAnswer(addBody(" kam=\"0\"", "<m jmeno=\"Nova\" id=\"c\" cas=\"0:03\">" + media("c") + "</m>"), 600);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        form->SelectResultRow(resultRowOf("c"));
        form->list_mp3->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(form->list_mp3), 2000);
        QTest::keyClick(form->list_mp3, Qt::Key_A, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(getRequests().size(), 1, ClientRun::WaitMs);
        QCOMPARE(getRequests()[0].query(), QByteArray("act=add&id=c"));
        DoubleClickWatch watch(form->list_play);
        doubleClick(form->list_play, 0);
        QCOMPARE(form->LedTitle, QString("Slow"));
        QTRY_COMPARE_WITH_TIMEOUT(captions(), QStringList({"Nova", "Slow", "Fast"}), ClientRun::WaitMs);
        QCOMPARE(marks(), QList<int>({-1, 2, -1}));
        // Slow's end starts the row after it
        QTRY_COMPARE_WITH_TIMEOUT(form->CurrentID, QString("b"), 8000);
        QCOMPARE(marks(), QList<int>({-1, -1, 2}));
        QCOMPARE(mediaRequests(), QList<QByteArray>({"/media/slow.mp3", "/media/b.mp3"}));
        QVERIFY(run.boxes.isEmpty());
        form->Player->Stop();
        verifyNothingRanDuringOpen(watch, 2000);
    }

    // A play answer that arrives while a playlist row's stream opens is handled afterwards:
    // its stream opens then, and no box reports a stream that was never tried.
    void playAnswerDuringOpen()
    {
        setRows({"Slow"});
        form->m_playlistModel->setSubItem(0, 1, media("slow"));
        form->m_playlistModel->setSubItem(0, 2, "slow");
        scriptSlowStream(2000);
        scriptGetAnswer(Text::ToCp1250("<odpoved data=\"getmp3\" action=\"play\"><m jmeno=\"Píseň\" interpret=\"\" album=\"a\">"
                                       + media("a") + "</m></odpoved>"),
                        600);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        form->SelectResultRow(resultRowOf("a"));
        doubleClick(form->list_mp3, resultRowOf("a"));
        QTRY_COMPARE_WITH_TIMEOUT(getRequests().size(), 1, ClientRun::WaitMs);
        DoubleClickWatch watch(form->list_play);
        doubleClick(form->list_play, 0);
        QCOMPARE(marks(), QList<int>({2}));
        QTRY_COMPARE_WITH_TIMEOUT(form->Player->StreamName(), media("a"), ClientRun::WaitMs);
        QCOMPARE(form->CurrentID, QString("a"));
        QCOMPARE(form->PreviousID, QString("slow"));
        QVERIFY(!form->PlaylistMode);
        QCOMPARE(marks(), QList<int>({-1}));
        QCOMPARE(form->ResultRow(resultRowOf("a")).ImageIndex, 2);
        QCOMPARE(mediaRequests(), QList<QByteArray>({"/media/slow.mp3", "/media/a.mp3"}));
        QVERIFY2(run.boxes.isEmpty(), qPrintable(run.boxTexts().join(" | ")));
        form->Player->Stop();
        verifyNothingRanDuringOpen(watch, 2000);
    }

    // ---- files

    void roundTrip()
    {
        // the last caption holds U+02D9, the byte 255, which the scrambler alone gives back as 0
        setRows({"A & <B> \"q\"", "  blanks kept  ", "   ", "Koň ˙"});
        form->m_playlistModel->setSubItem(0, 1, "http://h/s.php?a=1&b=\"2\"");
        form->SetPlaylistImage(0, 2);
        saveChoice = path("round");
        form->Uloitplaylistjako1->trigger();
        const QString file = path("round.kpl");
        QCOMPARE(form->PlaylistPath(), file);
        QCOMPARE(form->PlaylistTitle(), QString("round"));

        // the file: twice as many upper-case digits as the document has bytes, then CR LF
        const QByteArray bytes = ReadAll(file);
        QVERIFY(bytes.endsWith("\r\n"));
        const QByteArray line = bytes.chopped(2);
        QVERIFY(!line.contains('\r'));
        QVERIFY(!line.contains('\n'));
        QCOMPARE(QString::fromLatin1(line), QString::fromLatin1(line).toUpper());
        const QString doc = *Data::DecodeString(QString::fromLatin1(line), Data::PlaylistCodecKey);
        QCOMPARE(line.size(), 2 * Text::ToCp1250(doc).size());
        QVERIFY(doc.startsWith("<playlist><item cas=\"1:00\" url=\"http://h/s.php?a=1&amp;b=&quot;2&quot;\" id=\"a &amp; &lt;b&gt; &quot;q&quot;\">"
                               "A &amp; &lt;B&gt; &quot;q&quot;</item>"));

        form->Novplaylist1Click();
        openChoice = file;
        form->Otevtplaylist2->trigger();
        QCOMPARE(captions(), QStringList({"A & <B> \"q\"", "  blanks kept  ", "", "Koň ˙"}));
        QCOMPARE(form->PlaylistSubItems(0), QStringList({"1:00", "http://h/s.php?a=1&b=\"2\"", "a & <b> \"q\""}));
        QCOMPARE(marks(), QList<int>({-1, -1, -1, -1}));
        QCOMPARE(form->PlaylistTitle(), QString("round"));
        QCOMPARE(form->PlaylistPath(), file);
        QVERIFY(run.boxes.isEmpty());
    }

    // A playlist of several megabytes, saved and opened through the menus: it comes back whole,
    // whatever follows its line; a pair that is not hex or a cut far into the line makes it
    // invalid and keeps the current rows.
    void largeFiles_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("valid");
        QTest::newRow("as saved") << "" << true;
        QTest::newRow("LF, then more lines") << "lf" << true;
        QTest::newRow("an odd last digit") << "odd" << true;
        QTest::newRow("not hex far in") << "not hex" << false;
        QTest::newRow("cut far in") << "cut" << false;
    }
    void largeFiles()
    {
        QFETCH(QString, edit);
        QFETCH(bool, valid);
        QList<PlaylistRow> rows;
        for (int i = 0; i < 10000; ++i) {
            const QString n = QString::number(i);
            rows << PlaylistRow{"Píseň " + n + " & <b> ˙ " + QString(i % 7, u'x'),
                                {"3:0" + QString::number(i % 10), media(n) + "?a=1&b=\"2\"", n}, -1};
        }
        form->m_playlistModel->setRows(rows);
        const QString file = path("large.kpl");
        QFile::remove(file);
        saveChoice = path("large");
        form->Uloitplaylistjako1->trigger();
        QByteArray bytes = ReadAll(file);
        QVERIFY(bytes.size() > 2 << 20);   // more than two blocks of the reader
        const qsizetype farIn = (bytes.size() * 3 / 4) & ~qsizetype(1);
        if (edit == "lf")
            bytes = bytes.chopped(2) + "\n" + bytes + "more\r\n";
        else if (edit == "odd")
            bytes.insert(bytes.size() - 2, 'F');
        else if (edit == "not hex")
            bytes[farIn] = 'G';
        else if (edit == "cut")
            bytes = bytes.left(farIn) + "\r\n";
        WriteAll(file, bytes);

        setRows({"A", "B"});
        form->SetPlaylistTitle("current");
        openChoice = file;
        form->Otevtplaylist1->trigger();
        if (!valid) {
            QCOMPARE(run.boxes.size(), 1);
            QCOMPARE(run.boxes[0].text, "Soubor " + file + " není platným playlistem aplikace Melodrove Vizozi.");
            QCOMPARE(captions(), QStringList({"A", "B"}));
            QCOMPARE(form->PlaylistTitle(), QString("current"));
            return;
        }
        QVERIFY(run.boxes.isEmpty());
        QCOMPARE(form->PlaylistTitle(), QString("large"));
        QCOMPARE(form->PlaylistRowCount(), int(rows.size()));
        for (int i = 0; i < int(rows.size()); ++i) {
            QCOMPARE(form->PlaylistCaption(i), rows[i].Caption);
            QCOMPARE(form->PlaylistSubItems(i), rows[i].SubItems);
        }
    }

    void emptyPlaylistFile()
    {
        setRows({});
        const QString file = path("empty.kpl");
        form->SavePlayList(file);
        QCOMPARE(Data::DecodeString(QString::fromLatin1(ReadAll(file).chopped(2)), Data::PlaylistCodecKey).value(),
                 QString("<playlist></playlist>"));
        setRows({"A"});
        form->LoadPlayList(file);
        QCOMPARE(form->PlaylistRowCount(), 0);
        QCOMPARE(form->PlaylistTitle(), QString("empty"));
    }

    void saveAsNames_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("title");
        QTest::newRow("no extension") << "list" << "list.kpl" << "list";
        QTest::newRow("other extension") << "list.txt" << "list.kpl" << "list";
        QTest::newRow("two parts") << "my.list" << "my.kpl" << "my";
        QTest::newRow("dotted folder") << "d.x/name" << "d.x/name.kpl" << "name";
    }
    void saveAsNames()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QFETCH(QString, title);
        QDir(run.dir.path()).mkpath("d.x");
        QFile::remove(path(written));
        setRows({"A"});
        saveChoice = path(typed);
        form->Uloitplaylistjako2->trigger();
        QVERIFY(QFileInfo::exists(path(written)));
        QCOMPARE(form->PlaylistPath(), path(written));
        QCOMPARE(form->PlaylistTitle(), title);
        QVERIFY(run.boxes.isEmpty());
    }

    // The real save dialog before its first choice: resizable, in its start folder, offering
    // "Playlist" with the default extension; accepting the offer writes Playlist.kpl there.
    void realSaveDialogOffersPlaylist()
    {
        setRows({"A"});
        QDir(run.dir.path()).mkpath("start");
        const QString file = path("start/Playlist.kpl");
        QFile::remove(file);
        form->SD_PL.InitialDir = path("start");
        form->SD_PL.FileName.clear();
        Dialogs::SetFileDialogHook({});
        QString offered = QStringLiteral("<not shown>");
        QString suffix, title;
        bool sizable = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            title = dialog->windowTitle();
            suffix = dialog->defaultSuffix();
            sizable = dialog->minimumSize() != dialog->maximumSize();
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name) {
                dialog->reject();
                return;
            }
            offered = name->text();
            QTimer::singleShot(5000, dialog, &QDialog::reject);   // a dialog that takes no Return
            QTest::keyClick(name, Qt::Key_Return);
        });
        form->Uloitplaylistjako2->trigger();
        installDialogHook();
        QCOMPARE(offered, QString("Playlist"));
        QCOMPARE(title, QString("Uložit playlist"));
        QCOMPARE(suffix, QString("kpl"));
        QVERIFY(sizable);
        QVERIFY(QFileInfo::exists(file));
        QCOMPARE(form->PlaylistPath(), file);
        QCOMPARE(form->PlaylistTitle(), QString("Playlist"));
        QCOMPARE(form->SD_PL.FileName, file);
    }

    void saveWithoutFileAsksOnceThenWritesSilently()
    {
        setRows({"A"});
        const QString file = path("plain.kpl");
        QFile::remove(file);
        saveChoice = file;
        form->Uloitplaylist1->trigger();   // no file yet: the save dialog
        QCOMPARE(saveShown, 1);
        QCOMPARE(form->PlaylistPath(), file);
        form->InsertPlaylistRow(-1, "B", {"", media("b"), "b"}, -1);
        form->Uloitplaylist2->trigger();   // now straight to the file, no question
        QCOMPARE(saveShown, 1);
        QVERIFY(run.boxes.isEmpty());
        form->LoadPlayList(file);
        QCOMPARE(captions(), QStringList({"A", "B"}));
        // cancelling the dialog changes nothing
        saveChoice.clear();
        form->Uloitplaylistjako1->trigger();
        QCOMPARE(form->PlaylistPath(), file);
    }

    void overwriteQuestion_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("No") << false;
        QTest::newRow("Yes") << true;
    }
    void overwriteQuestion()
    {
        QFETCH(bool, yes);
        const QString file = path("exists.kpl");
        WriteAll(file, "old");
        setRows({"A"});
        form->SetPlaylistTitle("before");
        form->SetPlaylistPath("no");
        run.confirmAnswer = yes;
        saveChoice = path("exists.txt");
        form->Uloitplaylistjako2->trigger();
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes[0].kind, Dialogs::BoxKind::Confirm);
        QCOMPARE(run.boxes[0].text, QString("Soubor se stejným názvem již existuje. Přepsat?"));
        QCOMPARE(ReadAll(file) == "old", !yes);
        QCOMPARE(form->PlaylistTitle(), yes ? QString("exists") : QString("before"));
        QCOMPARE(form->PlaylistPath(), yes ? file : QString("no"));
    }

    void invalidFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");   // "<none>": no file at all
        QTest::addColumn<QString>("message");
        const QString invalid = " není platným playlistem aplikace Melodrove Vizozi.";
        const QByteArray other = Data::EncodeString("<seznam><item>x</item></seznam>", Data::PlaylistCodecKey).toLatin1();
        const QByteArray badXml = Data::EncodeString("<playlist><item>", Data::PlaylistCodecKey).toLatin1();
        const QByteArray capital = Data::EncodeString("<Playlist></Playlist>", Data::PlaylistCodecKey).toLatin1();
        QTest::newRow("missing") << QByteArray("<none>") << " neexistuje.";
        QTest::newRow("empty file") << QByteArray() << invalid;
        QTest::newRow("empty first line") << QByteArray("\r\n") + other << invalid;
        QTest::newRow("not hex") << QByteArray("ZZ12\r\n") << invalid;
        QTest::newRow("not well-formed") << badXml + "\r\n" << invalid;
        QTest::newRow("other root") << other + "\r\n" << invalid;
        QTest::newRow("root in capitals") << capital << invalid;
    }
    void invalidFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const QString file = path("bad.kpl");
        QFile::remove(file);
        if (bytes != "<none>")
            WriteAll(file, bytes);
        setRows({"A", "B"});
        const QString current = path("current.kpl");
        form->SavePlayList(current);
        form->SetPlaylistTitle("current");
        openChoice = file;
        form->Otevtplaylist1->trigger();
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes[0].kind, Dialogs::BoxKind::Plain);
        QCOMPARE(run.boxes[0].text, "Soubor " + file + message);
        QCOMPARE(captions(), QStringList({"A", "B"}));
        QCOMPARE(form->PlaylistTitle(), QString("current"));
        QCOMPARE(form->PlaylistPath(), current);
    }

    void readerRules()
    {
        // only the first line counts; any child node becomes a row; missing attributes read empty
        const QString doc = "<playlist><item cas=\"1\" url=\"u\">no id</item><other id=\"7\"/></playlist>";
        const QString file = path("rules.kpl");
        WriteAll(file, Data::EncodeString(doc, Data::PlaylistCodecKey).toLatin1() + "\r\nrubbish\r\nmore");
        form->LoadPlayList(file);
        QVERIFY(run.boxes.isEmpty());
        QCOMPARE(captions(), QStringList({"no id", ""}));
        QCOMPARE(form->PlaylistSubItems(0), QStringList({"1", "u", ""}));
        QCOMPARE(form->PlaylistSubItems(1), QStringList({"", "", "7"}));
    }

    void writeFailureKeepsTheOldFile()
    {
        // a target that cannot be created raises the error; the path is already the target
        setRows({"A"});
        const QString nowhere = path("no-such-folder/x.kpl");
        QVERIFY_THROWS_EXCEPTION(EPlatformError, form->SavePlayList(nowhere));
        QCOMPARE(form->PlaylistPath(), nowhere);
        QVERIFY(!QFileInfo::exists(nowhere));

        // the target's folder cannot take the temporary file: the old file stays whole. A
        // read-only disk does that for root too; without the rights to mount one, a folder
        // without write permission does it for other users.
        ScratchDisk disk;
        const QString folder = disk.Usable() ? disk.Path() : path("locked");
        QDir().mkpath(folder);
        const QString file = folder + "/keep.kpl";
        WriteAll(file, "old contents");
        if (disk.Usable()) {
            QVERIFY(disk.SetReadOnly(true));
        } else {
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            if (QFile(folder + "/probe").open(QIODevice::WriteOnly)) {
                QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                QSKIP(qPrintable("the folder stays writable and " + disk.Why()));
            }
        }
        setRows({"A"});
        QVERIFY_THROWS_EXCEPTION(EPlatformError, form->SavePlayList(file));
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(ReadAll(file), QByteArray("old contents"));
        QCOMPARE(form->PlaylistPath(), file);
    }

    void saveOnAFullDiskKeepsTheOldFile()
    {
        ScratchDisk disk;
        SCRATCH_DISK_OR_SKIP(disk);
        const QString file = disk.FilePath("full.kpl");
        setRows({"A", "B"});
        form->SavePlayList(file);
        const QByteArray old = ReadAll(file);
        QVERIFY(disk.Fill());
        setRows({"A", "B", "C", "D"});
        form->SetPlaylistPath(file);
        // Ctrl+S as Qt delivers it: the handler reports the error itself, in the error box
        // (the offscreen platform leaves a menu that an earlier case hid as the active window)
        QApplication::setActiveWindow(form);
        QVERIFY(form->isActiveWindow());
        QTest::keyClick(form, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes[0].kind, Dialogs::BoxKind::Error);
        QCOMPARE(run.boxes[0].text, "Cannot write file \"" + file + "\". No space left on device.");
        QCOMPARE(ReadAll(file), old);
        QCOMPARE(QDir(disk.Path()).entryList(QDir::Files | QDir::Hidden), QStringList({".filler", "full.kpl"}));
    }

    // ---- start-up and shutdown: the remembered playlist

    void rememberedPlaylist_data()
    {
        QTest::addColumn<QString>("pomatovat");
        QTest::addColumn<QString>("posledni");   // "<saved>": the file saved below
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("box");
        QTest::newRow("reopened") << "1" << "<saved>" << 2 << "";
        QTest::newRow("switched off") << "0" << "<saved>" << 0 << "";
        QTest::newRow("no") << "1" << "no" << 0 << "";
        QTest::newRow("deleted file") << "1" << "/nonexistent/x.kpl" << 0 << "Soubor /nonexistent/x.kpl neexistuje.";
        // whatever the reader meets, the start goes on with the invalid-file message
        const QString invalid = " není platným playlistem aplikace Melodrove Vizozi.";
        QTest::newRow("nested 100,000 deep") << "1" << "<deep>" << 0 << "Soubor <deep>" + invalid;
        QTest::newRow("not scrambled") << "1" << "<rubbish>" << 0 << "Soubor <rubbish>" + invalid;
    }
    void rememberedPlaylist()
    {
        QFETCH(QString, pomatovat);
        QFETCH(QString, posledni);
        QFETCH(int, rows);
        QFETCH(QString, box);
        const QString saved = path("remembered.kpl");
        setRows({"A", "B"});
        form->SavePlayList(saved);
        if (posledni == "<deep>" || posledni == "<rubbish>") {
            const QString file = path(posledni == "<deep>" ? "deep.kpl" : "rubbish.kpl");
            const QString doc = "<playlist>" + QString("<item>").repeated(100000) + QString("</item>").repeated(100000)
                              + "</playlist>";
            WriteAll(file, posledni == "<deep>" ? Data::EncodeString(doc, Data::PlaylistCodecKey).toLatin1() + "\r\n"
                                                : QByteArray("<playlist></playlist>\r\n"));
            box.replace(posledni, file);
            posledni = file;
        }
        run.writeIni("Playlisty", "Pomatovat", pomatovat);
        run.writeIni("Playlisty", "Posledni", posledni == "<saved>" ? saved : posledni);
        run.writeIni("Hlavni", "PomatovatFind", "0");
        TFormMain second;   // the creation alone
        QCOMPARE(second.PlaylistRowCount(), rows);
        QCOMPARE(second.PlaylistPath(), rows ? saved : QString("no"));
        QCOMPARE(second.PlaylistTitle(), rows ? QString("remembered") : QString("Playlist"));
        QCOMPARE(run.boxes.value(0).text, box);
        FormMain = form;
    }
};

MELO_TEST_MAIN(TestPlaylist)
#include "test_playlist.moc"
