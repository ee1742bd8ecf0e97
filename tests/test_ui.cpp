/*
 * Tests the Dialogs message boxes and what the application does with errors thrown out of event
 * handlers. Before each test, init resets the application title and installs a hook that records
 * every box into m_boxes instead of opening a window; cleanup removes the hook. realBoxes removes
 * the hook and lets a timer find, read and answer the real modal QMessageBox, while
 * uncaughtErrorEndsHandler throws from a timer, a queued call and a real button click and expects
 * exactly one recorded error box, after which the event loop goes on. The application object is
 * TApplication itself.
 */
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/PlatformError.h"
#include "TestMain.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
// Defined only in builds with AddressSanitizer and a compiler that has __has_feature; otherwise
// LeaksNotCounted is an empty struct that does nothing.
#define MELO_LEAK_CHECKS 1
#endif
#endif

namespace {

// Qt is not exception-safe: an error thrown through QApplication::notify skips the frees of
// what notify holds on its stack (the copy of a mouse event, its widget guard). What is
// allocated while such a scope lives is not counted as a leak; nothing else is exempt.
struct LeaksNotCounted
{
#ifdef MELO_LEAK_CHECKS
    // From here until the destructor runs, LeakSanitizer does not track new allocations, which is
    // what exempts this scope.
    LeaksNotCounted() { __lsan_disable(); }
    ~LeaksNotCounted() { __lsan_enable(); }
#endif
};

} // namespace

using Dialogs::Box;
using Dialogs::BoxKind;

namespace {

// What a real message box showed, read while it is open; it is then answered with `answer`.
struct SeenBox
{
    // Set only by the timer in AnswerNextBox, so false means no modal QMessageBox ever appeared.
    bool seen = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
};

// Polls every 10 ms while the box's own modal loop runs; the first active modal QMessageBox is
// read into seen, the timer is scheduled for deletion and the chosen button is clicked, which ends
// the box. seen must outlive the box, and answer must be one of its buttons.
void AnswerNextBox(SeenBox* seen, QMessageBox::StandardButton answer)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Ticks that come before the box is open return and wait for the next one.
        if (!box)
            return;
        seen->seen = true;
        seen->icon = box->icon();
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->buttons = box->standardButtons();
        // The timer has no parent, so deleteLater is what frees it.
        timer->deleteLater();
        box->button(answer)->click();
    });
    timer->start();
}

} // namespace

class TestUi : public QObject
{
    Q_OBJECT
    QList<Box> m_boxes;

    // The value the hook returns is what a hooked Confirm answers: a hook returning false makes
    // Confirm say no, as plainBoxTakesTitleOfTheMoment checks.
    void Record()
    {
        Dialogs::SetBoxHook([this](const Box& box) {
            m_boxes.append(box);
            return true;
        });
    }

private slots:
    // The title is global and plainBoxTakesTitleOfTheMoment changes it, so it is set again before
    // every test.
    void init()
    {
        m_boxes.clear();
        TApplication::SetTitle(QStringLiteral("Melodrove Vizozi"));
        Record();
    }
    // Without the hook, later boxes would open as real, blocking windows.
    void cleanup() { Dialogs::SetBoxHook(nullptr); }

    // A full stop is added only when the text ends in a character whose code comes after '.': '/',
    // a letter or a digit gets one; ',', a blank, '!' and '.' itself do not, and empty text stays
    // empty.
    void errorBoxFullStop_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Unable to write to /a/x.ini" << "Unable to write to /a/x.ini.";
        QTest::newRow("digit") << "Error 5" << "Error 5.";
        QTest::newRow("accented letter") << QStringLiteral("Chyba č") << QStringLiteral("Chyba č.");
        QTest::newRow("slash comes after") << "Path /" << "Path /.";
        QTest::newRow("full stop kept") << "Done." << "Done.";
        QTest::newRow("comma comes before") << "a," << "a,";
        QTest::newRow("blank comes before") << "a " << "a ";
        QTest::newRow("exclamation comes before") << "a!" << "a!";
        QTest::newRow("empty") << "" << "";
    }
    void errorBoxFullStop()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        Dialogs::ShowErrorBox(text);
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].kind, BoxKind::Error);
        QCOMPARE(m_boxes[0].text, shown);
        QCOMPARE(m_boxes[0].title, QStringLiteral("Melodrove Vizozi"));
    }

    // Each box takes the application title current at the moment of its call; a titled message
    // uses the title it is given, and Confirm always uses "Confirm".
    void plainBoxTakesTitleOfTheMoment()
    {
        Dialogs::ShowMessage("a");
        TApplication::SetTitle(QStringLiteral("Aktualizace"));
        Dialogs::ShowMessage("b");
        Dialogs::ShowTitledMessage("c", QStringLiteral("Chyba"));
        Dialogs::SetBoxHook([this](const Box& box) { m_boxes.append(box); return false; });
        QVERIFY(!Dialogs::Confirm(QStringLiteral("Chcete uložit změny?")));
        QCOMPARE(m_boxes.size(), 4);
        QCOMPARE(m_boxes[0].title, QStringLiteral("Melodrove Vizozi"));
        QCOMPARE(m_boxes[1].title, QStringLiteral("Aktualizace"));
        QCOMPARE(m_boxes[1].kind, BoxKind::Plain);
        QCOMPARE(m_boxes[2].kind, BoxKind::Titled);
        QCOMPARE(m_boxes[2].title, QStringLiteral("Chyba"));
        QCOMPARE(m_boxes[3].kind, BoxKind::Confirm);
        QCOMPARE(m_boxes[3].title, QStringLiteral("Confirm"));
    }

    // The real boxes, without the hook: icon, title and buttons, and the answer returned.
    void realBoxes_data()
    {
        // Icons, boxes and buttons are stored as int so that each column has a type QTest can
        // hold.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("result");
        QTest::newRow("plain") << int(BoxKind::Plain) << int(QMessageBox::NoIcon) << "Melodrove Vizozi"
                               << int(QMessageBox::Ok) << int(QMessageBox::Ok) << false;
        QTest::newRow("confirm yes") << int(BoxKind::Confirm) << int(QMessageBox::Question) << "Confirm"
                                     << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::Yes) << true;
        QTest::newRow("confirm no") << int(BoxKind::Confirm) << int(QMessageBox::Question) << "Confirm"
                                    << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::No) << false;
        QTest::newRow("error") << int(BoxKind::Error) << int(QMessageBox::Critical) << "Melodrove Vizozi"
                               << int(QMessageBox::Ok) << int(QMessageBox::Ok) << false;
    }
    void realBoxes()
    {
        QFETCH(int, kind);
        QFETCH(int, icon);
        QFETCH(QString, title);
        QFETCH(int, buttons);
        QFETCH(int, answer);
        QFETCH(bool, result);
        // With the hook removed a real box opens; AnswerNextBox has to be armed before the call,
        // because the call blocks inside the box's modal loop until it is answered.
        Dialogs::SetBoxHook(nullptr);
        SeenBox seen;
        AnswerNextBox(&seen, QMessageBox::StandardButton(answer));
        // Stays false for the plain and error boxes, which return nothing.
        bool yes = false;
        switch (BoxKind(kind)) {
        case BoxKind::Plain: Dialogs::ShowMessage("text"); break;
        case BoxKind::Confirm: yes = Dialogs::Confirm("text"); break;
        case BoxKind::Error: Dialogs::ShowErrorBox("text"); break;
        default: break;
        }
        QVERIFY(seen.seen);
        QCOMPARE(int(seen.icon), icon);
        QCOMPARE(seen.title, title);
        QCOMPARE(int(seen.buttons), buttons);
        QCOMPARE(yes, result);
    }

    // An error that a handler lets through ends that handler, is shown in the error box,
    // and the program goes on with the next event.
    void uncaughtErrorEndsHandler_data()
    {
        // how selects the path of the throw: 0 a zero-delay timer, 1 a queued call, 2 a real mouse
        // click through QApplication::notify.
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("platformError");
        QTest::newRow("timer, platform error") << 0 << true;
        QTest::newRow("queued call, std::exception") << 1 << false;
        QTest::newRow("button click, platform error") << 2 << true;
    }
    void uncaughtErrorEndsHandler()
    {
        QFETCH(int, how);
        QFETCH(bool, platformError);
        bool next = false;
        // Both kinds of error carry the same text and must be shown the same way, with the full
        // stop added.
        auto handler = [&] {
            if (platformError)
                throw EPlatformError(QStringLiteral("Unable to write to /nikam/x.ini"));
            throw std::runtime_error("Unable to write to /nikam/x.ini");
        };
        QPushButton button;
        // Connected to clicked, so only case 2 reaches the handler through the button.
        connect(&button, &QPushButton::clicked, this, handler);
        switch (how) {
        case 0: QTimer::singleShot(0, this, handler); break;
        case 1: QMetaObject::invokeMethod(this, handler, Qt::QueuedConnection); break;
        case 2:
            // The click is made from inside a timer callback, so the exception passes through
            // notify while the event loop runs; the guard covers what notify allocates on that
            // path.
            QTimer::singleShot(0, &button, [&] {
                [[maybe_unused]] const LeaksNotCounted throughNotify;
                QTest::mouseClick(&button, Qt::LeftButton);
            });
            break;
        }
        // A timer due 20 ms later firing shows that the event loop went on after the handler
        // ended.
        QTimer::singleShot(20, this, [&] { next = true; });
        QTRY_VERIFY_WITH_TIMEOUT(next, 5000);
        // The press must not leave the button down even though its handler threw.
        QVERIFY(!button.isDown());
        // Exactly one error box: the error is shown once and nothing else opens a box.
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].kind, BoxKind::Error);
        QCOMPARE(m_boxes[0].text, QStringLiteral("Unable to write to /nikam/x.ini."));
        QCOMPARE(m_boxes[0].title, QStringLiteral("Melodrove Vizozi"));
    }
};

// The application object under test is TApplication itself.
MELO_TEST_MAIN_WITH(TApplication, TestUi)

#include "test_ui.moc"
