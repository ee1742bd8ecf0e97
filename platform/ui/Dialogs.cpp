#include "ui/Dialogs.h"

#include <utility>

#include <QApplication>
#include <QMessageBox>

#include "ui/Application.h"

namespace Dialogs {

namespace {

BoxHook& Hook()
{
    static BoxHook hook;
    return hook;
}

// Shows the box modally over the active window and waits; true when Yes was chosen.
bool Show(const Box& box)
{
    if (Hook())
        return Hook()(box);
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::Ok;
    switch (box.kind) {
    case BoxKind::Plain:
    case BoxKind::Titled:
        break;
    case BoxKind::Confirm:
        icon = QMessageBox::Question;
        buttons = QMessageBox::Yes | QMessageBox::No;
        defaultButton = QMessageBox::Yes;
        break;
    case BoxKind::Error:
        icon = QMessageBox::Critical;
        break;
    }
    QMessageBox mb(icon, box.title, box.text, buttons, QApplication::activeWindow());
    // The texts come from the service and from files as well: shown as they are, never
    // read as mark-up.
    mb.setTextFormat(Qt::PlainText);
    mb.setDefaultButton(defaultButton);
    return mb.exec() == QMessageBox::Yes;
}

} // namespace

BoxHook SetBoxHook(BoxHook hook)
{
    return std::exchange(Hook(), std::move(hook));
}

void ShowMessage(const QString& text)
{
    Show({BoxKind::Plain, text, TApplication::Title()});
}

void ShowTitledMessage(const QString& text, const QString& title)
{
    Show({BoxKind::Titled, text, title});
}

bool Confirm(const QString& text)
{
    return Show({BoxKind::Confirm, text, QStringLiteral("Confirm")});
}

void ShowErrorBox(const QString& text)
{
    QString shown = text;
    if (!shown.isEmpty() && shown.back() > u'.')
        shown += u'.';
    Show({BoxKind::Error, shown, QStringLiteral("Melodrove Vizozi")});
}

} // namespace Dialogs
