#pragma once

#include <functional>

#include <QIcon>
#include <QList>
#include <QTreeWidget>
#include <QWidget>

class QFrame;
class QLabel;
class QTextEdit;
class QTreeWidgetItem;
class TShape;

// The topic tree of the help window: a double-click anywhere in it (also below the nodes)
// reports OnDblClick after the tree's own handling, and Enter reports OnKeyPress(13) in place
// of the tree's own handling; other characters are reported and then handled as usual.
// The tree toggles no folder on a double-click by itself. A press or double-click that hits
// no node leaves the selection as it is (the tree only takes the focus). Every attempt to edit a node's
// text in place (a slow second click, editItem) asks OnEditing first and is dropped when it
// answers false.
class THelpTree : public QTreeWidget
{
    Q_OBJECT
public:
    explicit THelpTree(QWidget* parent = nullptr);

    std::function<bool(QTreeWidgetItem*)> OnEditing;

signals:
    void OnDblClick();
    void OnKeyPress(int key);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
};

// The help window: the topic tree on the left, the chosen page on the right under its title.
// A help window has no parent, so it has a taskbar entry of its own; the application owns it
// and frees it when the program ends. Closing it only hides it. GUI thread only.
class TFormHelp : public QWidget
{
    Q_OBJECT
public:
    TFormHelp();

    // The kind of a tree node: 0 page, 1 closed folder, 2 open folder (also its picture).
    static int ImageIndex(const QTreeWidgetItem* node);
    void SetImageIndex(QTreeWidgetItem* node, int index);

    // ---- components ----
    QLabel* Logo = nullptr;
    QLabel* Helplbl = nullptr;
    QFrame* Mezera = nullptr;
    QLabel* lbl_content = nullptr;
    TShape* OkrajMenu = nullptr;
    TShape* OkrajHlavniho = nullptr;
    QTextEdit* re_content = nullptr;
    THelpTree* Menu = nullptr;
    QList<QIcon> Ikony;   // 16 x 16: 0 page, 1 closed folder, 2 open folder

    // ---- handlers ----
    void FormCreate();
    void FormShow();
    void FormResize();
    // Shows the selected topic: renders a page node's page under its title, toggles a folder.
    void zobraz();
    void MenuDblClick();
    void MenuKeyPress(int key);
    void MenuExpanding(QTreeWidgetItem* node);
    void MenuCollapsing(QTreeWidgetItem* node);
    // In-place editing of a node's text is never allowed.
    bool MenuEditing(QTreeWidgetItem* node) const;
    void re_contentMouseDown();
    void re_contentMouseUp();
    void re_contentKeyDown();
    void re_contentResizeRequest();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateComponents();
    void BuildTree();
    void PlaceComponents();

    bool m_shown = false;
};
