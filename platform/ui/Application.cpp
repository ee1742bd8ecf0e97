#include "ui/Application.h"

// Placeholder until the error box lands.
static QString g_title;
TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}
bool TApplication::notify(QObject* receiver, QEvent* event) { return QApplication::notify(receiver, event); }
QString TApplication::Title() { return g_title; }
void TApplication::SetTitle(const QString& title) { g_title = title; }
