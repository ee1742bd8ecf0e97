#pragma once

#include <functional>
#include <memory>

#include <QFrame>
#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "ResultModel.h"
#include "platform/ui/FileDialog.h"

class QAction;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QTimer;
class QTreeView;

class TBASSPlayer;
class THTTPGet;
class TIniFile;
class TKnob;
class TLMDLEDLabel;
class TPlaylistModel;
namespace Answers { struct GetRecord; }

// The main window and the state the client's areas share. Everything here lives on the GUI
// thread. The window's methods are spread over these sources, by area:
// - Main.cpp: the components, start-up, the menus' shortcuts, shutdown; TImage and TShape;
// - MainSearch.cpp: the search, the result list's sorting, the "MP3" menu's states;
// - MainPlay.cpp: play requests, the player panel (TImage's painting), the LED displays;
// - MainDown.cpp: download requests and the "down" answer;
// - MainPlaylist.cpp: the playlist's rows, drag and drop, playing through, playlist files;
// - MainRating.cpp: ratings, and opening the settings and About windows;
// - Help.cpp: opening the help window.
// What needs no window lives in units of its own: ResultModel (the result list's rows),
// ResultView (its header and its fonts, fitted to its columns), PlaylistModel (the playlist's
// rows and names), Playlist (the playlist file), PlayerLogic (the player panel's states), Down
// (the download window), and service/ (requests and answers).

// A picture that reports clicks and presses (the logo, the player buttons).
class TImage : public QLabel
{
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);
    void setPicture(const QPixmap& picture);

signals:
    void OnClick();
    void OnMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Draws the picture the same whether enabled or not: a disabled player button takes no
    // clicks but keeps its look, so its picture alone shows the player's mode (MainPlay.cpp).
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_pressed = false;
};

// A filled rectangle with an optional one-pixel outline (the seek bar's parts, the logo frame).
class TShape : public QFrame
{
    Q_OBJECT
public:
    explicit TShape(QWidget* parent = nullptr);
    void setBrushColor(const QColor& color);
    void setPenColor(const QColor& color);   // invalid colour: no outline
    QColor brushColor() const { return m_brush; }

signals:
    void OnMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor m_brush = Qt::white;
    QColor m_pen = Qt::black;
};

class TFormLoader;
class TFormMain;

// The end of the application has been requested without the close step (an accepted update):
// the main window then writes nothing and does not show itself any more.
bool ApplicationTerminated();
void TerminateApplication();
// For tests that run several start-ups in one process.
void ResetApplicationTerminated();

// The one main window of the run (null before it is created and after it is gone).
extern TFormMain* FormMain;

class TFormMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    // The settings file: the executable's path with ".ini"; tests may point it elsewhere
    // (empty: back to the default). Takes effect for windows created afterwards.
    static QString SettingsFilePath();
    static void SetSettingsFileHook(const QString& path);

    // ---- shared state ----
    qint64 ClientID = -1;
    std::unique_ptr<TIniFile> MainIni;
    TBASSPlayer* Player = nullptr;
    int BarScale = 0;
    QString SelectedID;
    QString CurrentID;
    QString PreviousID;
    bool PlaylistMode = false;
    QString TotalTimeText;
    QString BitrateText;
    QString LedTitle;
    int MarqueePos = 0;
    QString FDatabaseInfo;
    int SortColumn = 0;
    bool SortDescending = false;

    // ---- components ----
    QWidget* client_area = nullptr;     // the 892 x 574 client area under the menu
    TShape* logo_border = nullptr;
    TImage* logo = nullptr;
    TImage* bt_play = nullptr;
    TImage* bt_pause = nullptr;
    TImage* bt_stop = nullptr;
    QList<QPixmap> bt_player;           // 0 play, 1 play active, 2 pause, 3 pause active, 4 stop, 5 stop active
    TKnob* player_volume = nullptr;
    TLMDLEDLabel* led_text = nullptr;
    TLMDLEDLabel* led_cisla = nullptr;
    QTimer* led_timer = nullptr;
    TShape* bar_bg = nullptr;
    TShape* bar_down = nullptr;
    TShape* bar_play = nullptr;
    QTimer* player_timer = nullptr;
    QLineEdit* edt_find = nullptr;
    QPushButton* btn_find = nullptr;
    QLabel* lbl_find = nullptr;
    QTreeView* list_mp3 = nullptr;
    TResultModel* m_resultModel = nullptr;
    QList<QPixmap> list_stat;           // 9 x 9: 0 triangle up, 1 triangle down, 2 note
    QTreeView* list_play = nullptr;
    TPlaylistModel* m_playlistModel = nullptr;
    THTTPGet* HTTPGetFind = nullptr;
    THTTPGet* HTTPGetGet = nullptr;
    THTTPGet* HTTPGetHod = nullptr;
    TFileDialog svd_mp3;
    TFileDialog OD_PL;
    TFileDialog SD_PL;
    QList<QPixmap> ikony;
    QLabel* podpis = nullptr;

    // main menu
    QMenuBar* main_menu = nullptr;
    QMenu* MP31 = nullptr;
    QAction* Pehrt2 = nullptr;
    QAction* Sthnout2 = nullptr;
    QAction* Pehrt4 = nullptr;
    QAction* Sthnout4 = nullptr;
    QAction* N2 = nullptr;
    QAction* Pidatdoplaylistu2 = nullptr;
    QAction* Odebratzplaylist1 = nullptr;
    QMenu* Hodnocen2 = nullptr;
    QAction* N12hvzdika2 = nullptr;
    QAction* N22hvzdiky1 = nullptr;
    QAction* N32hvzdiky2 = nullptr;
    QAction* N42hvzdiky2 = nullptr;
    QAction* N52hvzdiek2 = nullptr;
    QMenu* Playlist1 = nullptr;
    QAction* Novplaylist1 = nullptr;
    QAction* N8 = nullptr;
    QAction* Otevtplaylist1 = nullptr;
    QAction* N9 = nullptr;
    QAction* Uloitplaylist1 = nullptr;
    QAction* Uloitplaylistjako2 = nullptr;
    QMenu* Pehrva1 = nullptr;
    QAction* Play1 = nullptr;
    QAction* Pause1 = nullptr;
    QAction* Stop1 = nullptr;
    QAction* N10 = nullptr;
    QAction* Pedchoz1 = nullptr;
    QAction* Dal1 = nullptr;
    QMenu* Program1 = nullptr;
    QAction* Nastaven1 = nullptr;
    QMenu* Npovda1 = nullptr;
    QAction* Npovdaprogramu1 = nullptr;
    QAction* WebMelodrove1 = nullptr;
    QAction* N3 = nullptr;
    QAction* Oprogramu1 = nullptr;

    // popup menu of the result list
    QMenu* pop_mp3 = nullptr;
    QAction* Pehrt1 = nullptr;
    QAction* Sthnout1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Pidatdoplaylistu1 = nullptr;
    QMenu* Hodnocen1 = nullptr;
    QAction* N1hvzdika1 = nullptr;
    QAction* N2hvzdky1 = nullptr;
    QAction* N3hvzdiky1 = nullptr;
    QAction* N4hvzdiky1 = nullptr;
    QAction* N5hvzdiek1 = nullptr;

    // popup menu of the playlist rows
    QMenu* pl_popup = nullptr;
    QAction* Pehrt3 = nullptr;
    QAction* Sthnout3 = nullptr;
    QAction* N5 = nullptr;
    QAction* Odebratzplaylistu2 = nullptr;

    // popup menu of the playlist header
    QMenu* pl_m_popup = nullptr;
    QAction* Novplaylist2 = nullptr;
    QAction* N7 = nullptr;
    QAction* Otevtplaylist2 = nullptr;
    QAction* N6 = nullptr;
    QAction* Uloitplaylist2 = nullptr;
    QAction* Uloitplaylistjako1 = nullptr;

    // ---- result list access (rows by their place in the list as shown) ----
    // The selected row, -1 when none.
    int SelectedResultRow() const;
    void SelectResultRow(int row);
    int ResultRowCount() const;
    SearchResultRow ResultRow(int row) const;
    void SetResultSubItem(int row, int subItem, const QString& text);
    void SetResultImage(int row, int image);

    // ---- frame, start-up and shutdown (Main.cpp) ----
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormDestroy();
    void logoClick();
    void WebMelodrove1Click();
    // Opens the product's web page; tests may capture the address instead.
    static void SetOpenUrlHook(std::function<void(const QString&)> hook);

    // ---- search and result list (MainSearch.cpp) ----
    void StartSearch();
    void btn_findClick();
    void edt_findKeyDown(int key, Qt::KeyboardModifiers shift);
    void HTTPGetFindDoneString(const QByteArray& result);
    void HTTPGetFindError();
    void list_mp3ColumnClick(int column);
    int list_mp3Compare(const SearchResultRow& item1, const SearchResultRow& item2) const;
    void list_mp3ColumnRightClick(int column);
    void pop_mp3Popup();
    void MP31Click();

    // ---- ratings; the settings and About windows (MainRating.cpp) ----
    // The ten rating items: each sends the selected result row's rating with its stars.
    void N1hvzdika1Click();
    void N2hvzdky1Click();
    void N3hvzdiky1Click();
    void N4hvzdiky1Click();
    void N5hvzdiek1Click();
    void N12hvzdika2Click();
    void N22hvzdiky1Click();
    void N32hvzdiky2Click();
    void N42hvzdiky2Click();
    void N52hvzdiek2Click();
    void HTTPGetHodDoneString(const QByteArray& result);
    void HTTPGetHodError();
    // "Nastavení" and "O programu": a new modal window each time, kept hidden until the end
    // and freed with the main window.
    void Nastaven1Click();
    void Oprogramu1Click();
    // The place in list_mp3 of the row whose rating was sent last, and that row's record id:
    // the rating answer names no recording, so it goes to the row that was rated.
    int RatedIndex = 0;
    QString m_ratedID;
    quint64 m_ratedList = 0;      // m_resultModel's generation when the rating was sent
    // Binds the rating items, HTTPGetHod and the two window items; part of the window's set-up.
    void ConnectRatingHandlers();

    // ---- play requests, player panel, LED displays (MainPlay.cpp) ----
    void Pehrt1Click();
    void Pehrt2Click();
    void list_mp3DblClick();
    void list_mp3KeyDown(int key, Qt::KeyboardModifiers shift);
    void HTTPGetGetDoneString(const QByteArray& result);
    void HTTPGetGetError();
    // The now-playing mark in the result list: off the rows of PreviousID, on those of CurrentID.
    void MarkNowPlaying();
    void BeginStream(const QString& title);
    void player_timerTimer();
    void bar_downMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void bar_playMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void bt_playClick();
    void bt_pauseClick();
    void bt_stopClick();
    void Play1Click();
    void Pause1Click();
    void Stop1Click();
    void player_volumeChange();
    void led_timerTimer();
    // The record id sent with the play request now outstanding on HTTPGetGet: the play answer
    // names no record, so its stream starts under the id it was asked for.
    QString m_playRequestID;

    // ---- downloads (MainDown.cpp) ----
    void Sthnout1Click();
    void Sthnout2Click();
    // The record of the get channel's "down" answer.
    void DownAnswer(const Answers::GetRecord& record);

    // ---- the playlist: rows, editing, playback and files (MainPlaylist.cpp) ----
    // Rows of `list_play` by index, kept by `m_playlistModel` (TPlaylistModel): the caption,
    // sub-items 0 to 2 (length, stream address, record id) and the now-playing mark.
    // Connects the playlist's handlers and drop targets; called once from the set-up.
    void ConnectPlaylistHandlers();
    // The source of the drag in progress comes from the platform's drag manager; a test on a
    // platform that carries no drags names it instead (an empty hook: the drag manager again).
    static void SetDragSourceHook(std::function<QObject*()> hook);
    // The playlist's name and file, kept by the model and shown as the captions of header 0
    // and of the hidden header 3 ("Playlist" and "no" while it has no file).
    QString PlaylistTitle() const;
    QString PlaylistPath() const;
    void SetPlaylistTitle(const QString& title);
    void SetPlaylistPath(const QString& path);
    int PlaylistRowCount() const;
    int SelectedPlaylistRow() const;            // -1 when none
    void SelectPlaylistRow(int row);            // -1: none
    QString PlaylistCaption(int row) const;
    QStringList PlaylistSubItems(int row) const;
    int PlaylistImage(int row) const;           // -1 or 2
    void SetPlaylistImage(int row, int image);
    // Inserts a row at `index` (appends when it lies outside 0 .. count); returns its index.
    int InsertPlaylistRow(int index, const QString& caption, const QStringList& subItems, int image);

    void Pidatdoplaylistu1Click();
    void Pidatdoplaylistu2Click();
    // The drag handlers: `source` is the widget the drag came from (null from outside the
    // program); x, y are in the coordinates of the rows' area of `list_play`.
    void list_playDragOver(QObject* source, int x, int y, bool& accept);
    void list_playDragDrop(QObject* source, int x, int y);
    void list_mp3DragOver(QObject* sender, QObject* source, int x, int y, bool& accept);
    void list_mp3DragDrop(QObject* sender, QObject* source, int x, int y);
    void list_playKeyDown(int key, Qt::KeyboardModifiers shift);
    void Odebratzplaylistu2Click();
    void Odebratzplaylist1Click();
    void Novplaylist1Click();
    void Novplaylist2Click();
    void list_playColumnClick(int column);
    void list_playColumnRightClick(int column);
    void pl_popupPopup();
    void Sthnout3Click();
    void Sthnout4Click();
    // The record of the get channel's "add" answer and the row it asks for (-1: none).
    void AddAnswer(const Answers::GetRecord& record, int index);
    // Where the header menu opens: just under the left end of the playlist's header.
    QPoint PlaylistHeaderMenuPoint() const;

    void PlayPlaylistRow(int row);
    void list_playDblClick();
    void Pehrt3Click();
    void Pehrt4Click();
    void ControlPlayEnd();
    void Dal1Click();
    void Pedchoz1Click();

    // Raise EPlatformError when the file cannot be written or read (the application's error box).
    void SavePlayList(const QString& path);
    void LoadPlayList(const QString& path);
    // The creation's step: reopens [Playlisty] Posledni when remembering is on; an I/O error
    // is shown in the application's error box and the creation goes on.
    void LoadRememberedPlayList();
    void Otevtplaylist1Click();
    void Otevtplaylist2Click();
    void Uloitplaylist1Click();
    void Uloitplaylist2Click();
    void Uloitplaylistjako1Click();
    void Uloitplaylistjako2Click();
    // ---- end of the playlist ----
    // ---- help (Help.cpp) ----
    void Npovdaprogramu1Click();

protected:
    void setVisible(bool visible) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateComponents();
    void CreateMenus();
    void ConnectHandlers();
    void MissingSwitch(const QString& section, const QString& key);
    void ReadStoredClientID();
    void RunMenuShortcut(QAction* item);
    void ReleasePlayer();
public:
    // The control whose focus the menus' states go by: the focused one, or while the menu bar
    // holds the keyboard, the one focused before it.
    QWidget* MenuFocus() const;
private:

    TFormLoader* m_loader = nullptr;
    QPointer<QWidget> m_lastFocus;
    bool m_iniWriteReported = false;

    bool m_shown = false;
    bool m_closed = false;
};
