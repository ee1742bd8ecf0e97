/*
 * Implements StreamSource in two ways. A local file is read with pread through a 64 KiB read-ahead
 * block. A network stream's bytes are copied by the transfer thread into fixed 256 KiB blocks
 * (OnBody), and the decoder thread copies them back out under m_mutex, waiting on m_cv until they
 * arrive. Read and Seek, the libmpg123 callbacks, keep the reader inside [m_begin, m_end). Observe
 * replays arrived bytes to the observer, and the process-wide limits and agent are copied by each
 * new stream.
 */
#include "audio/StreamSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QFile>

namespace MeloAudio {

using Clock = std::chrono::steady_clock;

namespace {
// A local file is read in blocks of this size.
constexpr size_t FileBlock = 64 * 1024;

// A network stream's bytes are kept in blocks of this size.
constexpr qint64 NetBlock = 256 * 1024;

// Guards the limits and the agent, which the GUI thread sets and each new stream copies.
std::mutex g_limitsLock;
NetLimits g_limits;
QByteArray g_userAgent;   // guarded by g_limitsLock
} // namespace

NetLimits CurrentNetLimits()
{
    std::lock_guard lock(g_limitsLock);
    // Returns a copy, so the caller holds no lock while using it.
    return g_limits;
}

void SetNetLimitsHook(NetLimits limits)
{
    std::lock_guard lock(g_limitsLock);
    g_limits = limits;
}

StreamSource::~StreamSource()
{
    Abort();
    m_transfer.reset();   // the sink is called no more
    if (m_fd >= 0)
        ::close(m_fd);
}

std::unique_ptr<StreamSource> StreamSource::FromFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st{};
    // Only regular files are accepted, since reads use pread at absolute offsets within the size
    // taken here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<StreamSource> source(new StreamSource);
    source->m_fd = fd;
    // A file counts as already connected and fully downloaded, so WaitConnected and ReadableAhead
    // never wait for it, and SEEK_END resolves against its size.
    source->m_downloaded = qint64(st.st_size);
    source->m_declared = qint64(st.st_size);
    source->m_connected = true;
    source->m_finished = true;
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return source;
}

std::unique_ptr<StreamSource> StreamSource::FromUrl(const QByteArray& url)
{
    std::unique_ptr<StreamSource> source(new StreamSource);
    source->m_net = true;
    // The limits are copied once; a later SetNetLimitsHook leaves this stream's request as it is.
    const NetLimits limits = CurrentNetLimits();
    THTTPStream::Request request;
    request.url = url;
    request.stallLimit = limits.stall;
    request.bound = limits.size;
    {
        std::lock_guard lock(g_limitsLock);
        request.agent = g_userAgent;
    }
    THTTPStream::Sink* sink = source.get();
    source->m_transfer = std::make_unique<THTTPStream>(request, sink);
    return source;
}

void StreamSource::SetUserAgent(const QByteArray& agent)
{
    std::lock_guard lock(g_limitsLock);
    g_userAgent = agent;
}

void StreamSource::SetWaker(std::function<void()> waker)
{
    std::lock_guard lock(m_mutex);
    m_waker = std::move(waker);
}

bool StreamSource::WaitConnected(Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    // A timeout, a download that ended without a body, or an abort all give false.
    m_cv.wait_until(lock, deadline, [this] { return m_connected || m_finished || m_abort; });
    return m_connected && !m_abort;
}

void StreamSource::SetReadDeadline(Clock::time_point deadline)
{
    std::lock_guard lock(m_mutex);
    m_readDeadline = deadline;
}

void StreamSource::SetEnd(qint64 offset)
{
    m_end = offset;
}

void StreamSource::SetBegin(qint64 offset)
{
    m_begin = offset;
}

void StreamSource::SetObserver(qint64 from, Observer observer)
{
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
    m_observed = from;
    // Observe at once replays what has already arrived past `from`, on this thread and under the
    // lock.
    Observe();
}

template <typename Run>
void StreamSource::ForEachRun(qint64 from, qint64 to, Run run) const
{
    while (from < to) {
        // Example: from = 300000 gives block 1, at = 37856, and a run of at most 224288 bytes
        // before the next block.
        const qint64 at = from % NetBlock;
        const qint64 n = std::min(NetBlock - at, to - from);
        run(m_blocks[size_t(from / NetBlock)].get() + at, size_t(n));
        from += n;
    }
}

// The observer's calls for what arrived since its last one; m_mutex is held.
void StreamSource::Observe()
{
    if (!m_observer)
        return;
    // The length is read once, so one call covers a fixed range even while more bytes arrive.
    const qint64 size = m_downloaded;
    if (size > m_observed) {
        ForEachRun(m_observed, size, [this](const char* data, size_t n) { m_observer(data, n, false, false); });
        m_observed = size;
    }
    // The end is reported once, after every arrived byte has been passed on.
    if (m_finished && !m_endObserved) {
        m_endObserved = true;
        m_observer(nullptr, 0, true, !m_failed);
    }
}

void StreamSource::Abort()
{
    {
        std::lock_guard lock(m_mutex);
        m_abort = true;
    }
    m_cv.notify_all();
    if (m_transfer)
        m_transfer->Abort();
}

bool StreamSource::ReadableAhead(qint64 bytes) const
{
    return m_finished || m_downloaded - m_readPos >= bytes;
}

ssize_t StreamSource::Read(void* handle, void* buffer, size_t bytes)
{
    auto* self = static_cast<StreamSource*>(handle);
    const qint64 end = self->m_end;
    // Example: end 1000, position 990 and 4096 asked give 10 bytes; a position at or past the end
    // gives 0.
    if (end >= 0)
        bytes = size_t(std::clamp<qint64>(end - self->m_readPos, 0, qint64(bytes)));
    if (bytes == 0)
        return 0;
    return self->m_net ? self->ReadNet(static_cast<char*>(buffer), bytes)
                       : self->ReadFile(static_cast<char*>(buffer), bytes);
}

ssize_t StreamSource::ReadFile(char* buffer, size_t bytes)
{
    if (m_abort)
        return -1;
    const qint64 pos = m_readPos;
    // The size taken at open bounds the reads; bytes a growing file gains later are not read.
    const qint64 have = m_declared - pos;
    if (have <= 0)
        return 0;
    bytes = size_t(std::min<qint64>(have, qint64(bytes)));
    const qint64 inBlock = qint64(m_block.size()) - (pos - m_blockAt);
    // The block is refilled only when the position lies before it or past its last byte.
    if (pos < m_blockAt || inBlock <= 0) {
        // Such reads bypass m_block and leave it as it was.
        if (bytes >= FileBlock) {
            // Large reads go straight into the caller's buffer.
            ssize_t n;
            do
                n = ::pread(m_fd, buffer, bytes, off_t(pos));
            while (n < 0 && errno == EINTR);
            if (n > 0)
                m_readPos = pos + n;
            return n;
        }
        m_block.resize(FileBlock);
        ssize_t n;
        do
            n = ::pread(m_fd, m_block.data(), FileBlock, off_t(pos));
        while (n < 0 && errno == EINTR);
        // A short read near the end leaves a smaller block; a failed or empty read leaves it empty
        // and returns 0 or -1 unchanged.
        m_block.resize(size_t(std::max<ssize_t>(n, 0)));
        m_blockAt = pos;
        if (n <= 0)
            return n;
    }
    const size_t offset = size_t(pos - m_blockAt);
    // At most the rest of the block is returned, which may be fewer bytes than asked.
    const size_t n = std::min(bytes, m_block.size() - offset);
    std::memcpy(buffer, m_block.data() + offset, n);
    m_readPos = pos + qint64(n);
    return ssize_t(n);
}

ssize_t StreamSource::ReadNet(char* buffer, size_t bytes)
{
    std::unique_lock lock(m_mutex);
    const qint64 pos = m_readPos;
    auto ready = [&] { return m_abort || m_finished || m_downloaded > pos; };
    if (m_readDeadline == Clock::time_point::max())
        m_cv.wait(lock, ready);
    else if (!m_cv.wait_until(lock, m_readDeadline, ready))
        return -1;
    if (m_abort)
        return -1;
    const qint64 have = m_downloaded - pos;
    if (have <= 0)
        return 0;   // the download has ended and everything that arrived has been read
    const size_t n = size_t(std::min<qint64>(have, qint64(bytes)));
    char* to = buffer;
    ForEachRun(pos, pos + qint64(n), [&to](const char* data, size_t run) {
        std::memcpy(to, data, run);
        to += run;
    });
    m_readPos = pos + qint64(n);
    return ssize_t(n);
}

off_t StreamSource::Seek(void* handle, off_t offset, int whence)
{
    auto* self = static_cast<StreamSource*>(handle);
    // libmpg123's offsets count from m_begin. Example: begin 10 and SEEK_SET 0 put the reader at
    // byte 10 and return 0.
    const qint64 begin = self->m_begin;
    qint64 target = -1;
    switch (whence) {
    case SEEK_SET: target = begin + offset; break;
    case SEEK_CUR: target = self->m_readPos + offset; break;
    case SEEK_END:
        // The end is taken from SetEnd first, then from a finished download's length, then from
        // the declared size; with none known the target stays -1 and the seek fails.
        if (self->m_end >= 0)
            target = self->m_end + offset;
        else if (self->m_finished)
            target = self->m_downloaded + offset;
        else if (self->m_declared >= 0)
            target = self->m_declared + offset;
        break;
    default: break;
    }
    // A target before the beginning fails and leaves the position unchanged.
    if (target < begin)
        return -1;
    // Reading from beyond what has arrived waits in Read.
    self->m_readPos = target;
    return off_t(target - begin);
}

void StreamSource::Wake()
{
    std::function<void()> waker;
    {
        std::lock_guard lock(m_mutex);
        // The waker is copied under the lock and called outside it, so it may call into the
        // source.
        waker = m_waker;
    }
    m_cv.notify_all();
    if (waker)
        waker();
}

// The bytes go into the last block's room past m_downloaded, which no reader touches, and
// into new blocks; only adding a block and publishing the new length take the lock.
void StreamSource::OnBody(const char* data, size_t size, qint64 declared)
{
    const qint64 from = m_downloaded;
    const qint64 to = from + qint64(size);
    // The number of blocks is rounded up. Example: to = 262145 needs 2 blocks.
    const size_t blocks = size_t((to + NetBlock - 1) / NetBlock);
    while (m_blocks.size() < blocks) {
        // The block is allocated outside the lock; only the push_back, which can move the vector
        // that readers index, holds it.
        auto block = std::make_unique_for_overwrite<char[]>(size_t(NetBlock));
        std::lock_guard lock(m_mutex);
        m_blocks.push_back(std::move(block));
    }
    ForEachRun(from, to, [&data](char* at, size_t n) {
        std::memcpy(at, data, n);
        data += n;
    });
    {
        std::lock_guard lock(m_mutex);
        // The declared size is taken from the first body only.
        if (!m_connected) {
            m_declared = declared;
            m_connected = true;
        }
        m_downloaded = to;
        // The observer sees the new bytes before readers are woken.
        Observe();
    }
    Wake();
}

void StreamSource::OnEnd(bool complete)
{
    {
        std::lock_guard lock(m_mutex);
        // m_failed is set before Observe, so the observer's end call reports whether the stream
        // arrived whole.
        m_failed = !complete;
        m_finished = true;
        Observe();
    }
    Wake();
}

} // namespace MeloAudio
