#pragma once

#include <array>
#include <functional>

#include <QColor>
#include <QLabel>
#include <QPoint>
#include <QPointer>
#include <QWidget>

class QPainter;

// Unit functions: the larger and the smaller of two integers.
int IntMax(int a, int b);
int IntMin(int a, int b);

// A round, custom-painted rotary control over any integer range (also a reversed one, with Max
// below Min). The pointer sweeps 300 degrees: 240 degrees (lower left) stands for Min, -60 (lower
// right) for Max; angles are counter-clockwise from the right with y pointing up. The user turns
// it by pressing inside its round face and dragging, or with the keys of its key table. Every
// setting of the value raises OnChange. An optional label shows the value (the hovered value while
// the mouse is over the knob); a spring-loaded knob returns to 0, clamped to the range, when a drag
// ends and whenever it loses the focus. The control keeps itself square.
//
// Everything runs on the GUI thread. The knob does not own its PositionLabel; it forgets the label
// when the label is destroyed. The geometry (step, angles, values, tick ends, size rule) is given
// by static functions of the state, so it can be checked without painting.
class TKnob : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int Max READ Max WRITE SetMax)
    Q_PROPERTY(int Min READ Min WRITE SetMin)
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QColor LineColor READ LineColor WRITE SetLineColor)
    Q_PROPERTY(int Position READ Position WRITE SetPosition)
    Q_PROPERTY(quint16 PageSize READ PageSize WRITE SetPageSize)
    Q_PROPERTY(QLabel* PositionLabel READ PositionLabel WRITE SetPositionLabel)
    Q_PROPERTY(bool SpringLoaded READ SpringLoaded WRITE SetSpringLoaded)
    Q_PROPERTY(bool TabStop READ TabStop WRITE SetTabStop)

public:
    using Tick = std::array<QPoint, 2>;
    // OnKeyDown handler: may change Key; 0 keeps the knob from reacting to the key.
    using TKeyEvent = std::function<void(TKnob* Sender, int& Key, Qt::KeyboardModifiers Shift)>;

    explicit TKnob(QWidget* parent = nullptr);

    // Published properties, in the order a window design applies them.
    int Max() const { return FMax; }
    void SetMax(int value);
    int Min() const { return FMin; }
    void SetMin(int value);
    // The control's own text, shown after the value on the PositionLabel.
    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& value) { setWindowTitle(value); }
    // Ignored when equal to the current colour or to the button face colour.
    QColor LineColor() const { return FLineColor; }
    void SetLineColor(const QColor& value);
    int Position() const { return FPosition; }
    void SetPosition(int value);
    quint16 PageSize() const { return FPageSize; }
    void SetPageSize(quint16 value) { FPageSize = value; }
    QLabel* PositionLabel() const { return FPositionLabel.data(); }
    void SetPositionLabel(QLabel* value);
    bool SpringLoaded() const { return FSpringLoaded; }
    void SetSpringLoaded(bool value);
    bool TabStop() const { return focusPolicy() != Qt::NoFocus; }
    void SetTabStop(bool value) { setFocusPolicy(value ? Qt::TabFocus : Qt::NoFocus); }

    TKeyEvent OnKeyDown;

    // The only path by which Position, Min and Max change; raises OnChange on every call.
    void SetParams(int APosition, int AMin, int AMax);
    void CalcStep();
    void CalcAngle();
    int AngleToValue(int Angle) const;
    void UpdatePositionLabel(int Value);

    // The private state, read-only.
    int Side() const { return FSide; }
    int Radius() const { return FRadius; }
    float Step() const { return FStep; }
    int Angle() const { return FAngle; }
    int MouseAngle() const { return FMouseAngle; }
    bool Dragging() const { return FDragging; }
    Tick LastTick() const { return FTick; }

    // Pure geometry.
    // Degrees per unit of value, in single precision: 300 / (max - min), 0 when max = min.
    static float StepFor(int min, int max);
    // The pointer's angle for a position: 240 - Round((position - min) * step).
    static int AngleFor(int position, int min, float step);
    // The value under an angle: min when step is 0, else Round((240 - angle) / step) + min.
    static int ValueFor(int angle, int min, float step);
    // The position clamped to the nearer end of the range, by the sign of the step.
    static int ClampPosition(int position, int min, int max, float step);
    // The mouse angle about the centre (width div 2, height div 2) of a width x height control,
    // within -60..240: the dead zone below the centre gives 240 left of the vertical (and on it),
    // -60 right of it; the exact centre gives 90.
    static int MouseAngleFor(int x, int y, int width, int height);
    // The inner and outer end of the pointer tick for an angle and a radius.
    static Tick TickFor(int angle, int radius);
    // The side a control of width x height becomes, given the side it last settled on.
    static int SquareSide(int side, int width, int height);

    void setVisible(bool visible) override;

signals:
    void OnChange(TKnob* Sender);
    void OnClick(TKnob* Sender);
    void OnEnter(TKnob* Sender);
    void OnExit(TKnob* Sender);
    void OnKeyPress(TKnob* Sender, const QString& Key);
    void OnKeyUp(TKnob* Sender, int Key, Qt::KeyboardModifiers Shift);
    void OnMouseDown(TKnob* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void OnMouseMove(TKnob* Sender, Qt::MouseButtons Buttons, Qt::KeyboardModifiers Shift, int X, int Y);
    void OnMouseUp(TKnob* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void DrawFace(QPainter& p) const;
    void DrawOutline(QPainter& p) const;
    void DrawPointer(QPainter& p);
    // Outside a paint: settles the tick for FAngle and asks for a repaint.
    void DrawPointer();
    // Outside a paint: passes Enabled on to the label and asks for a repaint.
    void DrawOutline();

    QColor BtnFace() const;
    QColor BtnHighlight() const;
    QColor BtnShadow() const;

    int FMax = 127;
    int FMin = 0;
    int FPosition = 0;
    quint16 FPageSize = 10;
    QColor FLineColor;
    QPointer<QLabel> FPositionLabel;
    QMetaObject::Connection FLabelGone;
    bool FSpringLoaded = false;

    int FSide = 0;
    int FRadius = 20;
    float FStep = 0.0f;
    int FAngle = 0;
    int FMouseAngle = 0;
    bool FDragging = false;
    Tick FTick{QPoint(0, 0), QPoint(0, 0)};
};
