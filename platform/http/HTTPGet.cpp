#include "http/HTTPGet.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <curl/curl.h>

#include "http/CurlHandleHook.h"
#include "http/HTTPStream.h"
#include "text/Text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Largest piece of the body after which OnProgress is reported.
constexpr qint64 ProgressBlock = 1025;

// curl's receive buffer, the one buffer of a transfer: each piece of a file's body that curl
// hands over from it is written straight to the file.
constexpr long ReceiveBufferSize = 256 * 1024;

// How long a delivered progress event keeps the worker from posting the next one.
constexpr std::chrono::milliseconds ProgressInterval{10};

// With SyncToDisk: the disk starts writing the file after each such piece of the body, so
// that little is left for the flush at the end.
constexpr qint64 WritebackStep = 512 * 1024;

// At most this many threads run transfers.
constexpr int MaxLanes = 4;

// At most this many threads flush finished files to the disk at once.
constexpr int MaxFlushers = 8;

// The longest a transfer thread sleeps: with transfers running, the stall limit is checked
// at least this often; with none, it sleeps until the next one is added.
constexpr std::chrono::milliseconds StallCheckInterval{1000};
constexpr int IdleWaitMs = 3600 * 1000;

// The stall limit of transfers started from now on (tests may shorten it).
std::atomic<qint64> g_stallLimitMs{THTTPGet::StallLimit.count()};

// Tests only: a bound below the components' own for text answers started from now on; 0: none.
std::atomic<qint64> g_textBoundCap{0};

// Receiver of every posted outcome: created on the GUI thread by the first transfer and kept
// for the whole run, so a worker can always post to it, whatever became of its component.
QObject* Dispatcher()
{
    static QObject* object = new QObject;
    return object;
}

// Writes all n bytes; false on an error (a full disk).
bool writeAll(int fd, const char* data, size_t n)
{
    while (n > 0) {
        const ssize_t written = ::write(fd, data, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

// Shared by the component (while it is the component's newest transfer) and its worker: the
// lane's thread that runs it and, for a file flushed to the disk, one flushing thread. The
// settings are copied at the start; the lane's thread writes the result fields and hands the
// whole state on (to a flushing thread, or to the GUI thread through the end event), after
// which it no longer touches them.
struct THTTPGet::Transfer : std::enable_shared_from_this<THTTPGet::Transfer>
{
    // Set on the GUI thread; read by the worker.
    QPointer<THTTPGet> owner;      // read only on the GUI thread
    quint64 generation = 0;
    bool toFile = false;
    std::string url;
    std::string agent;
    std::string accept;
    std::string postQuery;
    bool useCache = false;
    Clock::duration stallLimit{};
    qint64 bodyBound = 0;          // string and stream transfers: the most the body may hold
    QString fileName;              // read only on the GUI thread
    int fd = -1;                   // opened (emptied) at the start; the worker closes it
    bool fileFailed = false;       // the file could not be created
    bool syncToDisk = false;       // flush the file to the disk before the end event
    int lane = -1;                 // the engine's lane that runs it (read on the GUI thread)

    // A stream transfer (THTTPStream): its body goes to the sink on the worker, and so does its
    // end; nothing of it is posted. `sinkLock` is held around each call of the sink and while
    // the sink is detached, so that once detached it is never called again.
    bool toSink = false;
    std::mutex sinkLock;
    THTTPStream::Sink* sink = nullptr;   // guarded by sinkLock; null once ended or detached

    std::atomic<bool> abort{false};

    // The worker only (its lane's thread, then a flushing thread), until the end event is
    // posted.
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    QByteArray body;               // string transfers
    qint64 received = 0;           // of a file: written to it
    qint64 writtenBack = 0;        // bytes handed to the disk's write-out (SyncToDisk)
    qint64 declared = -1;          // Content-Length of the final answer, -1 when none
    long status = 0;               // status of the final answer, 0 before one arrived
    Clock::time_point lastByte;    // when the last byte (header or body) arrived
    bool writeFailed = false;
    bool badStatus = false;        // a status outside 200-299
    bool overLength = false;       // a file body longer than declared, a text past its bound
    bool complete = false;         // a file's declared length has arrived: it ends this round
    bool stalled = false;          // no byte for the stall limit
    CURLcode result = CURLE_OK;

    // Progress, published by the worker for the GUI thread: the declared size and the bytes
    // written so far; `progressPosted` is true while a progress event waits to be delivered.
    std::atomic<qint64> shownTotal{0};
    std::atomic<qint64> shownReceived{0};
    std::atomic<bool> progressPosted{false};

    // GUI thread only.
    qint64 reported = 0;           // bytes that OnProgress has reported
    bool ended = false;
};

// The transfer threads of the process: every transfer of every component runs on one of a
// few lanes, each a thread with a curl multi handle of its own that moves all of its
// transfers on side by side. A transfer goes to the lane with the fewest transfers, and a new
// lane starts while every lane has one and there are fewer than MaxLanes. Finished files that
// are to be flushed to the disk go to a few flushing threads, so that one slow flush holds up
// neither the other transfers nor the other flushes.
//
// Threads: Add, Wake and Stop are called on the GUI thread; Run is a lane's thread; Flush
// runs on the flushing threads. Stop ends and joins all of them.
class THTTPGet::Engine
{
public:
    // The engine, made by the first transfer; null once it has been stopped.
    static Engine* Instance(bool create);
    static void StopInstance();

    void Add(const std::shared_ptr<Transfer>& t);
    // Wakes the lane that runs `t`, so that it sees the abort at once.
    void Wake(const Transfer& t);
    // Any thread: the transfer's end event, to the GUI thread.
    static void PostEnd(const std::shared_ptr<Transfer>& t);
    // Any thread: the transfer's end, posted (PostEnd) or, for a stream transfer, told to its
    // sink at once.
    static void End(const std::shared_ptr<Transfer>& t);

private:
    struct Lane
    {
        CURLM* multi = nullptr;
        std::thread thread;
        std::vector<std::shared_ptr<Transfer>> added;     // guarded by Engine::m_mutex
        std::atomic<int> active{0};                       // given to it and not yet finished
        std::vector<std::shared_ptr<Transfer>> running;   // its own thread only
    };

    Engine() = default;
    void Stop();
    void Run(Lane& lane);
    void Begin(Lane& lane, const std::shared_ptr<Transfer>& t);
    void Finish(Lane& lane, std::shared_ptr<Transfer> t, CURLcode result);
    static void ReleaseHandle(Lane& lane, Transfer& t);
    void Flush();
    void HandToFlusher(const std::shared_ptr<Transfer>& t);

    // GUI thread only; each lane's thread touches only its own lane.
    std::vector<std::unique_ptr<Lane>> m_lanes;

    std::mutex m_mutex;            // guards everything below it and each lane's `added`
    bool m_stopping = false;
    std::deque<std::shared_ptr<Transfer>> m_toFlush;
    std::vector<std::thread> m_flushers;
    int m_idleFlushers = 0;
    std::condition_variable m_flushWanted;

    // GUI thread only. A program that never stops the engine leaves it running to the end.
    static inline Engine* s_instance = nullptr;
    static inline bool s_stopped = false;
};

THTTPGet::Engine* THTTPGet::Engine::Instance(bool create)
{
    if (!s_instance && create && !s_stopped)
        s_instance = new Engine;
    return s_instance;
}

void THTTPGet::Engine::StopInstance()
{
    s_stopped = true;
    if (!s_instance)
        return;
    s_instance->Stop();
    delete s_instance;
    s_instance = nullptr;
}

void THTTPGet::Engine::Add(const std::shared_ptr<Transfer>& t)
{
    size_t pick = 0;
    for (size_t i = 1; i < m_lanes.size(); ++i)
        if (m_lanes[i]->active < m_lanes[pick]->active)
            pick = i;
    if (m_lanes.empty() || (m_lanes[pick]->active > 0 && int(m_lanes.size()) < MaxLanes)) {
        auto lane = std::make_unique<Lane>();
        lane->multi = curl_multi_init();
        if (lane->multi) {
            Lane* raw = lane.get();
            lane->thread = std::thread([this, raw] { Run(*raw); });
            m_lanes.push_back(std::move(lane));
            pick = m_lanes.size() - 1;
        } else if (m_lanes.empty()) {
            t->writeFailed = true;
            End(t);
            return;
        }
    }
    Lane& lane = *m_lanes[pick];
    t->lane = static_cast<int>(pick);
    ++lane.active;
    {
        std::lock_guard lock(m_mutex);
        lane.added.push_back(t);
    }
    curl_multi_wakeup(lane.multi);
}

void THTTPGet::Engine::Wake(const Transfer& t)
{
    if (t.lane >= 0 && size_t(t.lane) < m_lanes.size())
        curl_multi_wakeup(m_lanes[size_t(t.lane)]->multi);
}

void THTTPGet::Engine::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    for (const std::unique_ptr<Lane>& lane : m_lanes)
        curl_multi_wakeup(lane->multi);
    for (const std::unique_ptr<Lane>& lane : m_lanes) {
        lane->thread.join();
        curl_multi_cleanup(lane->multi);
    }
    m_lanes.clear();
    m_flushWanted.notify_all();
    for (std::thread& flusher : m_flushers)
        flusher.join();
    // What was still waiting for a flush is only closed: nobody hears of it any more.
    for (const std::shared_ptr<Transfer>& t : m_toFlush)
        ::close(t->fd);
    m_toFlush.clear();
}

// A lane's thread: starts what was added, lets curl move every transfer on, ends those that
// curl has finished, that were aborted or that stalled, and sleeps until a socket is ready, a
// transfer is added or aborted, or the next stall check is due. Touches no QObject; posts to
// the dispatcher only.
void THTTPGet::Engine::Run(Lane& lane)
{
    pthread_setname_np(pthread_self(), "http-transfers");
    std::vector<std::shared_ptr<Transfer>> added;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
            added.swap(lane.added);
        }
        for (const std::shared_ptr<Transfer>& t : added)
            Begin(lane, t);
        added.clear();

        int running = 0;
        curl_multi_perform(lane.multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(lane.multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer* done = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &done);
            const CURLcode result = message->data.result;
            const auto it = std::find_if(lane.running.begin(), lane.running.end(),
                                         [done](const std::shared_ptr<Transfer>& t) { return t.get() == done; });
            if (it != lane.running.end())
                Finish(lane, *it, result);
        }

        // File transfers whose declared length has arrived, aborted and stalled transfers end
        // here, whether or not curl is reading them.
        const Clock::time_point now = Clock::now();
        Clock::duration wait = lane.running.empty() ? Clock::duration(std::chrono::milliseconds(IdleWaitMs))
                                                    : Clock::duration(StallCheckInterval);
        for (size_t i = 0; i < lane.running.size();) {
            const std::shared_ptr<Transfer> t = lane.running[i];
            const Clock::duration left = t->lastByte + t->stallLimit - now;
            if (t->complete) {
                Finish(lane, t, CURLE_OK);
            } else if (t->abort) {
                Finish(lane, t, CURLE_ABORTED_BY_CALLBACK);
            } else if (left < Clock::duration::zero()) {
                t->stalled = true;
                Finish(lane, t, CURLE_OPERATION_TIMEDOUT);
            } else {
                wait = std::min(wait, left);
                ++i;
            }
        }
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count() + 1;
        curl_multi_poll(lane.multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
    }

    // Stopped: every transfer is cut off and posts nothing; a stream's sink hears that its
    // transfer ended unfinished, so that nothing waits for it.
    for (const std::shared_ptr<Transfer>& t : lane.running)
        ReleaseHandle(lane, *t);
    std::unique_lock lock(m_mutex);
    added.swap(lane.added);
    lock.unlock();
    for (const std::vector<std::shared_ptr<Transfer>>* list : {&lane.running, &added})
        for (const std::shared_ptr<Transfer>& t : *list) {
            if (t->fd >= 0)
                ::close(t->fd);
            t->fd = -1;
            if (t->toSink) {
                t->result = CURLE_ABORTED_BY_CALLBACK;
                End(t);
            }
        }
    lane.running.clear();
}

// A lane's thread: the transfer's curl handle, added to the lane's multi handle.
void THTTPGet::Engine::Begin(Lane& lane, const std::shared_ptr<Transfer>& t)
{
    if (t->abort) {
        Finish(lane, t, CURLE_ABORTED_BY_CALLBACK);
        return;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        Finish(lane, t, CURLE_FAILED_INIT);
        return;
    }
    t->curl = curl;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Accept: " + t->accept).c_str());
    if (!t->useCache) {
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");
    }
    curl_easy_setopt(curl, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Each transfer on a connection of its own, as if it were the only one.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(t->stallLimit).count()));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, t->agent.c_str());
    if (!t->postQuery.empty()) {
        headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(t->postQuery.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, t->postQuery.c_str());
    }
    t->headers = headers;
    // curl does not stop a file's body at its declared length, so that bytes beyond it that
    // arrive with the body show; the declared length is read from the header here, and the
    // transfer ends in Run once it has arrived.
    if (t->toFile)
        curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &THTTPGet::onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &THTTPGet::onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(curl, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, ReceiveBufferSize);
    MeloHttp::ApplyCurlHandleHook(curl);
    t->lastByte = Clock::now();
    if (curl_multi_add_handle(lane.multi, curl) != CURLM_OK) {
        Finish(lane, t, CURLE_FAILED_INIT);
        return;
    }
    lane.running.push_back(t);
}

// Transfer thread: the transfer leaves curl; its file is closed, or handed to a flushing
// thread, and its end event is posted. `t` is taken by value: the caller's may be the
// element of the lane's running list that this erases.
void THTTPGet::Engine::Finish(Lane& lane, std::shared_ptr<Transfer> t, CURLcode result)
{
    t->result = result;
    if (t->curl) {
        long status = 0;
        if (curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0)
            t->status = status;
        ReleaseHandle(lane, *t);
    }
    --lane.active;
    if (t->status != 0 && (t->status < 200 || t->status > 299))
        t->badStatus = true;
    const auto it = std::find(lane.running.begin(), lane.running.end(), t);
    if (it != lane.running.end())
        lane.running.erase(it);
    if (t->fd >= 0) {
        // Only a body that arrived whole is worth the flush.
        if (t->syncToDisk && t->result == CURLE_OK && !t->writeFailed && !t->badStatus && !t->overLength) {
            HandToFlusher(t);
            return;
        }
        if (::close(t->fd) != 0)
            t->writeFailed = true;
        t->fd = -1;
    }
    End(t);
}

void THTTPGet::Engine::ReleaseHandle(Lane& lane, Transfer& t)
{
    curl_multi_remove_handle(lane.multi, t.curl);
    curl_easy_cleanup(t.curl);
    curl_slist_free_all(t.headers);
    t.curl = nullptr;
    t.headers = nullptr;
}

void THTTPGet::Engine::HandToFlusher(const std::shared_ptr<Transfer>& t)
{
    std::lock_guard lock(m_mutex);
    m_toFlush.push_back(t);
    if (m_idleFlushers == 0 && int(m_flushers.size()) < MaxFlushers)
        m_flushers.emplace_back(&Engine::Flush, this);
    else
        m_flushWanted.notify_one();
}

// A flushing thread: flushes and closes one finished file after another, then posts its
// end event; ends when the engine stops.
void THTTPGet::Engine::Flush()
{
    pthread_setname_np(pthread_self(), "http-flush");
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idleFlushers;
        m_flushWanted.wait(lock, [this] { return m_stopping || !m_toFlush.empty(); });
        --m_idleFlushers;
        if (m_stopping)
            return;
        const std::shared_ptr<Transfer> t = m_toFlush.front();
        m_toFlush.pop_front();
        lock.unlock();
        if (::fsync(t->fd) != 0)
            t->writeFailed = true;
        if (::close(t->fd) != 0)
            t->writeFailed = true;
        t->fd = -1;
        lock.lock();
        if (!m_stopping)
            PostEnd(t);
    }
}

void THTTPGet::Engine::PostEnd(const std::shared_ptr<Transfer>& t)
{
    QMetaObject::invokeMethod(Dispatcher(), [t] { deliverEnd(t); }, Qt::QueuedConnection);
}

void THTTPGet::Engine::End(const std::shared_ptr<Transfer>& t)
{
    if (!t->toSink) {
        PostEnd(t);
        return;
    }
    const bool complete = t->result == CURLE_OK && !t->writeFailed && !t->badStatus && !t->overLength && !t->stalled;
    std::lock_guard lock(t->sinkLock);
    if (THTTPStream::Sink* sink = std::exchange(t->sink, nullptr))
        sink->OnEnd(complete);
}

THTTPGet::THTTPGet(QObject* parent) : QObject(parent) {}

THTTPGet::~THTTPGet()
{
    AbortFetch();
}

void THTTPGet::FetchString() { start(false); }
void THTTPGet::FetchFile() { start(true); }

void THTTPGet::AbortFetch()
{
    if (m_current && !m_current->ended) {
        m_current->abort = true;
        if (Engine* engine = Engine::Instance(false))
            engine->Wake(*m_current);
    }
}

bool THTTPGet::Busy() const
{
    return m_current && !m_current->ended;
}

void THTTPGet::SetStallLimitHook(std::chrono::milliseconds limit)
{
    g_stallLimitMs = limit.count() > 0 ? limit.count() : StallLimit.count();
}

void THTTPGet::SetTextBoundHook(qint64 bytes)
{
    g_textBoundCap = std::max<qint64>(bytes, 0);
}

void THTTPGet::EndTransfers()
{
    Engine::StopInstance();
}

void THTTPGet::start(bool toFile)
{
    Dispatcher();
    // One transfer at a time: a running one is stopped, and being older it reports nothing.
    AbortFetch();

    auto t = std::make_shared<Transfer>();
    t->owner = this;
    t->generation = ++m_generation;
    t->toFile = toFile;
    t->url = Text::AddressBytes(m_url).toStdString();
    t->agent = m_agent.toStdString();
    t->accept = m_acceptTypes.toStdString();
    t->postQuery = m_postQuery.toStdString();
    t->useCache = m_useCache;
    t->stallLimit = std::chrono::milliseconds(g_stallLimitMs.load());
    const qint64 cap = g_textBoundCap.load();
    t->bodyBound = cap > 0 ? std::min(cap, m_textBound) : m_textBound;
    t->fileName = m_fileName;
    t->syncToDisk = m_syncToDisk;
    if (toFile) {
        t->fd = ::open(QFile::encodeName(m_fileName).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        t->fileFailed = t->fd < 0;
    }
    m_current = t;
    Engine* engine = t->fileFailed ? nullptr : Engine::Instance(true);
    if (engine) {
        engine->Add(t);
    } else {
        // A file that cannot be created, or a transfer after the end of all transfers.
        t->result = t->fileFailed ? CURLE_WRITE_ERROR : CURLE_FAILED_INIT;
        t->writeFailed = true;
        if (t->fd >= 0)
            ::close(t->fd);
        t->fd = -1;
        Engine::PostEnd(t);
    }
}

// curl's header callback, on the worker: one header line at a time, of every answer (a
// redirect's too). Notes the Content-Length of the answer whose status line came last.
size_t THTTPGet::onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->lastByte = Clock::now();
    const QByteArray line = QByteArray::fromRawData(data, static_cast<qsizetype>(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer begins: "HTTP/1.1 404 Not Found".
        t->declared = -1;
        t->status = line.split(' ').value(1).toLong();
    } else if (line.size() > 15 && line.first(15).compare("content-length:", Qt::CaseInsensitive) == 0) {
        bool ok = false;
        const qint64 length = line.mid(15).trimmed().toLongLong(&ok);
        t->declared = ok && length >= 0 ? length : -1;
    } else if (line.isEmpty() && t->toFile && t->declared == 0 && t->status >= 200 && t->status <= 299) {
        // The end of a successful answer's header that declares an empty body.
        t->complete = true;
    }
    return n;
}

// curl's body callback, on the worker: refuses the body of an answer whose status is not a
// success, appends to the string or hands it to the stream's sink (never past the bound) or
// writes to the file (never past the declared length), and publishes a file's progress for
// the GUI thread.
size_t THTTPGet::onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->abort)
        return 0;   // anything but n stops the transfer
    t->lastByte = Clock::now();
    if (t->status < 200 || t->status > 299) {
        t->badStatus = true;
        return 0;
    }
    if (!t->toFile) {
        const size_t keep = static_cast<size_t>(std::clamp<qint64>(t->bodyBound - t->received, 0, static_cast<qint64>(n)));
        if (keep > 0) {
            if (t->toSink) {
                std::lock_guard lock(t->sinkLock);
                if (t->sink)
                    t->sink->OnBody(data, keep, t->declared);
            } else {
                t->body.append(data, static_cast<qsizetype>(keep));
            }
            t->received += static_cast<qint64>(keep);
        }
        if (keep < n) {
            t->overLength = true;
            return 0;
        }
        return n;
    }
    size_t keep = n;
    if (t->declared >= 0 && t->received + static_cast<qint64>(n) > t->declared) {
        t->overLength = true;
        keep = static_cast<size_t>(t->declared - t->received);
    }
    if (keep > 0 && !writeAll(t->fd, data, keep)) {
        t->writeFailed = true;
        return 0;
    }
    t->received += static_cast<qint64>(keep);
    if (t->syncToDisk && t->received - t->writtenBack >= WritebackStep) {
        // Only a start of the write-out: whatever fails shows in the flush at the end.
        ::sync_file_range(t->fd, t->writtenBack, t->received - t->writtenBack, SYNC_FILE_RANGE_WRITE);
        t->writtenBack = t->received;
    }
    t->complete = t->received == t->declared && !t->overLength;
    t->shownTotal = t->declared < 0 ? 0 : t->declared;
    t->shownReceived = t->received;
    // One progress event waits at a time; it reports everything published until it runs.
    // The event keeps the state alive until it is delivered.
    if (!t->progressPosted.exchange(true)) {
        std::shared_ptr<Transfer> keepAlive = t->shared_from_this();
        QMetaObject::invokeMethod(Dispatcher(), [keepAlive] { deliverProgress(keepAlive); }, Qt::QueuedConnection);
    }
    return t->overLength ? 0 : n;
}

// GUI thread: the posted progress event. It reports what has been published, and counts as
// waiting for ProgressInterval more, so that the worker posts nothing meanwhile; then it
// reports what came in between, and the next bytes post a new event. The timer is set before
// the reports, so a handler's nested event loop does not hold the next ones back.
void THTTPGet::deliverProgress(const std::shared_ptr<Transfer>& t)
{
    QTimer::singleShot(ProgressInterval, Dispatcher(), [t] {
        t->progressPosted = false;   // before reading, so that later bytes post a new event
        emitProgress(t);
    });
    emitProgress(t);
}

// GUI thread: OnProgress after each block of at most ProgressBlock bytes up to what the
// worker has published, as long as the component lives, this is still its transfer, it has
// not ended and it has not been stopped. A handler may run a nested event loop, in which
// this runs again: the reported count lives in the state, so no block is reported twice.
// False when the component is gone or no longer runs this transfer.
bool THTTPGet::emitProgress(const std::shared_ptr<Transfer>& t)
{
    const qint64 total = t->shownTotal;
    const qint64 to = t->shownReceived;
    while (t->reported < to) {
        THTTPGet* self = t->owner.data();
        if (!self || self->m_current != t || t->ended || t->abort)
            return false;
        t->reported = std::min(to, t->reported + ProgressBlock);
        emit self->OnProgress(total, t->reported);
    }
    return true;
}

// GUI thread: the one end event of a transfer, after every progress report it is owed.
void THTTPGet::deliverEnd(const std::shared_ptr<Transfer>& t)
{
    if (!t->abort)
        emitProgress(t);
    THTTPGet* self = t->owner.data();
    if (!self || self->m_current != t || t->ended)
        return;   // freed, or superseded by a newer transfer: silent
    t->ended = true;
    self->m_current.reset();

    // An abort that came after curl had finished the transfer changes nothing: that transfer
    // was no longer running, and it reports as it ended.
    const bool stopped = t->abort && t->result != CURLE_OK;
    if (stopped || t->writeFailed || t->fileFailed || t->badStatus || t->overLength || t->stalled) {
        emit self->OnError();
        return;
    }
    if (!t->toFile) {
        if (t->result == CURLE_OK && !t->body.isEmpty())
            emit self->OnDoneString(t->body);
        else
            emit self->OnError();
        return;
    }
    const QString fileName = t->fileName;
    if (t->status != 0 && t->declared == 0 && t->received == 0) {
        // An answer that declares an empty body still reports its size once.
        const QPointer<THTTPGet> alive(self);
        emit self->OnProgress(0, 0);
        if (!alive || self->m_current)
            return;   // freed, or a newer transfer was started from the handler
    }
    if (t->declared >= 0 && t->received == t->declared && t->result == CURLE_OK)
        emit self->OnDoneFile(fileName, t->declared);
    else if (t->declared < 0 && t->received == 0)
        emit self->OnDoneFile(fileName, 0);
    else
        emit self->OnError();
}

THTTPStream::THTTPStream(const Request& request, Sink* sink) : m_transfer(std::make_shared<THTTPGet::Transfer>())
{
    THTTPGet::Transfer& t = *m_transfer;
    t.toSink = true;
    t.sink = sink;
    t.url = request.url.toStdString();
    t.agent = request.agent.toStdString();
    t.accept = "*/*";
    t.stallLimit = request.stallLimit;
    t.bodyBound = std::max<qint64>(request.bound, 0);
    if (THTTPGet::Engine* engine = THTTPGet::Engine::Instance(true)) {
        engine->Add(m_transfer);
    } else {
        // After the end of all transfers.
        t.result = CURLE_FAILED_INIT;
        THTTPGet::Engine::End(m_transfer);
    }
}

THTTPStream::~THTTPStream()
{
    Abort();
    std::lock_guard lock(m_transfer->sinkLock);
    m_transfer->sink = nullptr;
}

void THTTPStream::Abort()
{
    m_transfer->abort = true;
    if (THTTPGet::Engine* engine = THTTPGet::Engine::Instance(false))
        engine->Wake(*m_transfer);
}
