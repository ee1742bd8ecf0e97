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

bool ReportPlatformErrors(const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (const EPlatformError& e) {
        Dialogs::ShowErrorBox(e.Message());
    } catch (const std::exception& e) {
        Dialogs::ShowErrorBox(QString::fromUtf8(e.what()));
    }
    return false;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    // The last resort for an error that no handler reported: it ends that handler here, the
    // event counts as handled and the program goes on after the box.
    bool handled = true;
    ReportPlatformErrors([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

QString TApplication::Title()
{
    return CurrentTitle();
}

void TApplication::SetTitle(const QString& title)
{
    CurrentTitle() = title;
}
