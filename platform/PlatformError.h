#pragma once

#include <stdexcept>

#include <QString>

// The error that platform operations raise (a file that cannot be written, malformed XML,
// a failed conversion). An own handler may catch it; one that does not is ended by the
// application object, which shows the text in the application's error box (ui/Application.h, ui/Dialogs.h).
class EPlatformError : public std::runtime_error
{
public:
    explicit EPlatformError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& Message() const { return m_message; }

private:
    QString m_message;
};
