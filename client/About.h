#pragma once

#include <QDialog>
#include <QString>

class QKeyEvent;
class QLabel;
class TImage;
class TShape;

// The hidden key sequences of the About window and the place that each has reached: the
// 1-based position of the character that the next key must match. The counters live for the
// whole run, so a sequence begun in one About window goes on in the next. GUI thread only.
extern const QString KeySequenceA;   // toggles HiddenPicture1
extern const QString KeySequenceB;   // the authors' message
extern const QString KeySequenceC;   // toggles HiddenPicture2 on its white background
extern const QString KeySequenceD;   // shows the client ID
extern int KeyCounterA;
extern int KeyCounterB;
extern int KeyCounterC;
extern int KeyCounterD;

// The About window: logo, name, version, description and the catalogue size (lbl_pocet, set
// by whoever opens it). Modal, white, 266 x 384; no control takes the keyboard, so every key
// press reaches FormKeyDown. A new window starts with both pictures and Pozadi hidden.
class TFormAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TFormAbout(QWidget* parent = nullptr);

    // back to front
    QLabel* lbl_pocet = nullptr;
    QLabel* Label1 = nullptr;
    TShape* Pozadi = nullptr;
    TImage* Logo = nullptr;
    QLabel* lbl_verze = nullptr;
    TImage* HiddenPicture1 = nullptr;
    TImage* HiddenPicture2 = nullptr;
    QLabel* Label2 = nullptr;

    void FormCreate();
    // Advances the four sequences by one key (a Qt::Key code; letters match by their key
    // whatever the case); the modifiers are not examined.
    void FormKeyDown(int key, Qt::KeyboardModifiers shift);

protected:
    // Every key, Esc and Enter included, goes to the sequences and does nothing else.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ActionA();
    void ActionB();
    void ActionC();
    void ActionD();
};
