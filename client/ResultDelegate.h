#pragma once

#include <memory>

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QSize>
#include <QString>
#include <QStyledItemDelegate>

class QAbstractItemView;
class QTextLayout;

// Paints the result list's cells as the standard item painting of the default style does
// (the panel, then the text in the cell less its margins, cut at the right with "…" when it
// is too wide), shaping each text once where the standard painting shapes it three or four
// times (for its size, for the cut, for drawing). A cut text is drawn from the glyphs of
// that one shaping. A cell that the shortcut would not paint exactly as the style does (a
// decoration, the focus frame, a text of several lines, of right-to-left script, whose
// glyphs are not one per character or that takes a taller fallback font, another style) is
// painted by the style.
//
// The texts laid out during one paint of the view's viewport are kept until its next paint
// begins, so that a text shown in many rows of one width (a genre, a bit rate) is laid out
// once per paint. GUI thread only, as every delegate.
class TResultDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit TResultDelegate(QAbstractItemView* view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // "…" as it follows a text's last kept character: its glyphs, placed from where that
    // character begins (kerning with it included), on the baseline `ascent` below the top.
    struct Mark
    {
        QList<QGlyphRun> runs;
        qreal ascent = 0;
    };
    // One text laid out for a cell width, and how it is drawn: whole from `layout`, cut (the
    // first `keep` of its glyphs `runs`, one per character, then `mark` at `markX`, or no
    // text at all when not even "…" fits), or by the style.
    struct Laid
    {
        enum class Way { Whole, Cut, Style };
        QFont font;
        int width = 0;
        int alignment = 0;
        Way way = Way::Style;
        std::shared_ptr<QTextLayout> layout;
        QSize size;                 // the layout's bounding size, which places it
        QList<QGlyphRun> runs;
        int keep = 0;
        qreal markX = 0;
        bool marked = false;
        Mark mark;
    };
    const Laid& laidOut(const QStyleOptionViewItem& opt, int width) const;
    bool planCut(const QStyleOptionViewItem& opt, int width, Laid& laid) const;
    const Mark& mark(const QString& last, const QFont& font) const;

    QWidget* m_viewport = nullptr;
    mutable QHash<QString, Laid> m_laid;   // this paint's texts; dropped at the next
    // Marks by the character before them, for one font; a few dozen in practice, and
    // dropped whole past MaxMarks.
    mutable QFont m_markFont;
    mutable QHash<QString, Mark> m_marks;
    static constexpr int MaxMarks = 512;
    static constexpr int MaxLaid = 4096;
};
