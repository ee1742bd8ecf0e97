#include "Knob.h"

#include <cmath>
#include <limits>
#include <numbers>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QRegion>
#include <QResizeEvent>

namespace {

// The nearest whole number, an exact half going to the even neighbour (the default rounding
// mode of the floating-point environment).
long double RoundHalfEven(long double value)
{
    return std::nearbyint(value);
}

int Saturate(qint64 value)
{
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// The drawing rectangle of a figure whose bounding box (left, top, right, bottom) excludes its
// right and bottom edge.
QRectF BoxRect(int left, int top, int right, int bottom)
{
    return QRectF(left, top, right - left - 1, bottom - top - 1);
}

// The angle, in the units QPainter takes for arcs, at which the ray from the box's centre through
// (x, y) meets the ellipse of that box.
int RayAngle16(const QRectF& box, int x, int y)
{
    const qreal dx = x - box.center().x();
    const qreal dy = box.center().y() - y;
    const qreal rx = box.width() / 2;
    const qreal ry = box.height() / 2;
    if (rx <= 0 || ry <= 0)
        return 0;
    // QPainter's arc angles are those of the ellipse's parameter, not of the ray.
    const qreal t = std::atan2(dy * rx, dx * ry);
    return qRound(t * 180.0 / std::numbers::pi * 16.0);
}

// The arc of the box's ellipse, counter-clockwise from the ray through (x1, y1) to the ray
// through (x2, y2).
void DrawArc(QPainter& p, const QRectF& box, int x1, int y1, int x2, int y2)
{
    const int start = RayAngle16(box, x1, y1);
    int span = RayAngle16(box, x2, y2) - start;
    while (span <= 0)
        span += 360 * 16;
    while (span > 360 * 16)
        span -= 360 * 16;
    p.drawArc(box, start, span);
}

QPen LinePen(const QColor& color, int width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

} // namespace

int IntMax(int a, int b)
{
    return a > b ? a : b;
}

int IntMin(int a, int b)
{
    return a < b ? a : b;
}

TKnob::TKnob(QWidget* parent)
    : QWidget(parent)
{
    resize(40, 40);
    FRadius = 20;
    FMin = 0;
    FMax = 127;
    FPosition = 0;
    FPageSize = 10;
    FSpringLoaded = false;
    FLineColor = palette().color(QPalette::Active, QPalette::Highlight);
    setFocusPolicy(Qt::TabFocus);
    // The label follows the mouse over the knob, buttons pressed or not.
    setMouseTracking(true);
}

// ---- properties ----

void TKnob::SetMax(int value)
{
    SetParams(FPosition, FMin, value);
}

void TKnob::SetMin(int value)
{
    SetParams(FPosition, value, FMax);
}

void TKnob::SetPosition(int value)
{
    SetParams(value, FMin, FMax);
}

void TKnob::SetLineColor(const QColor& value)
{
    if (value == FLineColor || value == BtnFace())
        return;
    FLineColor = value;
    update();
}

void TKnob::SetPositionLabel(QLabel* value)
{
    if (FLabelGone)
        disconnect(FLabelGone);
    FPositionLabel = value;
    if (value) {
        // The caption is shown as it is, never as markup.
        value->setTextFormat(Qt::PlainText);
        FLabelGone = connect(value, &QObject::destroyed, this, [this] { SetPositionLabel(nullptr); });
        UpdatePositionLabel(FPosition);
    }
}

void TKnob::SetSpringLoaded(bool value)
{
    FSpringLoaded = value;
    if (value)
        SetPosition(0);
}

// ---- state ----

void TKnob::SetParams(int APosition, int AMin, int AMax)
{
    if (AMin != FMin) {
        FMin = AMin;
        CalcStep();
    }
    if (AMax != FMax) {
        FMax = AMax;
        CalcStep();
    }
    FPosition = ClampPosition(APosition, FMin, FMax, FStep);
    CalcAngle();
    DrawPointer();
    UpdatePositionLabel(FPosition);
    emit OnChange(this);
}

void TKnob::CalcStep()
{
    FStep = StepFor(FMin, FMax);
}

void TKnob::CalcAngle()
{
    FAngle = AngleFor(FPosition, FMin, FStep);
}

int TKnob::AngleToValue(int Angle) const
{
    return ValueFor(Angle, FMin, FStep);
}

void TKnob::UpdatePositionLabel(int Value)
{
    if (!FPositionLabel)
        return;
    FPositionLabel->setText(QString::number(Value) + QLatin1Char(' ') + Caption());
}

// ---- geometry ----

float TKnob::StepFor(int min, int max)
{
    const qint64 d = qint64(max) - qint64(min);
    if (d == 0)
        return 0.0f;
    return static_cast<float>(300.0L / static_cast<long double>(d));
}

int TKnob::AngleFor(int position, int min, float step)
{
    const qint64 d = qint64(position) - qint64(min);
    const long double travel = RoundHalfEven(static_cast<long double>(d) * static_cast<long double>(step));
    return Saturate(240 - static_cast<qint64>(travel));
}

int TKnob::ValueFor(int angle, int min, float step)
{
    if (step == 0.0f)
        return min;
    const long double units = RoundHalfEven((240.0L - angle) / static_cast<long double>(step));
    return Saturate(static_cast<qint64>(units) + min);
}

int TKnob::ClampPosition(int position, int min, int max, float step)
{
    if (step >= 0.0f) {
        if (position < min)
            return min;
        if (position > max)
            return max;
    } else {
        if (position > min)
            return min;
        if (position < max)
            return max;
    }
    return position;
}

int TKnob::MouseAngleFor(int x, int y, int width, int height)
{
    const int cx = width / 2;
    const int cy = height / 2;
    int angle;
    if (x == cx) {
        angle = y > cy ? 240 : 90;
    } else {
        const long double ratio = static_cast<long double>(cy - y) / static_cast<long double>(x - cx);
        const int a = static_cast<int>(RoundHalfEven(std::atan(ratio) * 180.0L / std::numbers::pi_v<long double>));
        angle = x < cx ? (a + 540) % 360 : a;
    }
    if (angle > 240 && angle <= 270)
        angle = 240;
    else if (angle < -60)
        angle = -60;
    return angle;
}

TKnob::Tick TKnob::TickFor(int angle, int radius)
{
    const float a = static_cast<float>(angle * std::numbers::pi_v<long double> / 180.0L);
    const float c = static_cast<float>(std::cos(static_cast<long double>(a)));
    const float s = static_cast<float>(std::sin(static_cast<long double>(a)));
    const auto end = [&](int d) {
        const int x = radius + static_cast<int>(RoundHalfEven(static_cast<long double>(d) * c));
        const int y = radius - static_cast<int>(RoundHalfEven(static_cast<long double>(d) * s));
        return QPoint(x, y);
    };
    return Tick{end(radius - 11), end(radius - 5)};
}

int TKnob::SquareSide(int side, int width, int height)
{
    if (side < height || side < width)
        return IntMax(height, width);
    if (side > height || side > width)
        return IntMin(height, width);
    return side;
}

// ---- colours ----

QColor TKnob::BtnFace() const
{
    return palette().color(QPalette::Active, QPalette::Button);
}

QColor TKnob::BtnHighlight() const
{
    return palette().color(QPalette::Active, QPalette::Light);
}

QColor TKnob::BtnShadow() const
{
    return palette().color(QPalette::Active, QPalette::Dark);
}

// ---- painting ----

void TKnob::DrawFace(QPainter& p) const
{
    const int w = width();
    const int h = height();
    p.setPen(LinePen(BtnFace(), 1));
    p.setBrush(QBrush(BtnFace(), Qt::SolidPattern));
    p.drawEllipse(BoxRect(2, 2, w - 2, h - 2));
    p.setBrush(Qt::NoBrush);
    p.setPen(LinePen(BtnHighlight(), 2));
    DrawArc(p, BoxRect(2, 2, w, h), w, 0, 0, h);
    p.setPen(LinePen(BtnShadow(), 2));
    DrawArc(p, BoxRect(1, 1, w - 1, h - 1), 0, h, w, 0);
}

void TKnob::DrawOutline(QPainter& p) const
{
    const int w = width();
    const int h = height();
    const QRectF box = BoxRect(0, 0, w, h);
    p.setBrush(Qt::NoBrush);
    p.setPen(LinePen(isEnabled() ? QColor(Qt::black) : BtnShadow(), 1));
    p.drawEllipse(box);
    // The focus half, from (w, 0) counter-clockwise to (0, h): the same ellipse drawn again,
    // clipped to the side of that chord where the upper-left half lies, so that it covers
    // exactly the pixels of the outline there (an arc would be rasterised differently).
    QPainterPath upperLeft;
    upperLeft.addPolygon(QPolygonF({QPointF(2.0 * w, -h), QPointF(-w, 2.0 * h), QPointF(-w, -h)}));
    upperLeft.closeSubpath();
    p.save();
    p.setClipPath(upperLeft, Qt::IntersectClip);
    p.setPen(LinePen(hasFocus() ? QColor(Qt::black) : BtnShadow(), 1));
    p.drawEllipse(box);
    p.restore();
}

void TKnob::DrawPointer(QPainter& p)
{
    // Every paint redraws the whole face first, so the tick drawn last is already gone; the tick
    // is settled afresh, with the radius as it is now.
    const QPoint shade(1, 1);
    FTick = TickFor(FAngle, FRadius);
    p.setPen(LinePen(BtnHighlight(), 1));
    p.drawLine(FTick[0] + shade, FTick[1] + shade);
    p.setPen(LinePen(FLineColor, 1));
    p.drawLine(FTick[0], FTick[1]);
}

void TKnob::DrawPointer()
{
    FTick = TickFor(FAngle, FRadius);
    update();
}

void TKnob::DrawOutline()
{
    update();
    if (FPositionLabel)
        FPositionLabel->setEnabled(isEnabled());
}

void TKnob::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    DrawFace(p);
    DrawOutline(p);
    if (FPositionLabel)
        FPositionLabel->setEnabled(isEnabled());
    DrawPointer(p);
}

// ---- events ----

bool TKnob::event(QEvent* event)
{
    // Polishing comes once, before the first paint: the step and the angle are settled then.
    if (event->type() == QEvent::Polish) {
        const bool handled = QWidget::event(event);
        CalcStep();
        CalcAngle();
        return handled;
    }
    return QWidget::event(event);
}

void TKnob::resizeEvent(QResizeEvent* event)
{
    const int s = SquareSide(FSide, width(), height());
    resize(s, s);
    FSide = s;
    FRadius = s / 2;
    QWidget::resizeEvent(event);
}

void TKnob::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pt = event->position().toPoint();
    FMouseAngle = MouseAngleFor(pt.x(), pt.y(), width(), height());
    const int v = AngleToValue(FMouseAngle);
    if (FDragging && v != FPosition)
        SetPosition(v);
    UpdatePositionLabel(v);
    emit OnMouseMove(this, event->buttons(), event->modifiers(), pt.x(), pt.y());
}

void TKnob::mousePressEvent(QMouseEvent* event)
{
    const QPoint pt = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        const QRegion ellipse(rect(), QRegion::Ellipse);
        if (!ellipse.isEmpty() && ellipse.contains(pt)) {
            setFocus(Qt::MouseFocusReason);
            FDragging = true;
            SetPosition(AngleToValue(FMouseAngle));
            DrawPointer();
        }
    }
    emit OnMouseDown(this, event->button(), event->modifiers(), pt.x(), pt.y());
}

void TKnob::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pt = event->position().toPoint();
    if (FDragging) {
        if (FSpringLoaded) {
            SetPosition(0);
        } else {
            const int v = AngleToValue(FMouseAngle);
            if (v != FPosition)
                SetPosition(v);
        }
    }
    FDragging = false;
    emit OnMouseUp(this, event->button(), event->modifiers(), pt.x(), pt.y());
    // A left press and release on the control make a click.
    if (event->button() == Qt::LeftButton && rect().contains(pt))
        emit OnClick(this);
}

void TKnob::keyPressEvent(QKeyEvent* event)
{
    int key = event->key();
    if (OnKeyDown)
        OnKeyDown(this, key, event->modifiers());
    if (key == 0) {
        event->accept();
        return;
    }
    const qint64 pos = FPosition;
    switch (key) {
    case Qt::Key_PageUp: SetPosition(Saturate(pos + FPageSize)); break;
    case Qt::Key_PageDown: SetPosition(Saturate(pos - FPageSize)); break;
    case Qt::Key_End: SetPosition(FMax); break;
    case Qt::Key_Home: SetPosition(FMin); break;
    case Qt::Key_Left: SetPosition(Saturate(pos - 1)); break;
    case Qt::Key_Up: SetPosition(Saturate(pos + 1)); break;
    case Qt::Key_Right: SetPosition(Saturate(pos + 1)); break;
    case Qt::Key_Down: SetPosition(Saturate(pos - 1)); break;
    default:
        if (!event->text().isEmpty())
            emit OnKeyPress(this, event->text());
        // Keys the knob does not use go on to its parent (Tab moves the focus as usual).
        QWidget::keyPressEvent(event);
        return;
    }
    // The arrow keys stay with the knob instead of moving the focus.
    event->accept();
}

void TKnob::keyReleaseEvent(QKeyEvent* event)
{
    emit OnKeyUp(this, event->key(), event->modifiers());
    QWidget::keyReleaseEvent(event);
}

void TKnob::focusInEvent(QFocusEvent* event)
{
    DrawOutline();
    QWidget::focusInEvent(event);
    emit OnEnter(this);
}

void TKnob::focusOutEvent(QFocusEvent* event)
{
    FDragging = false;
    if (FSpringLoaded)
        SetPosition(0);
    DrawOutline();
    QWidget::focusOutEvent(event);
    emit OnExit(this);
}

void TKnob::leaveEvent(QEvent* event)
{
    UpdatePositionLabel(FPosition);
    QWidget::leaveEvent(event);
}

void TKnob::changeEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::WindowTitleChange:
        // The Caption changed: only the label follows.
        UpdatePositionLabel(FPosition);
        return;
    case QEvent::EnabledChange:
        DrawOutline();
        break;
    case QEvent::PaletteChange:
        update();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

void TKnob::setVisible(bool visible)
{
    QWidget::setVisible(visible);
    if (FPositionLabel)
        FPositionLabel->setVisible(visible);
}
