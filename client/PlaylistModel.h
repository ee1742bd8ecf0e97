#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QPixmap>
#include <QString>

#include "Playlist.h"

// The playlist's rows and its two names, shown by `list_play`. Four columns: the caption, then
// sub-items 0 to 2 (length, stream address, record id); the now-playing mark is the icon of
// column 0. The header of column 0 shows the playlist's title, that of column 3 its file path
// ("Playlist" and "no" while it has no file). Only the caption is edited in place; rows are
// draggable. GUI thread only.
class TPlaylistModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TPlaylistModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QString title() const { return m_title; }
    QString path() const { return m_path; }
    void setTitle(const QString& title);
    void setPath(const QString& path);

    // A row by index; an empty row (no texts, no mark) outside 0 .. count - 1.
    PlaylistRow row(int i) const;
    QList<PlaylistRow> rows() const { return m_rows; }
    // Inserts `row` at `index` (appends when it lies outside 0 .. count); returns its index.
    int insert(int index, const PlaylistRow& row);
    void remove(int i);
    // Every row replaced by `rows` (none: an empty playlist).
    void setRows(QList<PlaylistRow> rows);
    void setSubItem(int row, int subItem, const QString& text);
    // -1 none, 2 the now-playing mark.
    void setImageIndex(int row, int image);
    // The pictures the row images index (image 2 is the mark). A row without a mark shows a
    // clear picture of the mark's size in its place, so a mark moves nothing when it comes or goes.
    void setImages(const QList<QPixmap>& images);

private:
    QList<PlaylistRow> m_rows;
    QString m_title;
    QString m_path;
    QList<QPixmap> m_images;
    QPixmap m_noMark;
};
