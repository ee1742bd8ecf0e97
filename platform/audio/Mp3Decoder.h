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
//
// The length: tags are not audio. The audio lies from the first frame (after the leading
// ID3v2 tags, their footers included, and any junk) to, in a local file, the trailing APE and
// ID3v1 tags; a network stream's audio ends at its declared length. An Info/Xing/VBRI header's frame count gives the length
// unless the audio's size cannot hold it (then it is ignored, header and all); without one a
// local file is scanned frame by frame before play (up to ScanLimit bytes), and anything
// else is estimated from the audio's size and the first frame's bit rate.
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
    // Moves to a frame (sample of one channel) of the recording; the frame reached, or -1
    // (the position is then unchanged where the source allows reading it again). Only the
    // audio that exists (a local file's, or what has arrived of a network stream) is sought
    // in: a frame beyond what those bytes can hold, or a landing beyond it, gives -1.
    qint64 SeekFrame(qint64 frame);

    long Rate() const { return m_rate; }
    int Channels() const { return m_channels; }
    qint64 LengthFrames() const { return m_lengthFrames; }
    quint32 LengthMs() const;
    quint32 KbitRate() const { return m_kbps; }
    // The byte offset in the source where the audio of a position lies, as far as the
    // audio's size is known (-1 when it is not).
    qint64 OffsetOfFrame(qint64 frame) const;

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
};

} // namespace MeloAudio
