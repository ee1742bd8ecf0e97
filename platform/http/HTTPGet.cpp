#include "http/HTTPGet.h"

// Placeholder until the transfer engine lands: every transfer fails at once.
#include <QTimer>

struct THTTPGet::Transfer {};

THTTPGet::THTTPGet(QObject* parent) : QObject(parent) {}
THTTPGet::~THTTPGet() = default;
void THTTPGet::FetchString() { start(false); }
void THTTPGet::FetchFile() { start(true); }
void THTTPGet::AbortFetch() {}
bool THTTPGet::Busy() const { return false; }
void THTTPGet::start(bool) { QTimer::singleShot(0, this, &THTTPGet::OnError); }
