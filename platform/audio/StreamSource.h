#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <sys/types.h>

#include "platform/http/HTTPStream.h"

namespace MeloAudio {

// How long the player waits on the network, written once for every stream:
// - stall: a stream whose server sends no byte for this long has failed (it plays what
//   arrived and ends); a slow stream that keeps sending goes on for as long as it sends
//   (the stall limit of every transfer);
// - open: Open fails when a stream has no audio format this long after it was called;
// - size: a stream keeps at most this many bytes (the stream bound of the transfers); one
//   that goes on past it ends there as broken off and plays what it kept.
struct NetLimits
{
    std::chrono::milliseconds stall{THTTPGet::StallLimit};
    std::chrono::milliseconds open{std::chrono::seconds(10)};
    qint64 size = THTTPGet::StreamBound;
};
NetLimits CurrentNetLimits();
// Tests only: replaces the limits for the rest of the process (streams started later).
void SetNetLimitsHook(NetLimits limits);

// The bytes of one recording: a local file read as the decoder asks for them, or a network
// stream kept in memory as it downloads (up to the size limit above). A stream's bytes are
// kept in blocks of a fixed size that are added as bytes arrive and never moved, so nothing
// that has arrived is copied again; the memory follows what arrives, never what the server
// declares.
//
// Threads: a network source is a transfer of the HTTP component (THTTPStream), whose thread
// appends to the buffer; it is started and stopped on the GUI thread (FromUrl, Abort, the
// destructor). The decoder reads through Read/Seek (the libmpg123 reader callbacks) on any one
// thread at a time; a network Read waits while it is ahead of the download (until the read
// deadline) and returns 0 once the download has ended (completely or broken off) and
// everything that arrived has been read. The counters are atomics, so any thread may read
// them without waiting.
class StreamSource final : private THTTPStream::Sink
{
public:
    ~StreamSource();

    // A local file, opened for reading; nullptr when it cannot be opened.
    static std::unique_ptr<StreamSource> FromFile(const QString& path);
    // Starts downloading an http(s) address (only those schemes, also after redirects).
    static std::unique_ptr<StreamSource> FromUrl(const QByteArray& url);
    // The "User-Agent" of the network streams started afterwards, for the whole process (none
    // until set). Any thread.
    static void SetUserAgent(const QByteArray& agent);

    // Called (on the transfer thread) whenever bytes arrived or the download ended.
    void SetWaker(std::function<void()> waker);

    // Waits until the server has answered with a body (true) or the download failed (false),
    // at most until `deadline`.
    bool WaitConnected(std::chrono::steady_clock::time_point deadline);
    // Until this moment a network Read gives up (returns an error) instead of waiting for
    // more bytes; time_point::max() waits for as long as the download runs, a moment already
    // past never waits.
    void SetReadDeadline(std::chrono::steady_clock::time_point deadline);
    // Read reports the end at this offset (a local file's trailing tags are not audio).
    void SetEnd(qint64 offset);
    // The reader callbacks' offset 0 lies at this offset of the bytes (what comes before is
    // passed over); the other offsets of this class count from the bytes' start.
    void SetBegin(qint64 offset);

    // Called with each run of a network stream's bytes from `from` on, in order: at once with
    // those that have arrived (on the calling thread), then on the transfer thread as more
    // arrive, and once with `ended` (`complete`: every byte came) when the download has ended.
    // Calls hold the source's lock (they never overlap, and must not call the source); the
    // observer lives as long as the source.
    using Observer = std::function<void(const char* data, size_t size, bool ended, bool complete)>;
    void SetObserver(qint64 from, Observer observer);

    // Stops the download and wakes every waiting Read (which then fails).
    void Abort();

    bool IsNet() const { return m_net; }
    qint64 DeclaredSize() const { return m_declared.load(); }   // -1: none declared
    qint64 Downloaded() const { return m_downloaded.load(); }
    bool Finished() const { return m_finished.load(); }
    // True when the reader can read at least `bytes` without waiting (or the download ended).
    bool ReadableAhead(qint64 bytes) const;

    // libmpg123 reader callbacks; the handle is the StreamSource.
    static ssize_t Read(void* handle, void* buffer, size_t bytes);
    static off_t Seek(void* handle, off_t offset, int whence);

private:
    StreamSource() = default;
    ssize_t ReadFile(char* buffer, size_t bytes);
    ssize_t ReadNet(char* buffer, size_t bytes);
    void Wake();
    void Observe();
    // Calls `run(data, size)` for each piece of the stream's bytes [from, to) as the blocks
    // hold them; m_mutex is held (or, for bytes past m_downloaded, the transfer thread runs).
    template <typename Run>
    void ForEachRun(qint64 from, qint64 to, Run run) const;

    // The transfer's sink, on the transfer thread.
    void OnBody(const char* data, size_t size, qint64 declared) override;
    void OnEnd(bool complete) override;

    bool m_net = false;
    // A local file: its descriptor and a read-ahead block, used by the reading thread only.
    int m_fd = -1;
    std::vector<char> m_block;
    qint64 m_blockAt = 0;                  // file offset of m_block's first byte
    std::atomic<qint64> m_end{-1};         // -1: the file's or the download's own end
    std::atomic<qint64> m_begin{0};

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    // A network stream's bytes, block after block (NetBlock bytes each, the last one filling):
    // readers take the bytes below m_downloaded under m_mutex; the transfer thread fills the
    // last block beyond m_downloaded without it and adds blocks under it.
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::function<void()> m_waker;         // guarded by m_mutex
    Observer m_observer;                   // guarded by m_mutex, as are:
    qint64 m_observed = 0;                 //   the offset up to which it has been called
    bool m_endObserved = false;
    std::chrono::steady_clock::time_point m_readDeadline = std::chrono::steady_clock::time_point::max();
    std::atomic<qint64> m_readPos{0};
    std::atomic<qint64> m_downloaded{0};
    std::atomic<qint64> m_declared{-1};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_abort{false};
    std::unique_ptr<THTTPStream> m_transfer;   // a network stream's, from FromUrl to the end
};

} // namespace MeloAudio
