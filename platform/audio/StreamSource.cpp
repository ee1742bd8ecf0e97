#include "audio/StreamSource.h"

#include <cstring>

#include <QFile>

#include "http/CurlHandleHook.h"

namespace MeloAudio {

using Clock = std::chrono::steady_clock;

StreamSource::~StreamSource()
{
    Abort();
    if (m_thread.joinable())
        m_thread.join();
}

std::unique_ptr<StreamSource> StreamSource::FromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return nullptr;
    std::unique_ptr<StreamSource> source(new StreamSource);
    source->m_data.assign(bytes.begin(), bytes.end());
    source->m_downloaded = bytes.size();
    source->m_declared = bytes.size();
    source->m_connected = true;
    source->m_finished = true;
    return source;
}

std::unique_ptr<StreamSource> StreamSource::FromUrl(const QByteArray& url)
{
    std::unique_ptr<StreamSource> source(new StreamSource);
    source->m_net = true;
    StreamSource* raw = source.get();
    source->m_thread = std::thread([raw, url] { raw->RunDownload(url); });
    return source;
}

void StreamSource::SetWaker(std::function<void()> waker)
{
    std::lock_guard lock(m_mutex);
    m_waker = std::move(waker);
}

bool StreamSource::WaitConnected(Clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    m_cv.wait_until(lock, deadline, [this] { return m_connected || m_finished || m_abort; });
    return m_connected && !m_abort;
}

void StreamSource::SetReadDeadline(Clock::time_point deadline)
{
    std::lock_guard lock(m_mutex);
    m_readDeadline = deadline;
}

void StreamSource::Abort()
{
    {
        std::lock_guard lock(m_mutex);
        m_abort = true;
    }
    m_cv.notify_all();
}

bool StreamSource::ReadableAhead(qint64 bytes) const
{
    return m_finished || m_downloaded - m_readPos >= bytes;
}

ssize_t StreamSource::Read(void* handle, void* buffer, size_t bytes)
{
    auto* self = static_cast<StreamSource*>(handle);
    std::unique_lock lock(self->m_mutex);
    const qint64 pos = self->m_readPos;
    auto ready = [&] {
        return self->m_abort || self->m_finished || qint64(self->m_data.size()) > pos;
    };
    if (self->m_readDeadline == Clock::time_point::max())
        self->m_cv.wait(lock, ready);
    else if (!self->m_cv.wait_until(lock, self->m_readDeadline, ready))
        return -1;
    if (self->m_abort)
        return -1;
    const qint64 have = qint64(self->m_data.size()) - pos;
    if (have <= 0)
        return 0;   // the download has ended and everything that arrived has been read
    const size_t n = size_t(std::min<qint64>(have, qint64(bytes)));
    std::memcpy(buffer, self->m_data.data() + pos, n);
    self->m_readPos = pos + qint64(n);
    return ssize_t(n);
}

off_t StreamSource::Seek(void* handle, off_t offset, int whence)
{
    auto* self = static_cast<StreamSource*>(handle);
    qint64 target = -1;
    switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = self->m_readPos + offset; break;
    case SEEK_END:
        if (self->m_finished)
            target = self->m_downloaded + offset;
        else if (self->m_declared >= 0)
            target = self->m_declared + offset;
        break;
    default: break;
    }
    if (target < 0)
        return -1;
    // Reading from beyond what has arrived waits in Read.
    self->m_readPos = target;
    return off_t(target);
}

void StreamSource::Wake()
{
    std::function<void()> waker;
    {
        std::lock_guard lock(m_mutex);
        waker = m_waker;
    }
    m_cv.notify_all();
    if (waker)
        waker();
}

void StreamSource::Append(const char* data, size_t size)
{
    {
        std::lock_guard lock(m_mutex);
        m_data.insert(m_data.end(), data, data + size);
        m_downloaded = qint64(m_data.size());
    }
    Wake();
}

void StreamSource::Finish(bool failed)
{
    {
        std::lock_guard lock(m_mutex);
        m_failed = failed;
        m_finished = true;
    }
    Wake();
}

size_t StreamSource::CurlWrite(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<StreamSource*>(user);
    if (self->m_abort)
        return 0;
    const size_t bytes = size * count;
    if (!self->m_connected) {
        long code = 0;
        curl_easy_getinfo(static_cast<CURL*>(self->m_curl), CURLINFO_RESPONSE_CODE, &code);
        if (code < 200 || code >= 300)
            return 0;
        curl_off_t declared = -1;
        curl_easy_getinfo(static_cast<CURL*>(self->m_curl), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        self->m_declared = declared;
        if (declared > 0) {
            std::lock_guard lock(self->m_mutex);
            self->m_data.reserve(size_t(declared));
        }
        {
            std::lock_guard lock(self->m_mutex);
            self->m_connected = true;
        }
    }
    self->Append(data, bytes);
    return bytes;
}

int StreamSource::CurlProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<StreamSource*>(user)->m_abort ? 1 : 0;
}

void StreamSource::RunDownload(QByteArray url)
{
    CURL* curl = curl_easy_init();
    if (!curl) {
        Finish(true);
        return;
    }
    m_curl = curl;
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Melodrove Client");
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    // A peer that sends nothing for half a minute has broken off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &StreamSource::CurlWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &StreamSource::CurlProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    MeloHttp::ApplyCurlHandleHook(curl);
    const CURLcode result = curl_easy_perform(curl);
    m_curl = nullptr;
    curl_easy_cleanup(curl);
    Finish(result != CURLE_OK);
}

} // namespace MeloAudio
