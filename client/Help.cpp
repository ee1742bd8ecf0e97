/*
 * Builds the help window and fills it. The constructor creates the widgets, builds the fixed topic
 * tree and places everything by the window's size. The first non-spontaneous show renders the
 * "Úvod" page. After that, a double-click or Enter in the tree calls zobraz. For a page node,
 * zobraz looks the page up by the node's title and renders it; for a folder node, it toggles the
 * folder. Expanding or collapsing a folder rewrites the node's kind and picture, which are kept in
 * Qt::UserRole. An event filter on the page view hands the focus back to the tree and swallows
 * keys.
 */
#include "Help.h"

#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QAbstractTextDocumentLayout>

#include "Cont.h"
#include "Main.h"
#include "platform/ui/Application.h"

namespace {

// The client area that gives the designed outer size of 745 x 522 with a usual frame.
constexpr int DesignWidth = 729;
// The frame is taken as 745 - 729 = 16 pixels wide in all and 522 - 483 = 39 pixels high.
constexpr int DesignHeight = 483;
constexpr int OuterWidth = 745;
constexpr int OuterHeight = 522;

const QColor Grey(0x80, 0x80, 0x80);

QFont FaceFont(int pixelHeight, bool italic)
{
    QFont font(QStringLiteral("Trebuchet MS"));
    font.setPixelSize(pixelHeight);
    font.setItalic(italic);
    return font;
}

} // namespace

// ---- the topic tree ----

THelpTree::THelpTree(QWidget* parent) : QTreeWidget(parent)
{
    // zobraz toggles folders itself. If the tree also toggled them, a double-click on a closed
    // folder would expand it (kind 2), and zobraz would then see kind 2 and collapse it again.
    setExpandsOnDoubleClick(false);
}

void THelpTree::mousePressEvent(QMouseEvent* event)
{
    // A press outside every node only takes the focus, so the selection that zobraz reads stays as
    // it was.
    if (!indexAt(event->position().toPoint()).isValid()) {
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void THelpTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (indexAt(event->position().toPoint()).isValid())
        QTreeWidget::mouseDoubleClickEvent(event);
    else
        event->accept();
    // This is emitted even below the nodes, so such a double-click shows the selected topic again.
    emit OnDblClick();
}

void THelpTree::keyPressEvent(QKeyEvent* event)
{
    // Enter is consumed here and reported as 13, the only key code MenuKeyPress acts on.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit OnKeyPress(13);
        event->accept();
        return;
    }
    const QString text = event->text();
    // Keys without a single character of text, such as the arrows, are not reported; the base
    // class still handles them.
    if (text.size() == 1)
        emit OnKeyPress(text.at(0).unicode());
    QTreeWidget::keyPressEvent(event);
}

bool THelpTree::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // OnEditing is MenuEditing, which answers false, so every edit stops here even though the
    // nodes are editable and edit triggers are set.
    if (OnEditing && !OnEditing(itemFromIndex(index)))
        return false;
    return QTreeWidget::edit(index, trigger, event);
}

// ---- the window ----

TFormHelp::TFormHelp() : QWidget(nullptr)
{
    // The pictures live in a resource that must be registered before the logo is read.
    Q_INIT_RESOURCE(melo_images);
    // Owned by the application: freed when its event loop ends.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &QObject::deleteLater);
    CreateComponents();
    BuildTree();
    FormCreate();
}

void TFormHelp::CreateComponents()
{
    setObjectName(QStringLiteral("FormHelp"));
    setWindowTitle(QStringLiteral("Nápověda - Melodrove Vizozi"));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    // PlaceComponents works from this client size.
    resize(DesignWidth, DesignHeight);

    Logo = new QLabel(this);
    Logo->setObjectName(QStringLiteral("Logo"));
    Logo->setPixmap(QPixmap(QStringLiteral(":/main/logo.png")));

    Helplbl = new QLabel(QStringLiteral("Nápověda"), this);
    Helplbl->setObjectName(QStringLiteral("Helplbl"));
    Helplbl->setFont(FaceFont(11, false));
    QPalette grey = Helplbl->palette();
    grey.setColor(QPalette::WindowText, Grey);
    Helplbl->setPalette(grey);
    Helplbl->adjustSize();

    Mezera = new QFrame(this);
    Mezera->setObjectName(QStringLiteral("Mezera"));
    Mezera->setFrameShape(QFrame::HLine);
    Mezera->setFrameShadow(QFrame::Sunken);

    lbl_content = new QLabel(this);
    lbl_content->setObjectName(QStringLiteral("lbl_content"));
    lbl_content->setAlignment(Qt::AlignRight | Qt::AlignTop);
    lbl_content->setFont(FaceFont(32, true));
    lbl_content->setPalette(grey);

    // The frames lie under the tree and the page, one pixel wider on each side.
    OkrajMenu = new TShape(this);
    OkrajMenu->setObjectName(QStringLiteral("OkrajMenu"));
    OkrajMenu->setPenColor(Grey);
    OkrajHlavniho = new TShape(this);
    OkrajHlavniho->setObjectName(QStringLiteral("OkrajHlavniho"));
    OkrajHlavniho->setPenColor(Grey);

    re_content = new QTextEdit(this);
    re_content->setObjectName(QStringLiteral("re_content"));
    re_content->setFrameShape(QFrame::NoFrame);
    re_content->setReadOnly(true);
    re_content->document()->setDocumentMargin(8);
    re_content->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    re_content->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Mouse events arrive at the viewport and key events at the edit itself, so both are watched.
    re_content->installEventFilter(this);
    re_content->viewport()->installEventFilter(this);
    connect(re_content->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
            this, [this](const QSizeF&) { re_contentResizeRequest(); });

    const QStyle* style = QApplication::style();
    // The order matches the node kinds: 0 page, 1 closed folder, 2 open folder.
    Ikony = {style->standardIcon(QStyle::SP_FileIcon),
             style->standardIcon(QStyle::SP_DirClosedIcon),
             style->standardIcon(QStyle::SP_DirOpenIcon)};

    Menu = new THelpTree(this);
    Menu->setObjectName(QStringLiteral("Menu"));
    Menu->setFrameShape(QFrame::NoFrame);
    Menu->setHeaderHidden(true);
    Menu->setColumnCount(1);
    Menu->setIndentation(19);
    // the client's small font, in which every topic shows whole in the tree's design width
    QFont smallFont = Menu->font();
    smallFont.setPointSize(8);
    Menu->setFont(smallFont);
    Menu->setIconSize(QSize(16, 16));
    Menu->setSelectionMode(QAbstractItemView::SingleSelection);
    Menu->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    QPalette white = Menu->palette();
    white.setColor(QPalette::Base, Qt::white);
    Menu->setPalette(white);
    Menu->OnEditing = [this](QTreeWidgetItem* node) { return MenuEditing(node); };
    connect(Menu, &THelpTree::OnDblClick, this, &TFormHelp::MenuDblClick);
    connect(Menu, &THelpTree::OnKeyPress, this, &TFormHelp::MenuKeyPress);
    connect(Menu, &QTreeWidget::itemExpanded, this, &TFormHelp::MenuExpanding);
    connect(Menu, &QTreeWidget::itemCollapsed, this, &TFormHelp::MenuCollapsing);

    setTabOrder(re_content, Menu);
    PlaceComponents();
}

void TFormHelp::BuildTree()
{
    auto node = [this](QTreeWidgetItem* parent, const QString& text, int image) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(Menu);
        item->setText(0, text);
        // The editable flag makes edit attempts reach THelpTree::edit, where they are refused.
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        SetImageIndex(item, image);
        return item;
    };
    // Page titles must equal the THelpPage titles exactly. Otherwise FindHelpPage gives null and
    // only the heading changes.
    node(nullptr, QStringLiteral("Úvod"), 0);
    QTreeWidgetItem* about = node(nullptr, QStringLiteral("O programu"), 1);
    node(about, QStringLiteral("Novinky"), 0);
    node(about, QStringLiteral("Informace o Melodrove"), 0);
    QTreeWidgetItem* use = node(nullptr, QStringLiteral("Ovládání programu"), 1);
    for (const char* title : {"Rozhraní programu", "Vyhledávání MP3", "Playlisty", "Přehrávání",
                              "Stahování", "Nastavení", "Automatická aktualizace"})
        node(use, QString::fromUtf8(title), 0);
}

// For 729 x 483, the menu frame is (8, 114, 213, 361) and the tree is (9, 115, 211, 359). The page
// frame is (229, 114, 492, 361) and the page is (230, 115, 490, 359).
void TFormHelp::PlaceComponents()
{
    const int w = width();
    const int h = height();
    Logo->setGeometry(0, 0, 210, 103);
    Helplbl->move(212, 103 - Helplbl->height() - 2);
    Mezera->setGeometry(0, 104, w, 2);
    lbl_content->setGeometry(240, 60, w - 240 - 8, 40);
    OkrajMenu->setGeometry(8, 114, 213, h - 114 - 8);
    Menu->setGeometry(OkrajMenu->geometry().adjusted(1, 1, -1, -1));
    OkrajHlavniho->setGeometry(229, 114, w - 229 - 8, h - 114 - 8);
    re_content->setGeometry(OkrajHlavniho->geometry().adjusted(1, 1, -1, -1));
}

int TFormHelp::ImageIndex(const QTreeWidgetItem* node)
{
    // A node without this value would read as 0, a page; every node is given one in BuildTree.
    return node->data(0, Qt::UserRole).toInt();
}

void TFormHelp::SetImageIndex(QTreeWidgetItem* node, int index)
{
    node->setData(0, Qt::UserRole, index);
    // An index outside 0..2 gives a null icon.
    node->setIcon(0, Ikony.value(index));
}

void TFormHelp::FormCreate()
{
    // No parent window: a taskbar entry of its own. Centred on the screen by its outer size.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        // The window is centred by its outer size because the frame is not known yet. On a 1920 x
        // 1080 screen this gives x = (1920 - 745) / 2 = 587 and y = (1080 - 522) / 2 = 279.
        move(s.x() + (s.width() - OuterWidth) / 2, s.y() + (s.height() - OuterHeight) / 2);
    }
    lbl_content->setText(QStringLiteral("Úvod"));
}

void TFormHelp::FormShow()
{
    // The tree gets the focus once the page is shown.
    ReportPlatformErrors([this] { ShowHelpPage(re_content, Menu, HelpUvod); });
}

void TFormHelp::FormResize()
{
    if (!re_content)
        return;   // still being created
    PlaceComponents();
    re_content->viewport()->update();
}

void TFormHelp::zobraz()
{
    const QList<QTreeWidgetItem*> selected = Menu->selectedItems();
    // With single selection this is 0 or 1 nodes; with none selected nothing happens.
    if (selected.size() != 1)
        return;
    QTreeWidgetItem* node = selected.first();
    const int image = ImageIndex(node);
    if (image == 0) {
        // The heading follows the node even when no page carries its title.
        lbl_content->setText(node->text(0));
        if (const QString* page = FindHelpPage(node->text(0)))
            ReportPlatformErrors([&] { ShowHelpPage(re_content, Menu, *page); });
    }
    // Expanding emits itemExpanded, so MenuExpanding turns kind 1 into 2 and the next call
    // collapses the folder.
    if (image == 1)
        node->setExpanded(true);
    else if (image == 2)
        node->setExpanded(false);
}

void TFormHelp::MenuDblClick()
{
    zobraz();
}

void TFormHelp::MenuKeyPress(int key)
{
    if (key == 13)
        zobraz();
}

void TFormHelp::MenuExpanding(QTreeWidgetItem* node)
{
    // The kind follows the real state however the folder was toggled: by zobraz, the arrow or the
    // keyboard.
    SetImageIndex(node, 2);
}

void TFormHelp::MenuCollapsing(QTreeWidgetItem* node)
{
    SetImageIndex(node, 1);
}

bool TFormHelp::MenuEditing(QTreeWidgetItem*) const
{
    return false;
}

void TFormHelp::re_contentMouseDown()
{
    // Clicking the page sends the focus back to the tree so that Enter keeps working there.
    Menu->setFocus();
}

void TFormHelp::re_contentMouseUp()
{
    Menu->setFocus();
}

void TFormHelp::re_contentKeyDown()
{
    Menu->setFocus();
}

void TFormHelp::re_contentResizeRequest()
{
    // Repaints the page whenever its laid-out size changes.
    re_content->viewport()->update();
}

void TFormHelp::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Restoring a minimised window is a spontaneous show and renders nothing again.
    if (!m_shown && !event->spontaneous()) {
        m_shown = true;
        FormShow();
    }
}

void TFormHelp::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

bool TFormHelp::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == re_content || watched == re_content->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            re_contentMouseDown();
            break;
        case QEvent::MouseButtonRelease:
            re_contentMouseUp();
            break;
        case QEvent::KeyPress:
            // The page never takes keys: they go to the tree from now on.
            re_contentKeyDown();
            // Returning true keeps the key from the read-only page; the next keys reach the tree,
            // which now has the focus.
            return true;
        default:
            break;
        }
    }
    // Mouse events are passed on, so the page still scrolls and selects text.
    return QWidget::eventFilter(watched, event);
}

// ---- the main window's menu item ----

void TFormMain::Npovdaprogramu1Click()
{
    // Each click opens a new window; an earlier one is not reused.
    auto* form = new TFormHelp;
    form->show();
}
