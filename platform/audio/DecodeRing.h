#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <QtGlobal>

namespace MeloAudio {

class Mp3Decoder;
class StreamSource;

// Decoded audio kept a little ahead of the output: a ring of 16-bit samples filled by a
// decoder thread of its own and emptied by the output.
//
// Threads: Start, Stop, Reposition and OutputFrame are called on the GUI thread; Take on the
// output's audio thread; Wake on the network reader's thread. The ring and its flags are
// guarded by one lock that is held only to copy samples, never while decoding or waiting for
// bytes. libmpg123 calls on the open decoder (the decoder thread's reads and the GUI thread's
// seeks) are serialised by a second lock. The decoder thread reads only once enough bytes
// have arrived (or the download ended), so it never holds the decoder lock while it waits
// for the network; a seek reads only what exists.
class DecodeRing
{
public:
    // The decoder reads only when this much undecoded data has arrived (or the download ended).
    static constexpr qint64 ReadAhead = 8 * 1024;

    ~DecodeRing() { Stop(); }

    // Empties the ring and starts decoding `decoder` (reading `source`) into it. Both live
    // until Stop returns.
    void Start(Mp3Decoder* decoder, StreamSource* source, long rate, int channels);
    // Stops the decoder thread (a read waiting for the network gives up) and empties the ring.
    void Stop();
    // Moves the decoder to `frame` and empties the ring; false when the decoder cannot.
    bool Reposition(qint64 frame);
    // Frames handed to the output since the start or the last reposition target.
    qint64 OutputFrame() const { return m_outputFrame; }

    // Output side: copies up to `count` samples (whole frames) into `out`; `ended` becomes true
    // once, when the stream's last sample has been taken.
    size_t Take(qint16* out, size_t count, bool* ended);
    // Bytes arrived or the download ended: the decoder thread looks again.
    void Wake();

private:
    void DecodeLoop();

    Mp3Decoder* m_decoder = nullptr;
    StreamSource* m_source = nullptr;

    std::mutex m_lock;                // guards the ring and the flags below
    std::condition_variable m_cv;
    std::vector<qint16> m_ring;
    size_t m_head = 0;
    size_t m_count = 0;
    int m_channels = 2;
    bool m_eof = false;               // the decoder has delivered the stream's last sample
    bool m_endTaken = false;
    bool m_quit = false;

    std::mutex m_decoderLock;         // serialises libmpg123 calls on the open stream
    std::thread m_thread;
    std::atomic<qint64> m_outputFrame{0};
};

} // namespace MeloAudio
