#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QString>
#include <QStyledItemDelegate>

class QTextLayout;

// Paints the result list's cells as the standard item painting of the common styles does
// (the panel, then the text in the cell less its margins, cut at the right with "…" when it
// is too wide), shaping each cell's text once where the standard painting shapes it three or
// four times (for its size, for the cut, for drawing). A cut text is drawn from the glyphs of
// that one shaping. A cell that the shortcut would not paint exactly as the style does (a
// decoration, the focus frame, a text of several lines, of right-to-left script or whose
// glyphs are not one per character, another style) is painted by the style.
// GUI thread only, as every delegate.
class TResultDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // "…" as it follows a text's last kept character: its glyphs, placed from where that
    // character begins (kerning with it included), on the baseline `ascent` below the top.
    struct Mark
    {
        QList<QGlyphRun> runs;
        qreal ascent = 0;
    };
    // A cut text: its first `keep` characters' glyphs, then `mark` at `markX` (none when not
    // even "…" fits).
    struct Cut
    {
        int keep = 0;
        qreal markX = 0;
        const Mark* mark = nullptr;
    };
    const Mark& mark(const QString& last, const QFont& font) const;
    bool planCut(const QStyleOptionViewItem& opt, const QTextLayout& layout, qreal width, Cut& cut) const;

    // Marks by the character before them, for one font; a few dozen in practice, and
    // dropped whole past MaxMarks.
    mutable QFont m_markFont;
    mutable QHash<QString, Mark> m_marks;
    static constexpr int MaxMarks = 512;
};
