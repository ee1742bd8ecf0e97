/*
 * Serves the search results to a Qt view as a flat table whose rows are either records kept in an
 * answer's batch or texts held in a SearchResultRow. Each Entry in m_rows points into m_batches by
 * batch and record index until append or setSubItem gives it a made row, after which its texts
 * come only from that row. Texts, sort bytes and matches go through columnText, sortKey and
 * entryHolds, which pick the source by the entry. clear drops both vectors together, and
 * sortByKeys only reorders entries, so batch indexes stay valid.
 */
#include "ResultModel.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <QMimeData>

#include "platform/text/Text.h"

namespace {

// Header captions indexed by ResultColumn, so their order must follow the enum.
const QString ColumnCaptions[ResultColumn::Count] = {
    QStringLiteral("Jméno"), QStringLiteral("Interpret"), QStringLiteral("Album"),
    QStringLiteral("Žánr"), QStringLiteral("Čas"), QStringLiteral("Hodnocení"),
    QStringLiteral("Číslo"), QStringLiteral("Bitrate"), QStringLiteral("Velikost"),
    QStringLiteral("ID"), QStringLiteral("hodmuzu"),
};

// The only format mimeTypes offers; mimeData puts the dragged row number under it.
const QString ResultRowMime = QStringLiteral("application/x-melo-result-row");

} // namespace

// Every column starts with header image -1, none.
TResultModel::TResultModel(QObject* parent) : QAbstractTableModel(parent), m_headerImages(ResultColumn::Count, -1) {}

int TResultModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TResultModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ResultColumn::Count;
}

bool TResultModel::entryHolds(const Entry& e, int column, const TXmlRecords::Key& key) const
{
    // Made rows compare the text itself: column 0 is the caption, column n is sub-item n - 1, and
    // value() gives an empty string past the end. Record rows compare the stored value without
    // decoding it.
    if (e.made || e.record < 0)
        return (column == ResultColumn::Title ? e.made->Caption : e.made->SubItems.value(column - 1)) == key.Text();
    return m_batches[e.batch].records.ValueEquals(e.record, column, key);
}

int TResultModel::imageOf(const Entry& e) const
{
    // -2 is set only by appendRecords when a mark was given. The answer is cached in the mutable
    // field, so the record comparison runs once per row: with mark "17", a row whose RecordID
    // holds 17 gets 2 and any other row gets -1.
    if (e.image == -2) {
        const Batch& b = m_batches[e.batch];
        e.image = b.mark && entryHolds(e, ResultColumn::RecordID, *b.mark) ? 2 : -1;
    }
    return e.image;
}

QString TResultModel::columnText(int row, int column) const
{
    const Entry& e = m_rows[static_cast<size_t>(row)];
    // Once a row is made, its texts come from the copy even if the batch's record holds other
    // values.
    if (e.made)
        return column == ResultColumn::Title ? e.made->Caption : e.made->SubItems.value(column - 1);
    return m_batches[e.batch].records.Value(e.record, column);
}

QByteArray TResultModel::sortKey(int row, int column) const
{
    const Entry& e = m_rows[static_cast<size_t>(row)];
    // Record rows take the stored bytes directly; only made rows are encoded from their texts.
    QByteArray bytes = e.made ? Text::ToCp1250(columnText(row, column))
                              : m_batches[e.batch].records.Cp1250Value(e.record, column);
    // Only ASCII a-z are raised, so "abč" becomes "AB" followed by the unchanged byte of č, and
    // letters outside ASCII keep their case.
    for (char& c : bytes)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return bytes;
}

std::vector<int> TResultModel::rowsHolding(int column, const QString& text) const
{
    // The key is built once for a linear scan that decodes no record row's text.
    const TXmlRecords::Key key(text);
    std::vector<int> found;
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (entryHolds(m_rows[i], column, key))
            found.push_back(static_cast<int>(i));
    return found;
}

bool TResultModel::holds(int row, int column, const QString& text) const
{
    // An out-of-range row answers false instead of indexing past m_rows.
    return row >= 0 && row < rowCount() && entryHolds(m_rows[static_cast<size_t>(row)], column, TXmlRecords::Key(text));
}

SearchResultRow TResultModel::row(int i) const
{
    const Entry& e = m_rows[static_cast<size_t>(i)];
    SearchResultRow r;
    if (e.made) {
        r = *e.made;
    } else {
        r.Caption = columnText(i, ResultColumn::Title);
        // Columns Artist to MayRate give the ten sub-items in ResultColumn order.
        r.SubItems.reserve(ResultColumn::Count - 1);
        for (int column = ResultColumn::Artist; column < ResultColumn::Count; ++column)
            r.SubItems << columnText(i, column);
    }
    // The image is the entry's, which after setImageIndex may differ from a made row's own
    // ImageIndex.
    r.ImageIndex = imageOf(e);
    return r;
}

QVariant TResultModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return columnText(index.row(), index.column());
    // Only the caption column carries the row image; an index with no pixmap in m_images, -1
    // included, shows nothing.
    if (role == Qt::DecorationRole && index.column() == ResultColumn::Title) {
        const int image = imageOf(m_rows[static_cast<size_t>(index.row())]);
        if (image >= 0 && image < m_images.size())
            return m_images[image];
    }
    return {};
}

QVariant TResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ResultColumn::Count)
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
    // Only the first index's row is carried, as its decimal number (row 12 gives "12"), with its
    // caption as plain text.
    const int r = indexes.first().row();
    mime->setData(ResultRowMime, QByteArray::number(r));
    mime->setText(columnText(r, ResultColumn::Title));
    return mime;
}

Qt::DropActions TResultModel::supportedDragActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

void TResultModel::clear()
{
    // The generation advances even on an empty list, so every clear starts a new list for callers
    // comparing generation().
    ++m_generation;
    if (m_rows.empty())
        return;
    beginResetModel();
    m_rows.clear();
    m_batches.clear();
    endResetModel();
}

void TResultModel::append(QList<SearchResultRow>&& rows)
{
    if (rows.isEmpty())
        return;
    beginInsertRows(QModelIndex(), rowCount(), rowCount() + static_cast<int>(rows.size()) - 1);
    for (SearchResultRow& r : rows) {
        Entry e;
        // Made rows keep record -1 and their own image index, never -2.
        e.image = r.ImageIndex;
        e.made = std::make_unique<SearchResultRow>(std::move(r));
        m_rows.push_back(std::move(e));
    }
    endInsertRows();
}

void TResultModel::appendRecords(TXmlRecords&& records, const std::optional<QString>& markID)
{
    const int n = records.Count();
    // An empty answer adds no batch.
    if (n == 0)
        return;
    beginInsertRows(QModelIndex(), rowCount(), rowCount() + n - 1);
    const auto batch = static_cast<quint32>(m_batches.size());
    m_batches.push_back({std::move(records), markID ? std::optional<TXmlRecords::Key>(*markID) : std::nullopt});
    m_rows.reserve(m_rows.size() + static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Entry e;
        e.batch = batch;
        e.record = i;
        // -2 defers the mark comparison until the row's image is first asked for.
        e.image = markID ? -2 : -1;
        m_rows.push_back(std::move(e));
    }
    endInsertRows();
}

int TResultModel::sortByKeys(QList<QByteArray>&& keys, bool descending, int follow)
{
    // keys is indexed by current row number and needs one key per row.
    std::vector<int> order(m_rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    // Rows with equal keys keep their previous order in both directions, since the descending
    // comparator only swaps the arguments.
    if (descending)
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[b] < keys[a]; });
    else
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[a] < keys[b]; });
    std::vector<Entry> sorted;
    sorted.reserve(m_rows.size());
    // With keys B, A, C ascending the order is 1, 0, 2, so follow 0 returns 1.
    int followed = -1;
    for (int i : order) {
        if (i == follow)
            followed = static_cast<int>(sorted.size());
        sorted.push_back(std::move(m_rows[static_cast<size_t>(i)]));
    }
    beginResetModel();
    m_rows = std::move(sorted);
    endResetModel();
    return followed;
}

void TResultModel::setSubItem(int r, int subItem, const QString& text)
{
    // subItem runs from 0 to 9 and changes column subItem + 1.
    if (r < 0 || r >= rowCount() || subItem < 0 || subItem >= ResultColumn::Count - 1)
        return;
    Entry& e = m_rows[static_cast<size_t>(r)];
    // A record row becomes a made row holding all its current texts, so later reads stop using the
    // batch; its image is settled first, while the row still reads from its record.
    if (!e.made) {
        imageOf(e);
        e.made = std::make_unique<SearchResultRow>(row(r));
    }
    e.made->SubItems[subItem] = text;
    const QModelIndex i = index(r, subItem + 1);
    emit dataChanged(i, i);
}

void TResultModel::setImageIndex(int r, int image)
{
    if (r < 0 || r >= rowCount())
        return;
    // Any value is stored, replacing a pending -2; only the caption cell is reported because it
    // alone shows the image.
    m_rows[static_cast<size_t>(r)].image = image;
    const QModelIndex i = index(r, ResultColumn::Title);
    emit dataChanged(i, i);
}

int TResultModel::imageIndex(int r) const
{
    return r >= 0 && r < rowCount() ? imageOf(m_rows[static_cast<size_t>(r)]) : -1;
}

void TResultModel::setHeaderImage(int column, int image)
{
    // An unchanged image emits nothing.
    if (column < 0 || column >= ResultColumn::Count || m_headerImages[column] == image)
        return;
    m_headerImages[column] = image;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

int TResultModel::headerImage(int column) const
{
    return column >= 0 && column < ResultColumn::Count ? m_headerImages[column] : -1;
}
