/*
 * Builds the About dialog by hand, stacking its labels, pictures and a white shape in creation
 * order, and watches its key presses for four hidden sequences. keyPressEvent passes each key to
 * FormKeyDown, which steps all four sequences at once through Advance. The counters are globals,
 * so progress carries over from one dialog to the next. Completing a sequence runs one of ActionA
 * to ActionD, which either toggle the hidden pictures or show a message box.
 */
#include "About.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

#include "service/Data.h"
#include "Main.h"
#include "platform/ui/Dialogs.h"

// The letters are upper case because Qt::Key codes for letters are the upper-case code points. The
// space in KeySequenceB is matched by Qt::Key_Space, whose code is that of a space.
const QString KeySequenceA = QStringLiteral("QUVIMA");
const QString KeySequenceB = QStringLiteral("FALDOVRIZE BUNK");
const QString KeySequenceC = QStringLiteral("WOLMBERS");
const QString KeySequenceD = QStringLiteral("BRASUL");
int KeyCounterA = 1;
int KeyCounterB = 1;
int KeyCounterC = 1;
int KeyCounterD = 1;

namespace {

QLabel* CentredLabel(QWidget* parent, const char* name, const QRect& geometry, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    return label;
}

TImage* Picture(QWidget* parent, const char* name, const QRect& geometry, const QString& resource)
{
    auto* image = new TImage(parent);
    image->setObjectName(QString::fromLatin1(name));
    image->setGeometry(geometry);
    image->setPicture(QPixmap(resource));
    return image;
}

// One key against one sequence: a match advances it (and at its end runs the action and
// starts over); any other key starts it over without being tried as its first character.
template <typename Action>
void Advance(const QString& sequence, int& counter, int key, Action action)
{
    // The counters can be written from outside this file, so any value outside 1..size is pulled
    // back to 1 before it indexes the sequence.
    if (counter < 1 || counter > sequence.size())
        counter = 1;
    // Example: with KeySequenceA at counter 2, pressing its first letter again does not match the
    // second character. The counter falls to 1 without counting that key, so the first letter must
    // be typed once more.
    if (key == sequence.at(counter - 1).unicode()) {
        if (counter == sequence.size()) {
            counter = 1;
            action();
        } else {
            ++counter;
        }
    } else {
        counter = 1;
    }
}

} // namespace

TFormAbout::TFormAbout(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormAbout"));
    setWindowTitle(QStringLiteral("Melodrove Vizozi"));
    // CustomizeWindowHint drops the default minimise and maximise buttons, leaving only the title
    // and close button. The fixed-size hint keeps the frame from offering resizing on Windows.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(266, 384);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setFocusPolicy(Qt::StrongFocus);
    // The 8-point font is set before any child exists, so every label inherits it; Label2 later
    // makes its own copy bold.
    QFont f = font();
    f.setPointSize(8);
    setFont(f);

    // Children stack in creation order, later ones on top. So Pozadi lies over Label1, the two
    // hidden pictures lie over Pozadi, and Label2 comes last.
    lbl_pocet = CentredLabel(this, "lbl_pocet", QRect(16, 368, 233, 13), QString());
    Label1 = CentredLabel(this, "Label1", QRect(24, 168, 225, 185),
                          QStringLiteral("Melodrove Vizozi vyhledává, přehrává a stahuje "
                                         "nahrávky z on-line katalogu MP3.\n\n"
                                         "Program je freeware: smíte jej zdarma používat "
                                         "a šířit, nesmíte jej však prodávat.\n\n"
                                         "Napsal vývojový tým Melodrove.\n\n"
                                         "Tým Melodrove"));
    Label1->setWordWrap(true);
    Pozadi = new TShape(this);
    Pozadi->setObjectName(QStringLiteral("Pozadi"));
    // Pozadi spans x 8 to 258 and y 157 to 345, the same area as HiddenPicture1. With the narrower
    // HiddenPicture2 (x 56 to 196) in front of it, it blanks the text on both sides of that
    // picture.
    Pozadi->setGeometry(8, 157, 251, 189);
    Pozadi->setBrushColor(Qt::white);
    Pozadi->setPenColor(QColor());
    Pozadi->hide();
    Logo = Picture(this, "Logo", QRect(8, 8, 250, 116), QStringLiteral(":/main/logo_loader.png"));
    lbl_verze = CentredLabel(this, "lbl_verze", QRect(24, 152, 225, 13), QString());
    HiddenPicture1 = Picture(this, "HiddenPicture1", QRect(8, 157, 250, 188), QStringLiteral(":/about/hidden1.jpg"));
    HiddenPicture1->hide();
    HiddenPicture2 = Picture(this, "HiddenPicture2", QRect(56, 157, 141, 188), QStringLiteral(":/about/hidden2.jpg"));
    HiddenPicture2->hide();
    Label2 = CentredLabel(this, "Label2", QRect(24, 128, 225, 17), QStringLiteral("Melodrove Vizozi"));
    {
        QFont f = Label2->font();
        f.setBold(true);
        Label2->setFont(f);
    }
    // Nothing but the window takes the keyboard.
    for (QWidget* w : findChildren<QWidget*>())
        w->setFocusPolicy(Qt::NoFocus);

    // Example: on a 1920 x 1080 primary screen the centre is (959, 539) and the dialog's own
    // centre is (132, 191), so the dialog moves to (827, 348). With no primary screen it keeps its
    // default position.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());

    // FormCreate runs last because it fills lbl_verze, which must already exist.
    FormCreate();
}

void TFormAbout::FormCreate()
{
    lbl_verze->setText(QStringLiteral("Verze: ") + Data::AppVersion);
}

void TFormAbout::keyPressEvent(QKeyEvent* event)
{
    FormKeyDown(event->key(), event->modifiers());
    // The event is accepted and QDialog's handler is never called. That is what keeps Esc from
    // rejecting the dialog and Enter from pressing a default button.
    event->accept();
}

void TFormAbout::FormKeyDown(int key, Qt::KeyboardModifiers)
{
    // Every key goes to all four sequences, each with its own counter, so a key that advances one
    // sequence resets every other sequence it does not match.
    Advance(KeySequenceA, KeyCounterA, key, [this] { ActionA(); });
    Advance(KeySequenceB, KeyCounterB, key, [this] { ActionB(); });
    Advance(KeySequenceC, KeyCounterC, key, [this] { ActionC(); });
    Advance(KeySequenceD, KeyCounterD, key, [this] { ActionD(); });
}

void TFormAbout::ActionA()
{
    HiddenPicture2->setVisible(false);
    // isHidden is true while the picture is hidden, so this line toggles HiddenPicture1.
    // HiddenPicture2 is hidden first, so the two pictures never show together.
    HiddenPicture1->setVisible(HiddenPicture1->isHidden());
}

void TFormAbout::ActionB()
{
    Dialogs::ShowMessage(QStringLiteral("Melodrove Vizozi pro vás napsal vývojový tým Melodrove. "
                                        "Díky všem, kdo program zkoušeli, hlásili chyby a posílali nápady."));
}

void TFormAbout::ActionC()
{
    HiddenPicture1->setVisible(false);
    HiddenPicture2->setVisible(HiddenPicture2->isHidden());
    // Pozadi is toggled in step with HiddenPicture2, so the white ground comes and goes with that
    // picture.
    Pozadi->setVisible(Pozadi->isHidden());
}

void TFormAbout::ActionD()
{
    // With no main window, the ID shown is -1.
    const qint64 id = FormMain ? FormMain->ClientID : -1;
    Dialogs::ShowMessage(QStringLiteral("ID Vizozia je : ") + QString::number(id));
}
