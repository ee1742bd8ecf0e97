/*
 * Finds texts that widgets cut off, for layout tests. The Cut*Texts functions ask the style and
 * the font metrics how much room a label, button, header section or tree item needs, and compare
 * that with the part its parents leave visible. The CutPainted* functions instead render a widget
 * onto TextRecorder, a paint device that keeps each text and picture painted on it. They then
 * compare what was really painted, and where, with the model's text. Each function returns one
 * line per problem, or an empty list when everything fits.
 */
#include "TextFit.h"

#include <algorithm>

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontInfo>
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
    // Ancestors below the window each clip; working in window coordinates lets their rects be
    // intersected directly. For example, a 200-wide label at x 50 inside a 150-wide parent at x 0
    // keeps x 0..100 of itself.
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
    // Rich text is skipped, because boundingRect measures the text as plain.
    if (label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
        return;
    const int m = label->margin();
    const QRect room = label->contentsRect().adjusted(m, m, -m, -m);
    int flags = int(label->alignment());
    if (label->wordWrap())
        flags |= Qt::TextWordWrap;
    // The text is laid out inside room with the label's alignment and wrapping. A wrapped text
    // that needs more lines than fit shows up as extra height.
    const QRect needed = label->fontMetrics().boundingRect(room, flags, text);
    const QRect shown = room & ShownRect(label);
    // The label is reported when any part of the needed rect lies outside the part of room that is
    // visible.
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
    // Mnemonic ampersands are not painted. "&Save" is measured as "Save", and "A && B" as "A & B".
    shownText.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    const QRect needed = button->fontMetrics().boundingRect(room, Qt::AlignLeft | Qt::AlignVCenter, shownText);
    const QRect shown = room & ShownRect(button);
    // Only the sizes are compared here, not the position as in CheckLabel.
    if (needed.width() > shown.width() || needed.height() > shown.height())
        cut << Cut(button, text, needed, shown);
}

// A paint device that keeps only the texts and pictures painted on it: each text with its font
// and where it starts, each picture where it lands, in the device's coordinates.
class TextRecorder : public QPaintDevice
{
public:
    struct Drawn {
        QString text;
        QFont font;
        QPointF at;
    };
    explicit TextRecorder(QSize size) : m_size(size) {}
    // paintEngine is const, hence m_engine is mutable. Every painter on this device records into
    // the one engine, so a recorder should be used for one render.
    QPaintEngine* paintEngine() const override { return &m_engine; }
    const QList<Drawn>& drawn() const { return m_engine.drawn; }
    const QList<QRectF>& pictures() const { return m_engine.pictures; }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        // These are millimetres at 96 dpi: 960 px make 254 mm.
        case PdmWidthMM: return m_size.width() * 254 / 960;
        case PdmHeightMM: return m_size.height() * 254 / 960;
        case PdmNumColors: return 1 << 24;
        case PdmDepth: return 32;
        // The fixed 96 dpi keeps point sizes turning into the same pixel sizes whatever the
        // screen.
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    struct Engine : QPaintEngine {
        // AllFeatures keeps QPainter from emulating any feature, so texts reach drawTextItem and
        // pixmaps reach drawPixmap.
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override
        {
            // combinedTransform maps the painter's coordinates into the device's, so pictures from
            // nested widgets line up. Each picture is kept as the rect it fills.
            pictures.append(painter()->combinedTransform().mapRect(r));
        }
        // Shapes are dropped, because the checks look only at texts and pictures.
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath&) override {}
        void drawTextItem(const QPointF& at, const QTextItem& item) override
        {
            // `at` is where the text's baseline starts, mapped into device coordinates like the
            // pictures.
            drawn.append({item.text(), item.font(), painter()->combinedTransform().map(at)});
        }
        Type type() const override { return User; }
        QList<Drawn> drawn;
        QList<QRectF> pictures;
    };
    QSize m_size;
    mutable Engine m_engine;
};

// What was painted inside `box`: its texts joined from left to right, the font of the first,
// and where the text runs from and to (its advance).
struct PaintedIn {
    QString text;
    QFont font;
    qreal left = 0, right = 0;
    // This is false when nothing was painted in the box; the other fields then keep their
    // defaults.
    bool any = false;
};

PaintedIn PaintedInside(const TextRecorder& recorder, const QRectF& box)
{
    QList<TextRecorder::Drawn> inside;
    for (const TextRecorder::Drawn& d : recorder.drawn())
        if (d.at.x() >= box.left() && d.at.x() < box.right() && d.at.y() >= box.top() && d.at.y() <= box.bottom())
            inside << d;
    // Pieces are sorted by their start, so they join from left to right whatever order they were
    // painted in.
    std::sort(inside.begin(), inside.end(),
              [](const TextRecorder::Drawn& a, const TextRecorder::Drawn& b) { return a.at.x() < b.at.x(); });
    PaintedIn p;
    for (const TextRecorder::Drawn& d : inside) {
        if (!p.any) {
            p.font = d.font;
            p.left = d.at.x();
            p.any = true;
        }
        p.text += d.text;
        // right is the furthest end of any piece: its start plus the advance of its text in its
        // own font.
        p.right = std::max(p.right, d.at.x() + QFontMetricsF(d.font).horizontalAdvance(d.text));
    }
    return p;
}

QString FontText(const QFont& font)
{
    return QStringLiteral("%1 %2 px, stretch %3").arg(font.family()).arg(QFontInfo(font).pixelSize())
        .arg(font.stretch() > 0 ? font.stretch() : 100);
}

// Whether a text painted in `painted` has the width of `font`: the same face, size and stretch.
bool SameWidth(const QFont& painted, const QFont& font)
{
    const auto stretch = [](const QFont& f) { return f.stretch() > 0 ? f.stretch() : 100; };
    // QFontInfo gives the face actually used, so two requests that resolve to the same face count
    // as the same.
    return QFontInfo(painted).family() == QFontInfo(font).family()
           && QFontInfo(painted).pixelSize() == QFontInfo(font).pixelSize() && stretch(painted) == stretch(font);
}

} // namespace

QStringList CutPaintedHeaderTexts(QHeaderView* header)
{
    QStringList cut;
    TextRecorder recorder(header->size());
    header->render(&recorder);
    const QAbstractItemModel* model = header->model();
    const QFont font = header->viewport()->font();   // the header paints on its viewport
    for (int section = 0; section < header->count(); ++section) {
        if (header->isSectionHidden(section) || header->sectionSize(section) == 0)
            continue;
        const QString caption = model->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
        const QRectF box(header->sectionViewportPosition(section), 0, header->sectionSize(section), header->height());
        const PaintedIn p = PaintedInside(recorder, box);
        // A section with nothing painted in it is reported only when the model has a caption for
        // it.
        if (!p.any) {
            if (!caption.isEmpty())
                cut << QStringLiteral("%1 \"%2\": not painted").arg(Name(header), caption);
            continue;
        }
        // a picture inside the section and narrower than it (its sort mark, not the section's
        // background) must begin after the caption's end
        qreal end = box.right();
        // The leftmost such picture ends the room. For example, a section from 0 to 120 with a
        // sort mark at 104 leaves 0..104 for the caption.
        for (const QRectF& picture : recorder.pictures())
            if (box.contains(picture) && picture.width() < box.width())
                end = std::min(end, picture.left());
        // A caption is reported when it was elided or otherwise changed, when it runs past the
        // room, or when it was painted in a face, size or stretch other than the header's.
        if (p.text != caption || p.right > end || !SameWidth(p.font, font))
            cut << QStringLiteral("%1 \"%2\": painted \"%3\" in %4 from %5 to %6, room %7..%8 (the header's font: %9)")
                       .arg(Name(header), caption, p.text, FontText(p.font))
                       .arg(p.left).arg(p.right).arg(box.left()).arg(end).arg(FontText(font));
    }
    return cut;
}

QList<QRectF> PaintedPictures(QWidget* widget)
{
    TextRecorder recorder(widget->size());
    // Only the rects of painted pixmaps are returned, in the widget's coordinates.
    widget->render(&recorder);
    return recorder.pictures();
}

QStringList CutPaintedCellTexts(QTreeView* tree, int column)
{
    QStringList cut;
    QWidget* viewport = tree->viewport();
    TextRecorder recorder(viewport->size());
    // The viewport is rendered because cells are painted on it, and visualRect gives cells in its
    // coordinates.
    viewport->render(&recorder);
    const QAbstractItemModel* model = tree->model();
    // Only top-level rows are checked, in the given column.
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, column);
        const QRect cell = tree->visualRect(index);
        if (!cell.intersects(viewport->rect()))
            continue;   // not in view
        const QString text = index.data().toString();
        const PaintedIn p = PaintedInside(recorder, cell);
        // QRect::right() is left + width - 1, hence the +1: a cell at x 100 that is 50 wide may be
        // painted up to 150. A cell that painted nothing is reported when its text is not empty.
        if (p.text != text || (p.any && p.right > cell.right() + 1))
            cut << QStringLiteral("%1 \"%2\": painted \"%3\" from %4 to %5, cell %6..%7")
                       .arg(Name(tree), text, p.text).arg(p.left).arg(p.right).arg(cell.left())
                       .arg(cell.right() + 1);
    }
    return cut;
}

QStringList CutTexts(QWidget* window)
{
    QStringList cut;
    // isVisibleTo(window) also covers widgets in a window that has not been shown yet.
    for (const QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisibleTo(window))
            CheckLabel(label, cut);
    // Only push, check and radio buttons are checked; other button kinds are passed over.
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
        // A fresh option for each section gives the style this section's rect and caption for
        // SE_HeaderLabel.
        QStyleOptionHeader opt;
        opt.initFrom(header);
        opt.orientation = Qt::Horizontal;
        opt.state |= QStyle::State_Horizontal;
        opt.section = section;
        opt.text = model->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
        opt.rect = QRect(header->sectionViewportPosition(section), 0, header->sectionSize(section),
                         header->height());
        const QRect room = header->style()->subElementRect(QStyle::SE_HeaderLabel, &opt, header);
        // The caption needs one line of text at the label's top-left. For example, a 90 px caption
        // in an 80 px label is reported.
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
    // The walk is breadth-first over column 0, starting from the invisible root. Children of an
    // expanded item are queued even when that item is out of view.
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
            // The delegate's sizeHint is the size it wants for the icon and text at the tree's
            // font and icon size.
            const QSize wants = tree->itemDelegateForIndex(index)->sizeHint(opt, index);
            const QRect shown = has & tree->viewport()->rect();
            // Only the width is compared, against the visible part of the row's rect.
            if (wants.width() > shown.width())
                cut << Cut(tree, index.data().toString(), QRect(has.topLeft(), wants), shown);
        }
    }
    return cut;
}
