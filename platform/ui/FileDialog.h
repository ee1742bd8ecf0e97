#pragma once

#include <functional>

#include <QString>

class QWidget;

// The settings of an open or save dialog that the program keeps between showings: its title,
// start folder, filter and default extension, and the file last chosen in it during this run
// (set only by a choice, never by the program).
struct TFileDialog
{
    QString Title;
    QString InitialDir;
    QString FileName;
    QString Filter;
    QString DefaultExt;       // without the dot; empty: none added
    bool Save = false;        // a save dialog (else an open dialog)
    QString FirstName;        // the name a save dialog offers before its first choice
    bool Sizable = true;      // false: Qt's own dialog, kept at one size
};

// File dialogs of both programs. GUI thread only.
namespace Dialogs {

// Shows `dialog` modally (a nested event loop runs meanwhile), starting at the file chosen
// last or, before the first choice, at the start folder with FirstName offered. The chosen
// file need not exist, and there is no overwrite prompt of its own. Returns the chosen file
// name, "" when cancelled; a chosen name becomes the dialog's FileName.
QString ExecuteFileDialog(TFileDialog& dialog, QWidget* parent);

// Tests answer the file dialogs instead of showing them: the hook gets the dialog's settings
// and returns the chosen file name, or "" for a cancel. An empty hook shows the real dialogs.
using FileDialogHook = std::function<QString(const TFileDialog& dialog)>;
void SetFileDialogHook(FileDialogHook hook);

} // namespace Dialogs
