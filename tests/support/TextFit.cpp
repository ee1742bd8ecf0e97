#include "TextFit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QTreeView>

namespace {

// The part of `w` (in its own coordinates) that its parents up to the window leave visible.
QRect ShownRect(const QWidget* w)
{
    const QWidget* window = w->window();
    const QPoint origin = w->mapTo(window, QPoint(0, 0));
    QRect shown(origin, w->size());
    for (const QWidget* a = w->parentWidget(); a && a != window; a = a->parentWidget())
        shown &= QRect(a->mapTo(window, QPoint(0, 0)), a->size());
    shown &= window->rect();
    return shown.translated(-origin);
}

QString Name(const QWidget* w)
{
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

QString Cut(const QWidget* w, const QString& text, const QRect& needed, const QRect& room)
{
    return QStringLiteral("%1 \"%2\": needs %3x%4 at %5,%6, has %7x%8 at %9,%10")
        .arg(Name(w), text)
        .arg(needed.width()).arg(needed.height()).arg(needed.x()).arg(needed.y())
        .arg(room.width()).arg(room.height()).arg(room.x()).arg(room.y());
}

void CheckLabel(const QLabel* label, QStringList& cut)
{
    const QString text = label->text();
    if (text.isEmpty())
        return;
    if (label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
        return;
    const int m = label->margin();
    const QRect room = label->contentsRect().adjusted(m, m, -m, -m);
    int flags = int(label->alignment());
    if (label->wordWrap())
        flags |= Qt::TextWordWrap;
    const QRect needed = label->fontMetrics().boundingRect(room, flags, text);
    const QRect shown = room & ShownRect(label);
    if (!shown.contains(needed))
        cut << Cut(label, text, needed, shown);
}

void CheckButton(const QAbstractButton* button, QStringList& cut)
{
    const QString text = button->text();
    if (text.isEmpty())
        return;
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.text = text;
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QCheckBox*>(button))
        element = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<const QRadioButton*>(button))
        element = QStyle::SE_RadioButtonContents;
    const QRect room = button->style()->subElementRect(element, &opt, button);
    QString shownText = text;
    shownText.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    const QRect needed = button->fontMetrics().boundingRect(room, Qt::AlignLeft | Qt::AlignVCenter, shownText);
    const QRect shown = room & ShownRect(button);
    if (needed.width() > shown.width() || needed.height() > shown.height())
        cut << Cut(button, text, needed, shown);
}

// A paint device that keeps only the texts painted on it: each with its font and where it
// starts, in the device's coordinates.
class TextRecorder : public QPaintDevice
{
public:
    struct Drawn {
        QString text;
        QFont font;
        QPointF at;
    };
    explicit TextRecorder(QSize size) : m_size(size) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }
    const QList<Drawn>& drawn() const { return m_engine.drawn; }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmWidthMM: return m_size.width() * 254 / 960;
        case PdmHeightMM: return m_size.height() * 254 / 960;
        case PdmNumColors: return 1 << 24;
        case PdmDepth: return 32;
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    struct Engine : QPaintEngine {
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath&) override {}
        void drawTextItem(const QPointF& at, const QTextItem& item) override
        {
            drawn.append({item.text(), item.font(), painter()->combinedTransform().map(at)});
        }
        Type type() const override { return User; }
        QList<Drawn> drawn;
    };
    QSize m_size;
    mutable Engine m_engine;
};

} // namespace

QStringList CutPaintedHeaderTexts(QHeaderView* header)
{
    QStringList cut;
    TextRecorder recorder(header->size());
    header->render(&recorder);
    const QAbstractItemModel* model = header->model();
    for (int section = 0; section < header->count(); ++section) {
        if (header->isSectionHidden(section) || header->sectionSize(section) == 0)
            continue;
        const QString caption = model->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
        const int left = header->sectionViewportPosition(section);
        const int right = left + header->sectionSize(section);
        const TextRecorder::Drawn* found = nullptr;
        for (const TextRecorder::Drawn& d : recorder.drawn())
            if (d.at.x() >= left && d.at.x() < right)
                found = &d;
        if (!found) {
            if (!caption.isEmpty())
                cut << QStringLiteral("%1 \"%2\": not painted").arg(Name(header), caption);
            continue;
        }
        const qreal end = found->at.x() + QFontMetricsF(found->font).horizontalAdvance(found->text);
        if (found->text != caption || end > right)
            cut << QStringLiteral("%1 \"%2\": painted \"%3\" from %4 to %5, section %6..%7")
                       .arg(Name(header), caption, found->text)
                       .arg(found->at.x()).arg(end).arg(left).arg(right);
    }
    return cut;
}

QStringList CutTexts(QWidget* window)
{
    QStringList cut;
    for (const QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisibleTo(window))
            CheckLabel(label, cut);
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>())
        if (button->isVisibleTo(window)
            && (qobject_cast<const QPushButton*>(button) || qobject_cast<const QCheckBox*>(button)
                || qobject_cast<const QRadioButton*>(button)))
            CheckButton(button, cut);
    return cut;
}

QStringList CutHeaderTexts(const QHeaderView* header)
{
    QStringList cut;
    const QAbstractItemModel* model = header->model();
    const QWidget* surface = header->viewport();
    const QFontMetrics fm(surface->font());   // the header paints on its viewport
    for (int section = 0; section < header->count(); ++section) {
        if (header->isSectionHidden(section) || header->sectionSize(section) == 0)
            continue;
        QStyleOptionHeader opt;
        opt.initFrom(header);
        opt.orientation = Qt::Horizontal;
        opt.state |= QStyle::State_Horizontal;
        opt.section = section;
        opt.text = model->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
        opt.rect = QRect(header->sectionViewportPosition(section), 0, header->sectionSize(section),
                         header->height());
        const QRect room = header->style()->subElementRect(QStyle::SE_HeaderLabel, &opt, header);
        const QRect needed(room.topLeft(), fm.size(Qt::TextSingleLine, opt.text));
        if (needed.width() > room.width() || needed.height() > room.height())
            cut << Cut(header, opt.text, needed, room);
    }
    return cut;
}

QStringList CutTreeTexts(const QTreeView* tree)
{
    QStringList cut;
    const QAbstractItemModel* model = tree->model();
    QStyleOptionViewItem opt;
    opt.initFrom(tree->viewport());
    opt.font = tree->font();
    opt.fontMetrics = QFontMetrics(opt.font);
    opt.decorationSize = tree->iconSize();
    opt.decorationPosition = QStyleOptionViewItem::Left;
    opt.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    opt.textElideMode = tree->textElideMode();
    opt.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    QList<QModelIndex> rows{QModelIndex()};
    while (!rows.isEmpty()) {
        const QModelIndex parent = rows.takeFirst();
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex index = model->index(r, 0, parent);
            if (tree->isExpanded(index))
                rows << index;
            const QRect has = tree->visualRect(index);
            if (!has.intersects(tree->viewport()->rect()))
                continue;   // not in view
            opt.rect = has;
            const QSize wants = tree->itemDelegateForIndex(index)->sizeHint(opt, index);
            const QRect shown = has & tree->viewport()->rect();
            if (wants.width() > shown.width())
                cut << Cut(tree, index.data().toString(), QRect(has.topLeft(), wants), shown);
        }
    }
    return cut;
}
