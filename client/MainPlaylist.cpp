/*
 * Keeps the playlist model in step with the user's edits, drags, play commands and playlist files.
 * A TPlaylistEvents filter on the playlist, the result list, the window and its controls turns
 * their drag events into the window's DragOver and DragDrop handlers. It also turns the playlist's
 * Enter and Delete keys into the codes 13 and 46. Result rows dropped on the playlist become an
 * "add" request, whose answer AddAnswer inserts. Playlist rows dropped elsewhere are removed, and
 * dropped on the playlist they move. PlayPlaylistRow opens a row's address, sets PlaylistMode and
 * marks the row with picture 2; RowNowPlaying later looks for that mark when next, previous or
 * ControlPlayEnd moves on.
 */
#include "Main.h"

#include <QAction>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
#include <QTreeView>

#include "service/Data.h"
#include "service/Keys.h"
#include "Knob.h"
#include "Playlist.h"
#include "PlaylistModel.h"
#include "PlayerLogic.h"
#include "platform/PlatformError.h"
#include "platform/audio/BASSPlayer.h"
#include "platform/http/HTTPGet.h"
#include "platform/ini/IniFile.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/LEDLabel.h"
#include "service/Answers.h"

// The playlist: its rows and their editing, drag and drop, the add answer, playing rows and
// playing through, and the playlist files. Everything here runs on the GUI thread.

namespace {

// The path value meaning the playlist has no file of its own. Saving with it goes to save-as, and
// a remembered path equal to it loads nothing.
const QString NoPlaylistFile = QStringLiteral("no");

// A replaceable supplier of the drag's origin, set through SetDragSourceHook. While it is empty,
// DragSource uses the event's own source.
std::function<QObject*()>& DragSourceHook()
{
    static std::function<QObject*()> hook;
    return hook;
}

// True while a child of `list` (the caption's editor) holds the keyboard focus.
bool EditorHasFocus(QWidget* list)
{
    // The playlist itself holding focus does not count; only a descendant of it does.
    QWidget* inner = list->focusWidget();
    return inner && inner != list && list->isAncestorOf(inner);
}

// The widget the drag came from (null for a drag from outside the program).
QObject* DragSource(const QDropEvent* e)
{
    return DragSourceHook() ? DragSourceHook()() : e->source();
}

// Routes the drag events of the drop targets and the playlist's keys to the window's handlers.
class TPlaylistEvents : public QObject
{
public:
    // Parented to the window, so it lives as long as the window does. Its only state is the window
    // pointer.
    explicit TPlaylistEvents(TFormMain* form) : QObject(form), m_form(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        TFormMain* f = m_form;
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            if (watched == f->player_volume) {
                // The knob refuses every drop. It takes the drag's entry itself, so that the
                // drag is never handed on to the window behind it, where a playlist row would
                // be removed; every move over it is refused.
                e->setAccepted(event->type() == QEvent::DragEnter);
                return true;
            }
            bool accept = false;
            // The position is mapped into the rows' area before any handler sees it, so indexAt
            // works whether the event reached the playlist or its viewport.
            const QPoint p = rowsPoint(watched, e->position().toPoint());
            // The playlist decides for itself. Every other target, the window and its controls
            // included, asks the result list's handler, which accepts only rows dragged from the
            // playlist.
            if (isPlaylist(watched))
                f->list_playDragOver(DragSource(e), p.x(), p.y(), accept);
            else
                f->list_mp3DragOver(watched, DragSource(e), p.x(), p.y(), accept);
            if (accept) {
                e->setDropAction(Qt::CopyAction);   // the source never removes anything itself
                e->accept();
            } else {
                e->ignore();
            }
            // The event is consumed in both cases, so the target widget's own drag handling never
            // runs.
            return true;
        }
        // Nothing here tracks a drag in progress, so leaving needs no work.
        case QEvent::DragLeave:
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            bool accept = false;
            const QPoint p = rowsPoint(watched, e->position().toPoint());
            QObject* source = DragSource(e);
            // The drop asks the same handler again rather than relying on the last move. On the
            // knob, accept stays false, so the drop is always refused.
            if (watched != f->player_volume) {
                if (isPlaylist(watched))
                    f->list_playDragOver(source, p.x(), p.y(), accept);
                else
                    f->list_mp3DragOver(watched, source, p.x(), p.y(), accept);
            }
            if (!accept) {
                e->ignore();
                return true;
            }
            // The drop is accepted as a copy before the handler runs, so the source is never told
            // to delete anything. The handlers do any removal themselves.
            e->setDropAction(Qt::CopyAction);
            e->accept();
            if (isPlaylist(watched))
                f->list_playDragDrop(source, p.x(), p.y());
            else
                f->list_mp3DragDrop(watched, source, p.x(), p.y());
            return true;
        }
        case QEvent::KeyPress:
            // A key that the caption editor passes on (Enter ends the edit) is not the
            // playlist's: the editor commits the caption, nothing plays.
            if (watched == f->list_play && !EditorHasFocus(f->list_play)) {
                auto* key = static_cast<QKeyEvent*>(event);
                int code = key->key();
                // Mapped to the codes list_playKeyDown compares: 13 for either Enter key and 46
                // for Delete. Other keys keep their Qt code.
                if (code == Qt::Key_Return || code == Qt::Key_Enter)
                    code = 13;
                else if (code == Qt::Key_Delete)
                    code = 46;
                f->list_playKeyDown(code, key->modifiers());
            }
            // Returning false lets the key reach the playlist too, so its own navigation and
            // editing keys still work.
            return false;
        default:
            return false;
        }
    }

private:
    bool isPlaylist(QObject* watched) const
    {
        // Both the tree and its viewport count as the playlist, since they are both drop targets
        // and drag events arrive at either one.
        return watched == m_form->list_play || watched == m_form->list_play->viewport();
    }
    // Positions on the playlist count in the coordinates of its rows' area.
    QPoint rowsPoint(QObject* watched, const QPoint& p) const
    {
        // Events at the tree itself are shifted into viewport coordinates; those at the viewport
        // already use them. Positions on other targets pass unchanged, since their handlers ignore
        // them.
        if (watched == m_form->list_play)
            return m_form->list_play->viewport()->mapFrom(m_form->list_play, p);
        return p;
    }

    TFormMain* m_form;
};

} // namespace

// ---------------------------------------------------------------- set-up and row access

void TFormMain::SetDragSourceHook(std::function<QObject*()> hook)
{
    // Setting an empty hook goes back to the event's own source.
    DragSourceHook() = std::move(hook);
}

void TFormMain::ConnectPlaylistHandlers()
{
    // Editing starts only by clicking a row that is already selected or by the edit key. A double
    // click is not an edit trigger, so it plays the row instead.
    list_play->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    list_play->header()->setSectionsClickable(true);
    // A right click on the header then arrives as customContextMenuRequested, which is connected
    // below.
    list_play->header()->setContextMenuPolicy(Qt::CustomContextMenu);

    // Drop targets: the playlist; the window and its controls (a playlist row dropped there
    // is removed); the volume knob refuses every drop.
    auto* events = new TPlaylistEvents(this);
    QList<QWidget*> targets;
    targets << list_play << list_play->viewport() << this << client_area << logo_border << logo << lbl_find
            << bar_bg << bar_down << bar_play << podpis << bt_play << bt_pause << bt_stop << led_text
            << led_cisla << btn_find << edt_find << list_mp3 << list_mp3->viewport() << player_volume;
    // Qt delivers drag events only to widgets that accept drops. The filter then takes those
    // events before the widget does.
    for (QWidget* w : targets) {
        w->setAcceptDrops(true);
        w->installEventFilter(events);
    }

    connect(Pidatdoplaylistu1, &QAction::triggered, this, &TFormMain::Pidatdoplaylistu1Click);
    connect(Pidatdoplaylistu2, &QAction::triggered, this, &TFormMain::Pidatdoplaylistu2Click);
    connect(Odebratzplaylistu2, &QAction::triggered, this, &TFormMain::Odebratzplaylistu2Click);
    connect(Odebratzplaylist1, &QAction::triggered, this, &TFormMain::Odebratzplaylist1Click);
    connect(Novplaylist1, &QAction::triggered, this, &TFormMain::Novplaylist1Click);
    connect(Novplaylist2, &QAction::triggered, this, &TFormMain::Novplaylist2Click);
    connect(Sthnout3, &QAction::triggered, this, &TFormMain::Sthnout3Click);
    connect(Sthnout4, &QAction::triggered, this, &TFormMain::Sthnout4Click);
    connect(Pehrt3, &QAction::triggered, this, &TFormMain::Pehrt3Click);
    connect(Pehrt4, &QAction::triggered, this, &TFormMain::Pehrt4Click);
    connect(Pedchoz1, &QAction::triggered, this, &TFormMain::Pedchoz1Click);
    connect(Dal1, &QAction::triggered, this, &TFormMain::Dal1Click);
    connect(Otevtplaylist1, &QAction::triggered, this, &TFormMain::Otevtplaylist1Click);
    connect(Otevtplaylist2, &QAction::triggered, this, &TFormMain::Otevtplaylist2Click);
    connect(Uloitplaylist1, &QAction::triggered, this, &TFormMain::Uloitplaylist1Click);
    connect(Uloitplaylist2, &QAction::triggered, this, &TFormMain::Uloitplaylist2Click);
    connect(Uloitplaylistjako1, &QAction::triggered, this, &TFormMain::Uloitplaylistjako1Click);
    connect(Uloitplaylistjako2, &QAction::triggered, this, &TFormMain::Uloitplaylistjako2Click);
    // The clicked index is not passed on; the selected row is the one that plays.
    connect(list_play, &QTreeView::doubleClicked, this, [this] { list_playDblClick(); });
    connect(list_play->header(), &QHeaderView::sectionClicked, this, &TFormMain::list_playColumnClick);
    connect(list_play->header(), &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        list_playColumnRightClick(list_play->header()->logicalIndexAt(pos));
    });
    // The menu's row items are shown or hidden for the current selection before it opens.
    connect(list_play, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        pl_popupPopup();
        pl_popup->popup(list_play->viewport()->mapToGlobal(pos));
    });
}

QString TFormMain::PlaylistTitle() const
{
    return m_playlistModel->title();
}

QString TFormMain::PlaylistPath() const
{
    return m_playlistModel->path();
}

void TFormMain::SetPlaylistTitle(const QString& title)
{
    m_playlistModel->setTitle(title);
}

void TFormMain::SetPlaylistPath(const QString& path)
{
    m_playlistModel->setPath(path);
}

int TFormMain::PlaylistRowCount() const
{
    return m_playlistModel->rowCount();
}

int TFormMain::SelectedPlaylistRow() const
{
    // When several rows are selected, the first in the selection list counts. -1 means none is
    // selected.
    const QModelIndexList selected = list_play->selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TFormMain::SelectPlaylistRow(int row)
{
    // Any index outside the rows, -1 included, clears the selection instead.
    if (row < 0 || row >= PlaylistRowCount()) {
        list_play->clearSelection();
        return;
    }
    list_play->selectionModel()->setCurrentIndex(m_playlistModel->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QString TFormMain::PlaylistCaption(int row) const
{
    return m_playlistModel->row(row).Caption;
}

QStringList TFormMain::PlaylistSubItems(int row) const
{
    return m_playlistModel->row(row).SubItems;
}

int TFormMain::PlaylistImage(int row) const
{
    // Any picture other than 2 reads as -1, as it does when set or inserted below, so 2 is the
    // only mark a playlist row carries.
    return m_playlistModel->row(row).ImageIndex == 2 ? 2 : -1;
}

void TFormMain::SetPlaylistImage(int row, int image)
{
    m_playlistModel->setImageIndex(row, image == 2 ? 2 : -1);
}

int TFormMain::InsertPlaylistRow(int index, const QString& caption, const QStringList& subItems, int image)
{
    return m_playlistModel->insert(index, PlaylistRow{caption, subItems, image == 2 ? 2 : -1});
}

namespace {

// Deletes the selected playlist row, if there is one; no row is selected afterwards.
void DeleteSelectedPlaylistRow(TFormMain* f)
{
    const int row = f->SelectedPlaylistRow();
    if (row < 0)
        return;
    f->m_playlistModel->remove(row);
    f->list_play->clearSelection();
}

// The suffix is either "&kam=" with the target row or empty. Nothing is sent without a selected
// result row.
void SendAddRequest(TFormMain* f, const QString& suffix)
{
    const int row = f->SelectedResultRow();
    if (row < 0)
        return;
    Data::SendServiceRequest(f->HTTPGetGet, Data::GetMp3URL + QStringLiteral("?act=add&id=")
                                                + f->ResultRow(row).SubItems.value(8) + suffix);
}

} // namespace

// ---------------------------------------------------------------- adding, moving, removing

void TFormMain::Pidatdoplaylistu1Click()
{
    SendAddRequest(this, QString());
}

void TFormMain::Pidatdoplaylistu2Click()
{
    SendAddRequest(this, QString());
}

void TFormMain::list_playDragOver(QObject* source, int, int, bool& accept)
{
    // Rows from either list may land on the playlist. Anything from elsewhere, drags from outside
    // the program included, is refused.
    accept = source == list_mp3 || source == list_play;
}

void TFormMain::list_playDragDrop(QObject* source, int x, int y)
{
    // A drop below the last row hits no index and gives -1.
    const QModelIndex target = list_play->indexAt(QPoint(x, y));
    const int targetIndex = target.isValid() ? target.row() : -1;
    if (source == list_mp3) {
        // A result row becomes an add request. The row appears only when the answer arrives, at
        // the place the answer carries.
        SendAddRequest(this, targetIndex >= 0 ? QStringLiteral("&kam=") + QString::number(targetIndex) : QString());
        return;
    }
    if (source != list_play)
        return;
    const int dragged = SelectedPlaylistRow();
    if (dragged < 0)
        return;
    // A move is an insert followed by a remove. With rows A B C D, dragging B (1) onto D (3)
    // inserts at 4, giving A B C D B, then removes row 1, giving A C D B. Dragging D (3) onto B
    // (1) inserts at 1, giving A D B C D. The original has been pushed down to 4, so row 4 is
    // removed, giving A D B C. A drop on the row itself changes nothing, and a drop on empty space
    // appends.
    int place = PlaylistRowCount();
    if (targetIndex >= 0)
        place = targetIndex > dragged ? targetIndex + 1 : targetIndex;
    InsertPlaylistRow(place, PlaylistCaption(dragged), PlaylistSubItems(dragged), PlaylistImage(dragged));
    m_playlistModel->remove(place <= dragged ? dragged + 1 : dragged);
    list_play->clearSelection();
}

void TFormMain::list_mp3DragOver(QObject*, QObject* source, int, int, bool& accept)
{
    // The window and its controls take only playlist rows, and dropping one removes the selected
    // row.
    accept = source == list_play;
}

void TFormMain::list_mp3DragDrop(QObject*, QObject* source, int, int)
{
    if (source == list_play)
        DeleteSelectedPlaylistRow(this);
}

void TFormMain::list_playKeyDown(int key, Qt::KeyboardModifiers)
{
    // Both keys act on the selected row. With no row selected, every key is ignored.
    const int row = SelectedPlaylistRow();
    if (row < 0)
        return;
    if (key == 46)
        DeleteSelectedPlaylistRow(this);
    else if (key == 13)
        PlayPlaylistRow(row);
}

void TFormMain::Odebratzplaylistu2Click()
{
    DeleteSelectedPlaylistRow(this);
}

void TFormMain::Odebratzplaylist1Click()
{
    DeleteSelectedPlaylistRow(this);
}

void TFormMain::Novplaylist1Click()
{
    // Clearing the rows and setting the default title and the no-file path makes the next save ask
    // for a file.
    m_playlistModel->setRows({});
    SetPlaylistTitle(QStringLiteral("Playlist"));
    SetPlaylistPath(NoPlaylistFile);
}

void TFormMain::Novplaylist2Click()
{
    Novplaylist1Click();
}

QPoint TFormMain::PlaylistHeaderMenuPoint() const
{
    // Builds a global point from the frame's top-left corner, plus the size the frame adds over
    // the inner geometry, plus the list's place in the window, plus fixed offsets of 1 and 16.
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    // The client area lies under the menu bar; the playlist's place is given in it.
    const QPoint listTop = client_area->mapTo(this, list_play->pos());
    return QPoint(outer.left() + (outer.width() - inner.width()) + listTop.x() + 1,
                  outer.top() + (outer.height() - inner.height()) + listTop.y() + 16);
}

void TFormMain::list_playColumnClick(int column)
{
    // Only a click on the first column's header opens the playlist menu.
    if (column != 0)
        return;
    pl_m_popup->popup(PlaylistHeaderMenuPoint());
}

void TFormMain::list_playColumnRightClick(int)
{
    // A right click on any header column only deselects the row; the column number is not used.
    if (SelectedPlaylistRow() >= 0)
        list_play->clearSelection();
}

void TFormMain::pl_popupPopup()
{
    const bool shown = SelectedPlaylistRow() >= 0;
    // With no selected row, these items are hidden rather than disabled.
    for (QAction* a : {Pehrt3, Sthnout3, N5, Odebratzplaylistu2})
        a->setVisible(shown);
}

void TFormMain::Sthnout3Click()
{
    const int row = SelectedPlaylistRow();
    if (row < 0)
        return;
    // Playlist rows keep the record ID in their third sub-item, where AddAnswer puts it.
    Data::SendServiceRequest(HTTPGetGet, Data::GetMp3URL + QStringLiteral("?act=down&id=") + PlaylistSubItems(row).value(2));
}

void TFormMain::Sthnout4Click()
{
    Sthnout3Click();
}

void TFormMain::AddAnswer(const Answers::GetRecord& record, int index)
{
    // For example, interpret "A", jmeno "B" and album "C" give "A - B C". With an empty interpret
    // and an empty album, the caption is just "B".
    const QString caption = (record.interpret.isEmpty() ? QString() : record.interpret + QStringLiteral(" - "))
                          + record.jmeno + (record.album.isEmpty() ? QString() : QStringLiteral(" ") + record.album);
    // The sub-items are stored as time, address, ID; the readers of index 1 (address) and index 2
    // (ID) rely on this order.
    InsertPlaylistRow(index, caption, {record.cas, record.address, record.id}, -1);
}

// ---------------------------------------------------------------- playback

void TFormMain::PlayPlaylistRow(int row)
{
    // Nothing happens without a player or for a row outside the list.
    if (!Player || row < 0 || row >= PlaylistRowCount())
        return;
    const PlaylistRow item = m_playlistModel->row(row);
    const QString address = item.SubItems.value(1);
    // Only http(s) addresses reach the player; anything else fails as the player's own open
    // failure does, with its box, and nothing changes.
    if (!PlayerLogic::IsStreamAddress(address)) {
        Dialogs::ShowTitledMessage(QStringLiteral("Nelze přehrát tuto MP3:\n") + address, QStringLiteral("Chyba"));
        return;
    }
    // Open runs none of the program's handlers while it waits, so `row` is still the row that
    // was picked when it returns.
    if (!Player->Open(address))
        return;
    // Only after a successful open: playlist mode turns on, SelectedID takes the row's ID, every
    // result mark is cleared, and only this row keeps the playlist mark.
    PlaylistMode = true;
    SelectedID = item.SubItems.value(2);
    for (int i = 0; i < ResultRowCount(); ++i)
        if (m_resultModel->imageIndex(i) >= 0)
            SetResultImage(i, -1);
    for (int i = 0; i < PlaylistRowCount(); ++i)
        SetPlaylistImage(i, -1);
    SetPlaylistImage(row, 2);
    BeginStream(item.Caption);
}

void TFormMain::list_playDblClick()
{
    PlayPlaylistRow(SelectedPlaylistRow());
}

void TFormMain::Pehrt3Click()
{
    PlayPlaylistRow(SelectedPlaylistRow());
}

void TFormMain::Pehrt4Click()
{
    PlayPlaylistRow(SelectedPlaylistRow());
}

namespace {

// The row now playing: the first marked row whose address is the player's stream name;
// -1 when none, or when the stream did not come from the playlist.
int RowNowPlaying(const TFormMain* f)
{
    if (!f->PlaylistMode || !f->Player)
        return -1;
    const QString name = f->Player->StreamName();
    for (int i = 0; i < f->PlaylistRowCount(); ++i)
        if (f->PlaylistImage(i) == 2 && f->PlaylistSubItems(i).value(1) == name)
            return i;
    return -1;
}

} // namespace

void TFormMain::ControlPlayEnd()
{
    // The end of a stream plays the next row as the next command does. Nothing happens when the
    // last row or a stream from the result list was playing.
    Dal1Click();
}

void TFormMain::Dal1Click()
{
    const int i = RowNowPlaying(this);
    // The last row has no successor, so playing through stops there.
    if (i >= 0 && i < PlaylistRowCount() - 1)
        PlayPlaylistRow(i + 1);
}

void TFormMain::Pedchoz1Click()
{
    const int i = RowNowPlaying(this);
    // Row 0 has no predecessor.
    if (i > 0)
        PlayPlaylistRow(i - 1);
}

// ---------------------------------------------------------------- files

void TFormMain::SavePlayList(const QString& path)
{
    // The model takes the path before the file is written.
    SetPlaylistPath(path);
    Playlist::WriteFile(path, Playlist::FileContents(m_playlistModel->rows()));
}

void TFormMain::LoadPlayList(const QString& path)
{
    // A missing path or a directory gets its own message before any reading.
    if (!QFileInfo(path).isFile()) {
        Dialogs::ShowMessage(QStringLiteral("Soubor ") + path + QStringLiteral(" neexistuje."));
        return;
    }
    std::optional<QByteArray> document = Playlist::ReadDocument(path);
    // Whatever the reader meets in the text (also a document too large or too deep for it)
    // makes the file invalid; the playlist changes only once all of its rows are read.
    std::optional<QList<PlaylistRow>> rows;
    try {
        if (document)
            rows = Playlist::ReadRows(std::move(*document));
    } catch (const std::exception&) {
        rows.reset();
    }
    if (!rows) {
        Dialogs::ShowMessage(QStringLiteral("Soubor ") + path
                             + QStringLiteral(" není platným playlistem aplikace Melodrove Vizozi."));
        return;
    }
    SetPlaylistTitle(Playlist::TitleOf(path));
    SetPlaylistPath(path);
    m_playlistModel->setRows(std::move(*rows));
}

void TFormMain::LoadRememberedPlayList()
{
    // Remembering defaults to on. The last path defaults to NoPlaylistFile, which loads nothing.
    if (!MainIni->ReadBool(Keys::Settings::Playlisty, Keys::Settings::Pomatovat, true))
        return;
    const QString last = MainIni->ReadString(Keys::Settings::Playlisty, Keys::Settings::Posledni, NoPlaylistFile);
    if (last == NoPlaylistFile)
        return;
    ReportPlatformErrors([&] { LoadPlayList(last); });
}

void TFormMain::Otevtplaylist1Click()
{
    const QString chosen = Dialogs::ExecuteFileDialog(OD_PL, this);
    if (!chosen.isEmpty())
        ReportPlatformErrors([&] { LoadPlayList(chosen); });
}

void TFormMain::Otevtplaylist2Click()
{
    Otevtplaylist1Click();
}

void TFormMain::Uloitplaylist1Click()
{
    // A playlist that has a file is saved in place. One without a file goes through save-as.
    if (PlaylistPath() != NoPlaylistFile)
        ReportPlatformErrors([this] { SavePlayList(PlaylistPath()); });
    else
        Uloitplaylistjako2Click();
}

void TFormMain::Uloitplaylist2Click()
{
    Uloitplaylist1Click();
}

void TFormMain::Uloitplaylistjako1Click()
{
    Uloitplaylistjako2Click();
}

void TFormMain::Uloitplaylistjako2Click()
{
    const QString chosen = Dialogs::ExecuteFileDialog(SD_PL, this);
    if (chosen.isEmpty())
        return;
    // The existence check and the save use the name from Playlist::TargetFileName, while the title
    // is taken from the name as chosen.
    const QString target = Playlist::TargetFileName(chosen);
    if (QFileInfo::exists(target)
        && !Dialogs::Confirm(QStringLiteral("Soubor se stejným názvem již existuje. Přepsat?")))
        return;
    // The title changes only when ReportPlatformErrors returns true for the save.
    if (ReportPlatformErrors([&] { SavePlayList(target); }))
        SetPlaylistTitle(Playlist::TitleOf(chosen));
}
