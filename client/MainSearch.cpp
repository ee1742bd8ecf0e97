#include "Main.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTreeView>
#include <QTreeWidget>

#include "service/Data.h"
#include "service/Keys.h"
#include "platform/http/HTTPGet.h"
#include "platform/text/Text.h"
#include "platform/ui/Dialogs.h"
#include "service/Answers.h"
#include "platform/xml/XmlDocument.h"

namespace {

const QString ColumnCaptions[11] = {
    QStringLiteral("Jméno"), QStringLiteral("Interpret"), QStringLiteral("Album"),
    QStringLiteral("Žánr"), QStringLiteral("Čas"), QStringLiteral("Hodnocení"),
    QStringLiteral("Číslo"), QStringLiteral("Bitrate"), QStringLiteral("Velikost"),
    QStringLiteral("ID"), QStringLiteral("hodmuzu"),
};

const char* const RowAttributes[8] = {"interpret", "album", "zanr", "cas",
                                      "hodnoceni", "cislo", "bitrate", "velikost"};

const QString ResultRowMime = QStringLiteral("application/x-melo-result-row");

// The bytes CompareText orders by: Windows-1250 with the ASCII letters in upper case.
QByteArray compareKey(const QString& text)
{
    QByteArray bytes = Text::ToCp1250(text);
    for (char& c : bytes)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return bytes;
}

} // namespace

// ---------------------------------------------------------------- TResultModel

TResultModel::TResultModel(QObject* parent) : QAbstractTableModel(parent), m_headerImages(11, -1) {}

int TResultModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TResultModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 11;
}

int TResultModel::imageOf(const Entry& e) const
{
    if (e.image == -2)
        e.image = (e.markID && e.element.Text() == *e.markID) ? 2 : -1;
    return e.image;
}

const SearchResultRow& TResultModel::row(int i) const
{
    const Entry& e = m_rows[static_cast<size_t>(i)];
    if (!e.made) {
        auto r = std::make_shared<SearchResultRow>();
        r->Caption = e.element.GetAttr(QStringLiteral("jmeno"));
        r->SubItems.reserve(10);
        for (const char* name : RowAttributes)
            r->SubItems << e.element.GetAttr(QLatin1String(name));
        r->SubItems << e.element.Text() << e.element.GetAttr(QStringLiteral("hodmuzu"));
        e.made = std::move(r);
    }
    e.made->ImageIndex = imageOf(e);
    return *e.made;
}

QString TResultModel::columnText(int row, int column) const
{
    const Entry& e = m_rows[static_cast<size_t>(row)];
    if (e.made || column == 9)
        return column == 0 ? this->row(row).Caption : this->row(row).SubItems.value(column - 1);
    if (column == 0)
        return e.element.GetAttr(QStringLiteral("jmeno"));
    if (column == 10)
        return e.element.GetAttr(QStringLiteral("hodmuzu"));
    return e.element.GetAttr(QLatin1String(RowAttributes[column - 1]));
}

QVariant TResultModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole) {
        const SearchResultRow& r = row(index.row());
        return index.column() == 0 ? r.Caption : r.SubItems.value(index.column() - 1);
    }
    if (role == Qt::DecorationRole && index.column() == 0) {
        const int image = imageOf(m_rows[static_cast<size_t>(index.row())]);
        if (image >= 0 && image < m_images.size())
            return m_images[image];
    }
    return {};
}

QVariant TResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= 11)
        return {};
    if (role == Qt::DisplayRole)
        return ColumnCaptions[section];
    if (role == Qt::DecorationRole) {
        const int image = m_headerImages[section];
        if (image >= 0 && image < m_images.size())
            return m_images[image];
    }
    return {};
}

Qt::ItemFlags TResultModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList TResultModel::mimeTypes() const
{
    return {ResultRowMime};
}

QMimeData* TResultModel::mimeData(const QModelIndexList& indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    auto* mime = new QMimeData;
    const int r = indexes.first().row();
    mime->setData(ResultRowMime, QByteArray::number(r));
    mime->setText(row(r).Caption);
    return mime;
}

Qt::DropActions TResultModel::supportedDragActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

void TResultModel::clear()
{
    if (m_rows.empty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void TResultModel::append(QList<SearchResultRow>&& rows)
{
    if (rows.isEmpty())
        return;
    beginInsertRows(QModelIndex(), rowCount(), rowCount() + static_cast<int>(rows.size()) - 1);
    for (SearchResultRow& r : rows) {
        Entry e;
        e.image = r.ImageIndex;
        e.made = std::make_shared<SearchResultRow>(std::move(r));
        m_rows.push_back(std::move(e));
    }
    endInsertRows();
}

void TResultModel::appendElements(std::vector<TXmlNode>&& elements, const std::optional<QString>& markID)
{
    const auto mark = markID ? std::make_shared<const QString>(*markID) : nullptr;
    if (elements.empty())
        return;
    beginInsertRows(QModelIndex(), rowCount(), rowCount() + static_cast<int>(elements.size()) - 1);
    m_rows.reserve(m_rows.size() + elements.size());
    for (TXmlNode& element : elements) {
        Entry e;
        e.element = std::move(element);
        e.image = mark ? -2 : -1;
        e.markID = mark;
        m_rows.push_back(std::move(e));
    }
    endInsertRows();
}

void TResultModel::sortByKeys(QList<QByteArray>&& keys, bool descending)
{
    std::vector<int> order(m_rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    if (descending)
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[b] < keys[a]; });
    else
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[a] < keys[b]; });
    std::vector<Entry> sorted;
    sorted.reserve(m_rows.size());
    for (int i : order)
        sorted.push_back(std::move(m_rows[static_cast<size_t>(i)]));
    beginResetModel();
    m_rows = std::move(sorted);
    endResetModel();
}

void TResultModel::setSubItem(int r, int subItem, const QString& text)
{
    if (r < 0 || r >= rowCount() || subItem < 0 || subItem >= 10)
        return;
    row(r);
    m_rows[static_cast<size_t>(r)].made->SubItems[subItem] = text;
    const QModelIndex i = index(r, subItem + 1);
    emit dataChanged(i, i);
}

void TResultModel::setImageIndex(int r, int image)
{
    if (r < 0 || r >= rowCount())
        return;
    m_rows[static_cast<size_t>(r)].image = image;
    if (m_rows[static_cast<size_t>(r)].made)
        m_rows[static_cast<size_t>(r)].made->ImageIndex = image;
    const QModelIndex i = index(r, 0);
    emit dataChanged(i, i);
}

void TResultModel::setHeaderImage(int column, int image)
{
    if (column < 0 || column >= 11 || m_headerImages[column] == image)
        return;
    m_headerImages[column] = image;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

int TResultModel::headerImage(int column) const
{
    return column >= 0 && column < 11 ? m_headerImages[column] : -1;
}

// ---------------------------------------------------------------- result list access

int TFormMain::SelectedResultRow() const
{
    const QModelIndexList rows = list_mp3->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TFormMain::SelectResultRow(int row)
{
    if (row < 0 || row >= list_mp3_model->rowCount()) {
        list_mp3->selectionModel()->clearSelection();
        return;
    }
    const QModelIndex i = list_mp3_model->index(row, 0);
    list_mp3->selectionModel()->setCurrentIndex(
        i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int TFormMain::ResultRowCount() const
{
    return list_mp3_model->rowCount();
}

const SearchResultRow& TFormMain::ResultRow(int row) const
{
    return list_mp3_model->row(row);
}

void TFormMain::SetResultSubItem(int row, int subItem, const QString& text)
{
    list_mp3_model->setSubItem(row, subItem, text);
}

void TFormMain::SetResultImage(int row, int image)
{
    list_mp3_model->setImageIndex(row, image);
}

// ---------------------------------------------------------------- search

void TFormMain::StartSearch()
{
    const QString phrase = edt_find->text();
    if (phrase.isEmpty())
        return;
    Data::SendServiceRequest(HTTPGetFind, Data::FinderURL + QStringLiteral("?find=") + Data::PercentEncode(phrase));
    lbl_find->setText(QStringLiteral("Hledám..."));
    list_mp3_model->clear();
}

void TFormMain::btn_findClick()
{
    StartSearch();
}

void TFormMain::edt_findKeyDown(int key, Qt::KeyboardModifiers)
{
    if (key == 13)
        StartSearch();
}

void TFormMain::HTTPGetFindDoneString(const QByteArray& result)
{
    Answers::Result<Answers::Finder> answer = Answers::ReadFinder(result);
    if (answer.outcome == Answers::Outcome::AnotherKind)
        return;
    if (!answer.HasValues()) {
        HTTPGetFindError();
        return;
    }
    std::vector<TXmlNode>& rows = answer.values.rows;
    const size_t n = rows.size();
    if (n > 0) {
        for (int col = 0; col <= 8; ++col)
            list_mp3_model->setHeaderImage(col, -1);
        SortColumn = -1;
    }
    // the now-playing mark: the recording that plays from the result list, not from the playlist
    list_mp3_model->appendElements(std::move(rows), PlaylistMode ? std::nullopt : std::optional<QString>(CurrentID));
    lbl_find->setText(QStringLiteral("Nalezeno ") + QString::number(n) + QStringLiteral(" MP3"));
}

void TFormMain::HTTPGetFindError()
{
    Dialogs::ShowMessage(Keys::RequestFailedText);
    lbl_find->setText(QStringLiteral("Došlo k chybě"));
}

// ---------------------------------------------------------------- sorting

void TFormMain::list_mp3ColumnClick(int column)
{
    if (column < 0 || column > 10)
        return;
    for (int col = 0; col <= 8; ++col)
        if (col != column)
            list_mp3_model->setHeaderImage(col, -1);
    if (column == SortColumn) {
        SortDescending = !SortDescending;
    } else {
        SortColumn = column;
        SortDescending = false;
    }
    const int selected = SelectedResultRow();
    const QString selectedId = selected >= 0 ? ResultRow(selected).SubItems.value(8) : QString();
    // One key per row, computed once: the order is that of list_mp3Compare.
    QList<QByteArray> keys;
    keys.reserve(ResultRowCount());
    for (int i = 0; i < ResultRowCount(); ++i)
        keys << compareKey(list_mp3_model->columnText(i, SortColumn));
    list_mp3_model->sortByKeys(std::move(keys), SortDescending);
    if (selected >= 0) {
        for (int i = 0; i < ResultRowCount(); ++i)
            if (ResultRow(i).SubItems.value(8) == selectedId) {
                SelectResultRow(i);
                break;
            }
    }
    list_mp3_model->setHeaderImage(column, SortDescending ? 0 : 1);
}

int TFormMain::list_mp3Compare(const SearchResultRow& item1, const SearchResultRow& item2) const
{
    int compare = 0;
    if (SortColumn == 0)
        compare = Text::CompareText(item1.Caption, item2.Caption);
    else if (SortColumn > 0)
        compare = Text::CompareText(item1.SubItems.value(SortColumn - 1), item2.SubItems.value(SortColumn - 1));
    return SortDescending ? -compare : compare;
}

void TFormMain::list_mp3ColumnRightClick(int)
{
    if (SelectedResultRow() >= 0)
        list_mp3->selectionModel()->clearSelection();
}

// ---------------------------------------------------------------- menus

void TFormMain::pop_mp3Popup()
{
    const QList<QAction*> items{Pehrt1, Sthnout1, N1, Pidatdoplaylistu1, Hodnocen1->menuAction()};
    for (QAction* a : items)
        a->setVisible(false);
    const int row = SelectedResultRow();
    if (row >= 0) {
        for (int i = 0; i < 4; ++i)
            items[i]->setVisible(true);
        items[4]->setVisible(ResultRow(row).SubItems.value(9) == QStringLiteral("true"));
    }
}

QWidget* TFormMain::MenuFocus() const
{
    QWidget* focus = QApplication::focusWidget();
    if (focus == main_menu || qobject_cast<QMenu*>(focus))
        return m_lastFocus;
    return focus;
}

void TFormMain::MP31Click()
{
    for (QAction* a : {Pehrt2, Sthnout2})
        a->setVisible(true);
    for (QAction* a : {Pehrt4, Sthnout4, Pidatdoplaylistu2, Odebratzplaylist1, Hodnocen2->menuAction()})
        a->setVisible(false);
    for (QAction* a : {Pehrt2, Sthnout2, Pehrt4, Sthnout4, Pidatdoplaylistu2, Odebratzplaylist1,
                       Hodnocen2->menuAction()})
        a->setEnabled(false);
    QWidget* focus = MenuFocus();
    const int row = SelectedResultRow();
    if (focus == list_mp3 && row >= 0) {
        for (QAction* a : {Pehrt2, Sthnout2, Pidatdoplaylistu2}) {
            a->setVisible(true);
            a->setEnabled(true);
        }
        Hodnocen2->menuAction()->setEnabled(true);
        Hodnocen2->menuAction()->setVisible(ResultRow(row).SubItems.value(9) == QStringLiteral("true"));
    }
    if (focus == list_play && list_play->currentItem() && list_play->currentItem()->isSelected()) {
        Pehrt2->setVisible(false);
        Sthnout2->setVisible(false);
        for (QAction* a : {Pehrt4, Sthnout4, Odebratzplaylist1}) {
            a->setVisible(true);
            a->setEnabled(true);
        }
    }
}
