#include "audio/BASSPlayer.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <QDebug>
#include <QMetaObject>
#include <QRegularExpression>

#include <SDL2/SDL.h>

#include "audio/AudioOutput.h"
#include "audio/DecodeRing.h"
#include "audio/Mp3Decoder.h"
#include "audio/StreamSource.h"
#include "text/Text.h"

using MeloAudio::AudioOutput;
using MeloAudio::CurrentNetLimits;
using MeloAudio::DecodeRing;
using MeloAudio::Mp3Decoder;
using MeloAudio::StreamSource;
using Clock = std::chrono::steady_clock;

namespace {

const char* BoxTitle = "Chyba";

TBASSPlayer::BoxFunction g_box;

// The player's own box, through the function the program set; the log when there is none.
void ShowBox(const QString& text, const QString& title)
{
    if (g_box)
        g_box(text, title);
    else
        qWarning().noquote() << title << text;
}

// The player's box for a stream that cannot be played.
void CannotPlayBox(const QString& name)
{
    ShowBox(QStringLiteral("Nelze přehrát tuto MP3:\n") + name, QString::fromUtf8(BoxTitle));
}

// One open recording: its bytes, its decoder and what is known of it.
struct Stream
{
    QString name;
    std::unique_ptr<StreamSource> source;
    std::unique_ptr<Mp3Decoder> decoder;
    long rate = 0;
    int channels = 0;
    qint64 lengthFrames = 0;   // a local file's; a network stream's as it opened
    quint32 kbps = 0;
    quint32 size = 0;

    ~Stream()
    {
        if (source)
            source->Abort();
        decoder.reset();   // before the source it reads from
    }
};

// Waits for the connection and the first frame, at most until `deadline`: every wait inside
// (the connection, each read of a network stream) is a condition variable with that deadline.
bool Prepare(Stream& s, Clock::time_point deadline)
{
    if (s.source->IsNet() && !s.source->WaitConnected(deadline))
        return false;
    s.decoder = Mp3Decoder::Open(s.source.get(), deadline);
    if (!s.decoder)
        return false;
    s.rate = s.decoder->Rate();
    s.channels = s.decoder->Channels();
    s.lengthFrames = s.decoder->LengthFrames();
    s.kbps = s.decoder->KbitRate();
    s.size = quint32(std::clamp<qint64>(s.source->DeclaredSize(), 0, 0xFFFFFFFFLL));
    return true;
}

// The length in frames as far as it is known: a network stream's follows its frames as
// they arrive.
qint64 LengthFrames(const Stream& s)
{
    const MeloAudio::FrameCount* count = s.decoder->Count().get();
    return count ? count->LengthFrames(s.source->DeclaredSize()) : s.lengthFrames;
}

quint32 Milliseconds(qint64 frames, long rate)
{
    return quint32(std::min<qint64>(frames * 1000 / rate, 0xFFFFFFFFLL));
}

} // namespace

// The modes of the one open stream, over the SDL output and the decoding ring. All on the
// GUI thread; the output's audio thread reaches only the ring and posts a stream's end here.
struct TBASSPlayer::Impl
{
    TBASSPlayer* q = nullptr;
    QString version;
    TPlayerMode mode = plmStandby;
    std::unique_ptr<Stream> stream;

    std::atomic<quint64> generation{0};   // a posted end of stream counts only for its generation
    DecodeRing ring;
    AudioOutput output{[this](qint16* out, size_t count) { return Pull(out, count); }};

    ~Impl();
    std::unique_ptr<Stream> MakeSource(const QString& name);
    void Install(std::unique_ptr<Stream> s);
    void CloseStream();
    bool StartOutput();
    bool Reposition(qint64 frame);
    void OnStreamEnd(quint64 gen);
    size_t Pull(qint16* out, size_t count);
};

TBASSPlayer::Impl::~Impl()
{
    CloseStream();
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

void TBASSPlayer::Impl::Install(std::unique_ptr<Stream> s)
{
    stream = std::move(s);
    ++generation;
    output.SetFormat(stream->rate, stream->channels);
    DecodeRing* r = &ring;
    stream->source->SetWaker([r] { r->Wake(); });
    ring.Start(stream->decoder.get(), stream->source.get(), stream->rate, stream->channels);
}

// Opens the output for the open stream; when it cannot, says so in the player's box.
bool TBASSPlayer::Impl::StartOutput()
{
    if (output.SetPaused(false))
        return true;
    CannotPlayBox(stream->name);
    return false;
}

void TBASSPlayer::Impl::CloseStream()
{
    output.SetPaused(true);   // returns once no pull runs
    ring.Stop();
    stream.reset();
    ++generation;
    mode = plmStandby;
}

// On the output's audio thread.
size_t TBASSPlayer::Impl::Pull(qint16* out, size_t count)
{
    bool ended = false;
    const size_t taken = ring.Take(out, count, &ended);
    if (ended) {
        const quint64 gen = generation;
        TBASSPlayer* player = q;
        QMetaObject::invokeMethod(player, [player, gen] { player->m_impl->OnStreamEnd(gen); }, Qt::QueuedConnection);
    }
    return taken;
}

void TBASSPlayer::Impl::OnStreamEnd(quint64 gen)
{
    if (gen != generation || !stream || (mode != plmPlaying && mode != plmPaused))
        return;
    output.SetPaused(true);
    mode = plmStopped;
    emit q->OnPlayEnd();
}

bool TBASSPlayer::Impl::Reposition(qint64 frame)
{
    if (!stream || !ring.Reposition(frame))
        return false;
    ++generation;
    return true;
}

void TBASSPlayer::SetBoxFunction(BoxFunction box)
{
    g_box = std::move(box);
}

TBASSPlayer::TBASSPlayer(QObject* owner) : QObject(owner), m_impl(std::make_unique<Impl>())
{
    m_impl->q = this;
    if (!Mp3Decoder::Usable() || !m_impl->output.Init())
        return;
    SDL_version sdl{};
    SDL_GetVersion(&sdl);
    m_impl->version = QStringLiteral("2.3 (libmpg123 API %1, SDL %2.%3.%4 %5)")
                          .arg(MPG123_API_VERSION)
                          .arg(sdl.major).arg(sdl.minor).arg(sdl.patch)
                          .arg(m_impl->output.DriverName());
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
    if (!d.version.isEmpty())
        s = d.MakeSource(name);
    // The GUI thread itself waits for the connection and the first frame, running no event
    // meanwhile: no handler of the program runs before Open returns, and whatever arrives
    // (a transfer's event, a timer, the end of the stream that is playing) is handled
    // afterwards, in its order. The open stream goes on sounding on the audio thread.
    if (s && !Prepare(*s, Clock::now() + CurrentNetLimits().open))
        s.reset();
    if (!s) {
        CannotPlayBox(name);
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
            CannotPlayBox(d.stream->name);
            return;
        }
        [[fallthrough]];
    case plmReady:
    case plmPaused:
        if (d.StartOutput())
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
        d.output.SetPaused(true);
        d.mode = plmPaused;
    } else if (!pause && d.mode == plmPaused && d.StartOutput()) {
        d.mode = plmPlaying;
    }
}

void TBASSPlayer::Stop()
{
    Impl& d = *m_impl;
    if (d.mode != plmPlaying)
        return;
    d.output.SetPaused(true);
    ++d.generation;   // an end already on its way is not reported
    d.mode = plmStopped;
}

bool TBASSPlayer::SeekMs(quint32 milliseconds)
{
    Impl& d = *m_impl;
    if (!d.stream || d.mode == plmStandby)
        return false;
    const Stream& s = *d.stream;
    const qint64 length = LengthFrames(s);
    const qint64 frame = qint64(milliseconds) * s.rate / 1000;
    if (length == 0 || frame > length)
        return false;
    if (const MeloAudio::FrameCount* count = s.decoder->Count().get()) {
        // Only within the audio that has arrived, leaving the decoder room to read ahead
        // while more comes; a stream that has ended (complete or broken off), or whose
        // declared size has arrived, holds no more than what arrived.
        const qint64 offset = count->OffsetOfFrame(frame);
        const qint64 declared = s.source->DeclaredSize();
        const bool more = !s.source->Finished() && (declared < 0 || s.source->Downloaded() < declared);
        const qint64 room = more ? DecodeRing::ReadAhead : 0;
        if (offset < 0 || offset + room > s.source->Downloaded())
            return false;
    }
    return d.Reposition(frame);
}

void TBASSPlayer::SetVolume(int volume)
{
    m_impl->output.SetVolume(std::clamp(volume, 0, 255));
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
    const Stream* s = m_impl->stream.get();
    return s ? Milliseconds(LengthFrames(*s), s->rate) : 0;
}

quint32 TBASSPlayer::GetPositionMs() const
{
    const Stream* s = m_impl->stream.get();
    if (!s)
        return 0;
    return Milliseconds(m_impl->ring.OutputFrame(), s->rate);
}
