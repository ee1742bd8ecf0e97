#pragma once

#include <functional>

#include <QApplication>

// Runs the work of one event handler that calls the platform. An EPlatformError (or any
// other std::exception) that it raises ends the work there and is shown in the
// application's error box before this returns false; the program then goes on. Every slot
// that calls a platform operation which may raise wraps its work in this, so that no
// exception unwinds through Qt's event dispatch. GUI thread only.
bool ReportPlatformErrors(const std::function<void()>& work);

// The application object of both programs. Its catch of an error that slipped past every
// handler is the last resort only (ReportPlatformErrors is the rule): it ends that handler
// and shows the application's error box; the program then goes on.
class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // The title that plain message boxes carry ("Melodrove Vizozi", or what the updater set).
    static QString Title();
    static void SetTitle(const QString& title);
};
