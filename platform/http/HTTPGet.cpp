#include "http/HTTPGet.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include <QFile>
#include <QMetaObject>
#include <QPointer>

#include <curl/curl.h>

#include "http/CurlHandleHook.h"

namespace {

// Largest piece of the body after which OnProgress is reported.
constexpr qint64 ProgressBlock = 1025;

// Receiver of every posted outcome: created on the GUI thread by the first transfer and kept
// for the whole run, so a worker can always post to it, whatever became of its component.
QObject* dispatcher()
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
    QString fileName;              // read only on the GUI thread
    std::FILE* file = nullptr;     // opened (emptied) at the start; the worker closes it
    bool fileFailed = false;       // the file could not be created

    std::atomic<bool> abort{false};

    // Worker only, until the end event is posted.
    QByteArray body;               // string transfers
    qint64 received = 0;
    qint64 declared = -1;          // Content-Length of the final answer, -1 when none
    bool writeFailed = false;
    CURLcode result = CURLE_OK;
    CURL* curl = nullptr;

    // GUI thread only.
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

void THTTPGet::start(bool toFile)
{
    dispatcher();
    // One transfer at a time: a running one is stopped, and being older it reports nothing.
    if (m_current)
        m_current->abort = true;

    auto t = std::make_shared<Transfer>();
    t->owner = this;
    t->generation = ++m_generation;
    t->toFile = toFile;
    t->url = m_url.toStdString();
    t->agent = m_agent.toStdString();
    t->accept = m_acceptTypes.toStdString();
    t->postQuery = m_postQuery.toStdString();
    t->useCache = m_useCache;
    t->fileName = m_fileName;
    if (toFile) {
        t->file = std::fopen(QFile::encodeName(m_fileName).constData(), "wb");
        t->fileFailed = t->file == nullptr;
    }
    m_current = t;
    std::thread(&THTTPGet::runTransfer, t).detach();
}

namespace {

int progressCheck(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Non-zero stops the transfer.
    return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

} // namespace

// The worker: one curl transfer, then the end event. Touches no QObject; posts to the
// dispatcher only.
void THTTPGet::runTransfer(std::shared_ptr<Transfer> t)
{
    if (t->fileFailed || t->abort) {
        t->result = t->fileFailed ? CURLE_WRITE_ERROR : CURLE_ABORTED_BY_CALLBACK;
        if (t->file) {
            std::fclose(t->file);
            t->file = nullptr;
        }
        QMetaObject::invokeMethod(dispatcher(), [t] { deliverEnd(t); }, Qt::QueuedConnection);
        return;
    }

    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    if (!curl) {
        t->result = CURLE_FAILED_INIT;
    } else {
        t->curl = curl;
        headers = curl_slist_append(headers, ("Accept: " + t->accept).c_str());
        if (!t->useCache) {
            headers = curl_slist_append(headers, "Cache-Control: no-cache");
            headers = curl_slist_append(headers, "Pragma: no-cache");
        }
        curl_easy_setopt(curl, CURLOPT_URL, t->url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, t->agent.c_str());
        if (!t->postQuery.empty()) {
            headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(t->postQuery.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, t->postQuery.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &THTTPGet::onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progressCheck);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t->abort);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
        MeloHttp::ApplyCurlHandleHook(curl);
        t->result = curl_easy_perform(curl);
        if (t->declared < 0) {
            curl_off_t length = -1;
            if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
                t->declared = length;
        }
        curl_easy_cleanup(curl);
        t->curl = nullptr;
        curl_slist_free_all(headers);
    }
    if (t->file) {
        if (std::fclose(t->file) != 0)
            t->writeFailed = true;
        t->file = nullptr;
    }
    QMetaObject::invokeMethod(dispatcher(), [t] { deliverEnd(t); }, Qt::QueuedConnection);
}

// curl's body callback, on the worker: appends to the string or writes to the file, and
// posts one progress event per call that the GUI thread splits into blocks of ProgressBlock.
size_t THTTPGet::onBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->abort)
        return 0;   // anything but n stops the transfer
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        length = -1;
    t->declared = length;
    if (!t->toFile) {
        t->body.append(data, static_cast<qsizetype>(n));
        t->received += static_cast<qint64>(n);
        return n;
    }
    if (n > 0 && std::fwrite(data, 1, n, t->file) != n) {
        t->writeFailed = true;
        return 0;
    }
    const qint64 from = t->received;
    t->received += static_cast<qint64>(n);
    const qint64 to = t->received;
    const qint64 total = length < 0 ? 0 : length;
    // The worker holds the state alive; the event keeps it alive in turn until delivered.
    std::shared_ptr<Transfer> keep = t->shared_from_this();
    QMetaObject::invokeMethod(dispatcher(), [keep, total, from, to] { deliverProgress(keep, total, from, to); },
                              Qt::QueuedConnection);
    return n;
}

// GUI thread: OnProgress after each block of at most ProgressBlock bytes of [from, to), as
// long as the component lives, this is still its transfer and it has not been stopped.
void THTTPGet::deliverProgress(const std::shared_ptr<Transfer>& t, qint64 total, qint64 from, qint64 to)
{
    for (qint64 at = from; at < to;) {
        THTTPGet* self = t->owner.data();
        if (!self || self->m_current != t || t->ended || t->abort)
            return;
        at = std::min(to, at + ProgressBlock);
        emit self->OnProgress(total, at);
    }
}

// GUI thread: the one end event of a transfer.
void THTTPGet::deliverEnd(const std::shared_ptr<Transfer>& t)
{
    THTTPGet* self = t->owner.data();
    if (!self || self->m_current != t || t->ended)
        return;   // freed, or superseded by a newer transfer: silent
    t->ended = true;
    self->m_current.reset();

    if (t->abort || t->writeFailed || t->fileFailed) {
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
    if (t->declared >= 0 && t->received == t->declared && (t->result == CURLE_OK))
        emit self->OnDoneFile(fileName, t->declared);
    else if (t->declared < 0 && t->received == 0)
        emit self->OnDoneFile(fileName, 0);
    else
        emit self->OnError();
}
