#include "Main.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTreeView>
#include <QTreeWidget>

#include "Data.h"
#include "http/HTTPGet.h"
#include "text/Text.h"
#include "ui/Dialogs.h"
#include "xml/XmlDocument.h"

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

QVariant TResultModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const SearchResultRow& r = m_rows[index.row()];
    if (role == Qt::DisplayRole) {
        if (index.column() == 0)
            return r.Caption;
        return r.SubItems.value(index.column() - 1);
    }
    if (role == Qt::DecorationRole && index.column() == 0 && r.ImageIndex >= 0
        && r.ImageIndex < m_images.size())
        return m_images[r.ImageIndex];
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
    const int row = indexes.first().row();
    mime->setData(ResultRowMime, QByteArray::number(row));
    mime->setText(m_rows[row].Caption);
    return mime;
}

Qt::DropActions TResultModel::supportedDragActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

void TResultModel::clear()
{
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void TResultModel::append(QList<SearchResultRow>&& rows)
{
    if (rows.isEmpty())
        return;
    beginInsertRows(QModelIndex(), static_cast<int>(m_rows.size()),
                    static_cast<int>(m_rows.size() + rows.size() - 1));
    if (m_rows.isEmpty())
        m_rows = std::move(rows);
    else
        m_rows.append(std::move(rows));
    endInsertRows();
}

void TResultModel::sortRows(const std::function<bool(const SearchResultRow&, const SearchResultRow&)>& less)
{
    beginResetModel();
    std::stable_sort(m_rows.begin(), m_rows.end(), less);
    endResetModel();
}

void TResultModel::sortByKeys(QList<QByteArray>&& keys, bool descending)
{
    QList<int> order(m_rows.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    if (descending)
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[b] < keys[a]; });
    else
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[a] < keys[b]; });
    QList<SearchResultRow> sorted;
    sorted.reserve(m_rows.size());
    for (int i : order)
        sorted.append(std::move(m_rows[i]));
    beginResetModel();
    m_rows = std::move(sorted);
    endResetModel();
}

void TResultModel::setSubItem(int row, int subItem, const QString& text)
{
    if (row < 0 || row >= m_rows.size() || subItem < 0 || subItem >= m_rows[row].SubItems.size())
        return;
    m_rows[row].SubItems[subItem] = text;
    const QModelIndex i = index(row, subItem + 1);
    emit dataChanged(i, i);
}

void TResultModel::setImageIndex(int row, int image)
{
    if (row < 0 || row >= m_rows.size())
        return;
    m_rows[row].ImageIndex = image;
    const QModelIndex i = index(row, 0);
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
    QList<SearchResultRow> rows;
    try {
        TXmlDocument doc;
        doc.LoadXML(result);
        const TXmlNode root = doc.DocumentElement();
        if (root.IsNull()) {
            HTTPGetFindError();
            return;
        }
        if (root.GetAttr(QStringLiteral("data")) != QStringLiteral("finder"))
            return;
        const int count = root.ChildCount();
        rows.reserve(count);
        for (int i = 0; i < count; ++i) {
            const TXmlNode child = root.Child(i);
            if (!child.IsElement())
                continue;
            SearchResultRow row;
            row.Caption = child.GetAttr(QStringLiteral("jmeno"));
            row.SubItems.reserve(10);
            for (const char* name : RowAttributes)
                row.SubItems << child.GetAttr(QString::fromLatin1(name));
            row.SubItems << child.Text() << child.GetAttr(QStringLiteral("hodmuzu"));
            row.ImageIndex = (!PlaylistMode && row.SubItems[8] == CurrentID) ? 2 : -1;
            rows.append(std::move(row));
        }
    } catch (const EPlatformError&) {
        HTTPGetFindError();
        return;
    }
    const qsizetype n = rows.size();
    if (n > 0) {
        for (int col = 0; col <= 8; ++col)
            list_mp3_model->setHeaderImage(col, -1);
        SortColumn = -1;
    }
    list_mp3_model->append(std::move(rows));
    lbl_find->setText(QStringLiteral("Nalezeno ") + QString::number(n) + QStringLiteral(" MP3"));
}

void TFormMain::HTTPGetFindError()
{
    Dialogs::ShowMessage(QStringLiteral("Při dotazu na server došlo k chybě. "));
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
    for (const SearchResultRow& r : list_mp3_model->rows())
        keys << compareKey(SortColumn == 0 ? r.Caption : r.SubItems.value(SortColumn - 1));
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

void TFormMain::MP31Click()
{
    for (QAction* a : {Pehrt2, Sthnout2})
        a->setVisible(true);
    for (QAction* a : {Pehrt4, Sthnout4, Pidatdoplaylistu2, Odebratzplaylist1, Hodnocen2->menuAction()})
        a->setVisible(false);
    for (QAction* a : {Pehrt2, Sthnout2, Pehrt4, Sthnout4, Pidatdoplaylistu2, Odebratzplaylist1,
                       Hodnocen2->menuAction()})
        a->setEnabled(false);
    QWidget* focus = QApplication::focusWidget();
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
