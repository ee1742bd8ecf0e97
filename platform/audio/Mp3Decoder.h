#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <QtGlobal>

#include <mpg123.h>

namespace MeloAudio {

class StreamSource;

// A network stream's frames counted as its bytes arrive, for its length: libmpg123's own frame
// reading in feed mode, so that tags, junk and a frame-count header are passed over as the
// decoder passes over them, and a stream's trailing tags are never counted as audio. Every
// frame counts, also past a change of format (a later encode's frames, or a false frame that
// libmpg123 takes up while it resyncs over junk): the decoder plays them converted to the
// first frame's format, so each lasts its own samples at its own rate.
//
// Threads: Feed and End run in the stream's observer (StreamSource::SetObserver: one call at
// a time, mostly on the download thread); the readings are atomics, for any thread, and never
// wait, but for FrameAt and StartOfFrame (a seek's, on the thread that seeks), which share a
// lock that Feed takes only to append a run of frames of another rate.
class FrameCount
{
public:
    // Counts from the byte at `begin` on with the decoder's extra libmpg123 flags, in frames of
    // the output's `rate` (the first frame's). `claimed`: the frames a trusted frame-count
    // header gives (gapless, after `delay` frames of encoder delay), or -1; `estimate`: the
    // length known when the stream opened.
    FrameCount(qint64 begin, long flags, long rate, qint64 claimed, qint64 delay, qint64 estimate);
    ~FrameCount();
    FrameCount(const FrameCount&) = delete;
    FrameCount& operator=(const FrameCount&) = delete;

    // The next bytes of the stream, in order from `begin`.
    void Feed(const char* data, size_t size);
    // The download ended; `complete`: the whole stream arrived.
    void End(bool complete);

    // The length in frames (samples of one channel) as far as it is known: exact once the
    // whole stream has been counted; until then a trusted header's count, or the audio that
    // has arrived in proportion to the `declared` size (-1: none declared, then what arrived).
    qint64 LengthFrames(qint64 declared) const;
    // Where a frame lies in the bytes counted so far, in proportion; -1 beyond them.
    qint64 OffsetOfFrame(qint64 frame) const;

    // Past a change of rate libmpg123's own positions count every frame in samples of the
    // first rate; these map them by the time counted. FrameAt: the index of the MPEG frame (as
    // libmpg123 numbers them from `begin`) that holds output frame `frame`; false while the
    // frames counted share one rate. StartOfFrame: the output frame where MPEG frame `index`
    // starts.
    bool FrameAt(qint64 frame, qint64* index) const;
    qint64 StartOfFrame(qint64 index) const;

private:
    // Frames of one length in time, from MPEG frame `index` on, the first at `ticks`.
    struct Run
    {
        qint64 index;
        qint64 ticks;
        qint64 ticksPerFrame;
    };
    // Runs kept at most (a stream changing its rate at every frame is not mapped further).
    static constexpr size_t MaxRuns = 4096;

    mpg123_handle* m_mh = nullptr;
    const qint64 m_begin;
    const qint64 m_ticksPerFrame;            // of the output (see Feed)
    const qint64 m_claimed;
    const qint64 m_delay;
    const qint64 m_estimate;
    bool m_stopped = false;                  // the observer's own: the decoder would stop here
    qint64 m_ticks = 0;                      // the observer's own: the time of the frames counted
    qint64 m_frames = 0;                     // the observer's own: the MPEG frames counted
    mutable std::mutex m_runsLock;           // guards m_runs (appended by the observer, read by seeks)
    std::vector<Run> m_runs;
    std::atomic<qint64> m_samples{0};        // the same in frames of the output
    std::atomic<qint64> m_firstAt{-1};       // where the first counted frame starts
    std::atomic<qint64> m_countedEnd{-1};    // where the last counted frame ends
    std::atomic<bool> m_complete{false};
};

// libmpg123 reading from a StreamSource: 16-bit samples at the stream's own rate and channel
// count, gapless. Used by one thread at a time (the player serialises its decoder thread and
// its seeks).
//
// The output format stays the first frame's for the whole recording: libmpg123 converts
// later frames of another rate or channel count to it, so a recording whose format changes
// part-way plays on to its end.
//
// The length: tags are not audio. The audio lies from the first frame (after the leading
// ID3v2 tags, their footers included, and any junk) to, in a local file, the trailing APE and
// ID3v1 tags; a network stream's audio ends at its declared length. An Info/Xing header's
// frame count gives the length unless the audio's size cannot hold it; a header that is not
// trusted (and a VBRI header, which libmpg123 does not read) is passed over, its frame not
// decoded as audio. A file whose only frame is such a header holds no audio and does not open,
// nor does one whose header counts no audio and whose other frames are its encoder's padding.
// Without a trusted count a local file is scanned frame by frame before play (up to ScanLimit
// bytes; each frame in time at its own rate, as a stream's count takes it), and anything else is estimated from the audio's size and the first frame's bit
// rate; a network stream's length is then refined as its frames arrive (Count).
class Mp3Decoder
{
public:
    // Local files up to this size are scanned for their exact length.
    static constexpr qint64 ScanLimit = 512LL * 1024 * 1024;

    ~Mp3Decoder();

    // False when libmpg123 cannot be initialised.
    static bool Usable();

    // Parses up to the first frame; nullptr when no MPEG audio frame is found before the
    // source ends (or `deadline` passes while waiting for bytes).
    static std::unique_ptr<Mp3Decoder> Open(StreamSource* source, std::chrono::steady_clock::time_point deadline);

    // Decodes up to `bytes` of PCM; the libmpg123 result (MPG123_OK while more follows).
    int Read(void* pcm, size_t bytes, size_t* done);
    // Moves to a frame (sample of one channel) of the recording (in a recording whose rate
    // changes, to the start of the MPEG frame that holds it); the frame reached, or -1
    // (the position is then unchanged where the source allows reading it again). Only the
    // audio that exists (a local file's, or what has arrived of a network stream) is sought
    // in: a frame beyond what those bytes can hold, or a landing beyond it, gives -1.
    qint64 SeekFrame(qint64 frame);

    long Rate() const { return m_rate; }
    int Channels() const { return m_channels; }
    qint64 LengthFrames() const { return m_lengthFrames; }
    quint32 LengthMs() const;
    quint32 KbitRate() const { return m_kbps; }
    // A network stream's frames as they arrive (nullptr for a local file).
    const std::shared_ptr<FrameCount>& Count() const { return m_count; }

private:
    Mp3Decoder() = default;
    bool Start(StreamSource* source, long extraFlags);
    // The most frames `bytes` of audio can hold: no frame is smaller than the lowest bit rate
    // of its MPEG version and layer allows (a free-format frame included).
    qint64 MostFrames(qint64 bytes) const;
    mpg123_handle* m_mh = nullptr;
    StreamSource* m_source = nullptr;
    double m_lowestKbps = 8;
    long m_rate = 0;
    int m_channels = 0;
    qint64 m_lengthFrames = 0;
    quint32 m_kbps = 0;
    qint64 m_audioBegin = 0;
    qint64 m_audioBytes = -1;   // -1: unknown
    std::shared_ptr<FrameCount> m_count;
    std::unique_ptr<FrameCount> m_scan;   // a scanned local file's count, for its seeks
};

} // namespace MeloAudio
