#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QAbstractTableModel>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include "platform/xml/XmlDocument.h"

// The result list's columns, in their order: the caption, then sub-item n in column n + 1.
namespace ResultColumn {
enum : int { Title, Artist, Album, Genre, Length, Rating, Number, BitRate, Size, RecordID, MayRate, Count };
}

// One row of the result list: the caption and its ten sub-items by index
// (0 artist, 1 album, 2 genre, 3 length, 4 rating, 5 number, 6 bit rate, 7 size, 8 record id,
// 9 may-rate flag) and its image (-1 none, 2 the now-playing mark).
struct SearchResultRow
{
    QString Caption;
    QStringList SubItems;   // always ten
    int ImageIndex = -1;
};

// The result list's rows for the view: the columns of ResultColumn, the header arrows of
// `list_stat` as header decorations, rows draggable as text.
// A row made from an answer is a record of the answer's values, kept as the answer's bytes
// and decoded each time a text is asked for, so a large answer costs little more than its
// parsing until rows are shown, and finding a row by a value makes no texts. A row's texts
// never change except through setSubItem, which makes that one row's texts and keeps them.
class TResultModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TResultModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

    // Removes every row; the list that follows counts as another list (see generation).
    void clear();
    // Counts the lists: a new one begins with every clear, and a sort or an edit keeps it.
    quint64 generation() const { return m_generation; }
    void append(QList<SearchResultRow>&& rows);
    // Rows from the records of a "finder" answer, one field per column (the child elements'
    // attributes, the record id its text). A row's image is 2 when `markID` is set and equals
    // the row's record id, else -1 (decided on first use, with the values given here).
    void appendRecords(TXmlRecords&& records, const std::optional<QString>& markID);
    // The text of one column (a ResultColumn).
    QString columnText(int row, int column) const;
    // The bytes a column's text sorts by: Windows-1250, ASCII letters in upper case.
    QByteArray sortKey(int row, int column) const;
    // The rows whose column `column` holds exactly `text`, in list order; no texts are made.
    std::vector<int> rowsHolding(int column, const QString& text) const;
    bool holds(int row, int column, const QString& text) const;
    // Sorts by one precomputed key per row (byte order), descending when asked; stable.
    // Returns where the row that was at `follow` is now (-1 for -1).
    int sortByKeys(QList<QByteArray>&& keys, bool descending, int follow = -1);
    SearchResultRow row(int i) const;
    void setSubItem(int row, int subItem, const QString& text);
    void setImageIndex(int row, int image);
    int imageIndex(int row) const;
    // Header image of a column: -1 none, 0 triangle up, 1 triangle down.
    void setHeaderImage(int column, int image);
    int headerImage(int column) const;
    void setImages(const QList<QPixmap>& images) { m_images = images; }

private:
    // The records of one answer and the now-playing id its rows were added with.
    struct Batch
    {
        TXmlRecords records;
        std::optional<TXmlRecords::Key> mark;
    };
    struct Entry
    {
        std::unique_ptr<SearchResultRow> made;  // the row's texts, once one has been changed
        quint32 batch = 0;
        qint32 record = -1;                     // -1: the row is `made` only
        mutable int image = -1;                 // -2: still to be decided from the batch's mark
    };
    int imageOf(const Entry& e) const;
    bool entryHolds(const Entry& e, int column, const TXmlRecords::Key& key) const;
    std::vector<Batch> m_batches;
    std::vector<Entry> m_rows;
    quint64 m_generation = 0;
    QList<int> m_headerImages;
    QList<QPixmap> m_images;
};
