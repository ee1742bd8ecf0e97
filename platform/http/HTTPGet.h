#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

#include <QByteArray>
#include <QObject>
#include <QString>

// One HTTP/1.0 transfer at a time per component; the transfers of all components run side
// by side on a few transfer threads of the process (at most four, each moving many transfers
// on through one curl multi handle). The player's network streams are transfers of the same
// threads too (THTTPStream, http/HTTPStream.h): every curl call of the programs is in http/.
//
// Threads: every method and every signal is on the GUI thread. A transfer thread never
// touches a QObject; it posts each outcome to the GUI thread, where the outcome is delivered
// only while this component still lives and the transfer is still its newest one. Abort is an
// atomic flag that the transfer's thread checks between blocks and as soon as it is woken.
// curl_global_init must have run in main() before the first transfer; EndTransfers must have
// run before curl_global_cleanup.
//
// Promises:
// - The request: HTTP/1.0 to the host and port of URL (80 when it names none); the path and
//   query as they stand (Text::AddressBytes: the Windows-1250 bytes, only those that cannot stand in
//   a request line percent-encoded; no dot segment removed); "User-Agent: " Agent; "Accept: " AcceptTypes; with UseCache false the
//   request bypasses every cache ("Cache-Control: no-cache", "Pragma: no-cache").
//   An empty PostQuery makes a GET without a body; otherwise a POST with that body and
//   "Content-Type: application/x-www-form-urlencoded", the query staying in the address.
//   Only http and https are spoken, also after a redirect.
// - FetchString / FetchFile return at once. A string transfer ends with OnDoneString (the
//   body as raw bytes) when the body is not empty and within the text bound (TextBound, or
//   the component's smaller one), otherwise OnError.
// - FetchFile creates (empties) FileName at its start, writes the body as it arrives,
//   reports OnProgress after every block of at most 1025 bytes (declared size, bytes so far)
//   (an answer that declares a length of 0 reports OnProgress(0, 0) once before its end),
//   and ends with OnDoneFile(FileName, size) only when the bytes received equal the declared
//   Content-Length; with no declared length and no bytes (an unreachable server) OnDoneFile
//   reports 0; every other end (wrong or missing length with bytes, a body longer than
//   declared, a file that cannot be created or written, a broken connection) is OnError.
//   A file transfer whose declared length has arrived is done, whether or not the server
//   closes: nothing waits past the declared end. Bytes beyond it that arrive with the body
//   (in the same round of reading) make it a failure and are not written; without a
//   declared length the body is read until the server closes.
// - A status outside 200-299 (of the final answer, after redirects) ends every transfer with
//   OnError; its body is neither delivered nor written.
// - Stall limit: no byte (header or body) for StallLimit ends a transfer with OnError, from
//   the start of the connection on; a slow transfer that keeps sending goes on.
// - OnProgress reports are delivered in order, each block of at most 1025 bytes, all of them
//   before the transfer's end event. The transfer's thread posts them coalesced (one event
//   waiting at a time, and after its delivery none for 10 ms, when the bytes of those 10 ms
//   are reported), so the GUI thread is not woken for every received piece.
// - A transfer holds one buffer, curl's receive buffer of 256 KB; each piece of a file's body
//   is written from it straight to the file, so the file holds every byte received so far.
// - AbortFetch stops the running transfer at its next block: it ends with OnError, unless a
//   newer transfer has been started on this component before that, when it reports nothing.
//   A transfer started right after an abort runs. With nothing running AbortFetch does nothing;
//   a transfer that had already finished when the abort came, its end event still on its
//   way, is not affected and reports as it ended.
// - With SyncToDisk, FetchFile has the disk write the file out while its body arrives and
//   flushes it to the disk (fsync) once the body has been received, before the end event is
//   posted. The flush runs on one of a few flushing threads, so it holds up neither the other
//   transfers nor, up to their number, the other flushes; a failed flush is a failed write
//   (OnError).
// - Destroying the component stops its transfer; nothing of it reaches anyone afterwards.
// - OnProgress's declared size is 0 while the answer declares no Content-Length.
// - EndTransfers (at the program's end) cuts off every running transfer, which then reports
//   nothing (a stream transfer's sink hears that it ended unfinished), and ends and joins the
//   transfer threads and the flushing threads; a transfer started afterwards ends with OnError.
//
// Ownership: each transfer's state is shared by the component and its transfer thread (and a
// flushing thread while its file is flushed), which keep it alive until curl and the disk are
// done with it, so a component may be freed at any moment. Outcomes are posted to a
// dispatcher object on the GUI thread, which looks the component up through a QPointer and
// drops the outcome when the component is gone or has started a newer transfer.
class THTTPGet : public QObject
{
    Q_OBJECT
public:
    explicit THTTPGet(QObject* parent = nullptr);
    ~THTTPGet() override;

    QString URL() const { return m_url; }
    void setURL(const QString& url) { m_url = url; }
    QString FileName() const { return m_fileName; }
    void setFileName(const QString& fileName) { m_fileName = fileName; }
    QString Agent() const { return m_agent; }
    void setAgent(const QString& agent) { m_agent = agent; }
    QString AcceptTypes() const { return m_acceptTypes; }
    void setAcceptTypes(const QString& types) { m_acceptTypes = types; }
    bool UseCache() const { return m_useCache; }
    void setUseCache(bool useCache) { m_useCache = useCache; }
    QString PostQuery() const { return m_postQuery; }
    void setPostQuery(const QString& query) { m_postQuery = query; }
    bool SyncToDisk() const { return m_syncToDisk; }
    void setSyncToDisk(bool sync) { m_syncToDisk = sync; }

    void FetchString();
    void FetchFile();
    void AbortFetch();

    // True while a transfer has been started and has not yet reported its end.
    bool Busy() const;

    // No byte for this long ends a transfer as failed.
    static constexpr std::chrono::milliseconds StallLimit{30000};
    // Tests only: the stall limit of transfers started afterwards; zero restores StallLimit.
    static void SetStallLimitHook(std::chrono::milliseconds limit);

    // The most a text (string transfer) answer may hold, unless the component sets a smaller
    // bound; a longer answer ends its transfer with OnError as soon as it passes the bound.
    // Nothing is allocated beyond the bytes that have arrived.
    static constexpr qint64 TextBound = qint64(256) << 20;
    // The updater's file list (at most 10,000 entries), the bound of its list channel.
    static constexpr qint64 ListTextBound = qint64(16) << 20;
    // The most a stream transfer (THTTPStream, the player's) keeps: an hour of 320 kbit/s
    // audio is 144 MB.
    static constexpr qint64 StreamBound = qint64(512) << 20;
    // This component's bound (at most TextBound), from its next start on.
    void setTextBound(qint64 bytes) { m_textBound = std::clamp<qint64>(bytes, 0, TextBound); }
    // Tests only: text answers of transfers started afterwards are held to at most this many
    // bytes (below their component's own bound); zero restores the components' bounds.
    static void SetTextBoundHook(qint64 bytes);

    // The program's end, on the GUI thread, after its windows are gone and before
    // curl_global_cleanup: every running transfer is cut off and the threads that ran
    // transfers have ended when it returns. Calling it again does nothing.
    static void EndTransfers();

signals:
    void OnDoneString(const QByteArray& result);
    void OnDoneFile(const QString& fileName, qint64 fileSize);
    void OnProgress(qint64 totalSize, qint64 readSoFar);
    void OnError();

private:
    friend class THTTPStream;
    class Engine;
    struct Transfer;
    void start(bool toFile);
    static void deliverProgress(const std::shared_ptr<Transfer>& transfer);
    static bool emitProgress(const std::shared_ptr<Transfer>& transfer);
    static void deliverEnd(const std::shared_ptr<Transfer>& transfer);
    static size_t onBody(char* data, size_t size, size_t count, void* transfer);
    static size_t onHeader(char* data, size_t size, size_t count, void* transfer);

    QString m_url;
    QString m_fileName;
    QString m_agent;
    QString m_acceptTypes = QStringLiteral("*/*");
    bool m_useCache = false;
    QString m_postQuery;
    bool m_syncToDisk = false;
    qint64 m_textBound = TextBound;
    std::shared_ptr<Transfer> m_current;
    quint64 m_generation = 0;
};
