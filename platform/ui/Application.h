#pragma once

#include <QApplication>

// The application object of both programs. An EPlatformError (or any std::exception) that
// no handler catches ends that handler and is shown in the application's error box; the
// program then goes on.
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
