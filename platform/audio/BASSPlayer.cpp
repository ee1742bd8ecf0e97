#include "audio/BASSPlayer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <SDL2/SDL.h>

#include "audio/Mp3Decoder.h"
#include "audio/StreamSource.h"
#include "text/Text.h"
#include "ui/Dialogs.h"

using MeloAudio::Mp3Decoder;
using MeloAudio::StreamSource;
using MeloAudio::CurrentNetLimits;
using Clock = std::chrono::steady_clock;

namespace {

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

// Waits for the connection and the first frame (on an opening thread).
bool Prepare(Stream& s, Clock::time_point deadline)
{
    if (s.source->IsNet() && !s.source->WaitConnected(deadline))
        return false;
    s.decoder = Mp3Decoder::Open(s.source.get(), deadline);
    if (!s.decoder)
        return false;
    s.rate = s.decoder->Rate();
    s.channels = s.decoder->Channels();
    s.lengthMs = s.decoder->LengthMs();
    s.kbps = s.decoder->KbitRate();
    s.size = quint32(std::clamp<qint64>(s.source->DeclaredSize(), 0, 0xFFFFFFFFLL));
    return true;
}

// One Open in progress, shared by the GUI thread and its opening thread. The opening thread
// uses `stream` until it sets `done`; the GUI thread takes it only after that.
struct PendingOpen
{
    std::mutex m;
    bool done = false;            // guarded by m
    bool ok = false;              // guarded by m
    QEventLoop* loop = nullptr;   // guarded by m: the GUI thread's wait, quit when done
    std::unique_ptr<Stream> stream;
};

struct Opener
{
    std::thread thread;
    std::shared_ptr<PendingOpen> pending;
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
    // While an Open waits, the open stream's end is held back until it is known whether the
    // stream stays (then its end is reported) or is replaced (then it is not).
    bool opening = false;
    bool endHeld = false;
    quint64 heldGeneration = 0;
    // Opening threads not yet joined (one whose Open gave up may still be finishing).
    std::vector<Opener> openers;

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
    std::unique_ptr<Stream> MakeSource(const QString& name);
    void JoinFinishedOpeners();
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
    for (Opener& o : openers) {
        if (o.pending->stream)
            o.pending->stream->source->Abort();
        o.thread.join();
    }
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

std::unique_ptr<Stream> TBASSPlayer::Impl::MakeSource(const QString& name)
{
    auto s = std::make_unique<Stream>();
    s->name = name;
    static const QRegularExpression web(QStringLiteral("^https?://"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (web.match(name).hasMatch())
        s->source = StreamSource::FromUrl(Text::AddressBytes(name));
    else if (scheme.match(name).hasMatch())
        return nullptr;   // only http(s) addresses and local files are opened
    else
        s->source = StreamSource::FromFile(name);
    return s->source ? std::move(s) : nullptr;
}

void TBASSPlayer::Impl::JoinFinishedOpeners()
{
    for (auto it = openers.begin(); it != openers.end();) {
        bool done = false;
        {
            std::lock_guard lock(it->pending->m);
            done = it->pending->done;
        }
        if (done) {
            it->thread.join();
            it = openers.erase(it);
        } else {
            ++it;
        }
    }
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
    if (opening) {
        endHeld = true;
        heldGeneration = gen;
        return;
    }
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
    // A seek runs on the GUI thread: it reads only what exists (a local file, or what has
    // arrived of a network stream) and never waits for the network.
    StreamSource* source = stream->source.get();
    if (source->IsNet())
        source->SetReadDeadline(Clock::now());
    const qint64 at = stream->decoder->SeekFrame(frame);
    source->SetReadDeadline(Clock::time_point::max());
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
    if (!d.version.isEmpty() && !d.opening)
        s = d.MakeSource(name);
    if (s) {
        // The connection and the first frame are awaited on a thread of its own while this
        // thread goes on painting and running timers (user input waits until Open returns);
        // the stream that is open meanwhile goes on playing.
        const auto limit = CurrentNetLimits().open;
        const Clock::time_point deadline = Clock::now() + limit;
        auto pending = std::make_shared<PendingOpen>();
        pending->stream = std::move(s);
        d.JoinFinishedOpeners();
        d.openers.push_back({std::thread([pending, deadline] {
                                 const bool ok = Prepare(*pending->stream, deadline);
                                 std::lock_guard lock(pending->m);
                                 pending->ok = ok;
                                 pending->done = true;
                                 if (pending->loop)
                                     QMetaObject::invokeMethod(pending->loop, "quit", Qt::QueuedConnection);
                             }),
                             pending});
        d.opening = true;
        d.endHeld = false;
        QPointer<TBASSPlayer> alive(this);
        {
            QEventLoop loop;
            QTimer backstop;   // the opening thread keeps the deadline; this is in case it cannot
            backstop.setSingleShot(true);
            QObject::connect(&backstop, &QTimer::timeout, &loop, &QEventLoop::quit);
            backstop.start(limit + std::chrono::seconds(1));
            bool wait = false;
            {
                std::lock_guard lock(pending->m);
                wait = !pending->done;
                if (wait)
                    pending->loop = &loop;
            }
            if (wait)
                loop.exec(QEventLoop::ExcludeUserInputEvents);
            std::lock_guard lock(pending->m);
            pending->loop = nullptr;
            if (pending->done && pending->ok)
                s = std::move(pending->stream);
            else if (!pending->done && pending->stream)
                pending->stream->source->Abort();   // its thread ends on its own and is joined later
        }
        if (!alive)
            return false;   // the player was freed meanwhile; its destructor joined the opener
        d.opening = false;
        d.JoinFinishedOpeners();
        // The new stream's output format: the old stream's device stays until it is closed.
        if (s && !d.OpenDevice(s->rate, s->channels)) {
            s.reset();
            if (d.mode == plmPlaying)
                d.SetPaused(false);
        }
    }
    if (!s) {
        if (d.endHeld && !d.opening) {
            // The stream that stays ended while Open waited: its end is reported now.
            d.endHeld = false;
            const quint64 gen = d.heldGeneration;
            QMetaObject::invokeMethod(this, [this, gen] { m_impl->OnStreamEnd(gen); }, Qt::QueuedConnection);
        }
        Dialogs::ShowTitledMessage(QStringLiteral("Nelze přehrát tuto MP3:\n") + name, QString::fromUtf8(kBoxTitle));
        return false;
    }
    d.endHeld = false;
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
    const qint64 frame = qint64(milliseconds) * s.rate / 1000;
    if (!s.source->Finished()) {
        // Only within what has arrived of the audio (tags are not audio), leaving the decoder
        // room to read ahead.
        qint64 offset = s.decoder->OffsetOfFrame(frame);
        if (offset < 0)   // the audio's size is unknown: in proportion to what has arrived
            offset = qint64(double(s.source->Downloaded()) * milliseconds / s.lengthMs);
        if (offset + kReadAhead > s.source->Downloaded())
            return false;
    }
    return d.Reposition(frame);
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
