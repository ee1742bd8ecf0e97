/*
 * Tests the TKnob rotary control in two ways. Its static mappings, between positions, angles,
 * mouse points, tick lines and square sides, are checked against worked tables. A live 41 x 41
 * knob in a shown window is then driven with synthetic mouse, key and focus events. The tables put
 * Min at 240 degrees and Max at -60, so the sweep runs 300 degrees over the top of the dial. Each
 * event test calls showVolumeKnob first, and cleanup destroys that window after every test; the
 * table tests build their own knob on the stack.
 */
#include "TestMain.h"

#include <cmath>
#include <memory>
#include <numbers>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>

#include "client/Knob.h"

Q_DECLARE_METATYPE(TKnob::Tick)

namespace QTest {
// QTest calls this specialisation to print a Tick when a comparison of ticks fails. QTest frees
// the returned buffer with delete[], so the formatted Latin-1 text is copied with qstrdup, e.g.
// "(20,11)-(20,5)".
template <>
char* toString(const TKnob::Tick& tick)
{
    return qstrdup(QStringLiteral("(%1,%2)-(%3,%4)")
                       .arg(tick[0].x()).arg(tick[0].y()).arg(tick[1].x()).arg(tick[1].y())
                       .toLatin1().constData());
}
} // namespace QTest

namespace {

// Builds one mouse event at a knob-local point with the matching global point and delivers it
// synchronously, so the knob's state can be checked on the very next line. `button` is the button
// that changed; `buttons` holds those still down after the event.
void sendMouse(TKnob* knob, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(pos), knob->mapToGlobal(QPointF(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(knob, &e);
}

void moveTo(TKnob* knob, QPoint pos, Qt::MouseButtons buttons = Qt::NoButton)
{
    // A move has no changing button, so the event carries Qt::NoButton. The held buttons travel in
    // `buttons`, which is what tells a drag apart from a hover.
    sendMouse(knob, QEvent::MouseMove, pos, Qt::NoButton, buttons);
}

// A point of a 41 x 41 knob (centre 20, 20) in the direction of an angle, 15 pixels out.
QPoint pointAt(int angleDegrees)
{
    const double a = angleDegrees * std::numbers::pi / 180.0;
    // Screen y grows downward, so the sine is subtracted. pointAt(0) is (35, 20) and pointAt(90)
    // is (20, 5); each coordinate is rounded on its own.
    return QPoint(20 + qRound(15 * std::cos(a)), 20 - qRound(15 * std::sin(a)));
}

// Below the centre, left of the vertical: the dead zone that stands for Min.
const QPoint MinPoint(15, 38);

} // namespace

class TestKnob : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    // These point to children of m_window, so the window owns them and they are deleted with it.
    TKnob* m_knob = nullptr;
    QLineEdit* m_other = nullptr;
    QLabel* m_label = nullptr;

    // The volume knob as the main window designs it: 41 x 41, 0..255, black line, at 255.
    void showVolumeKnob()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(200, 100);
        m_knob = new TKnob(m_window.get());
        m_knob->setGeometry(0, 0, 41, 41);
        m_knob->SetMax(255);
        m_knob->SetLineColor(Qt::black);
        // The knob starts at Max, so tests that expect an ignored press or release see 255
        // unchanged.
        m_knob->SetPosition(255);
        m_other = new QLineEdit(m_window.get());
        m_other->setGeometry(100, 0, 80, 20);
        m_label = new QLabel(m_window.get());
        m_label->setGeometry(0, 60, 80, 20);
        m_window->show();
        m_window->activateWindow();
        // The focus tests need an active window; the test fails here if activation never comes.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

private slots:
    void cleanup()
    {
        // Deleting the window deletes the knob, the line edit and the label. m_knob is cleared so
        // no later test reaches the old knob.
        m_window.reset();
        m_knob = nullptr;
    }

    void construction()
    {
        TKnob knob;
        QCOMPARE(knob.size(), QSize(40, 40));
        QCOMPARE(knob.Min(), 0);
        QCOMPARE(knob.Max(), 127);
        QCOMPARE(knob.Position(), 0);
        QCOMPARE(knob.PageSize(), quint16(10));
        QCOMPARE(knob.Side(), 0);
        QCOMPARE(knob.Radius(), 20);
        QCOMPARE(knob.Step(), 0.0f);
        QVERIFY(knob.TabStop());
        // No step yet: every position stands at 240, every angle gives Min, the clamp still works.
        knob.SetPosition(500);
        QCOMPARE(knob.Position(), 127);
        QCOMPARE(knob.Angle(), 240);
        QCOMPARE(knob.AngleToValue(-60), 0);
    }

    void positionToAngle_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("angle");
        QTest::newRow("0") << 0 << 240;
        QTest::newRow("1") << 1 << 239;
        QTest::newRow("127") << 127 << 91;
        QTest::newRow("128") << 128 << 89;
        QTest::newRow("254") << 254 << -59;
        QTest::newRow("255") << 255 << -60;
    }
    void positionToAngle()
    {
        QFETCH(int, position);
        QFETCH(int, angle);
        TKnob knob;
        knob.SetMax(255);
        // The 300-degree sweep is divided over 255 units and rounded to a float. That float lies
        // slightly above 300/255, which decides the angle-90 case below.
        QCOMPARE(knob.Step(), 1.1764706373214722f);
        knob.SetPosition(position);
        // The angle is 240 - position x step, rounded. Position 127 gives 240 - 149.41 = 90.59, so
        // 91; position 128 gives 240 - 150.59 = 89.41, so 89.
        QCOMPARE(knob.Angle(), angle);
    }

    void angleToValue_data()
    {
        QTest::addColumn<int>("angle");
        QTest::addColumn<int>("value");
        QTest::newRow("240") << 240 << 0;
        // (240 - 90) / 1.17647064 comes to 127.4999…, just under the half because the float step
        // is a little large. It therefore rounds to 127, not 128.
        QTest::newRow("90 is just below the half") << 90 << 127;
        // 240 / step gives exactly 204. That value recurs in the mouse tests as the position for
        // any press or drag at angle 0.
        QTest::newRow("0") << 0 << 204;
        QTest::newRow("-60") << -60 << 255;
    }
    void angleToValue()
    {
        QFETCH(int, angle);
        QFETCH(int, value);
        TKnob knob;
        knob.SetMax(255);
        QCOMPARE(knob.AngleToValue(angle), value);
    }

    // Exact halves go to the even neighbour, from positions to angles and back.
    void halfAngles_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("angle");
        // 0..120, 2.5 degrees a unit.
        QTest::newRow("2.5 -> 2") << 1 << 238;
        QTest::newRow("7.5 -> 8") << 3 << 232;
        QTest::newRow("12.5 -> 12") << 5 << 228;
    }
    void halfAngles()
    {
        QFETCH(int, position);
        QFETCH(int, angle);
        // StepFor(0, 120) is 300 / 120 = 2.5, so position 3 lies 7.5 degrees from 240.
        QCOMPARE(TKnob::AngleFor(position, 0, TKnob::StepFor(0, 120)), angle);
    }

    void halfValues_data()
    {
        QTest::addColumn<int>("angle");
        QTest::addColumn<int>("value");
        // 0..75, 4 degrees a unit: 2 degrees is half a unit.
        QTest::newRow("0.5 -> 0") << 238 << 0;
        // Angle 234 lies 6 degrees from 240, which is 1.5 units and goes to the even 2. Angle 230
        // lies 2.5 units out and also gives 2.
        QTest::newRow("1.5 -> 2") << 234 << 2;
        QTest::newRow("2.5 -> 2") << 230 << 2;
    }
    void halfValues()
    {
        QFETCH(int, angle);
        QFETCH(int, value);
        QCOMPARE(TKnob::ValueFor(angle, 0, TKnob::StepFor(0, 75)), value);
    }

    void everyPositionComesBack()
    {
        const float step = TKnob::StepFor(0, 255);
        for (int p = 0; p <= 255; ++p)
            QCOMPARE(TKnob::ValueFor(TKnob::AngleFor(p, 0, step), 0, step), p);
    }

    void ticks_data()
    {
        QTest::addColumn<int>("angle");
        QTest::addColumn<TKnob::Tick>("tick");
        // Each tick runs from 9 to 15 pixels out from the centre (20, 20) along its angle, e.g.
        // (20, 11) to (20, 5) at 90.
        QTest::newRow("240") << 240 << TKnob::Tick{QPoint(16, 28), QPoint(13, 33)};
        QTest::newRow("90") << 90 << TKnob::Tick{QPoint(20, 11), QPoint(20, 5)};
        QTest::newRow("-60") << -60 << TKnob::Tick{QPoint(24, 28), QPoint(27, 33)};
    }
    void ticks()
    {
        QFETCH(int, angle);
        QFETCH(TKnob::Tick, tick);
        QCOMPARE(TKnob::TickFor(angle, 20), tick);
    }

    void ranges_data()
    {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("angle");
        // With min = max, any written value collapses to 50 and the angle sits at 240, the Min
        // end.
        QTest::newRow("min = max") << 50 << 50 << 80 << 50 << 240;
        QTest::newRow("min = max, below") << 50 << 50 << -80 << 50 << 240;
        // With min 100 and max 0, the clamp keeps values between the two bounds: 150 gives 100 and
        // -20 gives 0. Min still maps to 240, so 50 lands halfway, at 90.
        QTest::newRow("reversed, at min") << 100 << 0 << 100 << 100 << 240;
        QTest::newRow("reversed, at max") << 100 << 0 << 0 << 0 << -60;
        QTest::newRow("reversed, above min") << 100 << 0 << 150 << 100 << 240;
        QTest::newRow("reversed, below max") << 100 << 0 << -20 << 0 << -60;
        QTest::newRow("reversed, middle") << 100 << 0 << 50 << 50 << 90;
    }
    void ranges()
    {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, written);
        QFETCH(int, position);
        QFETCH(int, angle);
        TKnob knob;
        knob.SetMax(max);
        knob.SetMin(min);
        QCOMPARE(knob.Min(), min);
        QCOMPARE(knob.Max(), max);
        knob.SetPosition(written);
        QCOMPARE(knob.Position(), position);
        QCOMPARE(knob.Angle(), angle);
    }

    void minEqualsMaxGivesMinEverywhere()
    {
        TKnob knob;
        knob.SetMin(50);
        knob.SetMax(50);
        // Equal bounds give a zero step. Every angle then reads as Min, and no key moves the knob.
        QCOMPARE(knob.Step(), 0.0f);
        for (int a : {-60, 0, 90, 240})
            QCOMPARE(knob.AngleToValue(a), 50);
        for (int key : {Qt::Key_PageUp, Qt::Key_End, Qt::Key_Up, Qt::Key_Down}) {
            QTest::keyClick(&knob, Qt::Key(key));
            QCOMPARE(knob.Position(), 50);
        }
    }

    void keys_data()
    {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");
        // PageUp adds the page size of 10 (100 gives 110) and clamps at Max (250 gives 255).
        // PageDown clamps at Min in the same way (5 gives 0).
        QTest::newRow("page up near max") << 0 << 255 << 250 << int(Qt::Key_PageUp) << 255;
        QTest::newRow("page up") << 0 << 255 << 100 << int(Qt::Key_PageUp) << 110;
        QTest::newRow("page down near min") << 0 << 255 << 5 << int(Qt::Key_PageDown) << 0;
        QTest::newRow("end at max") << 0 << 255 << 255 << int(Qt::Key_End) << 255;
        QTest::newRow("end") << 0 << 255 << 3 << int(Qt::Key_End) << 255;
        QTest::newRow("home") << 0 << 255 << 30 << int(Qt::Key_Home) << 0;
        QTest::newRow("left") << 0 << 255 << 30 << int(Qt::Key_Left) << 29;
        QTest::newRow("up") << 0 << 255 << 30 << int(Qt::Key_Up) << 31;
        QTest::newRow("right") << 0 << 255 << 30 << int(Qt::Key_Right) << 31;
        QTest::newRow("down at min") << 0 << 255 << 0 << int(Qt::Key_Down) << 0;
        // In the reversed range 100..0, Up at 100 stays at 100, and PageDown moves 50 to 40.
        QTest::newRow("reversed, up at min") << 100 << 0 << 100 << int(Qt::Key_Up) << 100;
        QTest::newRow("reversed, page down") << 100 << 0 << 50 << int(Qt::Key_PageDown) << 40;
    }
    void keys()
    {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, expected);
        TKnob knob;
        knob.SetMax(max);
        knob.SetMin(min);
        knob.SetPosition(start);
        QSignalSpy changes(&knob, &TKnob::OnChange);
        QTest::keyClick(&knob, Qt::Key(key));
        QCOMPARE(knob.Position(), expected);
        // Each key raises exactly one OnChange, even when the position does not move, as in "end
        // at max" and "down at min".
        QCOMPARE(changes.count(), 1);
    }

    void keyDownHandlerCanSwallowKey()
    {
        TKnob knob;
        knob.SetMax(255);
        knob.SetPosition(100);
        int seen = 0;
        // The handler receives the key by reference. Setting it to 0 makes the knob ignore the
        // key, so neither the position nor OnChange moves.
        knob.OnKeyDown = [&](TKnob* sender, int& key, Qt::KeyboardModifiers) {
            QCOMPARE(sender, &knob);
            seen = key;
            key = 0;
        };
        QSignalSpy changes(&knob, &TKnob::OnChange);
        QTest::keyClick(&knob, Qt::Key_PageUp);
        QCOMPARE(seen, int(Qt::Key_PageUp));
        QCOMPARE(knob.Position(), 100);
        QCOMPARE(changes.count(), 0);
    }

    void mouseAngle_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<int>("angle");
        // 41 x 41: the centre is (20, 20).
        QTest::newRow("exact centre") << QPoint(20, 20) << 90;
        QTest::newRow("straight up") << QPoint(20, 5) << 90;
        // Straight down lies in the gap of the sweep. The vertical itself and anything left of it
        // read as 240 (Min); anything right of it reads as -60 (Max).
        QTest::newRow("below, on the vertical") << QPoint(20, 35) << 240;
        QTest::newRow("below, left of the vertical") << QPoint(19, 35) << 240;
        QTest::newRow("below, right of the vertical") << QPoint(21, 35) << -60;
        QTest::newRow("right") << QPoint(35, 20) << 0;
        QTest::newRow("left") << QPoint(5, 20) << 180;
        QTest::newRow("upper left") << QPoint(10, 10) << 135;
        // Lower points that still lie inside the sweep keep their true angle, e.g. (10, 30) at 225
        // and (30, 30) at -45.
        QTest::newRow("lower left, in the sweep") << QPoint(10, 30) << 225;
        QTest::newRow("lower right, in the sweep") << QPoint(30, 30) << -45;
    }
    void mouseAngle()
    {
        QFETCH(QPoint, point);
        QFETCH(int, angle);
        QCOMPARE(TKnob::MouseAngleFor(point.x(), point.y(), 41, 41), angle);
    }

    void mouseAt90GivesHalfBelow()
    {
        showVolumeKnob();
        // The move sets MouseAngle to 90, and the press then applies it: 127, as in the
        // angleToValue table.
        moveTo(m_knob, QPoint(20, 3));
        QCOMPARE(m_knob->MouseAngle(), 90);
        sendMouse(m_knob, QEvent::MouseButtonPress, QPoint(20, 3), Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(m_knob->Position(), 127);
        sendMouse(m_knob, QEvent::MouseButtonRelease, QPoint(20, 3), Qt::LeftButton, Qt::NoButton);
    }

    void pressOutsideEllipse()
    {
        showVolumeKnob();
        m_other->setFocus();
        // (1, 1) is a corner of the 41 x 41 square, outside the dial. The press still raises
        // OnMouseDown, but it takes no focus, starts no drag and leaves the value at 255.
        moveTo(m_knob, QPoint(1, 1));
        QSignalSpy changes(m_knob, &TKnob::OnChange);
        QSignalSpy downs(m_knob, &TKnob::OnMouseDown);
        sendMouse(m_knob, QEvent::MouseButtonPress, QPoint(1, 1), Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(downs.count(), 1);
        QVERIFY(!m_knob->hasFocus());
        QVERIFY(!m_knob->Dragging());
        QCOMPARE(m_knob->Position(), 255);
        sendMouse(m_knob, QEvent::MouseButtonRelease, QPoint(1, 1), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(changes.count(), 0);
    }

    void firstPressWithoutMovement()
    {
        showVolumeKnob();
        QSignalSpy changes(m_knob, &TKnob::OnChange);
        // No move comes before this press. It yields 204, the value for angle 0, rather than the
        // value for the 90 that MouseAngleFor gives at the centre.
        sendMouse(m_knob, QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(m_knob->hasFocus());
        QVERIFY(m_knob->Dragging());
        QCOMPARE(m_knob->Position(), 204);
        QCOMPARE(changes.count(), 1);
    }

    void dragFollowsMouse()
    {
        showVolumeKnob();
        // MinPoint reads as 240, so the press sets 0. The drag to pointAt(0) then carries the knob
        // to 204.
        moveTo(m_knob, MinPoint);
        sendMouse(m_knob, QEvent::MouseButtonPress, MinPoint, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(m_knob->Position(), 0);
        moveTo(m_knob, pointAt(0), Qt::LeftButton);
        QCOMPARE(m_knob->Position(), 204);
        sendMouse(m_knob, QEvent::MouseButtonRelease, pointAt(0), Qt::LeftButton, Qt::NoButton);
        QVERIFY(!m_knob->Dragging());
        // Without a drag, moving changes nothing.
        moveTo(m_knob, MinPoint);
        QCOMPARE(m_knob->Position(), 204);
    }

    void rightButton()
    {
        showVolumeKnob();
        // A right press starts no drag.
        moveTo(m_knob, MinPoint);
        sendMouse(m_knob, QEvent::MouseButtonPress, MinPoint, Qt::RightButton, Qt::RightButton);
        QVERIFY(!m_knob->Dragging());
        QCOMPARE(m_knob->Position(), 255);
        sendMouse(m_knob, QEvent::MouseButtonRelease, MinPoint, Qt::RightButton, Qt::NoButton);
        QCOMPARE(m_knob->Position(), 255);

        // A right release ends a left drag and applies the value under the pointer.
        moveTo(m_knob, pointAt(90));
        sendMouse(m_knob, QEvent::MouseButtonPress, pointAt(90), Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(m_knob->Position(), 127);
        // A right press during the left drag keeps the drag alive, with both buttons held.
        sendMouse(m_knob, QEvent::MouseButtonPress, pointAt(90), Qt::RightButton, Qt::LeftButton | Qt::RightButton);
        QVERIFY(m_knob->Dragging());
        moveTo(m_knob, pointAt(0), Qt::LeftButton | Qt::RightButton);
        QCOMPARE(m_knob->Position(), 204);
        // The right release ends the drag at 204. The left move and left release that follow
        // change nothing, because no drag remains.
        sendMouse(m_knob, QEvent::MouseButtonRelease, pointAt(0), Qt::RightButton, Qt::LeftButton);
        QVERIFY(!m_knob->Dragging());
        QCOMPARE(m_knob->Position(), 204);
        moveTo(m_knob, MinPoint, Qt::LeftButton);
        QCOMPARE(m_knob->Position(), 204);
        sendMouse(m_knob, QEvent::MouseButtonRelease, MinPoint, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(m_knob->Position(), 204);
    }

    void springLoaded_data()
    {
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("rest");
        // The rest value is 0 when the range holds 0; otherwise it is the bound nearest 0, so 10
        // for 10..20 and -10 for -20..-10.
        QTest::newRow("range with 0") << 0 << 255 << 0;
        QTest::newRow("range above 0") << 10 << 20 << 10;
        QTest::newRow("range below 0") << -20 << -10 << -10;
    }
    void springLoaded()
    {
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, rest);
        showVolumeKnob();
        m_knob->SetMin(min);
        m_knob->SetMax(max);
        m_knob->SetPosition(max);
        QSignalSpy changes(m_knob, &TKnob::OnChange);
        // Turning spring loading on moves the knob to its rest at once and raises one OnChange.
        m_knob->SetSpringLoaded(true);
        QCOMPARE(m_knob->Position(), rest);
        QCOMPARE(changes.count(), 1);

        // A release that ends a drag returns it.
        moveTo(m_knob, pointAt(0));
        sendMouse(m_knob, QEvent::MouseButtonPress, pointAt(0), Qt::LeftButton, Qt::LeftButton);
        // During the drag the position follows the pointer, here to the value for angle 0. The
        // release then sends it back to rest.
        QCOMPARE(m_knob->Position(), m_knob->AngleToValue(0));
        sendMouse(m_knob, QEvent::MouseButtonRelease, pointAt(0), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(m_knob->Position(), rest);

        // So does every loss of the focus.
        m_knob->setFocus();
        QVERIFY(m_knob->hasFocus());
        QTest::keyClick(m_knob, Qt::Key_End);
        QCOMPARE(m_knob->Position(), max);
        changes.clear();
        // End first moved the knob to max; losing the focus returns it to rest with one OnChange.
        m_other->setFocus();
        QCOMPARE(m_knob->Position(), rest);
        QCOMPARE(changes.count(), 1);
    }

    void focusLossEndsDrag()
    {
        showVolumeKnob();
        moveTo(m_knob, pointAt(90));
        sendMouse(m_knob, QEvent::MouseButtonPress, pointAt(90), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(m_knob->Dragging());
        // Losing the focus ends the drag. The left move and release that follow are then ignored:
        // the value stays 127 and no OnChange is raised.
        m_other->setFocus();
        QVERIFY(!m_knob->Dragging());
        QSignalSpy changes(m_knob, &TKnob::OnChange);
        moveTo(m_knob, pointAt(0), Qt::LeftButton);
        sendMouse(m_knob, QEvent::MouseButtonRelease, pointAt(0), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(m_knob->Position(), 127);
        QCOMPARE(changes.count(), 0);
    }

    void sizeRule_data()
    {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::addColumn<int>("side");
        QTest::newRow("grows in width") << QSize(40, 40) << QSize(60, 40) << 60;
        QTest::newRow("grows one way, shrinks the other") << QSize(40, 40) << QSize(30, 50) << 50;
        QTest::newRow("shrinks in width") << QSize(60, 60) << QSize(50, 60) << 50;
        QTest::newRow("designed size") << QSize(41, 41) << QSize(41, 41) << 41;
    }
    void sizeRule()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        QFETCH(int, side);
        // SquareSide takes the old width, the new width and the new height. The rows fix its
        // results: 30 x 50 from 40 gives 50, and 50 x 60 from 60 also gives 50.
        QCOMPARE(TKnob::SquareSide(from.width(), to.width(), to.height()), side);

        QWidget window;
        auto* knob = new TKnob(&window);
        knob->resize(from);
        window.show();
        QCOMPARE(knob->Side(), from.width());
        knob->resize(to);
        QCOMPARE(knob->size(), QSize(side, side));
        QCOMPARE(knob->Side(), side);
        // The radius is half the side, rounded down: 41 gives 20.
        QCOMPARE(knob->Radius(), side / 2);
    }

    void lineColor()
    {
        TKnob knob;
        knob.SetLineColor(Qt::black);
        QCOMPARE(knob.LineColor(), QColor(Qt::black));
        // The palette's button colour is refused as the line colour, and the earlier black stays.
        knob.SetLineColor(knob.palette().color(QPalette::Active, QPalette::Button));
        QCOMPARE(knob.LineColor(), QColor(Qt::black));
        knob.SetLineColor(Qt::red);
        QCOMPARE(knob.LineColor(), QColor(Qt::red));
    }

    void label_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("atRest");
        QTest::addColumn<QString>("hovered");
        // The label shows the position, a blank and the caption. The caption's markup appears
        // literally, because the label's text format is plain.
        QTest::newRow("no caption") << QString() << "255 " << "0 ";
        QTest::newRow("caption as plain text") << "<b>dB</b>" << "255 <b>dB</b>" << "0 <b>dB</b>";
    }
    void label()
    {
        QFETCH(QString, caption);
        QFETCH(QString, atRest);
        QFETCH(QString, hovered);
        showVolumeKnob();
        m_knob->SetCaption(caption);
        m_knob->SetPositionLabel(m_label);
        QCOMPARE(m_label->text(), atRest);
        QCOMPARE(m_label->textFormat(), Qt::PlainText);
        // Hovering over MinPoint shows the value under the pointer, 0, without moving the knob.
        // The Leave event restores the label's text.
        moveTo(m_knob, MinPoint);
        QCOMPARE(m_label->text(), hovered);
        QCOMPARE(m_knob->Position(), 255);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(m_knob, &leave);
        QCOMPARE(m_label->text(), atRest);
    }

    void labelFollowsKnob()
    {
        showVolumeKnob();
        m_knob->SetPositionLabel(m_label);
        m_knob->SetCaption(QStringLiteral("hlasitost"));
        QCOMPARE(m_label->text(), QStringLiteral("255 hlasitost"));
        // The label's enabled and hidden states follow the knob's.
        m_knob->setEnabled(false);
        QVERIFY(!m_label->isEnabled());
        m_knob->setEnabled(true);
        QVERIFY(m_label->isEnabled());
        m_knob->hide();
        QVERIFY(m_label->isHidden());
        m_knob->show();
        QVERIFY(!m_label->isHidden());

        // Deleting the label clears the knob's pointer to it. The last two calls then run with the
        // label gone and assert nothing beyond returning.
        delete m_label;
        QCOMPARE(m_knob->PositionLabel(), nullptr);
        m_knob->SetPosition(10);
        moveTo(m_knob, pointAt(90));
    }

    void renderedPointer()
    {
        showVolumeKnob();
        const QColor face = m_knob->palette().color(QPalette::Active, QPalette::Button);
        const QColor light = m_knob->palette().color(QPalette::Active, QPalette::Light);
        const auto render = [&] {
            QImage image(m_knob->size(), QImage::Format_RGB32);
            image.fill(Qt::white);
            m_knob->render(&image);
            return image;
        };

        // At Max (-60): tick (24, 28) to (27, 33).
        const QImage atMax = render();
        // At Min (240): tick (16, 28) to (13, 33).
        m_knob->SetPosition(0);
        const QImage atMin = render();

        const QPoint maxInner(24, 28), minInner(16, 28);
        // Each pointer's inner end is black, and the pixel diagonally below-right of it has the
        // palette's Light colour. The other end's tick spot shows the face colour, so no trace of
        // the earlier tick remains.
        QCOMPARE(atMax.pixelColor(maxInner), QColor(Qt::black));
        QCOMPARE(atMax.pixelColor(maxInner + QPoint(1, 1)), light);
        QCOMPARE(atMax.pixelColor(minInner), face);
        QCOMPARE(atMin.pixelColor(minInner), QColor(Qt::black));
        QCOMPARE(atMin.pixelColor(minInner + QPoint(1, 1)), light);
        QCOMPARE(atMin.pixelColor(maxInner), face);
        QCOMPARE(atMin.pixelColor(QPoint(20, 20)), face);
        // LastTick holds the tick of the latest paint, the Min tick.
        QCOMPARE(m_knob->LastTick(), (TKnob::Tick{minInner, QPoint(13, 33)}));
    }

    // The outline's upper-left half shows the focus: shadow grey without the focus, with no
    // black pixel of the enabled outline left beneath it; black with the focus. The lower-right
    // half stays black. The chord from (41, 0) to (0, 41) divides the halves.
    void outlineHalves()
    {
        showVolumeKnob();   // the pointer stands at the lower right, away from the focus half
        const QColor shadow = m_knob->palette().color(QPalette::Active, QPalette::Dark);
        const auto blackIn = [&](const QImage& image, bool upperLeft) {
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    // For the 41-pixel image, side is x + y - 40: 0 on the chord and negative
                    // toward the upper left, so (20, 0) gives -20. The band from -1 to 1 is
                    // skipped, so pixels along the chord count for neither half.
                    const int side = x + y - (image.width() - 1);   // 0: on the chord
                    if ((upperLeft ? side < -1 : side > 1) && image.pixelColor(x, y) == QColor(Qt::black))
                        ++count;
                }
            return count;
        };
        m_other->setFocus();
        // Polls for up to 2000 ms until the focus has moved, before grabbing the image.
        QTRY_VERIFY_WITH_TIMEOUT(!m_knob->hasFocus(), 2000);
        const QImage unfocused = m_knob->grab().toImage();
        QCOMPARE(blackIn(unfocused, true), 0);
        QVERIFY(blackIn(unfocused, false) > 20);
        // (20, 0) is the top of the outline and lies in the upper-left half.
        QCOMPARE(unfocused.pixelColor(20, 0).rgb(), shadow.rgb());   // the top of the outline

        m_knob->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(m_knob->hasFocus(), 2000);
        const QImage focused = m_knob->grab().toImage();
        QVERIFY(blackIn(focused, true) > 20);
        QCOMPARE(focused.pixelColor(20, 0).rgb(), QColor(Qt::black).rgb());
    }
};

MELO_TEST_MAIN(TestKnob)
#include "test_knob.moc"
