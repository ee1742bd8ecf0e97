#include "audio/BASSPlayer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <QMetaObject>
#include <QRegularExpression>

#include <SDL2/SDL.h>

#include "audio/Mp3Decoder.h"
#include "audio/StreamSource.h"
#include "ui/Dialogs.h"

using MeloAudio::Mp3Decoder;
using MeloAudio::StreamSource;
using Clock = std::chrono::steady_clock;

namespace {

// How long Open waits for a server to answer and for the first frame of the stream.
constexpr auto kOpenTimeout = std::chrono::seconds(20);
// Decoded audio kept ahead of the output.
constexpr int kRingMs = 500;
// Frames per mpg123_read and per device buffer.
constexpr size_t kChunkFrames = 2304;
constexpr Uint16 kDeviceSamples = 1024;
// The decoder reads only when this much undecoded data has arrived (or the download ended),
// so that it never waits for the network while it holds the decoder lock.
constexpr qint64 kReadAhead = 8 * 1024;

const char* kBoxTitle = "Chyba";

// One open recording: its bytes, its decoder and what is known of it.
struct Stream
{
    QString name;
    std::unique_ptr<StreamSource> source;
    std::unique_ptr<Mp3Decoder> decoder;
    long rate = 0;
    int channels = 0;
    quint32 lengthMs = 0;
    quint32 kbps = 0;
    quint32 size = 0;

    ~Stream()
    {
        if (source)
            source->Abort();
        decoder.reset();   // before the source it reads from
    }
};

} // namespace

struct TBASSPlayer::Impl
{
    TBASSPlayer* q = nullptr;
    bool sdlInit = false;
    SDL_AudioDeviceID device = 0;
    SDL_AudioSpec spec{};
    QString version;
    TPlayerMode mode = plmStandby;
    std::unique_ptr<Stream> stream;

    // Shared with the decoder thread and SDL's audio callback; guarded by m.
    std::mutex m;
    std::condition_variable cv;
    std::vector<qint16> ring;
    size_t ringHead = 0;
    size_t ringCount = 0;
    bool eof = false;          // the decoder has delivered the stream's last sample
    bool endPosted = false;
    bool quit = false;
    int channels = 2;

    // Serialises libmpg123 calls on the open stream (decoder thread and GUI thread's seek).
    std::mutex decoderLock;
    std::thread decoder;

    std::atomic<qint64> outputFrame{0};   // frames handed to the output so far
    std::atomic<int> volume{255};
    std::atomic<quint64> generation{0};   // a posted end of stream counts only for its generation

    ~Impl();
    bool OpenDevice(long rate, int channels);
    std::unique_ptr<Stream> MakeStream(const QString& name);
    void Install(std::unique_ptr<Stream> s);
    void CloseStream();
    void StartDecoder();
    void StopDecoder();
    void DecodeLoop(Stream* s);
    bool Reposition(qint64 frame);
    void SetPaused(bool paused);
    void OnStreamEnd(quint64 gen);
    static void AudioCallback(void* user, Uint8* out, int len);
};

TBASSPlayer::Impl::~Impl()
{
    CloseStream();
    if (device)
        SDL_CloseAudioDevice(device);
    if (sdlInit)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool TBASSPlayer::Impl::OpenDevice(long rate, int wantChannels)
{
    if (device && spec.freq == rate && spec.channels == wantChannels)
        return true;
    auto open = [this](int freq, int chans) -> SDL_AudioDeviceID {
        SDL_AudioSpec want{};
        want.freq = freq;
        want.format = AUDIO_S16SYS;
        want.channels = Uint8(chans);
        want.samples = kDeviceSamples;
        want.callback = &Impl::AudioCallback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the device takes.
        const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (id)
            spec = have;
        return id;
    };
    // Some drivers hold one device at a time, so the old one is closed first (a stream that
    // was playing is paused while Open tries); when the new format cannot be opened, the
    // old one is opened again, paused, for the stream that goes on.
    const SDL_AudioSpec old = spec;
    const bool hadDevice = device != 0;
    if (device) {
        SDL_CloseAudioDevice(device);
        device = 0;
    }
    device = open(int(rate), wantChannels);
    if (device)
        return true;
    if (hadDevice)
        device = open(old.freq, old.channels);
    return false;
}

std::unique_ptr<Stream> TBASSPlayer::Impl::MakeStream(const QString& name)
{
    auto s = std::make_unique<Stream>();
    s->name = name;
    static const QRegularExpression web(QStringLiteral("^https?://"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    const Clock::time_point deadline = Clock::now() + kOpenTimeout;
    if (web.match(name).hasMatch()) {
        s->source = StreamSource::FromUrl(name.toUtf8());
        if (!s->source->WaitConnected(deadline))
            return nullptr;
    } else if (scheme.match(name).hasMatch()) {
        return nullptr;   // only http(s) addresses and local files are opened
    } else {
        s->source = StreamSource::FromFile(name);
        if (!s->source)
            return nullptr;
    }

    s->decoder = Mp3Decoder::Open(s->source.get(), deadline);
    if (!s->decoder)
        return nullptr;
    s->rate = s->decoder->Rate();
    s->channels = s->decoder->Channels();
    s->lengthMs = s->decoder->LengthMs();
    s->kbps = s->decoder->KbitRate();
    s->size = quint32(std::clamp<qint64>(s->source->DeclaredSize(), 0, 0xFFFFFFFFLL));
    return s;
}

void TBASSPlayer::Impl::Install(std::unique_ptr<Stream> s)
{
    stream = std::move(s);
    {
        std::lock_guard lock(m);
        channels = stream->channels;
        ring.assign(size_t(stream->rate) * kRingMs / 1000 * stream->channels
                        + kChunkFrames * stream->channels, 0);
        ringHead = ringCount = 0;
        eof = false;
        endPosted = false;
        quit = false;
    }
    outputFrame = 0;
    ++generation;
    Impl* self = this;
    stream->source->SetWaker([self] {
        { std::lock_guard lock(self->m); }
        self->cv.notify_all();
    });
    StartDecoder();
}

void TBASSPlayer::Impl::CloseStream()
{
    if (device)
        SDL_PauseAudioDevice(device, 1);   // returns once no callback runs
    StopDecoder();
    stream.reset();
    {
        std::lock_guard lock(m);
        ringHead = ringCount = 0;
        eof = false;
    }
    outputFrame = 0;
    ++generation;
    mode = plmStandby;
}

void TBASSPlayer::Impl::StartDecoder()
{
    Stream* s = stream.get();
    decoder = std::thread([this, s] { DecodeLoop(s); });
}

void TBASSPlayer::Impl::StopDecoder()
{
    if (!decoder.joinable())
        return;
    {
        std::lock_guard lock(m);
        quit = true;
    }
    cv.notify_all();
    if (stream)
        stream->source->Abort();   // a read waiting for the network gives up
    decoder.join();
}

void TBASSPlayer::Impl::DecodeLoop(Stream* s)
{
    const size_t chunkSamples = kChunkFrames * size_t(s->channels);
    std::vector<qint16> pcm(chunkSamples);
    // Fills the ring in bursts: from below half full until full, then sleeps.
    bool filling = true;
    for (;;) {
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] {
                return quit || (!eof && (filling || ringCount <= ring.size() / 2)
                                && ring.size() - ringCount >= chunkSamples
                                && s->source->ReadableAhead(kReadAhead));
            });
            if (quit)
                return;
        }
        filling = true;
        std::lock_guard decoding(decoderLock);
        size_t done = 0;
        const int result = s->decoder->Read(pcm.data(), chunkSamples * sizeof(qint16), &done);
        std::lock_guard lock(m);
        const size_t samples = done / sizeof(qint16);
        const size_t tail = (ringHead + ringCount) % ring.size();
        const size_t first = std::min(samples, ring.size() - tail);
        std::memcpy(ring.data() + tail, pcm.data(), first * sizeof(qint16));
        std::memcpy(ring.data(), pcm.data() + first, (samples - first) * sizeof(qint16));
        ringCount += samples;
        if (ring.size() - ringCount < chunkSamples)
            filling = false;
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
            eof = true;   // the end, or a stream that broke off: what arrived has been played
    }
}

namespace {
void Scale(qint16* out, const qint16* in, size_t count, int volume)
{
    if (volume >= 255) {
        std::memcpy(out, in, count * sizeof(qint16));
        return;
    }
    for (size_t i = 0; i < count; ++i)
        out[i] = qint16(in[i] * volume / 255);
}
} // namespace

void TBASSPlayer::Impl::AudioCallback(void* user, Uint8* out, int len)
{
    auto* d = static_cast<Impl*>(user);
    auto* samples = reinterpret_cast<qint16*>(out);
    const size_t wanted = size_t(len) / sizeof(qint16);
    const int vol = d->volume;
    size_t taken = 0;
    bool ended = false;
    bool wake = false;
    {
        std::lock_guard lock(d->m);
        const size_t ch = size_t(std::max(d->channels, 1));
        taken = std::min(wanted, d->ringCount) / ch * ch;
        if (taken) {
            const size_t first = std::min(taken, d->ring.size() - d->ringHead);
            Scale(samples, d->ring.data() + d->ringHead, first, vol);
            Scale(samples + first, d->ring.data(), taken - first, vol);
            d->ringHead = (d->ringHead + taken) % d->ring.size();
            d->ringCount -= taken;
        }
        wake = taken && d->ringCount <= d->ring.size() / 2;
        d->outputFrame += qint64(taken / ch);
        if (taken < wanted && d->eof && d->ringCount == 0 && !d->endPosted) {
            d->endPosted = true;
            ended = true;
        }
    }
    if (taken < wanted)
        std::memset(samples + taken, 0, (wanted - taken) * sizeof(qint16));
    if (wake)
        d->cv.notify_all();
    if (ended) {
        const quint64 gen = d->generation;
        TBASSPlayer* q = d->q;
        QMetaObject::invokeMethod(q, [q, gen] { q->m_impl->OnStreamEnd(gen); }, Qt::QueuedConnection);
    }
}

void TBASSPlayer::Impl::OnStreamEnd(quint64 gen)
{
    if (gen != generation || !stream || (mode != plmPlaying && mode != plmPaused))
        return;
    SetPaused(true);
    mode = plmStopped;
    emit q->OnPlayEnd();
}

bool TBASSPlayer::Impl::Reposition(qint64 frame)
{
    if (!stream)
        return false;
    std::lock_guard decoding(decoderLock);
    const qint64 at = stream->decoder->SeekFrame(frame);
    if (at < 0)
        return false;
    {
        std::lock_guard lock(m);
        ringHead = ringCount = 0;
        eof = false;
        endPosted = false;
    }
    outputFrame = at;
    ++generation;
    cv.notify_all();
    return true;
}

void TBASSPlayer::Impl::SetPaused(bool paused)
{
    if (device)
        SDL_PauseAudioDevice(device, paused ? 1 : 0);
}

TBASSPlayer::TBASSPlayer(QObject* owner) : QObject(owner), m_impl(std::make_unique<Impl>())
{
    m_impl->q = this;
    if (!Mp3Decoder::Usable())
        return;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");   // the programs end on signals themselves
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return;
    m_impl->sdlInit = true;
    if (!m_impl->OpenDevice(44100, 2))
        return;
    SDL_version sdl{};
    SDL_GetVersion(&sdl);
    m_impl->version = QStringLiteral("2.3 (libmpg123 API %1, SDL %2.%3.%4 %5)")
                          .arg(MPG123_API_VERSION)
                          .arg(sdl.major).arg(sdl.minor).arg(sdl.patch)
                          .arg(QString::fromUtf8(SDL_GetCurrentAudioDriver()));
}

TBASSPlayer::~TBASSPlayer() = default;

QString TBASSPlayer::BASSDLLVer() const
{
    return m_impl->version;
}

bool TBASSPlayer::Open(const QString& name)
{
    Impl& d = *m_impl;
    std::unique_ptr<Stream> s;
    const bool wasPlaying = d.mode == plmPlaying;
    if (!d.version.isEmpty()) {
        if (wasPlaying)
            d.SetPaused(true);
        s = d.MakeStream(name);
        // The new stream's output format: the old stream's device stays until it is closed.
        if (s && !d.OpenDevice(s->rate, s->channels))
            s.reset();
    }
    if (!s) {
        if (wasPlaying)
            d.SetPaused(false);
        Dialogs::ShowTitledMessage(QStringLiteral("Nelze přehrát tuto MP3:\n") + name, QString::fromUtf8(kBoxTitle));
        return false;
    }
    d.CloseStream();
    d.Install(std::move(s));
    d.mode = plmReady;
    return true;
}

void TBASSPlayer::Play()
{
    Impl& d = *m_impl;
    if (!d.stream)
        return;
    switch (d.mode) {
    case plmStopped:
        if (!d.Reposition(0)) {
            Dialogs::ShowTitledMessage(QStringLiteral("Nelze přehrát tuto MP3:\n") + d.stream->name,
                                       QString::fromUtf8(kBoxTitle));
            return;
        }
        [[fallthrough]];
    case plmReady:
    case plmPaused:
        d.SetPaused(false);
        d.mode = plmPlaying;
        break;
    default:
        break;
    }
}

void TBASSPlayer::Pause(bool pause)
{
    Impl& d = *m_impl;
    if (pause && d.mode == plmPlaying) {
        d.SetPaused(true);
        d.mode = plmPaused;
    } else if (!pause && d.mode == plmPaused) {
        d.SetPaused(false);
        d.mode = plmPlaying;
    }
}

void TBASSPlayer::Stop()
{
    Impl& d = *m_impl;
    if (d.mode != plmPlaying)
        return;
    d.SetPaused(true);
    ++d.generation;   // an end already on its way is not reported
    d.mode = plmStopped;
}

bool TBASSPlayer::SeekMs(quint32 milliseconds)
{
    Impl& d = *m_impl;
    if (!d.stream || d.mode == plmStandby)
        return false;
    const Stream& s = *d.stream;
    if (s.lengthMs == 0 || milliseconds > s.lengthMs)
        return false;
    if (!s.source->Finished()) {
        // Only within what has arrived, leaving the decoder room to read ahead.
        const qint64 total = s.size > 0 ? qint64(s.size) : s.source->Downloaded();
        const qint64 usable = std::max<qint64>(0, s.source->Downloaded() - kReadAhead);
        if (total <= 0 || qint64(milliseconds) * total > usable * qint64(s.lengthMs))
            return false;
    }
    return d.Reposition(qint64(milliseconds) * s.rate / 1000);
}

void TBASSPlayer::SetVolume(int volume)
{
    m_impl->volume = std::clamp(volume, 0, 255);
}

void TBASSPlayer::ReleaseAddOns(int) {}

TPlayerMode TBASSPlayer::Mode() const
{
    return m_impl->mode;
}

bool TBASSPlayer::IsNetStream() const
{
    return m_impl->stream && m_impl->stream->source->IsNet();
}

TStreamInfo TBASSPlayer::StreamInfo() const
{
    TStreamInfo info;
    if (const Stream* s = m_impl->stream.get()) {
        info.FileName = s->name;
        info.StreamSize = s->size;
        info.KbitRate = s->kbps;
        info.SampleRate = quint32(s->rate);
        info.Channels = quint32(s->channels);
    }
    return info;
}

QString TBASSPlayer::StreamName() const
{
    return m_impl->stream ? m_impl->stream->name : QString();
}

quint32 TBASSPlayer::GetDownloadedBytes() const
{
    const Stream* s = m_impl->stream.get();
    if (!s || !s->source->IsNet())
        return 0;
    return quint32(std::min<qint64>(s->source->Downloaded(), 0xFFFFFFFFLL));
}

quint32 TBASSPlayer::GetLengthMs() const
{
    return m_impl->stream ? m_impl->stream->lengthMs : 0;
}

quint32 TBASSPlayer::GetPositionMs() const
{
    const Stream* s = m_impl->stream.get();
    if (!s)
        return 0;
    return quint32(std::min<qint64>(m_impl->outputFrame * 1000 / s->rate, 0xFFFFFFFFLL));
}
