/*
 * Keeps decoded 16-bit samples a short way ahead of the audio output. Start sizes the ring and
 * launches DecodeLoop, which decodes one chunk at a time under m_decoderLock and copies it in
 * under m_lock. Take drains whole frames on the audio thread and wakes the loop once the ring is
 * half empty. Reposition seeks under m_decoderLock and empties the ring, and Stop sets m_quit,
 * aborts any pending read and joins the thread.
 */
#include "audio/DecodeRing.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "audio/Mp3Decoder.h"
#include "audio/StreamSource.h"

namespace MeloAudio {

namespace {
// Decoded audio kept ahead of the output.
constexpr int RingMs = 500;
// Frames per mpg123_read.
constexpr size_t ChunkFrames = 2304;
} // namespace

void DecodeRing::Start(Mp3Decoder* decoder, StreamSource* source, long rate, int channels)
{
    Stop();
    m_decoder = decoder;
    m_source = source;
    {
        std::lock_guard lock(m_lock);
        m_channels = channels;
        // Half a second of samples plus one chunk, so a full chunk always fits once the ring is at
        // most half full; at 44100 Hz stereo that is 44100 + 4608 = 48708 samples.
        m_ring.assign(size_t(rate) * RingMs / 1000 * size_t(channels) + ChunkFrames * size_t(channels), 0);
        m_head = m_count = 0;
        m_eof = false;
        m_endTaken = false;
        m_quit = false;
    }
    m_outputFrame = 0;
    m_thread = std::thread([this] { DecodeLoop(); });
}

void DecodeRing::Stop()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_lock);
            m_quit = true;
        }
        m_cv.notify_all();
        // The thread may be blocked in a network read that no notify reaches; without Abort the
        // join could wait for the network.
        m_source->Abort();   // a read waiting for the network gives up
        m_thread.join();
    }
    m_decoder = nullptr;
    m_source = nullptr;
    {
        std::lock_guard lock(m_lock);
        m_head = m_count = 0;
        m_eof = false;
    }
    m_outputFrame = 0;
}

bool DecodeRing::Reposition(qint64 frame)
{
    if (!m_decoder)
        return false;
    std::lock_guard decoding(m_decoderLock);
    // A seek runs on the GUI thread: it reads only what exists (a local file, or what has
    // arrived of a network stream) and never waits for the network.
    if (m_source->IsNet())
        m_source->SetReadDeadline(std::chrono::steady_clock::now());
    // The deadline of now makes any read needing bytes that have not arrived fail at once, so the
    // seek only fails; the next line restores waiting reads for the decoder thread.
    const qint64 at = m_decoder->SeekFrame(frame);
    m_source->SetReadDeadline(std::chrono::steady_clock::time_point::max());
    if (at < 0)
        return false;
    {
        std::lock_guard lock(m_lock);
        m_head = m_count = 0;
        m_eof = false;
        m_endTaken = false;
    }
    m_outputFrame = at;
    m_cv.notify_all();
    return true;
}

size_t DecodeRing::Take(qint16* out, size_t count, bool* ended)
{
    size_t taken = 0;
    bool wake = false;
    *ended = false;
    {
        std::lock_guard lock(m_lock);
        const size_t ch = size_t(std::max(m_channels, 1));
        // Rounds down to whole frames: with 2 channels, a request of 1001 samples and 2000
        // buffered, 1000 are taken.
        taken = std::min(count, m_count) / ch * ch;
        if (taken) {
            const size_t first = std::min(taken, m_ring.size() - m_head);
            std::memcpy(out, m_ring.data() + m_head, first * sizeof(qint16));
            std::memcpy(out + first, m_ring.data(), (taken - first) * sizeof(qint16));
            m_head = (m_head + taken) % m_ring.size();
            m_count -= taken;
        }
        wake = taken && m_count <= m_ring.size() / 2;
        m_outputFrame += qint64(taken / ch);
        // Reported once, and only when the request could not be filled from a drained, finished
        // ring.
        if (taken < count && m_eof && m_count == 0 && !m_endTaken) {
            m_endTaken = true;
            *ended = true;
        }
    }
    if (wake)
        m_cv.notify_all();
    return taken;
}

void DecodeRing::Wake()
{
    { std::lock_guard lock(m_lock); }
    m_cv.notify_all();
}

void DecodeRing::DecodeLoop()
{
    const size_t chunkSamples = ChunkFrames * size_t(m_channels);
    std::vector<qint16> pcm(chunkSamples);
    // Fills the ring in bursts: from below half full until full, then sleeps.
    bool filling = true;
    for (;;) {
        {
            std::unique_lock lock(m_lock);
            m_cv.wait(lock, [&] {
                return m_quit || (!m_eof && (filling || m_count <= m_ring.size() / 2)
                                  && m_ring.size() - m_count >= chunkSamples && m_source->ReadableAhead(ReadAhead));
            });
            if (m_quit)
                return;
        }
        filling = true;
        std::lock_guard decoding(m_decoderLock);
        size_t done = 0;
        // Decoding runs without m_lock, so Take is never held up by libmpg123.
        const int result = m_decoder->Read(pcm.data(), chunkSamples * sizeof(qint16), &done);
        std::lock_guard lock(m_lock);
        const size_t samples = done / sizeof(qint16);
        const size_t tail = (m_head + m_count) % m_ring.size();
        const size_t first = std::min(samples, m_ring.size() - tail);
        std::memcpy(m_ring.data() + tail, pcm.data(), first * sizeof(qint16));
        std::memcpy(m_ring.data(), pcm.data() + first, (samples - first) * sizeof(qint16));
        m_count += samples;
        if (m_ring.size() - m_count < chunkSamples)
            filling = false;
        // Any other result, including a read that gave up on the network, ends decoding until a
        // Reposition clears m_eof.
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
            m_eof = true;   // the end, or a stream that broke off: what arrived has been played
    }
}

} // namespace MeloAudio
