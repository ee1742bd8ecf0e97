#include "Main.h"

#include <QFileDialog>
#include <QFileInfo>

#include "service/Data.h"
#include "Down.h"
#include "platform/text/Text.h"
#include "platform/ui/Dialogs.h"
#include "service/Answers.h"

// The download requests of the result list and the "down" answer of the get channel.

namespace {

Down::SaveDialogHook g_saveDialogHook;

// The download request for the selected result row; nothing without one.
void RequestSelectedDownload(TFormMain& form)
{
    const int row = form.SelectedResultRow();
    if (row < 0)
        return;
    Data::SendServiceRequest(form.HTTPGetGet,
                             Data::GetMp3URL + QStringLiteral("?act=down&id=") + form.ResultRow(row).SubItems.value(8));
}

} // namespace

void Down::SetSaveDialogHook(SaveDialogHook hook)
{
    g_saveDialogHook = std::move(hook);
}

QString Down::ExecuteSaveDialog(TFileDialog& dialog, QWidget* parent)
{
    QString chosen;
    if (g_saveDialogHook) {
        chosen = g_saveDialogHook(dialog);
    } else {
        // Qt's own dialog, so that it can be kept at one size: the user cannot resize it.
        QFileDialog box(parent, dialog.Title);
        box.setOption(QFileDialog::DontUseNativeDialog);
        box.setAcceptMode(QFileDialog::AcceptSave);
        box.setFileMode(QFileDialog::AnyFile);
        box.setNameFilter(dialog.Filter);
        box.setOption(QFileDialog::DontConfirmOverwrite);
        box.setSizeGripEnabled(false);
        box.setFixedSize(box.sizeHint());
        if (!dialog.FileName.isEmpty()) {
            box.setDirectory(Text::ExtractFileDir(dialog.FileName));
            box.selectFile(dialog.FileName);
        } else if (!dialog.InitialDir.isEmpty()) {
            box.setDirectory(dialog.InitialDir);
        }
        if (box.exec() == QDialog::Accepted)
            chosen = box.selectedFiles().value(0);
    }
    if (!chosen.isEmpty())
        dialog.FileName = chosen;
    return chosen;
}

void TFormMain::Sthnout1Click()
{
    RequestSelectedDownload(*this);
}

void TFormMain::Sthnout2Click()
{
    RequestSelectedDownload(*this);
}

void TFormMain::DownAnswer(const Answers::GetRecord& record)
{

    svd_mp3.Title = QStringLiteral("Uložit MP3");
    const QString chosen = Down::ExecuteSaveDialog(svd_mp3, this);
    if (chosen.isEmpty())
        return;
    const QString target = Down::TargetFileName(chosen);
    const QFileInfo existing(target);
    if (existing.exists() && !existing.isDir()
        && !Dialogs::Confirm(QStringLiteral("Soubor se stejným názvem již existuje. Přepsat?")))
        return;

    // The window lives on its own and frees itself when closed; nothing here keeps it.
    auto* window = new TFormDown;
    window->DownURL = record.address;
    window->DownTarget = target;
    window->DownTitle = record.jmeno + QStringLiteral(" - ") + record.interpret;
    window->DownHeading = window->DownTitle + QStringLiteral(" ") + record.album;
    window->show();
}
