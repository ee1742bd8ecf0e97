#include "Main.h"

#include <QFileDialog>
#include <QFileInfo>

#include "Data.h"
#include "Down.h"
#include "text/Text.h"
#include "ui/Dialogs.h"
#include "xml/XmlDocument.h"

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

void TFormMain::DownAnswer(const QByteArray& answer)
{
    // The record: the root's first child element, whatever its name.
    QString address, title, artist, album;
    try {
        TXmlDocument doc;
        doc.LoadXML(answer);
        const TXmlNode root = doc.DocumentElement();
        TXmlNode record;
        for (int i = 0; i < root.ChildCount() && record.IsNull(); ++i) {
            const TXmlNode child = root.Child(i);
            if (child.IsElement())
                record = child;
        }
        if (record.IsNull()) {
            HTTPGetGetError();
            return;
        }
        address = record.Text();
        title = record.GetAttr(QStringLiteral("jmeno"));
        artist = record.GetAttr(QStringLiteral("interpret"));
        album = record.GetAttr(QStringLiteral("album"));
    } catch (const EXmlError&) {
        HTTPGetGetError();
        return;
    }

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
    window->DownURL = address;
    window->DownTarget = target;
    window->DownTitle = title + QStringLiteral(" - ") + artist;
    window->DownHeading = window->DownTitle + QStringLiteral(" ") + album;
    window->show();
}
