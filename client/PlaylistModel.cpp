/*
 * Serves a list of PlaylistRow values to a table view as four columns: the caption, then the three
 * sub-items, with the row's image as the caption's icon. Views edit only the caption, through
 * setData. The window changes rows through insert, remove, setRows, setSubItem and setImageIndex,
 * which wrap the change in the model's begin/end calls or emit dataChanged, so attached views
 * update. Out-of-range indexes are ignored or clamped, never raised. No mark or placeholder shows
 * until setImages has run.
 */
#include "PlaylistModel.h"

#include <QIcon>

namespace {

// The headers of the two columns whose captions never change.
const QString LengthHeader = QStringLiteral("Čas");
const QString AddressHeader = QStringLiteral("url");

} // namespace

TPlaylistModel::TPlaylistModel(QObject* parent)
    : QAbstractTableModel(parent), m_title(QStringLiteral("Playlist")), m_path(QStringLiteral("no"))
{
}

int TPlaylistModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: only the invisible root has rows, so any valid parent has none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TPlaylistModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 4;
}

QVariant TPlaylistModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const PlaylistRow& r = m_rows[index.row()];
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return index.column() == 0 ? r.Caption : r.SubItems.value(index.column() - 1);
    if (role == Qt::DecorationRole && index.column() == 0) {
        if (r.ImageIndex >= 0 && r.ImageIndex < m_images.size())
            return QIcon(m_images[r.ImageIndex]);
        // Without a mark, the transparent placeholder keeps the caption at the same x as in a
        // marked row. It stays null until setImages runs.
        if (!m_noMark.isNull())
            return m_noMark;
    }
    return {};
}

bool TPlaylistModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only column 0 accepts an edit, matching the editable flag set in flags().
    if (!index.isValid() || index.column() != 0 || role != Qt::EditRole || index.row() >= m_rows.size())
        return false;
    m_rows[index.row()].Caption = value.toString();
    emit dataChanged(index, index);
    return true;
}

QVariant TPlaylistModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0: return m_title;
    case 1: return LengthHeader;
    case 2: return AddressHeader;
    case 3: return m_path;
    default: return {};
    }
}

Qt::ItemFlags TPlaylistModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    if (index.column() == 0)
        f |= Qt::ItemIsEditable;
    return f;
}

void TPlaylistModel::setTitle(const QString& title)
{
    m_title = title;
    emit headerDataChanged(Qt::Horizontal, 0, 0);
}

void TPlaylistModel::setPath(const QString& path)
{
    m_path = path;
    emit headerDataChanged(Qt::Horizontal, 3, 3);
}

PlaylistRow TPlaylistModel::row(int i) const
{
    return i >= 0 && i < m_rows.size() ? m_rows[i] : PlaylistRow{};
}

int TPlaylistModel::insert(int index, const PlaylistRow& row)
{
    // An index of -1, or one past count, appends at count, and that index is returned.
    if (index < 0 || index > m_rows.size())
        index = int(m_rows.size());
    beginInsertRows(QModelIndex(), index, index);
    m_rows.insert(index, row);
    endInsertRows();
    return index;
}

void TPlaylistModel::remove(int i)
{
    if (i < 0 || i >= m_rows.size())
        return;
    beginRemoveRows(QModelIndex(), i, i);
    m_rows.removeAt(i);
    endRemoveRows();
}

void TPlaylistModel::setRows(QList<PlaylistRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void TPlaylistModel::setSubItem(int row, int subItem, const QString& text)
{
    if (row < 0 || row >= m_rows.size() || subItem < 0 || subItem >= m_rows[row].SubItems.size())
        return;
    m_rows[row].SubItems[subItem] = text;
    // Sub-item i is shown in column i + 1, so that single cell is refreshed.
    emit dataChanged(index(row, subItem + 1), index(row, subItem + 1));
}

void TPlaylistModel::setImages(const QList<QPixmap>& images)
{
    m_images = images;
    // With fewer than three images, value(2) is a null pixmap, and the placeholder gets zero size.
    m_noMark = QPixmap(images.value(2).size());   // image 2: the now-playing mark
    m_noMark.fill(Qt::transparent);
}

void TPlaylistModel::setImageIndex(int row, int image)
{
    // An unchanged image emits nothing, so the view does not repaint the cell.
    if (row < 0 || row >= m_rows.size() || m_rows[row].ImageIndex == image)
        return;
    m_rows[row].ImageIndex = image;
    emit dataChanged(index(row, 0), index(row, 0), {Qt::DecorationRole});
}
