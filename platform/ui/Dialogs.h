#pragma once

#include <functional>

#include <QString>

class QWidget;

// Message boxes of both programs. Each shows its text as plain text, exactly as given (texts
// of the service and of files among them), and waits until the user closes it (a nested
// event loop runs meanwhile). Tests install a BoxHook that records the box and answers it at once
// instead of showing a window.
namespace Dialogs {

enum class BoxKind {
    Plain,     // text, OK, no icon, titled with the application title of the moment
    Titled,    // text, OK, no icon, an own title (the player's "Chyba")
    Confirm,   // question icon, title "Confirm", Yes and No
    Error,     // the application's error box: error icon, OK
};

struct Box
{
    BoxKind kind;
    QString text;
    QString title;
};

// Returns true for Yes (Confirm) and is ignored otherwise.
using BoxHook = std::function<bool(const Box&)>;
// Installs `hook` (an empty one shows the real boxes again) and returns the one it replaces.
BoxHook SetBoxHook(BoxHook hook);

void ShowMessage(const QString& text);
void ShowTitledMessage(const QString& text, const QString& title);
// True when the user answers Yes.
bool Confirm(const QString& text);
// The application's error box: the text with a full stop added when its last character
// comes after the full stop in character order, the title "Melodrove Vizozi", error icon, OK.
void ShowErrorBox(const QString& text);

} // namespace Dialogs
