#include "ResultView.h"

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTreeView>

#include "ResultModel.h"

namespace {

// Where a section's sort mark goes: the square at the end of the section.
QRect MarkRect(const QStyleOptionHeader& section, int markSize)
{
    return QStyle::alignedRect(section.direction, Qt::AlignRight | Qt::AlignVCenter, QSize(markSize, markSize),
                               section.rect);
}

// The header's style: the style's own section and caption, the header image drawn at the
// section's end.
class TMarkHeaderStyle : public QProxyStyle
{
public:
    TMarkHeaderStyle(QStyle* base, int markSize) : QProxyStyle(base), m_markSize(markSize) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_SmallIconSize)
            return m_markSize;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
        if (element != CE_Header || !header || header->icon.isNull()) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        // The section as without a mark, then the mark over its end. The painter is restored
        // after the section: the style leaves it clipped to what it found, which is nothing when
        // it found no clip.
        painter->save();
        if (const auto* header2 = qstyleoption_cast<const QStyleOptionHeaderV2*>(option)) {
            QStyleOptionHeaderV2 plain(*header2);
            plain.icon = QIcon();
            QProxyStyle::drawControl(element, &plain, painter, widget);
        } else {
            QStyleOptionHeader plain(*header);
            plain.icon = QIcon();
            QProxyStyle::drawControl(element, &plain, painter, widget);
        }
        painter->restore();
        header->icon.paint(painter, MarkRect(*header, m_markSize), Qt::AlignCenter,
                           header->state & State_Enabled ? QIcon::Normal : QIcon::Disabled);
    }

private:
    int m_markSize;
};

constexpr int MinStretch = 50;

// `font` at the widest stretch (at most its own) at which `overshoot` finds every text fitting:
// overshoot gives how many times its room the most crowded text needs in a font (1 or less:
// every text fits). Each step goes straight to where the width scales down to fit.
QFont Narrowed(QFont font, const std::function<qreal(const QFont&)>& overshoot)
{
    int stretch = font.stretch() > 0 ? font.stretch() : 100;
    qreal over = overshoot(font);
    while (over > 1 && stretch > MinStretch) {
        stretch = std::max(MinStretch, std::min(stretch - 1, static_cast<int>(stretch / over)));
        font.setStretch(stretch);
        over = overshoot(font);
    }
    return font;
}

// How many times a caption's room the widest caption of `header` needs in `font`: the room
// from where the style puts the caption to where a mark begins.
qreal CaptionOvershoot(const QHeaderView* header, const QFont& font, int markSize)
{
    const QFontMetricsF fm(font);
    qreal over = 0;
    for (int section = 0; section < header->count(); ++section) {
        if (header->isSectionHidden(section) || header->sectionSize(section) == 0)
            continue;
        QStyleOptionHeader opt;
        opt.initFrom(header);
        opt.orientation = Qt::Horizontal;
        opt.state |= QStyle::State_Horizontal;
        opt.section = section;
        opt.rect = QRect(header->sectionPosition(section), 0, header->sectionSize(section),
                         header->sizeHint().height());
        const QRect label = header->style()->subElementRect(QStyle::SE_HeaderLabel, &opt, header);
        const qreal room = std::min(label.right(), MarkRect(opt, markSize).left() - 1) - label.left() + 1;
        const QString caption = header->model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
        over = std::max(over, fm.horizontalAdvance(caption) / std::max<qreal>(room, 1));
    }
    return over;
}

// How many times the size column's width a cell needs, as the list's style measures it, for a
// size of seven of the font's widest digit.
qreal SizeOvershoot(const QTreeView* list, const QFont& font)
{
    const QFontMetricsF fm(font);
    QChar widest = u'0';
    for (char16_t digit = u'1'; digit <= u'9'; ++digit)
        if (fm.horizontalAdvance(QChar(digit)) > fm.horizontalAdvance(widest))
            widest = QChar(digit);
    QStyleOptionViewItem opt;
    opt.initFrom(list->viewport());
    opt.font = font;
    opt.fontMetrics = QFontMetrics(font);
    opt.features = QStyleOptionViewItem::HasDisplay;
    opt.text = QString(7, widest);
    opt.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    opt.textElideMode = list->textElideMode();
    opt.decorationSize = list->iconSize();
    const QSize needed = list->style()->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), list);
    return qreal(needed.width()) / std::max(1, list->header()->sectionSize(ResultColumn::Size));
}

} // namespace

void SetUpResultPainting(QTreeView* list, int markSize)
{
    QHeaderView* header = list->header();
    auto* style = new TMarkHeaderStyle(QStyleFactory::create(QApplication::style()->name()), markSize);
    style->setParent(header);
    header->setStyle(style);
    const QFont font = list->font();
    header->setFont(Narrowed(font, [&](const QFont& f) { return CaptionOvershoot(header, f, markSize); }));
    list->setFont(Narrowed(font, [&](const QFont& f) { return SizeOvershoot(list, f); }));
}
