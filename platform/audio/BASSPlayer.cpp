#include "audio/BASSPlayer.h"

// Placeholder until the decoder and the audio output land: the library counts as unusable.
struct TBASSPlayer::Impl {};

TBASSPlayer::TBASSPlayer(QObject* owner) : QObject(owner), m_impl(std::make_unique<Impl>()) {}
TBASSPlayer::~TBASSPlayer() = default;
QString TBASSPlayer::BASSDLLVer() const { return QString(); }
bool TBASSPlayer::Open(const QString&) { return false; }
void TBASSPlayer::Play() {}
void TBASSPlayer::Pause(bool) {}
void TBASSPlayer::Stop() {}
bool TBASSPlayer::SeekMs(quint32) { return false; }
void TBASSPlayer::SetVolume(int) {}
void TBASSPlayer::ReleaseAddOns(int) {}
TPlayerMode TBASSPlayer::Mode() const { return plmStandby; }
bool TBASSPlayer::IsNetStream() const { return false; }
TStreamInfo TBASSPlayer::StreamInfo() const { return {}; }
QString TBASSPlayer::StreamName() const { return QString(); }
quint32 TBASSPlayer::GetDownloadedBytes() const { return 0; }
quint32 TBASSPlayer::GetLengthMs() const { return 0; }
quint32 TBASSPlayer::GetPositionMs() const { return 0; }
