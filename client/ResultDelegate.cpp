#include "ResultDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

namespace {

const QChar Ellipsis(0x2026);

// Styles whose item painting is the common one: the panel, the decoration, then the text laid
// out in the cell less the focus margins, placed as aligned, cut at the right with "…".
bool PaintsCommonItems(const QStyle* style)
{
    const char* const name = style->metaObject()->className();
    return qstrcmp(name, "QFusionStyle") == 0 || qstrcmp(name, "QWindowsStyle") == 0;
}

// True when the characters of `text` stay in their order on the line (no right-to-left
// classes, no embedding controls) and each is one UTF-16 unit.
bool PlainLeftToRight(const QString& text)
{
    for (const QChar c : text) {
        if (c.isSurrogate())
            return false;
        switch (c.direction()) {
        case QChar::DirR: case QChar::DirAL: case QChar::DirAN: case QChar::DirRLE: case QChar::DirRLO:
        case QChar::DirLRE: case QChar::DirLRO: case QChar::DirPDF: case QChar::DirRLI: case QChar::DirLRI:
        case QChar::DirFSI: case QChar::DirPDI:
            return false;
        default:
            break;
        }
    }
    return true;
}

QTextOption CellTextOption(const QStyleOptionViewItem& opt)
{
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(opt.direction);
    textOption.setAlignment(QStyle::visualAlignment(opt.direction, opt.displayAlignment));
    return textOption;
}

} // namespace

const TResultDelegate::Mark& TResultDelegate::mark(const QString& last, const QFont& font) const
{
    if (font != m_markFont || m_marks.size() >= MaxMarks) {
        m_marks.clear();
        m_markFont = font;
    }
    auto found = m_marks.constFind(last);
    if (found != m_marks.constEnd())
        return *found;
    QTextLayout layout(last + Ellipsis, font);
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(textOption);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setPosition(QPointF(0, 0));
    layout.endLayout();
    Mark m;
    m.runs = layout.glyphRuns(static_cast<int>(last.size()), 1);
    m.ascent = line.ascent();
    return *m_marks.insert(last, m);
}

// Where the common item painting cuts a text too wide for its cell: whole characters
// (grapheme clusters) from the left while the text so far stays narrower than the room less
// "…"; the character that reaches it goes with all after it, and "…" follows. False when
// that cut cannot be drawn from `layout`'s glyphs alone.
bool TResultDelegate::planCut(const QStyleOptionViewItem& opt, const QTextLayout& layout, qreal width, Cut& cut) const
{
    const QString& text = opt.text;
    const Qt::Alignment across = Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify;
    if ((QStyle::visualAlignment(opt.direction, opt.displayAlignment) & across) != Qt::AlignLeft)
        return false;
    qsizetype glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns())
        glyphs += run.glyphIndexes().size();
    if (glyphs != text.size())   // a glyph for several characters, or several for one
        return false;

    const qreal room = width - QFontMetricsF(opt.font).horizontalAdvance(Ellipsis);
    if (room < 0) {
        cut.mark = nullptr;   // not even "…" fits: the cell shows no text
        return true;
    }
    const QTextLine line = layout.lineAt(0);
    int last = 0;
    int pos = 0;
    int next = 0;
    do {
        last = pos;
        pos = next;
        next = layout.nextCursorPosition(pos);
    } while (next < text.size() && line.cursorToX(next) < room);

    // the kept characters end with text[last, pos); "…" follows that one as it kerns with it
    cut.mark = &mark(pos > 0 ? text.mid(last, pos - last) : QString(), opt.font);
    if (cut.mark->ascent != line.ascent())
        return false;
    cut.keep = pos;
    cut.markX = pos > 0 ? line.cursorToX(last) : 0;
    return true;
}

void TResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const bool plain = PaintsCommonItems(style) && opt.showDecorationSelected && opt.textElideMode == Qt::ElideRight
        && opt.direction == Qt::LeftToRight && opt.decorationPosition == QStyleOptionViewItem::Left
        && !(opt.state & (QStyle::State_HasFocus | QStyle::State_Editing))
        && !(opt.features & (QStyleOptionViewItem::WrapText | QStyleOptionViewItem::HasCheckIndicator
                             | QStyleOptionViewItem::HasDecoration))
        && PlainLeftToRight(opt.text);
    if (!plain) {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        return;
    }

    // The one shaping of the text, laid out as the common item painting lays it out.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect = opt.rect.adjusted(margin, 0, -margin, 0);
    QTextLayout layout;
    if (!opt.text.isEmpty()) {
        layout.setText(opt.text);
        layout.setFont(opt.font);
        layout.setTextOption(CellTextOption(opt));
        layout.setCacheEnabled(true);   // drawn from this shaping, not from another
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(textRect.width());
        line.setPosition(QPointF(0, 0));
        const bool oneLine = !layout.createLine().isValid();
        layout.endLayout();
        // a glyph from a taller fallback font would place the text by another line height
        const QFontMetricsF metrics(opt.font);
        if (!oneLine || line.ascent() != metrics.ascent() || line.descent() != metrics.descent()) {
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
            return;
        }
    }

    // The common panel paints a selected cell, or one with a background of its own; nothing else.
    const bool panel = (opt.state & QStyle::State_Selected) || opt.backgroundBrush.style() != Qt::NoBrush;
    if (opt.text.isEmpty()) {
        if (panel)
            style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
        return;
    }
    QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
        group = QPalette::Inactive;
    const QRect placed = QStyle::alignedRect(Qt::LayoutDirectionAuto, opt.displayAlignment,
                                             layout.boundingRect().size().toSize(), textRect);
    const QPointF at(textRect.x(), placed.top());
    const qreal width = textRect.width();
    Cut cut;
    const bool fits = layout.lineAt(0).naturalTextWidth() <= width || opt.text.size() <= 1;
    if (!fits && !planCut(opt, layout, width, cut)) {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        return;
    }

    painter->save();
    if (panel)
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    painter->setClipRect(opt.rect);
    painter->setPen(opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                              : QPalette::Text));
    if (fits) {
        layout.draw(painter, at);
    } else if (cut.mark) {
        for (const QGlyphRun& run : layout.glyphRuns(0, cut.keep))
            painter->drawGlyphRun(at, run);
        const QPointF markAt(at.x() + cut.markX, at.y());
        for (const QGlyphRun& run : cut.mark->runs)
            painter->drawGlyphRun(markAt, run);
    }
    painter->restore();
}
