/*
 * Holds the client's main window, two small painted widgets and the application-wide termination
 * flag. TImage shows a picture and reports a left click pressed and released inside it; TShape
 * fills its rectangle with an optional one-pixel border; both emit mouse signals that the main
 * window connects. The constructor builds widgets, menus and connections, then FormCreate reads
 * the settings, the stored client ID, the last search and the remembered playlist. The first
 * setVisible runs FormShow, which creates the player, parks the window off-screen and runs the
 * loader modally; the loader places the window. Closing writes the run's settings once, releases
 * the player and quits, and destruction aborts the three service channels.
 */
#include "Main.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include "Knob.h"
#include "service/Data.h"
#include "service/Keys.h"
#include "platform/PlatformError.h"
#include "Loader.h"
#include "PlaylistModel.h"
#include "ResultView.h"
#include "platform/audio/BASSPlayer.h"
#include "platform/audio/StreamSource.h"
#include "platform/http/HTTPGet.h"
#include "platform/ini/IniFile.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/LEDLabel.h"

// This is set by the constructor and cleared by the destructor only while it still points at that
// window; the loader checks it for null before each use.
TFormMain* FormMain = nullptr;

namespace {

// While this is empty, SettingsFilePath uses the executable's path with the extension ".ini".
QString& SettingsOverride()
{
    static QString path;
    return path;
}

// While this is empty, logoClick opens the web page through QDesktopServices.
std::function<void(const QString&)>& OpenUrlHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}


QPixmap Picture(const QString& path, const QSize& fallbackSize)
{
    // A missing resource becomes a light grey pixmap of fallbackSize, so positions and indexes
    // such as ikony[0] and bt_player[4] always exist.
    QPixmap p(path);
    if (p.isNull()) {
        p = QPixmap(fallbackSize);
        p.fill(Qt::lightGray);
    }
    return p;
}

// The same number is the glyph side, the icon size of both lists and the size handed to
// SetUpResultPainting.
constexpr int ListStatSize = 9;

// The 9 x 9 glyphs of the lists: 0 triangle up, 1 triangle down, 2 two joined notes.
QList<QPixmap> MakeListStat()
{
    QList<QPixmap> images;
    for (int k = 0; k < 3; ++k) {
        QImage img(ListStatSize, ListStatSize, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        const QRgb black = qRgb(0, 0, 0);
        if (k == 0) {
            // Row 0 is the single pixel x=4 at y=2, and each row below widens by one each side, up
            // to x=1..7 at y=5, so the apex points up.
            for (int row = 0; row < 4; ++row)
                for (int x = 4 - row; x <= 4 + row; ++x)
                    img.setPixel(x, 2 + row, black);
        } else if (k == 1) {
            // This is the mirror of glyph 0: row 0 spans x=1..7 at y=2 and narrows to the single
            // pixel x=4 at y=5.
            for (int row = 0; row < 4; ++row)
                for (int x = 1 + row; x <= 7 - row; ++x)
                    img.setPixel(x, 2 + row, black);
        } else {
            // two stems joined by a beam, each with a note head
            for (int x = 3; x <= 8; ++x)
                img.setPixel(x, 0, black), img.setPixel(x, 1, black);
            // The stems at x=3 and x=8 run from y=0 to 6, under the two-row beam; the heads below
            // fill x=0..3 and x=5..8 at y=5..7.
            for (int y = 0; y <= 6; ++y)
                img.setPixel(3, y, black), img.setPixel(8, y, black);
            for (int y = 5; y <= 7; ++y)
                for (int x = 0; x <= 3; ++x)
                    img.setPixel(x, y, black);
            for (int y = 5; y <= 7; ++y)
                for (int x = 5; x <= 8; ++x)
                    img.setPixel(x, y, black);
        }
        images << QPixmap::fromImage(img);
    }
    return images;
}

bool& TerminatedFlag()
{
    // Once set, the flag stays true until ResetApplicationTerminated clears it; nothing else sets
    // it back.
    static bool terminated = false;
    return terminated;
}

} // namespace

bool ApplicationTerminated()
{
    return TerminatedFlag();
}

void TerminateApplication()
{
    // The flag is set before quit, so code still running after the call, such as the loader's
    // answer handler and setVisible, can see that the run is ending.
    TerminatedFlag() = true;
    QCoreApplication::quit();
}

void ResetApplicationTerminated()
{
    TerminatedFlag() = false;
}

// ---------------------------------------------------------------- TImage

TImage::TImage(QWidget* parent) : QLabel(parent)
{
    // The pixmap is drawn unscaled from the top-left corner.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TImage::setPicture(const QPixmap& picture)
{
    setPixmap(picture);
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    // Only a left press arms the click, and any other button disarms it. OnMouseDown is still
    // emitted for every button, with widget coordinates.
    m_pressed = event->button() == Qt::LeftButton;
    emit OnMouseDown(event->button(), event->modifiers(), event->position().toPoint().x(),
                     event->position().toPoint().y());
}

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs the left press on this image and the release inside its rectangle; dragging
    // out before release cancels it.
    const bool click = m_pressed && event->button() == Qt::LeftButton
        && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click)
        emit OnClick();
}

// ---------------------------------------------------------------- TShape

TShape::TShape(QWidget* parent) : QFrame(parent)
{
    // With no frame, QFrame draws nothing of its own, and all the drawing comes from paintEvent.
    setFrameShape(QFrame::NoFrame);
}

void TShape::setBrushColor(const QColor& color)
{
    m_brush = color;
    update();
}

void TShape::setPenColor(const QColor& color)
{
    m_pen = color;
    update();
}

void TShape::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_brush);
    // An invalid pen colour, as bar_down and bar_play set, means no border. The rect is pulled in
    // by one pixel, so a 212 x 105 shape outlines x 0..211 and y 0..104 inside itself.
    if (m_pen.isValid()) {
        p.setPen(m_pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void TShape::mousePressEvent(QMouseEvent* event)
{
    emit OnMouseDown(event->button(), event->modifiers(), event->position().toPoint().x(),
                     event->position().toPoint().y());
}

// ---------------------------------------------------------------- TFormMain

QString TFormMain::SettingsFilePath()
{
    // A non-empty override wins over the path derived from the executable.
    if (!SettingsOverride().isEmpty())
        return SettingsOverride();
    return Text::ChangeFileExt(QCoreApplication::applicationFilePath(), QStringLiteral(".ini"));
}

void TFormMain::SetSettingsFileHook(const QString& path)
{
    SettingsOverride() = path;
}

void TFormMain::SetOpenUrlHook(std::function<void(const QString&)> hook)
{
    OpenUrlHook() = std::move(hook);
}

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent)
{
    // The pictures live in a resource object inside a static library; referencing its
    // initialiser keeps the linker from dropping it.
    Q_INIT_RESOURCE(melo_images);
    // FormMain is set before any building step, so code reached through the global during
    // construction finds this window.
    FormMain = this;
    CreateComponents();
    CreateMenus();
    // a fixed single border around the 892 x 574 client area and the menu bar
    setFixedSize(892, 574 + main_menu->sizeHint().height());
    // ConnectHandlers comes after both build steps because it connects the widgets and menu
    // actions they create. FormCreate comes last because its search start and playlist load use
    // those connections.
    ConnectHandlers();
    FormCreate();
}

TFormMain::~TFormMain()
{
    FormDestroy();
    // The loader is created without a parent in FormShow, so this window deletes it.
    delete m_loader;
    if (FormMain == this)
        FormMain = nullptr;
}

void TFormMain::CreateComponents()
{
    setWindowTitle(QStringLiteral("Melodrove Vizozi"));
    // The flags give a title bar with minimise and close buttons only; together with the fixed
    // size, the window cannot be resized.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    QFont f = font();
    f.setPointSize(8);
    setFont(f);

    client_area = new QWidget(this);
    client_area->setObjectName(QStringLiteral("client_area"));
    client_area->setFixedSize(892, 574);
    client_area->setAutoFillBackground(true);
    setCentralWidget(client_area);
    QWidget* c = client_area;

    ikony << Picture(QStringLiteral(":/main/ikony.png"), QSize(32, 32));
    setWindowIcon(QIcon(ikony[0]));

    logo_border = new TShape(c);
    logo_border->setObjectName(QStringLiteral("logo_border"));
    logo_border->setGeometry(5, 5, 212, 105);
    logo_border->setBrushColor(Qt::white);
    logo_border->setPenColor(Qt::black);
    logo = new TImage(c);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setGeometry(6, 6, 210, 103);
    logo->setPicture(Picture(QStringLiteral(":/main/logo.png"), QSize(210, 103)));
    logo->setCursor(Qt::PointingHandCursor);

    // The order is play, play_hot, pause, pause_hot, stop, stop_hot, so FormCreate's indexes 0, 2
    // and 4 are the three plain states.
    for (const char* name : {"play", "play_hot", "pause", "pause_hot", "stop", "stop_hot"})
        bt_player << Picture(QStringLiteral(":/player/%1.png").arg(QLatin1String(name)), QSize(28, 28));
    bt_play = new TImage(c);
    bt_play->setObjectName(QStringLiteral("bt_play"));
    bt_play->setGeometry(224, 7, 28, 28);
    bt_pause = new TImage(c);
    bt_pause->setObjectName(QStringLiteral("bt_pause"));
    bt_pause->setGeometry(256, 7, 28, 28);
    bt_stop = new TImage(c);
    bt_stop->setObjectName(QStringLiteral("bt_stop"));
    bt_stop->setGeometry(288, 7, 28, 28);

    player_volume = new TKnob(c);
    player_volume->setObjectName(QStringLiteral("player_volume"));
    player_volume->setGeometry(320, 0, 41, 41);
    // The range 0..255 is set before the position 255, so the position is set inside the range.
    // OnChange is not connected yet at this point.
    player_volume->SetMax(255);
    player_volume->SetLineColor(Qt::black);
    player_volume->SetPosition(255);

    led_text = new TLMDLEDLabel(c);
    led_text->setObjectName(QStringLiteral("led_text"));
    led_text->setGeometry(368, 0, 273, 25);
    led_text->setCaption(QStringLiteral("      Vizozi     "));
    led_cisla = new TLMDLEDLabel(c);
    led_cisla->setObjectName(QStringLiteral("led_cisla"));
    led_cisla->setGeometry(368, 26, 273, 17);
    led_cisla->setCells(27);   // bit rate, blanks, "nn:ss/nn:ss"
    // 16 blanks plus the 11 characters of "00:00/00:00" fill exactly the 27 cells set above.
    led_cisla->setCaption(QString(16, u' ') + QStringLiteral("00:00/00:00"));
    led_timer = new QTimer(this);
    led_timer->setObjectName(QStringLiteral("led_timer"));
    // Both timers are started only by FormShow, after the audio library has loaded.
    led_timer->setInterval(500);

    bar_bg = new TShape(c);
    bar_bg->setObjectName(QStringLiteral("bar_bg"));
    // bar_bg is 417 wide with its border. The two bars sit one pixel inside it and are later
    // shrunk to width 0, while BarScale becomes 417 - 1 = 416.
    bar_bg->setGeometry(224, 44, 417, 17);
    bar_bg->setBrushColor(Qt::white);
    bar_bg->setPenColor(Qt::black);
    bar_down = new TShape(c);
    bar_down->setObjectName(QStringLiteral("bar_down"));
    bar_down->setGeometry(225, 45, 416, 16);
    bar_down->setBrushColor(QColor(0xC0, 0xDC, 0xC0));   // money green
    bar_down->setPenColor(QColor());
    // bar_play is created after bar_down, so as a later sibling it is drawn above it.
    bar_play = new TShape(c);
    bar_play->setObjectName(QStringLiteral("bar_play"));
    bar_play->setGeometry(225, 45, 416, 16);
    bar_play->setBrushColor(QColor(0x00, 0x80, 0x00));
    bar_play->setPenColor(QColor());
    player_timer = new QTimer(this);
    player_timer->setObjectName(QStringLiteral("player_timer"));
    player_timer->setInterval(250);

    edt_find = new QLineEdit(c);
    edt_find->setObjectName(QStringLiteral("edt_find"));
    edt_find->setGeometry(648, 6, 170, 22);
    btn_find = new QPushButton(QStringLiteral("Hledat"), c);
    btn_find->setObjectName(QStringLiteral("btn_find"));
    btn_find->setGeometry(823, 5, 64, 24);
    lbl_find = new QLabel(QStringLiteral("Melodrove Vizozi"), c);
    lbl_find->setObjectName(QStringLiteral("lbl_find"));
    lbl_find->setGeometry(648, 36, 239, 18);
    lbl_find->setAlignment(Qt::AlignCenter);
    lbl_find->setTextFormat(Qt::PlainText);   // the service's catalogue size among its texts

    list_stat = MakeListStat();

    list_mp3 = new QTreeView(c);
    list_mp3->setObjectName(QStringLiteral("list_mp3"));
    list_mp3->setGeometry(224, 68, 663, 493);
    // The model is parented to its view, so it goes when the view goes.
    m_resultModel = new TResultModel(list_mp3);
    m_resultModel->setImages(list_stat);
    list_mp3->setModel(m_resultModel);
    list_mp3->setRootIsDecorated(false);
    list_mp3->setItemsExpandable(false);
    list_mp3->setUniformRowHeights(true);
    list_mp3->setAllColumnsShowFocus(true);
    list_mp3->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_mp3->setSelectionMode(QAbstractItemView::SingleSelection);
    list_mp3->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_mp3->setDragEnabled(true);
    list_mp3->setDragDropMode(QAbstractItemView::DragOnly);
    list_mp3->setContextMenuPolicy(Qt::CustomContextMenu);
    list_mp3->setIconSize(QSize(ListStatSize, ListStatSize));
    list_mp3->setSortingEnabled(false);
    {
        QHeaderView* h = list_mp3->header();
        h->setStretchLastSection(false);
        h->setSectionsMovable(false);
        h->setSectionsClickable(true);
        h->setSortIndicatorShown(false);
        h->setContextMenuPolicy(Qt::CustomContextMenu);
        h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        h->setMinimumSectionSize(0);
        // Only the entries 3..8 are used, giving 310 pixels in all. Columns 0..2 get their widths
        // from the viewport resize in eventFilter, and columns 9 and 10 are hidden at width 0.
        const int fixed[] = {0, 0, 0, 50, 50, 55, 50, 55, 50};
        for (int col = 3; col < 9; ++col)
            h->resizeSection(col, fixed[col]);
        h->resizeSection(9, 0);
        h->resizeSection(10, 0);
        h->setSectionHidden(9, true);
        h->setSectionHidden(10, true);
        SetUpResultPainting(list_mp3, ListStatSize);
    }
    // The viewport filter carries the resize that shares the free width, and the list filter
    // carries the keys for list_mp3KeyDown.
    list_mp3->viewport()->installEventFilter(this);
    list_mp3->installEventFilter(this);

    list_play = new QTreeView(c);
    list_play->setObjectName(QStringLiteral("list_play"));
    list_play->setGeometry(5, 114, 212, 447);
    m_playlistModel = new TPlaylistModel(list_play);
    m_playlistModel->setImages(list_stat);
    list_play->setModel(m_playlistModel);
    list_play->setRootIsDecorated(false);
    list_play->setItemsExpandable(false);
    list_play->setUniformRowHeights(true);
    list_play->setAllColumnsShowFocus(true);
    list_play->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_play->setSelectionMode(QAbstractItemView::SingleSelection);
    list_play->setDragEnabled(true);
    list_play->setContextMenuPolicy(Qt::CustomContextMenu);
    list_play->setIconSize(QSize(ListStatSize, ListStatSize));
    {
        QHeaderView* h = list_play->header();
        h->setFont(list_mp3->header()->font());   // the two lists' captions alike
        h->setStretchLastSection(false);
        h->setSectionsMovable(false);
        h->setMinimumSectionSize(0);
        // The two visible columns take 158 + 50 = 208 of the view's 212 pixels; columns 2 and 3
        // are hidden.
        h->resizeSection(0, 158);
        h->resizeSection(1, 50);
        h->resizeSection(2, 0);
        h->resizeSection(3, 0);
        h->setSectionHidden(2, true);
        h->setSectionHidden(3, true);
    }

    HTTPGetFind = new THTTPGet(this);
    HTTPGetFind->setObjectName(QStringLiteral("HTTPGetFind"));
    HTTPGetGet = new THTTPGet(this);
    HTTPGetGet->setObjectName(QStringLiteral("HTTPGetGet"));
    HTTPGetHod = new THTTPGet(this);
    HTTPGetHod->setObjectName(QStringLiteral("HTTPGetHod"));
    for (THTTPGet* channel : {HTTPGetFind, HTTPGetGet, HTTPGetHod})
        Data::SetupServiceChannel(channel);

    // The file dialogs. The download's has no default extension (the target rule adds ".mp3")
    // and keeps one size; the playlist's save dialog offers "Playlist" until its first choice.
    svd_mp3.Title = QStringLiteral("Uložit MP3");
    svd_mp3.Filter = QStringLiteral("MP3 (*.mp3)");
    svd_mp3.Save = true;
    svd_mp3.Sizable = false;
    OD_PL.Title = QStringLiteral("Otevřít playlist");
    SD_PL.Title = QStringLiteral("Uložit playlist");
    // The open and save playlist dialogs share one filter and the default extension "kpl".
    OD_PL.Filter = SD_PL.Filter = QStringLiteral("Melodrove Vizozi playlist (*.kpl)");
    OD_PL.DefaultExt = SD_PL.DefaultExt = QStringLiteral("kpl");
    SD_PL.Save = true;
    SD_PL.FirstName = QStringLiteral("Playlist");

    podpis = new QLabel(QStringLiteral("Melodrove Vizozi %1").arg(Data::AppVersion), c);
    podpis->setObjectName(QStringLiteral("podpis"));
    podpis->setGeometry(648, 561, 239, 13);
    podpis->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    {
        QPalette p = podpis->palette();
        p.setColor(QPalette::WindowText, Qt::darkGray);
        podpis->setPalette(p);
    }

    // tab order: edt_find, btn_find, player_volume, list_mp3, list_play; nothing else takes Tab
    const QList<QWidget*> order{edt_find, btn_find, player_volume, list_mp3, list_play};
    // Only direct children of the client area are affected, so the menus and the lists' inner
    // widgets keep their own policies.
    for (QWidget* w : c->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!order.contains(w))
            w->setFocusPolicy(Qt::NoFocus);
    for (int i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
}

void TFormMain::CreateMenus()
{
    // Every action gets an object name; submenu names both the menu and its menu action alike, so
    // either one can be found by that name.
    auto item = [](QMenu* menu, const char* name, const QString& caption,
                       const QKeySequence& shortcut = QKeySequence()) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        if (!shortcut.isEmpty())
            a->setShortcut(shortcut);
        return a;
    };
    auto separator = [](QMenu* menu, const char* name) {
        QAction* a = menu->addSeparator();
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    auto submenu = [](QMenu* parent, const char* name, const QString& caption) {
        QMenu* m = parent->addMenu(caption);
        m->setObjectName(QString::fromLatin1(name));
        m->menuAction()->setObjectName(QString::fromLatin1(name));
        return m;
    };
    const QStringList stars{QStringLiteral("1 hvězdička"), QStringLiteral("2 hvězdičky"),
                            QStringLiteral("3 hvězdičky"), QStringLiteral("4 hvězdičky"),
                            QStringLiteral("5 hvězdiček")};

    main_menu = menuBar();
    main_menu->setObjectName(QStringLiteral("main_menu"));
    // A non-native bar stays inside the window, so its height is part of the fixed size the
    // constructor sets.
    main_menu->setNativeMenuBar(false);

    MP31 = main_menu->addMenu(QStringLiteral("MP3"));
    MP31->setObjectName(QStringLiteral("MP31"));
    // The separator stays visible also when nothing follows it (the greyed submenu).
    MP31->setSeparatorsCollapsible(false);
    Pehrt2 = item(MP31, "Pehrt2", QStringLiteral("Přehrát"));
    Sthnout2 = item(MP31, "Sthnout2", QStringLiteral("Stáhnout ..."));
    Pehrt4 = item(MP31, "Pehrt4", QStringLiteral("Přehrát"));
    Pehrt4->setVisible(false);
    Sthnout4 = item(MP31, "Sthnout4", QStringLiteral("Stáhnout ..."));
    Sthnout4->setVisible(false);
    N2 = separator(MP31, "N2");
    Pidatdoplaylistu2 = item(MP31, "Pidatdoplaylistu2", QStringLiteral("Přidat do playlistu"));
    Odebratzplaylist1 = item(MP31, "Odebratzplaylist1", QStringLiteral("Odebrat z playlistu"));
    Odebratzplaylist1->setVisible(false);
    Hodnocen2 = submenu(MP31, "Hodnocen2", QStringLiteral("Hodnocení"));
    N12hvzdika2 = item(Hodnocen2, "N12hvzdika2", stars[0]);
    N22hvzdiky1 = item(Hodnocen2, "N22hvzdiky1", stars[1]);
    N32hvzdiky2 = item(Hodnocen2, "N32hvzdiky2", stars[2]);
    N42hvzdiky2 = item(Hodnocen2, "N42hvzdiky2", stars[3]);
    N52hvzdiek2 = item(Hodnocen2, "N52hvzdiek2", stars[4]);
    // The submenu's shortcuts act through RunMenuShortcut, which brings the submenu's states
    // up to date first; inside the open menu the keys act on the items directly.
    const std::pair<QAction*, QKeySequence> mp3Shortcuts[] = {
        {Pidatdoplaylistu2, QKeySequence(Qt::CTRL | Qt::Key_A)},
        {Odebratzplaylist1, QKeySequence(Qt::CTRL | Qt::Key_D)},
    };
    for (const auto& [action, keys] : mp3Shortcuts) {
        // The keys on the action show beside the item, and Qt::WidgetShortcut limits the action to
        // the open menu; the window-wide QShortcut covers the rest of the window.
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetShortcut);
        auto* sc = new QShortcut(keys, this);
        sc->setContext(Qt::WindowShortcut);
        QAction* target = action;
        connect(sc, &QShortcut::activated, this, [this, target] { RunMenuShortcut(target); });
    }

    Playlist1 = main_menu->addMenu(QStringLiteral("Playlist"));
    Playlist1->setObjectName(QStringLiteral("Playlist1"));
    Novplaylist1 = item(Playlist1, "Novplaylist1", QStringLiteral("Nový playlist"),
                        QKeySequence(Qt::CTRL | Qt::Key_N));
    N8 = separator(Playlist1, "N8");
    Otevtplaylist1 = item(Playlist1, "Otevtplaylist1", QStringLiteral("Otevřít playlist ..."),
                          QKeySequence(Qt::CTRL | Qt::Key_O));
    N9 = separator(Playlist1, "N9");
    Uloitplaylist1 = item(Playlist1, "Uloitplaylist1", QStringLiteral("Uložit playlist"),
                          QKeySequence(Qt::CTRL | Qt::Key_S));
    Uloitplaylistjako2 = item(Playlist1, "Uloitplaylistjako2", QStringLiteral("Uložit playlist jako ..."));

    Pehrva1 = main_menu->addMenu(QStringLiteral("Přehrávač"));
    Pehrva1->setObjectName(QStringLiteral("Pehrva1"));
    Play1 = item(Pehrva1, "Play1", QStringLiteral("Play"), QKeySequence(Qt::Key_F5));
    Pause1 = item(Pehrva1, "Pause1", QStringLiteral("Pause"), QKeySequence(Qt::Key_F6));
    Stop1 = item(Pehrva1, "Stop1", QStringLiteral("Stop"), QKeySequence(Qt::Key_F7));
    N10 = separator(Pehrva1, "N10");
    Pedchoz1 = item(Pehrva1, "Pedchoz1", QStringLiteral("Předchozí"), QKeySequence(Qt::Key_F3));
    Dal1 = item(Pehrva1, "Dal1", QStringLiteral("Další"), QKeySequence(Qt::Key_F4));
    // The player items start disabled; nothing in this file enables them.
    for (QAction* a : {Play1, Pause1, Stop1, Pedchoz1, Dal1})
        a->setEnabled(false);

    Program1 = main_menu->addMenu(QStringLiteral("Program"));
    Program1->setObjectName(QStringLiteral("Program1"));
    Nastaven1 = item(Program1, "Nastaven1", QStringLiteral("Nastavení"));

    Npovda1 = main_menu->addMenu(QStringLiteral("Nápověda"));
    Npovda1->setObjectName(QStringLiteral("Npovda1"));
    Npovdaprogramu1 = item(Npovda1, "Npovdaprogramu1", QStringLiteral("Nápověda programu"),
                           QKeySequence(Qt::Key_F1));
    WebMelodrove1 = item(Npovda1, "WebMelodrove1", QStringLiteral("Melodrove Web"),
                         QKeySequence(Qt::Key_F11));
    N3 = separator(Npovda1, "N3");
    Oprogramu1 = item(Npovda1, "Oprogramu1", QStringLiteral("O programu"), QKeySequence(Qt::Key_F12));

    pop_mp3 = new QMenu(this);
    pop_mp3->setObjectName(QStringLiteral("pop_mp3"));
    Pehrt1 = item(pop_mp3, "Pehrt1", QStringLiteral("Přehrát"));
    Sthnout1 = item(pop_mp3, "Sthnout1", QStringLiteral("Stáhnout ..."));
    N1 = separator(pop_mp3, "N1");
    Pidatdoplaylistu1 = item(pop_mp3, "Pidatdoplaylistu1", QStringLiteral("Přidat do playlistu"));
    Hodnocen1 = submenu(pop_mp3, "Hodnocen1", QStringLiteral("Hodnocení"));
    N1hvzdika1 = item(Hodnocen1, "N1hvzdika1", stars[0]);
    N2hvzdky1 = item(Hodnocen1, "N2hvzdky1", stars[1]);
    N3hvzdiky1 = item(Hodnocen1, "N3hvzdiky1", stars[2]);
    N4hvzdiky1 = item(Hodnocen1, "N4hvzdiky1", stars[3]);
    N5hvzdiek1 = item(Hodnocen1, "N5hvzdiek1", stars[4]);

    pl_popup = new QMenu(this);
    pl_popup->setObjectName(QStringLiteral("pl_popup"));
    Pehrt3 = item(pl_popup, "Pehrt3", QStringLiteral("Přehrát"));
    Sthnout3 = item(pl_popup, "Sthnout3", QStringLiteral("Stáhnout ..."));
    N5 = separator(pl_popup, "N5");
    Odebratzplaylistu2 = item(pl_popup, "Odebratzplaylistu2", QStringLiteral("Odebrat z playlistu"));

    pl_m_popup = new QMenu(this);
    pl_m_popup->setObjectName(QStringLiteral("pl_m_popup"));
    Novplaylist2 = item(pl_m_popup, "Novplaylist2", QStringLiteral("Nový playlist"));
    N7 = separator(pl_m_popup, "N7");
    Otevtplaylist2 = item(pl_m_popup, "Otevtplaylist2", QStringLiteral("Otevřít playlist ..."));
    N6 = separator(pl_m_popup, "N6");
    Uloitplaylist2 = item(pl_m_popup, "Uloitplaylist2", QStringLiteral("Uložit playlist "));
    Uloitplaylistjako1 = item(pl_m_popup, "Uloitplaylistjako1", QStringLiteral("Uložit playlist jako ..."));
}

void TFormMain::ConnectHandlers()
{
    // window and logo
    connect(logo, &TImage::OnClick, this, &TFormMain::logoClick);
    connect(WebMelodrove1, &QAction::triggered, this, &TFormMain::WebMelodrove1Click);

    // the last focused control of the window, for the menu states while a menu holds the focus
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // The menu bar itself is skipped, so opening a menu keeps the last real control as
        // m_lastFocus.
        if (now && now->window() == this && now != main_menu)
            m_lastFocus = now;
    });

    // search and result list
    connect(btn_find, &QPushButton::clicked, this, &TFormMain::btn_findClick);
    edt_find->installEventFilter(this);
    btn_find->installEventFilter(this);
    connect(HTTPGetFind, &THTTPGet::OnDoneString, this, &TFormMain::HTTPGetFindDoneString);
    connect(HTTPGetFind, &THTTPGet::OnError, this, &TFormMain::HTTPGetFindError);
    connect(list_mp3->header(), &QHeaderView::sectionClicked, this, &TFormMain::list_mp3ColumnClick);
    connect(list_mp3->header(), &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // logicalIndexAt gives -1 for a point outside every section, and that value is passed on
        // as it is.
        list_mp3ColumnRightClick(list_mp3->header()->logicalIndexAt(pos));
    });
    connect(list_mp3, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // pop_mp3Popup sets the items' states first, and the menu opens only if at least one item
        // is left visible.
        pop_mp3Popup();
        const QList<QAction*> items = pop_mp3->actions();
        if (std::any_of(items.begin(), items.end(), [](QAction* a) { return a->isVisible(); }))
            pop_mp3->popup(list_mp3->viewport()->mapToGlobal(pos));
    });
    connect(MP31, &QMenu::aboutToShow, this, &TFormMain::MP31Click);
    ConnectRatingHandlers();

    // play requests, get channel, player panel, LED displays
    connect(Pehrt1, &QAction::triggered, this, &TFormMain::Pehrt1Click);
    connect(Pehrt2, &QAction::triggered, this, &TFormMain::Pehrt2Click);
    connect(list_mp3, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) {
        list_mp3DblClick();
    });
    connect(HTTPGetGet, &THTTPGet::OnDoneString, this, &TFormMain::HTTPGetGetDoneString);
    connect(HTTPGetGet, &THTTPGet::OnError, this, &TFormMain::HTTPGetGetError);
    connect(player_timer, &QTimer::timeout, this, &TFormMain::player_timerTimer);
    connect(led_timer, &QTimer::timeout, this, &TFormMain::led_timerTimer);
    connect(bar_down, &TShape::OnMouseDown, this, &TFormMain::bar_downMouseDown);
    connect(bar_play, &TShape::OnMouseDown, this, &TFormMain::bar_playMouseDown);
    connect(bt_play, &TImage::OnClick, this, &TFormMain::bt_playClick);
    connect(bt_pause, &TImage::OnClick, this, &TFormMain::bt_pauseClick);
    connect(bt_stop, &TImage::OnClick, this, &TFormMain::bt_stopClick);
    connect(Play1, &QAction::triggered, this, &TFormMain::Play1Click);
    connect(Pause1, &QAction::triggered, this, &TFormMain::Pause1Click);
    connect(Stop1, &QAction::triggered, this, &TFormMain::Stop1Click);
    // The lambda drops the sender. Because this connection is made after CreateComponents, the
    // knob's initial 255 is not reported, but FormShow's stored volume is.
    connect(player_volume, &TKnob::OnChange, this, [this](TKnob*) { player_volumeChange(); });

    // downloads
    connect(Sthnout1, &QAction::triggered, this, &TFormMain::Sthnout1Click);
    connect(Sthnout2, &QAction::triggered, this, &TFormMain::Sthnout2Click);

    ConnectPlaylistHandlers();
    connect(Npovdaprogramu1, &QAction::triggered, this, &TFormMain::Npovdaprogramu1Click);
}

void TFormMain::RunMenuShortcut(QAction* item)
{
    // This is the same slot that runs when the MP3 menu is about to show, so the item's state is
    // current before it is checked and triggered.
    MP31Click();
    if (item->isEnabled())
        item->trigger();
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Return and Enter both become 13 for the key handlers; every other key passes its Qt key
        // code.
        const int code = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) ? 13 : key->key();
        if (watched == edt_find)
            edt_findKeyDown(code, key->modifiers());
        else if (watched == list_mp3)
            list_mp3KeyDown(code, key->modifiers());
        else if (watched == btn_find && code == 13 && !key->isAutoRepeat()) {
            // Enter clicks the focused button, as the space bar does.
            btn_find->click();
            return true;
        }
    } else if (event->type() == QEvent::Resize && watched == list_mp3->viewport()) {
        // the three automatic columns share what the fixed ones leave
        QHeaderView* h = list_mp3->header();
        int fixed = 0;
        for (int col = 3; col < 9; ++col)
            fixed += h->sectionSize(col);
        // For example, a viewport 661 wide gives (661 - 310) / 3 = 117 for each of the three
        // columns. std::max keeps a narrow viewport from giving negative widths.
        const int share = std::max(0, (list_mp3->viewport()->width() - fixed) / 3);
        for (int col = 0; col < 3; ++col)
            h->resizeSection(col, share);
    }
    return QMainWindow::eventFilter(watched, event);
}

void TFormMain::MissingSwitch(const QString& section, const QString& key)
{
    // "nevim" serves as the marker for a missing key. A key that exists keeps its value, whatever
    // it is, and only a missing key is written as true.
    if (MainIni->ReadString(section, key, QStringLiteral("nevim")) != QStringLiteral("nevim"))
        return;
    try {
        MainIni->WriteBool(section, key, true);
    } catch (const EPlatformError& e) {
        // A settings file that cannot be written is reported once; the start-up goes on.
        if (!m_iniWriteReported)
            Dialogs::ShowErrorBox(e.Message());
        // The flag is kept across calls, so FormCreate's three calls show at most one error box.
        m_iniWriteReported = true;
    }
}

void TFormMain::ReadStoredClientID()
{
    ClientID = -1;
    TRegistry reg;
    try {
        // Any failed step, such as a missing key or value, an empty string, a failed decode or a
        // failed parse, leaves ClientID at -1. CloseKey then runs on both the normal and the error
        // path.
        if (reg.OpenKeyReadOnly(Keys::RegistryKey) && reg.ValueExists(Keys::RegistryClientIdValue)) {
            const QString value = reg.ReadString(Keys::RegistryClientIdValue);
            if (!value.isEmpty()) {
                if (const auto plain = Data::DecodeString(value, Data::RegistryCodecKey))
                    if (const auto id = Text::ParseInt32(*plain))
                        ClientID = *id;
            }
        }
    } catch (const EPlatformError&) {
        ClientID = -1;   // an unreadable value counts as none, silently
    }
    reg.CloseKey();
}

void TFormMain::FormCreate()
{
    MainIni = std::make_unique<TIniFile>(SettingsFilePath());
    // The AAPouzivat switch is written before the loader reads it with its default of true.
    // ClientID is read before the show, so the loader's request can carry it.
    MissingSwitch(Keys::Settings::Hlavni, Keys::Settings::AAPouzivat);
    ReadStoredClientID();

    MissingSwitch(Keys::Settings::Hlavni, Keys::Settings::PomatovatFind);
    // The last search is restored and run again only with the switch on and a non-empty text.
    if (MainIni->ReadBool(Keys::Settings::Hlavni, Keys::Settings::PomatovatFind, true)) {
        edt_find->setText(MainIni->ReadString(Keys::Settings::Hlavni, Keys::Settings::PosledniFind, QString()));
        if (!edt_find->text().isEmpty())
            StartSearch();
    }

    MissingSwitch(Keys::Settings::Playlisty, Keys::Settings::Pomatovat);
    LoadRememberedPlayList();

    // Each dialog's starting folder comes from the [Cesty] section that FormClose writes; the file
    // names start empty.
    SD_PL.InitialDir = MainIni->ReadString(Keys::Settings::Cesty, Keys::Settings::PLS, QString());
    OD_PL.InitialDir = MainIni->ReadString(Keys::Settings::Cesty, Keys::Settings::PLO, QString());
    svd_mp3.InitialDir = MainIni->ReadString(Keys::Settings::Cesty, Keys::Settings::MP3D, QString());
    SD_PL.FileName.clear();
    OD_PL.FileName.clear();
    svd_mp3.FileName.clear();

    QApplication::setWindowIcon(QIcon(ikony[0]));
    // These set the plain pictures 0, 2 and 4 of bt_player.
    bt_play->setPicture(bt_player[0]);
    bt_pause->setPicture(bt_player[2]);
    bt_stop->setPicture(bt_player[4]);
}

void TFormMain::setVisible(bool visible)
{
    // FormShow runs on the first show only. If it ended the run, for example because the updater
    // was accepted, the window never becomes visible; if the library failed to load, FormShow
    // returns before the loader and the window shows where it stands.
    if (visible && !m_shown) {
        m_shown = true;
        FormShow();
        if (ApplicationTerminated())
            return;
    }
    QMainWindow::setVisible(visible);
}

void TFormMain::FormShow()
{
    // The player's streams go out with the agent of every other request.
    MeloAudio::StreamSource::SetUserAgent(Keys::UserAgent.toLatin1());
    TBASSPlayer::SetBoxFunction(&Dialogs::ShowTitledMessage);
    Player = new TBASSPlayer(this);
    // An empty version string means the library did not load. Player is kept, while the timers,
    // the placing and the loader are skipped.
    if (Player->BASSDLLVer().isEmpty()) {
        Dialogs::ShowTitledMessage(QStringLiteral("Knihovnu bass.dll nelze načíst."), QStringLiteral("Chyba"));
        return;
    }
    connect(Player, &TBASSPlayer::OnPlayEnd, this, &TFormMain::ControlPlayEnd);
    player_timer->start();
    led_timer->start();
    BarScale = bar_bg->width() - 1;
    bar_down->resize(0, bar_down->height());
    bar_play->resize(0, bar_play->height());
    // The window is parked at -1000, -1000 while the loader runs; the loader's PlaceMainWindow
    // then moves it to its stored or centred place.
    move(pos().x(), -1000);
    move(-1000, -1000);
    // A stored volume of -1 or a missing one keeps the knob at 255.
    const int v = MainIni->ReadInteger(Keys::Settings::Okno, Keys::Settings::Volume, -1);
    if (v >= 0)
        player_volume->SetPosition(v);
    m_loader = new TFormLoader(nullptr);
    // exec blocks until the loader calls done with either result.
    m_loader->exec();
}

void TFormMain::closeEvent(QCloseEvent* event)
{
    // m_closed makes the close step run once. After TerminateApplication it does not run at all,
    // so no settings are written on that path.
    if (!m_closed && !ApplicationTerminated())
        FormClose();
    event->accept();
}

void TFormMain::FormClose()
{
    m_closed = true;
    // The run's settings in one write, none when the file holds them all already; a failed
    // write leaves the file as it was and its box is shown here, while the program still runs,
    // and the close step goes on to its end after the box.
    ReportPlatformErrors([this] {
        namespace S = Keys::Settings;
        MainIni->WriteValues({
            {S::Okno, S::Top, QString::number(pos().y())},
            {S::Okno, S::Left, QString::number(pos().x())},
            {S::Okno, S::Volume, QString::number(player_volume->Position())},
            {S::Playlisty, S::Posledni, PlaylistPath()},
            {S::Hlavni, S::PosledniFind, edt_find->text()},
            {S::Cesty, S::PLS, Text::ExtractFileDir(SD_PL.FileName)},
            {S::Cesty, S::PLO, Text::ExtractFileDir(OD_PL.FileName)},
            {S::Cesty, S::MP3D, Text::ExtractFileDir(svd_mp3.FileName)},
        });
    });
    // The settings file is closed before the player is released and the event loop is told to
    // quit.
    MainIni.reset();
    ReleasePlayer();
    QCoreApplication::quit();
}

void TFormMain::ReleasePlayer()
{
    if (Player) {
        Player->ReleaseAddOns(0);
        delete Player;
        // Clearing the pointer makes a second call do nothing.
        Player = nullptr;
    }
}

void TFormMain::FormDestroy()
{
    // Only the main window's three channels are aborted here; the loader's channel belongs to the
    // loader.
    HTTPGetFind->AbortFetch();
    HTTPGetGet->AbortFetch();
    HTTPGetHod->AbortFetch();
}

void TFormMain::logoClick()
{
    // A set hook takes the place of opening the web page.
    if (OpenUrlHook())
        OpenUrlHook()(Data::WebPageURL);
    else
        QDesktopServices::openUrl(QUrl(Data::WebPageURL));
}

void TFormMain::WebMelodrove1Click()
{
    // The menu item behaves exactly like a click on the logo.
    logoClick();
}
