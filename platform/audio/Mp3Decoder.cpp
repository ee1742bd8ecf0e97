#include "audio/Mp3Decoder.h"

#include <algorithm>

#include "audio/StreamSource.h"

namespace MeloAudio {

namespace {
bool Mpg123Ready()
{
    static const bool ready = mpg123_init() == MPG123_OK;
    return ready;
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

std::unique_ptr<Mp3Decoder> Mp3Decoder::Open(StreamSource* source, std::chrono::steady_clock::time_point deadline)
{
    if (!Mpg123Ready())
        return nullptr;
    std::unique_ptr<Mp3Decoder> d(new Mp3Decoder);
    int err = MPG123_OK;
    d->m_mh = mpg123_new(nullptr, &err);
    if (!d->m_mh)
        return nullptr;
    mpg123_handle* mh = d->m_mh;
    // The reader can seek within what has arrived; it must never be asked for the end of a
    // stream that is still downloading.
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_NO_PEEK_END | MPG123_FORCE_SEEKABLE, 0);
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_replace_reader_handle(mh, &StreamSource::Read, &StreamSource::Seek, nullptr) != MPG123_OK)
        return nullptr;
    source->SetReadDeadline(deadline);
    const bool opened = mpg123_open_handle(mh, source) == MPG123_OK;
    const qint64 size = source->DeclaredSize();
    if (opened && size > 0)
        mpg123_set_filesize(mh, off_t(size));
    long rate = 0;
    int channels = 0, encoding = 0;
    const bool known = opened && mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK;
    source->SetReadDeadline(std::chrono::steady_clock::time_point::max());
    if (!known || rate <= 0 || channels <= 0)
        return nullptr;
    // The output format stays that of the first frame for the whole stream.
    mpg123_format_none(mh);
    mpg123_format(mh, rate, channels, MPG123_ENC_SIGNED_16);
    d->m_rate = rate;
    d->m_channels = channels;

    // The length: the Info/Xing tag's frame count, else an estimate from the declared size
    // and the first frame's bit rate (libmpg123 gives both without scanning the stream).
    const off_t length = mpg123_length(mh);
    d->m_lengthFrames = length > 0 ? qint64(length) : 0;
    mpg123_frameinfo info{};
    if (mpg123_info(mh, &info) == MPG123_OK)
        d->m_kbps = quint32(std::max(info.bitrate, 0));
    const quint32 ms = d->LengthMs();
    if (info.vbr != MPG123_CBR && size > 0 && ms > 0)
        d->m_kbps = quint32((quint64(size) * 8 + ms / 2) / ms);   // the average
    return d;
}

int Mp3Decoder::Read(void* pcm, size_t bytes, size_t* done)
{
    return mpg123_read(m_mh, static_cast<unsigned char*>(pcm), bytes, done);
}

qint64 Mp3Decoder::SeekFrame(qint64 frame)
{
    const off_t at = mpg123_seek(m_mh, off_t(frame), SEEK_SET);
    return at < 0 ? -1 : qint64(at);
}

quint32 Mp3Decoder::LengthMs() const
{
    return m_rate > 0 ? quint32(std::min<qint64>(m_lengthFrames * 1000 / m_rate, 0xFFFFFFFFLL)) : 0;
}

} // namespace MeloAudio
