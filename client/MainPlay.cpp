#include "Main.h"

// Play requests, the get channel's answers, the player panel and the LED displays.

void TFormMain::Pehrt1Click() {}
void TFormMain::Pehrt2Click() {}
void TFormMain::list_mp3DblClick() {}
void TFormMain::list_mp3KeyDown(int, Qt::KeyboardModifiers) {}
void TFormMain::HTTPGetGetDoneString(const QByteArray&) {}
void TFormMain::HTTPGetGetError() {}
void TFormMain::BeginStream(const QString&) {}
void TFormMain::player_timerTimer() {}
void TFormMain::bar_downMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
void TFormMain::bar_playMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
void TFormMain::bt_playClick() {}
void TFormMain::bt_pauseClick() {}
void TFormMain::bt_stopClick() {}
void TFormMain::Play1Click() {}
void TFormMain::Pause1Click() {}
void TFormMain::Stop1Click() {}
void TFormMain::player_volumeChange() {}
void TFormMain::led_timerTimer() {}
