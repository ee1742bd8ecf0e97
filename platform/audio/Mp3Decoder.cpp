#include "audio/Mp3Decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/StreamSource.h"

namespace MeloAudio {

namespace {
bool Mpg123Ready()
{
    static const bool ready = mpg123_init() == MPG123_OK;
    return ready;
}

// Reads `n` bytes at `offset` through the reader callbacks; the count read.
size_t ReadAt(StreamSource* source, qint64 offset, unsigned char* buffer, size_t n)
{
    if (StreamSource::Seek(source, off_t(offset), SEEK_SET) < 0)
        return 0;
    size_t done = 0;
    while (done < n) {
        const ssize_t got = StreamSource::Read(source, buffer + done, n - done);
        if (got <= 0)
            break;
        done += size_t(got);
    }
    return done;
}

quint32 LittleEndian32(const unsigned char* p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

// Bytes taken by an APE tag and an ID3v1 tag at the end of a file whose audio starts at `begin`.
qint64 TrailingTagBytes(StreamSource* source, qint64 begin, qint64 size)
{
    qint64 end = size;
    unsigned char v1[128];
    if (end - begin >= qint64(sizeof v1) && ReadAt(source, end - qint64(sizeof v1), v1, sizeof v1) == sizeof v1
        && std::memcmp(v1, "TAG", 3) == 0)
        end -= qint64(sizeof v1);
    unsigned char ape[32];
    if (end - begin >= qint64(sizeof ape) && ReadAt(source, end - qint64(sizeof ape), ape, sizeof ape) == sizeof ape
        && std::memcmp(ape, "APETAGEX", 8) == 0) {
        const qint64 tagSize = LittleEndian32(ape + 12);   // items and footer
        const bool header = (LittleEndian32(ape + 20) & 0x80000000u) != 0;
        const qint64 whole = tagSize + (header ? 32 : 0);
        if (tagSize >= qint64(sizeof ape) && whole <= end - begin)
            end -= whole;
    }
    return size - end;
}

// The first frames of a source as libmpg123 finds them (leading tags and junk passed over).
struct FirstFrames
{
    bool found = false;        // an MPEG audio frame
    bool header = false;       // it is a frame-count header (Info, Xing or VBRI), not audio
    bool vbri = false;
    qint64 end = 0;            // where it ends
    int framesAfter = 0;       // frames that follow a header (counted up to FramesAfterHeader)
};

// Enough frames after a header to hold more than an encoder's delay and padding.
constexpr int FramesAfterHeader = 4;

// Ticks of a second that every MPEG audio sample rate divides (8 to 48 kHz): a frame's samples
// at its own rate are a whole number of them.
constexpr qint64 TickRate = 14112000;

FirstFrames Probe(StreamSource* source)
{
    FirstFrames first;
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    if (!mh)
        return first;
    struct Free {
        mpg123_handle* mh;
        ~Free() { mpg123_close(mh); mpg123_delete(mh); }
    } free{mh};
    mpg123_param(mh, MPG123_ADD_FLAGS,
                 MPG123_QUIET | MPG123_NO_PEEK_END | MPG123_FORCE_SEEKABLE | MPG123_IGNORE_INFOFRAME
                     | MPG123_IGNORE_STREAMLENGTH,
                 0);
    if (mpg123_replace_reader_handle(mh, &StreamSource::Read, &StreamSource::Seek, nullptr) != MPG123_OK
        || StreamSource::Seek(source, 0, SEEK_SET) != 0 || mpg123_open_handle(mh, source) != MPG123_OK)
        return first;
    const auto next = [mh] {
        const int r = mpg123_framebyframe_next(mh);
        return r == MPG123_OK || r == MPG123_NEW_FORMAT;
    };
    unsigned long head = 0;
    unsigned char* body = nullptr;
    size_t bytes = 0;
    mpg123_frameinfo info{};
    if (!next() || mpg123_framedata(mh, &head, &body, &bytes) != MPG123_OK || mpg123_info(mh, &info) != MPG123_OK)
        return first;
    first.found = true;
    first.end = qint64(mpg123_framepos(mh)) + 4 + qint64(bytes);
    // An Info or Xing tag follows the side information; a VBRI tag lies 32 bytes into the body.
    const bool mono = info.mode == MPG123_M_MONO;
    const size_t side = (info.version == MPG123_1_0 ? (mono ? 17 : 32) : (mono ? 9 : 17)) + (info.flags & MPG123_CRC ? 2 : 0);
    const auto tagAt = [&](size_t at, const char* tag) { return bytes >= at + 4 && std::memcmp(body + at, tag, 4) == 0; };
    first.vbri = info.layer == 3 && tagAt(32, "VBRI");
    first.header = info.layer == 3 && (first.vbri || tagAt(side, "Xing") || tagAt(side, "Info"));
    while (first.header && first.framesAfter < FramesAfterHeader && next())
        ++first.framesAfter;
    return first;
}
} // namespace

FrameCount::FrameCount(qint64 begin, long flags, long rate, qint64 claimed, qint64 delay, qint64 estimate)
    : m_begin(begin), m_ticksPerFrame(rate > 0 ? std::max<qint64>(TickRate / rate, 1) : 1), m_claimed(claimed),
      m_delay(delay), m_estimate(estimate)
{
    if (!Mpg123Ready())
        return;
    m_mh = mpg123_new(nullptr, nullptr);
    if (m_mh && (mpg123_param(m_mh, MPG123_ADD_FLAGS, MPG123_QUIET | flags, 0) != MPG123_OK
                 || mpg123_open_feed(m_mh) != MPG123_OK)) {
        mpg123_delete(m_mh);
        m_mh = nullptr;
    }
}

FrameCount::~FrameCount()
{
    if (m_mh) {
        mpg123_close(m_mh);
        mpg123_delete(m_mh);
    }
}

void FrameCount::Feed(const char* data, size_t size)
{
    if (!m_mh || m_stopped)
        return;
    if (mpg123_feed(m_mh, reinterpret_cast<const unsigned char*>(data), size) != MPG123_OK) {
        m_stopped = true;
        return;
    }
    for (;;) {
        const int r = mpg123_framebyframe_next(m_mh);
        if (r == MPG123_NEED_MORE)
            return;
        // The decoder's stream ends at an error (junk it cannot pass over, as at the trailing
        // tags); a change of format it plays on through.
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
            m_stopped = true;
            return;
        }
        unsigned long head = 0;
        unsigned char* body = nullptr;
        size_t bytes = 0;
        mpg123_framedata(m_mh, &head, &body, &bytes);
        mpg123_frameinfo info{};
        mpg123_info(m_mh, &info);
        const qint64 at = m_begin + qint64(mpg123_framepos(m_mh));
        if (m_firstAt < 0)
            m_firstAt = at;
        m_ticks += qint64(std::max(mpg123_spf(m_mh), 0)) * (info.rate > 0 ? TickRate / info.rate : m_ticksPerFrame);
        m_samples = m_ticks / m_ticksPerFrame;
        m_countedEnd = at + 4 + qint64(bytes);
    }
}

void FrameCount::End(bool complete)
{
    m_complete = complete && m_mh;
}

qint64 FrameCount::LengthFrames(qint64 declared) const
{
    const bool complete = m_complete;
    const qint64 samples = m_samples, first = m_firstAt, end = m_countedEnd;
    if (complete)   // a trusted header's gapless trim applies to what was counted
        return m_claimed > 0 ? std::clamp<qint64>(samples - m_delay, 0, m_claimed) : samples;
    if (m_claimed > 0)
        return m_claimed;
    if (samples <= 0 || end <= first)
        return m_estimate;
    if (declared > end)
        return qint64(std::min(double(samples) * double(declared - first) / double(end - first), double(0x7FFFFFFFFFFFLL)));
    return samples;
}

qint64 FrameCount::OffsetOfFrame(qint64 frame) const
{
    const qint64 samples = m_samples, first = m_firstAt, end = m_countedEnd;
    if (samples <= 0 || frame < 0 || frame > samples)
        return -1;
    return first + qint64(double(end - first) * double(frame) / double(samples));
}

namespace {
// A local file's frames from `begin` (the reader's offset 0) to its end, counted as a stream's
// are, in frames of the output's `rate`; 0 when they cannot be. The reader is left where it was.
qint64 CountFile(StreamSource* source, qint64 begin, long flags, long rate)
{
    FrameCount count(begin, flags, rate, -1, 0, 0);
    const off_t reading = StreamSource::Seek(source, 0, SEEK_CUR);
    if (reading >= 0 && StreamSource::Seek(source, 0, SEEK_SET) == 0) {
        std::vector<char> block(64 * 1024);
        for (ssize_t got; (got = StreamSource::Read(source, block.data(), block.size())) > 0;)
            count.Feed(block.data(), size_t(got));
        count.End(true);
    }
    StreamSource::Seek(source, reading, SEEK_SET);
    return count.LengthFrames(-1);
}
} // namespace

bool Mp3Decoder::Usable()
{
    return Mpg123Ready();
}

Mp3Decoder::~Mp3Decoder()
{
    if (m_mh) {
        mpg123_close(m_mh);
        mpg123_delete(m_mh);
    }
}

bool Mp3Decoder::Start(StreamSource* source, long extraFlags)
{
    if (m_mh) {
        mpg123_close(m_mh);
        mpg123_delete(m_mh);
    }
    int err = MPG123_OK;
    m_mh = mpg123_new(nullptr, &err);
    if (!m_mh)
        return false;
    mpg123_handle* mh = m_mh;
    // The reader can seek within what has arrived; it must never be asked for the end of a
    // stream that is still downloading.
    mpg123_param(mh, MPG123_ADD_FLAGS,
                 MPG123_QUIET | MPG123_GAPLESS | MPG123_NO_PEEK_END | MPG123_FORCE_SEEKABLE | extraFlags, 0);
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_replace_reader_handle(mh, &StreamSource::Read, &StreamSource::Seek, nullptr) != MPG123_OK)
        return false;
    if (StreamSource::Seek(source, 0, SEEK_SET) != 0 || mpg123_open_handle(mh, source) != MPG123_OK)
        return false;
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels <= 0)
        return false;
    // The output format stays that of the first frame for the whole stream.
    mpg123_format_none(mh);
    mpg123_format(mh, rate, channels, MPG123_ENC_SIGNED_16);
    m_rate = rate;
    m_channels = channels;
    return true;
}

std::unique_ptr<Mp3Decoder> Mp3Decoder::Open(StreamSource* source, std::chrono::steady_clock::time_point deadline)
{
    if (!Mpg123Ready())
        return nullptr;
    std::unique_ptr<Mp3Decoder> d(new Mp3Decoder);
    source->SetReadDeadline(deadline);
    struct Restore {
        StreamSource* s;
        ~Restore() { s->SetReadDeadline(std::chrono::steady_clock::time_point::max()); }
    } restore{source};

    // A frame-count header alone is no audio.
    const FirstFrames first = Probe(source);
    if (!first.found || (first.header && first.framesAfter == 0))
        return nullptr;
    if (!d->Start(source, 0))
        return nullptr;
    // Where the audio lies: from the first frame (after the ID3v2 tags, their footers and any
    // junk) to a local file's trailing tags, or to a network stream's declared end.
    const qint64 size = source->DeclaredSize();   // a file's size; -1 when a stream declares none
    qint64 end = size;
    if (!source->IsNet()) {
        const off_t reading = StreamSource::Seek(source, 0, SEEK_CUR);
        end = size - TrailingTagBytes(source, std::max<qint64>(0, qint64(mpg123_framepos(d->m_mh))), size);
        StreamSource::Seek(source, reading, SEEK_SET);   // where libmpg123 goes on reading
        source->SetEnd(end);
    }
    qint64 begin = 0;   // where libmpg123 reads from
    const auto place = [&] {
        d->m_audioBegin = begin + std::max<qint64>(0, qint64(mpg123_framepos(d->m_mh)));
        d->m_audioBytes = end > d->m_audioBegin ? end - d->m_audioBegin : -1;
    };
    place();

    mpg123_frameinfo info{};
    mpg123_info(d->m_mh, &info);
    d->m_source = source;
    d->m_lowestKbps = info.version == MPG123_1_0 || info.layer == 1 ? 32 : 8;

    // No file size is given to libmpg123, so a length it reports comes from the stream's own
    // header (an Info/Xing frame count or a length tag). The audio's size bounds it; a header
    // beyond that bound, and a VBRI header, are passed over, their frame with them.
    off_t claimed = mpg123_length(d->m_mh);
    if (claimed == 0 && first.header && !first.vbri) {
        // A header that counts no audio, followed by no more frames than its encoder's delay
        // and padding fill (what an encoder writes for no samples at all): nothing to play.
        long delay = 0, padding = 0;
        double unused = 0;
        mpg123_getstate(d->m_mh, MPG123_ENC_DELAY, &delay, &unused);
        mpg123_getstate(d->m_mh, MPG123_ENC_PADDING, &padding, &unused);
        if (qint64(first.framesAfter) * mpg123_spf(d->m_mh) <= qint64(std::max(delay, 0L)) + std::max(padding, 0L))
            return nullptr;
    }
    long flags = 0;
    if (first.vbri || (claimed > 0 && d->m_audioBytes > 0 && qint64(claimed) > d->MostFrames(d->m_audioBytes))) {
        flags = MPG123_IGNORE_INFOFRAME | MPG123_IGNORE_STREAMLENGTH;
        if (first.header) {
            begin = first.end;
            source->SetBegin(begin);
        }
        if (!d->Start(source, flags))
            return nullptr;
        place();
        mpg123_info(d->m_mh, &info);
        claimed = -1;
    }
    bool scanned = false;
    if (claimed > 0) {
        d->m_lengthFrames = qint64(claimed);
    } else if (!source->IsNet() && d->m_audioBytes <= ScanLimit && mpg123_scan(d->m_mh) == MPG123_OK
               && mpg123_length(d->m_mh) > 0) {
        // libmpg123's scan indexes the frames for seeking, but counts a frame of another rate
        // in samples of the first; the count takes each in time at its own rate.
        const qint64 counted = CountFile(source, begin, flags, d->m_rate);
        d->m_lengthFrames = counted > 0 ? counted : qint64(mpg123_length(d->m_mh));
        scanned = true;
    } else if (d->m_audioBytes > 0 && info.bitrate > 0) {
        d->m_lengthFrames = qint64(std::min(double(d->m_audioBytes) * 8 * double(d->m_rate) / (double(info.bitrate) * 1000),
                                            double(0x7FFFFFFFFFFFLL)));
    }

    d->m_kbps = quint32(std::max(info.bitrate, 0));
    const quint32 ms = d->LengthMs();
    if (d->m_audioBytes > 0 && ms > 0) {
        const quint32 average = quint32((quint64(d->m_audioBytes) * 8 + ms / 2) / ms);
        // A VBR stream's bit rate is its average; so is that of a scanned file whose frames
        // turned out not to share the first one's bit rate.
        const bool variable = info.vbr != MPG123_CBR
                           || (scanned && (average > d->m_kbps * 102 / 100 || average < d->m_kbps * 98 / 100));
        if (variable)
            d->m_kbps = average;
    }
    if (source->IsNet()) {
        long delay = 0;
        double unused = 0;
        if (claimed <= 0 || mpg123_getstate(d->m_mh, MPG123_ENC_DELAY, &delay, &unused) != MPG123_OK || delay < 0)
            delay = 0;
        d->m_count = std::make_shared<FrameCount>(begin, flags, d->m_rate, claimed > 0 ? qint64(claimed) : -1, delay,
                                                  d->m_lengthFrames);
        source->SetObserver(begin, [count = d->m_count](const char* data, size_t bytes, bool ended, bool complete) {
            if (bytes)
                count->Feed(data, bytes);
            if (ended)
                count->End(complete);
        });
    }
    return d;
}

int Mp3Decoder::Read(void* pcm, size_t bytes, size_t* done)
{
    return mpg123_read(m_mh, static_cast<unsigned char*>(pcm), bytes, done);
}

qint64 Mp3Decoder::MostFrames(qint64 bytes) const
{
    const double most = double(bytes) * 8 * double(m_rate) / (m_lowestKbps * 1000) + 2 * 1152;
    return qint64(std::min(most, double(0x7FFFFFFFFFFFLL)));
}

qint64 Mp3Decoder::SeekFrame(qint64 frame)
{
    // A frame far beyond the bytes (a stream that declares terabytes) would keep libmpg123
    // busy for long without reading anything.
    const qint64 present = m_source->IsNet() ? m_source->Downloaded() - m_audioBegin : m_audioBytes;
    const qint64 most = MostFrames(std::max<qint64>(present, 0));
    if (frame < 0 || frame > most)
        return -1;
    const off_t before = mpg123_tell(m_mh);
    const off_t at = mpg123_seek(m_mh, off_t(frame), SEEK_SET);
    if (at >= 0 && qint64(at) <= most)
        return qint64(at);
    if (before >= 0)
        mpg123_seek(m_mh, before, SEEK_SET);
    return -1;
}

quint32 Mp3Decoder::LengthMs() const
{
    return m_rate > 0 ? quint32(std::min<qint64>(m_lengthFrames * 1000 / m_rate, 0xFFFFFFFFLL)) : 0;
}

} // namespace MeloAudio
