#include "Main.h"

#include <QFileInfo>

#include "service/Data.h"
#include "Down.h"
#include "platform/text/Text.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/FileDialog.h"
#include "service/Answers.h"

// The download requests of the result list and the "down" answer of the get channel.

namespace {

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
    const QString chosen = Dialogs::ExecuteFileDialog(svd_mp3, this);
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
