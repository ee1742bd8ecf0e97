#include "http/HTTPGet.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <curl/curl.h>

#include "http/CurlHandleHook.h"
#include "text/Text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Largest piece of the body after which OnProgress is reported.
constexpr qint64 ProgressBlock = 1025;

// The file's write buffer: curl hands the body over in pieces of at most 16 KB, which the
// stream gathers into one write per round of reading, of this size at the most.
constexpr size_t FileBufferSize = 256 * 1024;

// How long a delivered progress event keeps the worker from posting the next one.
constexpr std::chrono::milliseconds ProgressInterval{10};

// With SyncToDisk: the disk starts writing the file after each such piece of the body, so
// that little is left for the flush at the end.
constexpr qint64 WritebackStep = 512 * 1024;

// The stall limit of transfers started from now on (tests may shorten it).
std::atomic<qint64> g_stallLimitMs{THTTPGet::StallLimit.count()};

// Receiver of every posted outcome: created on the GUI thread by the first transfer and kept
// for the whole run, so a worker can always post to it, whatever became of its component.
QObject* Dispatcher()
{
    static QObject* object = new QObject;
    return object;
}

} // namespace

// Shared by the component (while it is the component's newest transfer) and its worker.
// The settings are copied at the start; the worker writes the result fields and hands the
// whole state to the GUI thread through the end event, after which it no longer touches them.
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
    QString fileName;              // read only on the GUI thread
    std::FILE* file = nullptr;     // opened (emptied) at the start; the worker closes it
    std::unique_ptr<char[]> fileBuffer;   // the stream's buffer, kept until it is closed
    bool fileFailed = false;       // the file could not be created
    bool syncToDisk = false;       // flush the file to the disk before the end event

    std::atomic<bool> abort{false};

    // Worker only, until the end event is posted.
    QByteArray body;               // string transfers
    qint64 received = 0;
    qint64 writtenBack = 0;        // bytes handed to the disk's write-out (SyncToDisk)
    qint64 declared = -1;          // Content-Length of the final answer, -1 when none
    long status = 0;               // status of the final answer, 0 before one arrived
    Clock::time_point lastByte;    // when the last byte (header or body) arrived
    bool writeFailed = false;
    bool badStatus = false;        // a status outside 200-299
    bool overLength = false;       // a file body longer than declared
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

THTTPGet::THTTPGet(QObject* parent) : QObject(parent) {}

THTTPGet::~THTTPGet()
{
    if (m_current)
        m_current->abort = true;
}

void THTTPGet::FetchString() { start(false); }
void THTTPGet::FetchFile() { start(true); }

void THTTPGet::AbortFetch()
{
    if (m_current && !m_current->ended)
        m_current->abort = true;
}

bool THTTPGet::Busy() const
{
    return m_current && !m_current->ended;
}

void THTTPGet::SetStallLimitHook(std::chrono::milliseconds limit)
{
    g_stallLimitMs = limit.count() > 0 ? limit.count() : StallLimit.count();
}

void THTTPGet::start(bool toFile)
{
    Dispatcher();
    // One transfer at a time: a running one is stopped, and being older it reports nothing.
    if (m_current)
        m_current->abort = true;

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
    t->fileName = m_fileName;
    t->syncToDisk = m_syncToDisk;
    if (toFile) {
        t->file = std::fopen(QFile::encodeName(m_fileName).constData(), "wb");
        t->fileFailed = t->file == nullptr;
        if (t->file) {
            t->fileBuffer = std::make_unique<char[]>(FileBufferSize);
            std::setvbuf(t->file, t->fileBuffer.get(), _IOFBF, FileBufferSize);
        }
    }
    m_current = t;
    std::thread(&THTTPGet::runTransfer, t).detach();
}

// The worker: one curl transfer, then the end event. Touches no QObject; posts to the
// Dispatcher() only.
void THTTPGet::runTransfer(std::shared_ptr<Transfer> t)
{
    if (t->fileFailed || t->abort) {
        t->result = t->fileFailed ? CURLE_WRITE_ERROR : CURLE_ABORTED_BY_CALLBACK;
        if (t->file) {
            std::fclose(t->file);
            t->file = nullptr;
        }
        QMetaObject::invokeMethod(Dispatcher(), [t] { deliverEnd(t); }, Qt::QueuedConnection);
        return;
    }

    // curl's progress callback, after every round of reading and at least about once a
    // second: stops the transfer when it has been aborted or when no byte came for the stall
    // limit, and writes what the round brought to the file.
    auto tick = [](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
        auto* transfer = static_cast<Transfer*>(user);
        if (transfer->abort)
            return 1;
        if (Clock::now() - transfer->lastByte > transfer->stallLimit) {
            transfer->stalled = true;
            return 1;
        }
        if (transfer->file && std::fflush(transfer->file) != 0) {
            transfer->writeFailed = true;
            return 1;
        }
        return 0;
    };

    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    if (!curl) {
        t->result = CURLE_FAILED_INIT;
    } else {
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
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(t->stallLimit).count()));
        curl_easy_setopt(curl, CURLOPT_USERAGENT, t->agent.c_str());
        if (!t->postQuery.empty()) {
            headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(t->postQuery.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, t->postQuery.c_str());
        }
        // A file's body is read until the server closes, so that a body longer than its
        // declared length shows; the declared length is read from the header here.
        if (t->toFile)
            curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &THTTPGet::onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, t.get());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &THTTPGet::onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, static_cast<curl_xferinfo_callback>(tick));
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, t.get());
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
        MeloHttp::ApplyCurlHandleHook(curl);
        t->lastByte = Clock::now();
        t->result = curl_easy_perform(curl);
        long status = 0;
        if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
            t->status = status;
        if (t->status != 0 && (t->status < 200 || t->status > 299))
            t->badStatus = true;
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
    }
    if (t->file) {
        // Only a body that arrived whole is worth the flush.
        if (t->syncToDisk && t->result == CURLE_OK && !t->writeFailed && !t->badStatus && !t->overLength
            && (std::fflush(t->file) != 0 || ::fsync(fileno(t->file)) != 0))
            t->writeFailed = true;
        if (std::fclose(t->file) != 0)
            t->writeFailed = true;
        t->file = nullptr;
    }
    QMetaObject::invokeMethod(Dispatcher(), [t] { deliverEnd(t); }, Qt::QueuedConnection);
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
    }
    return n;
}

// curl's body callback, on the worker: refuses the body of an answer whose status is not a
// success, appends to the string or writes to the file (never past the declared length),
// and publishes the progress for the GUI thread.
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
        t->body.append(data, static_cast<qsizetype>(n));
        t->received += static_cast<qint64>(n);
        return n;
    }
    size_t keep = n;
    if (t->declared >= 0 && t->received + static_cast<qint64>(n) > t->declared) {
        t->overLength = true;
        keep = static_cast<size_t>(t->declared - t->received);
    }
    if (keep > 0 && std::fwrite(data, 1, keep, t->file) != keep) {
        t->writeFailed = true;
        return 0;
    }
    t->received += static_cast<qint64>(keep);
    if (t->syncToDisk && t->received - t->writtenBack >= WritebackStep) {
        if (std::fflush(t->file) != 0) {
            t->writeFailed = true;
            return 0;
        }
        // Only a start of the write-out: whatever fails shows in the flush at the end.
        ::sync_file_range(fileno(t->file), t->writtenBack, t->received - t->writtenBack, SYNC_FILE_RANGE_WRITE);
        t->writtenBack = t->received;
    }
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
