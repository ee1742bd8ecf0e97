#include "ui/Application.h"

#include <exception>

#include "PlatformError.h"
#include "ui/Dialogs.h"

namespace {

QString& CurrentTitle()
{
    static QString title;
    return title;
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    // An error that the handler did not catch ends that handler here; the event counts as
    // handled and the program goes on after the box.
    try {
        return QApplication::notify(receiver, event);
    } catch (const EPlatformError& e) {
        Dialogs::ShowErrorBox(e.Message());
    } catch (const std::exception& e) {
        Dialogs::ShowErrorBox(QString::fromUtf8(e.what()));
    }
    return true;
}

QString TApplication::Title()
{
    return CurrentTitle();
}

void TApplication::SetTitle(const QString& title)
{
    CurrentTitle() = title;
}
