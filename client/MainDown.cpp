#include "Main.h"

// The download requests of the result list and the "down" answer of the get channel.

void TFormMain::Sthnout1Click() {}
void TFormMain::Sthnout2Click() {}
void TFormMain::DownAnswer(const QByteArray&) {}
