#pragma once

#include <chrono>
#include <memory>

#include <QtGlobal>

#include <mpg123.h>

namespace MeloAudio {

class StreamSource;

// libmpg123 reading from a StreamSource: 16-bit samples at the stream's own rate and channel
// count, gapless. Used by one thread at a time (the player serialises its decoder thread and
// its seeks).
class Mp3Decoder
{
public:
    ~Mp3Decoder();

    // False when libmpg123 cannot be initialised.
    static bool Usable();

    // Parses up to the first frame; nullptr when no MPEG audio frame is found before the
    // source ends (or `deadline` passes while waiting for bytes).
    static std::unique_ptr<Mp3Decoder> Open(StreamSource* source, std::chrono::steady_clock::time_point deadline);

    // Decodes up to `bytes` of PCM; the libmpg123 result (MPG123_OK while more follows).
    int Read(void* pcm, size_t bytes, size_t* done);
    // Moves to a frame (sample of one channel) of the recording; the frame reached, or -1.
    qint64 SeekFrame(qint64 frame);

    long Rate() const { return m_rate; }
    int Channels() const { return m_channels; }
    qint64 LengthFrames() const { return m_lengthFrames; }
    quint32 LengthMs() const;
    quint32 KbitRate() const { return m_kbps; }

private:
    Mp3Decoder() = default;
    mpg123_handle* m_mh = nullptr;
    long m_rate = 0;
    int m_channels = 0;
    qint64 m_lengthFrames = 0;
    quint32 m_kbps = 0;
};

} // namespace MeloAudio
