// Message boxes for builds in which the platform's own box layer is not present yet: the same
// interface, plain Qt boxes, and the tests' hook. Compiled only while ui/Dialogs.cpp is absent.
#if !__has_include("ui/Dialogs.cpp")

#include "ui/Dialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace Dialogs {
namespace {
BoxHook& Hook()
{
    static BoxHook hook;
    return hook;
}

bool Show(const Box& box)
{
    if (Hook())
        return Hook()(box);
    QMessageBox message;
    message.setWindowTitle(box.title);
    message.setText(box.text);
    switch (box.kind) {
    case BoxKind::Confirm:
        message.setIcon(QMessageBox::Question);
        message.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return message.exec() == QMessageBox::Yes;
    case BoxKind::Error:
        message.setIcon(QMessageBox::Critical);
        break;
    default:
        break;
    }
    message.setStandardButtons(QMessageBox::Ok);
    message.exec();
    return false;
}
} // namespace

void SetBoxHook(BoxHook hook) { Hook() = std::move(hook); }
void ShowMessage(const QString& text) { Show({BoxKind::Plain, text, QApplication::applicationName()}); }
void ShowTitledMessage(const QString& text, const QString& title) { Show({BoxKind::Titled, text, title}); }
bool Confirm(const QString& text) { return Show({BoxKind::Confirm, text, QStringLiteral("Confirm")}); }
void ShowErrorBox(const QString& text)
{
    QString shown = text;
    if (!shown.isEmpty() && shown.back() > QLatin1Char('.'))
        shown += QLatin1Char('.');
    Show({BoxKind::Error, shown, QStringLiteral("Melodrove Vizozi")});
}

} // namespace Dialogs

#endif
