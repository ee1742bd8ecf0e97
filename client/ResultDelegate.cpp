#include "ResultDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

namespace {

const QChar Ellipsis(0x2026);

// The style whose item painting this delegate repeats (the default on this platform): the
// panel, the decoration, then the text laid out in the cell less the focus margins, placed
// as aligned, cut at the right with "…". Any other style paints its own cells.
bool PaintsCommonItems(const QStyle* style)
{
    return qstrcmp(style->metaObject()->className(), "QFusionStyle") == 0;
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

// One line, wrapped only where the text breaks it, as the item painting lays a cell out.
QTextOption LineOption(Qt::LayoutDirection direction, Qt::Alignment alignment)
{
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::ManualWrap);
    textOption.setTextDirection(direction);
    textOption.setAlignment(QStyle::visualAlignment(direction, alignment));
    return textOption;
}

} // namespace

TResultDelegate::TResultDelegate(QAbstractItemView* view) : QStyledItemDelegate(view), m_viewport(view->viewport())
{
    m_viewport->installEventFilter(this);
}

bool TResultDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_viewport && event->type() == QEvent::Paint)
        m_laid.clear();
    return QStyledItemDelegate::eventFilter(watched, event);
}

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
    layout.setTextOption(LineOption(Qt::LeftToRight, Qt::AlignLeft));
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
// that cut cannot be drawn from the layout's glyphs alone.
bool TResultDelegate::planCut(const QStyleOptionViewItem& opt, int width, Laid& laid) const
{
    const QString& text = opt.text;
    const Qt::Alignment across = Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify;
    if ((QStyle::visualAlignment(opt.direction, opt.displayAlignment) & across) != Qt::AlignLeft)
        return false;
    const QTextLayout& layout = *laid.layout;
    laid.runs = layout.glyphRuns();
    qsizetype glyphs = 0;
    for (const QGlyphRun& run : laid.runs)
        glyphs += run.glyphIndexes().size();
    if (glyphs != text.size())   // a glyph for several characters, or several for one
        return false;

    const qreal room = width - QFontMetricsF(opt.font).horizontalAdvance(Ellipsis);
    if (room < 0) {
        laid.marked = false;   // not even "…" fits: the cell shows no text
        laid.keep = 0;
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
    const Mark& m = mark(pos > 0 ? text.mid(last, pos - last) : QString(), opt.font);
    if (m.ascent != line.ascent())
        return false;
    laid.mark = m;
    laid.marked = true;
    laid.keep = pos;
    laid.markX = pos > 0 ? line.cursorToX(last) : 0;
    return true;
}

// The text of `opt` laid out once for a text room `width` wide, as the item painting lays
// it out, and the way it is drawn.
const TResultDelegate::Laid& TResultDelegate::laidOut(const QStyleOptionViewItem& opt, int width) const
{
    auto found = m_laid.find(opt.text);
    if (found != m_laid.end() && found->width == width && found->alignment == int(opt.displayAlignment)
        && found->font == opt.font)
        return *found;
    if (m_laid.size() >= MaxLaid)
        m_laid.clear();

    Laid laid;
    laid.font = opt.font;
    laid.width = width;
    laid.alignment = int(opt.displayAlignment);
    laid.way = Laid::Way::Whole;
    if (!opt.text.isEmpty()) {
        laid.layout = std::make_shared<QTextLayout>(opt.text, opt.font);
        QTextLayout& layout = *laid.layout;
        layout.setTextOption(LineOption(opt.direction, opt.displayAlignment));
        layout.setCacheEnabled(true);   // drawn from this shaping, not from another
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(width);
        line.setPosition(QPointF(0, 0));
        const bool oneLine = !layout.createLine().isValid();
        layout.endLayout();
        laid.size = layout.boundingRect().size().toSize();
        // a glyph from a taller fallback font would place the text by another line height
        const QFontMetricsF metrics(opt.font);
        if (!oneLine || line.ascent() != metrics.ascent() || line.descent() != metrics.descent())
            laid.way = Laid::Way::Style;
        else if (line.naturalTextWidth() > width && opt.text.size() > 1)
            laid.way = planCut(opt, width, laid) ? Laid::Way::Cut : Laid::Way::Style;
    }
    return *m_laid.insert(opt.text, std::move(laid));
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
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect = opt.rect.adjusted(margin, 0, -margin, 0);
    const Laid& laid = laidOut(opt, textRect.width());
    if (laid.way == Laid::Way::Style) {
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        return;
    }

    // The common panel paints a selected cell, or one with a background of its own; nothing else.
    const bool panel = (opt.state & QStyle::State_Selected) || opt.backgroundBrush.style() != Qt::NoBrush;
    if (!laid.layout) {
        if (panel)
            style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
        return;
    }
    QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(opt.state & QStyle::State_Active))
        group = QPalette::Inactive;
    const QRect placed = QStyle::alignedRect(Qt::LayoutDirectionAuto, opt.displayAlignment, laid.size, textRect);
    const QPointF at(textRect.x(), placed.top());

    painter->save();
    if (panel)
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    painter->setClipRect(opt.rect);
    painter->setPen(opt.palette.color(group, opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                              : QPalette::Text));
    if (laid.way == Laid::Way::Whole) {
        laid.layout->draw(painter, at);
    } else if (laid.marked) {
        // glyph i is character i's: the first `keep` glyphs of the runs, in their order
        qsizetype left = laid.keep;
        for (QGlyphRun run : laid.runs) {
            if (left <= 0)
                break;
            const qsizetype n = run.glyphIndexes().size();
            if (n > left) {
                run.setGlyphIndexes(run.glyphIndexes().first(left));
                run.setPositions(run.positions().first(left));
            }
            painter->drawGlyphRun(at, run);
            left -= n;
        }
        const QPointF markAt(at.x() + laid.markX, at.y());
        for (const QGlyphRun& run : laid.mark.runs)
            painter->drawGlyphRun(markAt, run);
    }
    painter->restore();
}
