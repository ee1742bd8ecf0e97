/*
 * Shows an open or save dialog for a TFileDialog, or asks the test hook in its place;
 * ExecuteFileDialog stores a non-empty choice back into FileName, which RunDialog then prefers
 * over InitialDir and FirstName on the next showing.
 */
#include "ui/FileDialog.h"

#include <QFileDialog>

#include "text/Text.h"

namespace {

Dialogs::FileDialogHook g_fileDialogHook;

QString RunDialog(const TFileDialog& dialog, QWidget* parent)
{
    QFileDialog box(parent, dialog.Title);
    box.setAcceptMode(dialog.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    box.setFileMode(QFileDialog::AnyFile);   // the chosen file need not exist
    box.setNameFilter(dialog.Filter);
    box.setDefaultSuffix(dialog.DefaultExt);
    box.setOption(QFileDialog::DontConfirmOverwrite);
    if (!dialog.Sizable) {
        // Qt's own dialog, so that it can be kept at one size: the user cannot resize it.
        box.setOption(QFileDialog::DontUseNativeDialog);
        box.setSizeGripEnabled(false);
        box.setFixedSize(box.sizeHint());
    }
    // A file chosen before wins: the dialog reopens in that file's folder with it selected.
    if (!dialog.FileName.isEmpty()) {
        box.setDirectory(Text::ExtractFileDir(dialog.FileName));
        box.selectFile(dialog.FileName);
    } else {
        if (!dialog.InitialDir.isEmpty())
            box.setDirectory(dialog.InitialDir);
        if (!dialog.FirstName.isEmpty())
            box.selectFile(dialog.FirstName);
    }
    // Accepted gives the first selected path; a cancel gives an empty string.
    return box.exec() == QDialog::Accepted ? box.selectedFiles().value(0) : QString();
}

} // namespace

namespace Dialogs {

QString ExecuteFileDialog(TFileDialog& dialog, QWidget* parent)
{
    const QString chosen = g_fileDialogHook ? g_fileDialogHook(dialog) : RunDialog(dialog, parent);
    // A cancel leaves FileName as it was, so the last real choice is kept.
    if (!chosen.isEmpty())
        dialog.FileName = chosen;
    return chosen;
}

void SetFileDialogHook(FileDialogHook hook)
{
    g_fileDialogHook = std::move(hook);
}

} // namespace Dialogs
