#include "CatalogueService.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "service/Data.h"
#include "platform/text/Text.h"

// Everything before the first '?', or the whole target when there is none:
// "/engine/finder.php?find=a" gives "/engine/finder.php".
QByteArray RecordedRequest::path() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

// Everything after the first '?', so "a?b?c" gives "b?c"; empty when there is no '?'.
QByteArray RecordedRequest::query() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? QByteArray() : target.mid(q + 1);
}

namespace {

// What one connection is answered with, worked out when its request is complete.
struct Plan
{
    QByteArray head;          // status line and headers, blank line included
    QByteArray body;          // used when filePath is empty
    QString filePath;         // a file on disk, read as it is sent
    // The number of body bytes pump sends in all; for a file this is its size when the request was
    // routed.
    qint64 bodySize = 0;
    // A value at or past bodySize sends the whole body and closes as usual.
    qint64 dropAfter = -1;    // abort the connection after this many body bytes
    // A positive value holds back the head by that many milliseconds.
    int stallMs = 0;          // negative: never answer
    qint64 pauseAfter = -1;   // send nothing for pauseMs after this many body bytes
    int pauseMs = 0;          // negative: for good
    bool keepOpen = false;    // after the whole body the connection stays open
    // Zero or below means no throttle.
    qint64 bytesPerSecond = 0;
};

// One connection, owned by the server thread through its socket's lambdas.
struct Connection
{
    QTcpSocket* socket = nullptr;
    // Every byte read so far; readRequest keeps appending even after the answer has started.
    QByteArray in;
    // Set once the request is complete, so later reads on the connection are drained but never
    // routed again.
    bool answered = false;
    Plan plan;
    std::unique_ptr<QFile> file;
    // Body bytes handed to the socket; the head is not counted.
    qint64 sent = 0;
    // Once set, pump does nothing more on this connection.
    bool finishing = false;
    bool pausing = false;     // in the pause of Plan::pauseAfter
    bool paused = false;      // the pause is over
    // Invalid until begin starts it, so a bytesWritten arriving during a stall makes pump return
    // early; the throttle also measures its time from here.
    QElapsedTimer clock;
};

// The listening server: plain connections, or TLS ones while the configuration it reads holds
// an identity. Lives on the service's thread, like that configuration.
class ServiceServer : public QTcpServer
{
public:
    // The server keeps a pointer to Impl::tlsConfig and reads it for each new connection, so
    // useTls affects later connections without a restart.
    explicit ServiceServer(const QSslConfiguration* tls) : m_tls(tls) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // A null configuration means plain HTTP: the base class makes an ordinary QTcpSocket.
        if (m_tls->isNull()) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto* socket = new QSslSocket(this);
        // A descriptor the socket cannot adopt is dropped, and nothing is queued for accept.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setSslConfiguration(*m_tls);
        // The handshake starts before the socket is queued; QSslSocket reports readyRead only for
        // decrypted data, so readRequest reads plain HTTP in both modes.
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    const QSslConfiguration* m_tls;
};

// The server side of a TLS identity; a null configuration when the files cannot be read.
QSslConfiguration serverConfiguration(const TlsIdentity& identity)
{
    // An empty chain, whether from a missing or unreadable file, and a key file that cannot be
    // opened both give the null configuration.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(identity.certificateFile);
    QFile keyFile(identity.keyFile);
    if (chain.isEmpty() || !keyFile.open(QIODevice::ReadOnly))
        return {};
    // The key is read only as an EC key in PEM form; any other kind loads as null, which also
    // gives the null configuration.
    const QSslKey key(&keyFile, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        return {};
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    // No client certificate is asked for or checked.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    return config;
}

// Turns `a<b & "c"` into `a&lt;b &amp; &quot;c&quot;`; apostrophes stay as they are, since attr
// quotes its values with double quotes.
QString xmlEscape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}

// The leading blank lets attributes be chained straight after an element name: attr("id", "1")
// gives ` id="1"`.
QString attr(const char* name, const QString& value)
{
    return QStringLiteral(" %1=\"%2\"").arg(QLatin1String(name), xmlEscape(value));
}

// Query parameters with their values percent-decoded to raw bytes.
QMap<QByteArray, QByteArray> parseQuery(const QByteArray& query)
{
    // Empty pairs such as the middle of "a=1&&b" are skipped, a name without '=' gets an empty
    // value, a repeated name keeps its last value because QMap::insert replaces, and '+' stays
    // '+'.
    QMap<QByteArray, QByteArray> out;
    for (const QByteArray& pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        out.insert(QByteArray::fromPercentEncoding(name), QByteArray::fromPercentEncoding(value));
    }
    return out;
}

// An HTTP/1.0 head that always ends with Connection: close. A declared size below zero leaves out
// Content-Length, so only the close ends the body; the extra lines go before Content-Length.
QByteArray answerHead(const QByteArray& status, const QByteArray& contentType, qint64 declared,
                      const QList<QByteArray>& extra = {})
{
    QByteArray head = "HTTP/1.0 " + status + "\r\nServer: catalogue-service\r\nContent-Type: " + contentType + "\r\n";
    for (const QByteArray& line : extra)
        head += line + "\r\n";
    if (declared >= 0)
        head += "Content-Length: " + QByteArray::number(declared) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

// A complete answer with no faults: the declared length always equals the body's size.
Plan plainPlan(const QByteArray& body, const QByteArray& contentType = "text/xml; charset=windows-1250",
               const QByteArray& status = "200 OK")
{
    Plan p;
    p.body = body;
    p.bodySize = body.size();
    p.head = answerHead(status, contentType, body.size());
    return p;
}

// Prepends the prologue and converts the whole text to Windows-1250, so the bytes match the
// encoding that both the prologue and the Content-Type name.
QByteArray xmlAnswer(const QString& xml)
{
    return Text::ToCp1250(QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n") + xml);
}

} // namespace

struct CatalogueService::Impl
{
    // Guards every field the test's thread reads or sets, port and tls included; server, context
    // and tlsConfig are left out because only the service thread touches them.
    mutable QMutex mutex;
    QList<CatalogueRecording> recordings;
    QString updateKid;                 // empty: echo the request's kid, or the default
    bool newVersion = false;
    // Sent verbatim as velikost, so a test can put text there that is not a number.
    QString updateSize = QStringLiteral("0");
    QString updateMessage;
    // Empty: the answer states the number of recordings instead.
    QString catalogueSize;
    QString updateVersion = QStringLiteral("0.4");
    QString updaterFolder = QStringLiteral("aktualizace");
    QList<UpdaterFile> updaterFiles;
    QString news = QStringLiteral("Nová verze/nOpravy chyb");
    // Copied into a media Plan when it is routed, so a change affects only later requests.
    qint64 mediaThrottle = 0;
    // One queue per path: route always answers with the first reply, and removes it only when it
    // is marked once.
    QMap<QByteArray, QList<ScriptedReply>> scripts;
    QMap<QByteArray, QString> servedFiles;
    // Every complete request in order of arrival, including scripted ones and those answered with
    // 404.
    QList<RecordedRequest> requests;
    bool tls = false;                  // the scheme of the addresses named
    // One-shot switches: the first complete request to the path takes its configuration out and
    // applies it to later connections.
    QMap<QByteArray, QSslConfiguration> tlsAfter;

    QThread thread;
    QObject* context = nullptr;        // lives on `thread`
    QTcpServer* server = nullptr;      // created, used and deleted on `thread`
    QSslConfiguration tlsConfig;       // `thread` only; null: plain HTTP
    // Written under the mutex on the service thread and read by port() and baseUrl() on the test's
    // thread.
    quint16 port = 0;

    // Server thread.
    void accept();
    void readRequest(const std::shared_ptr<Connection>& c);
    Plan route(const RecordedRequest& request);
    void begin(const std::shared_ptr<Connection>& c);
    void pump(const std::shared_ptr<Connection>& c);
    void useTls(const QSslConfiguration& config);
    // Reads tls and port, so callers must hold the mutex, as baseUrl and route do.
    QString base() const
    {
        return QStringLiteral("%1://127.0.0.1:%2/").arg(tls ? QStringLiteral("https") : QStringLiteral("http")).arg(port);
    }
};

// Work for the service thread is posted to `context`, which lives there, so the server and its
// sockets are made and used on that thread.
CatalogueService::CatalogueService() : m_impl(std::make_unique<Impl>())
{
    m_impl->context = new QObject;
    m_impl->context->moveToThread(&m_impl->thread);
    m_impl->thread.setObjectName(QStringLiteral("catalogue-service"));
    m_impl->thread.start();

    struct Row { const char* id; const char* title; const char* artist; const char* album; const char* genre;
                 double seconds; int hz; int kbps; const char* rating; const char* number; bool mayRate; };
    // seconds, hz and kbps are passed to makeMp3; length is shown as m:ss, so 3 seconds becomes
    // "0:03".
    static const Row rows[] = {
        {"1001", "Píseň o řece", "Jiřina Šťastná", "Řeky a potoky", "Folk", 3, 440, 128, "4.5", "12", true},
        {"1002", "Žluťoučký kůň", "Úpěl Ďábelský", "Ódy", "Rock", 2, 523, 128, "3.0", "7", true},
        {"1003", "Večerní šumění", "Jiřina Šťastná", "Řeky a potoky", "Folk", 4, 392, 192, "5.0", "3", false},
        {"1004", "Čas na čaj", "Kapela Dobrý den", "Odpoledne", "Pop", 2, 660, 96, "2.5", "25", true},
        {"1005", "Měsíční sonáta", "Orchestr Brno", "Klasika živě", "Klasika", 5, 330, 160, "4.0", "9", true},
        {"1006", "Ať žije rock", "Úpěl Ďábelský", "Ódy", "Rock", 3, 880, 128, "3.5", "1", true},
    };
    QList<CatalogueRecording> list;
    for (const Row& r : rows) {
        CatalogueRecording rec;
        rec.id = QString::fromUtf8(r.id);
        rec.title = QString::fromUtf8(r.title);
        rec.artist = QString::fromUtf8(r.artist);
        rec.album = QString::fromUtf8(r.album);
        rec.genre = QString::fromUtf8(r.genre);
        // Truncates toward zero: 3.0 gives 3, so 2 gives "0:02".
        const int secs = static_cast<int>(r.seconds);
        rec.length = QStringLiteral("%1:%2").arg(secs / 60).arg(secs % 60, 2, 10, QLatin1Char('0'));
        rec.rating = QString::fromUtf8(r.rating);
        rec.number = QString::fromUtf8(r.number);
        rec.bitrate = QString::number(r.kbps);
        rec.mayRate = r.mayRate;
        rec.mp3 = makeMp3(r.seconds, r.hz, r.kbps);
        // The byte count of the generated file as text, which is "0" when makeMp3 returned
        // nothing.
        rec.size = QString::number(rec.mp3.size());
        list.append(rec);
    }
    m_impl->recordings = list;
}

CatalogueService::~CatalogueService()
{
    Impl* d = m_impl.get();
    // The server and its sockets are deleted on their own thread, and this call blocks until that
    // is done; only then is the thread stopped and the context deleted.
    QMetaObject::invokeMethod(d->context, [d] {
        delete d->server;   // its sockets with it
        d->server = nullptr;
    }, Qt::BlockingQueuedConnection);
    d->thread.quit();
    d->thread.wait();
    delete d->context;
}

bool CatalogueService::listen(quint16 port)
{
    Impl* d = m_impl.get();
    bool ok = false;
    // Runs on the service thread and blocks until it is done. It replaces any earlier server; port
    // 0 lets the system choose, and serverPort then reports the choice. On failure the server
    // stays null and the call returns false.
    QMetaObject::invokeMethod(d->context, [d, port, &ok] {
        delete d->server;
        d->server = new ServiceServer(&d->tlsConfig);
        if (!d->server->listen(QHostAddress::LocalHost, port)) {
            delete d->server;
            d->server = nullptr;
            return;
        }
        // The server is the connection's context, so deleting the server also ends the connection.
        QObject::connect(d->server, &QTcpServer::newConnection, d->server, [d] { d->accept(); });
        QMutexLocker lock(&d->mutex);
        d->port = d->server->serverPort();
        ok = true;
    }, Qt::BlockingQueuedConnection);
    return ok;
}

bool CatalogueService::listenOnBuiltIn()
{
    const QUrl url(Data::BaseURL);
    return listen(static_cast<quint16>(url.port(url.scheme() == QLatin1String("https") ? 443 : 80)));
}

bool CatalogueService::setTls(const TlsIdentity& identity)
{
    // An empty certificateFile means plain HTTP (a null configuration); an identity that cannot be
    // read returns false and leaves the current mode in place. After a true return, new
    // connections use the new mode, while open ones keep theirs.
    QSslConfiguration config;
    if (!identity.certificateFile.isEmpty()) {
        config = serverConfiguration(identity);
        if (config.isNull())
            return false;
    }
    Impl* d = m_impl.get();
    QMetaObject::invokeMethod(d->context, [d, config] { d->useTls(config); }, Qt::BlockingQueuedConnection);
    return true;
}

bool CatalogueService::setTlsAfter(const QByteArray& path, const TlsIdentity& identity)
{
    // Built on the caller's thread and only stored; readRequest applies it after the next complete
    // request to `path`.
    const QSslConfiguration config = serverConfiguration(identity);
    if (config.isNull())
        return false;
    QMutexLocker lock(&m_impl->mutex);
    m_impl->tlsAfter.insert(path, config);
    return true;
}

quint16 CatalogueService::port() const
{
    QMutexLocker lock(&m_impl->mutex);
    return m_impl->port;
}

QString CatalogueService::baseUrl() const
{
    QMutexLocker lock(&m_impl->mutex);
    return m_impl->base();
}

QList<CatalogueRecording> CatalogueService::recordings() const
{
    QMutexLocker lock(&m_impl->mutex);
    return m_impl->recordings;
}

void CatalogueService::setRecordings(const QList<CatalogueRecording>& recordings)
{
    QMutexLocker lock(&m_impl->mutex);
    m_impl->recordings = recordings;
}

void CatalogueService::setUpdateAnswer(const QString& kid, bool newVersion, const QString& sizeBytes,
                                       const QString& message, const QString& catalogueSize)
{
    QMutexLocker lock(&m_impl->mutex);
    m_impl->updateKid = kid;
    m_impl->newVersion = newVersion;
    m_impl->updateSize = sizeBytes;
    m_impl->updateMessage = message;
    m_impl->catalogueSize = catalogueSize;
}

void CatalogueService::setUpdateVersion(const QString& version)
{
    QMutexLocker lock(&m_impl->mutex);
    m_impl->updateVersion = version;
}

void CatalogueService::setUpdaterFiles(const QString& folder, const QList<UpdaterFile>& files, const QString& news)
{
    QMutexLocker lock(&m_impl->mutex);
    m_impl->updaterFolder = folder;
    m_impl->updaterFiles = files;
    m_impl->news = news;
}

void CatalogueService::setMediaThrottle(qint64 bytesPerSecond)
{
    QMutexLocker lock(&m_impl->mutex);
    m_impl->mediaThrottle = bytesPerSecond;
}

void CatalogueService::serveFile(const QByteArray& path, const QString& filePath)
{
    QMutexLocker lock(&m_impl->mutex);
    m_impl->servedFiles.insert(path, filePath);
}

void CatalogueService::script(const QByteArray& path, const ScriptedReply& reply)
{
    QMutexLocker lock(&m_impl->mutex);
    // Appends, so several replies for one path are served in the order they were scripted.
    m_impl->scripts[path].append(reply);
}

void CatalogueService::clearScripts()
{
    QMutexLocker lock(&m_impl->mutex);
    // Also drops pending TLS switches from setTlsAfter that have not fired yet.
    m_impl->scripts.clear();
    m_impl->tlsAfter.clear();
}

QList<RecordedRequest> CatalogueService::requests() const
{
    QMutexLocker lock(&m_impl->mutex);
    return m_impl->requests;
}

QList<RecordedRequest> CatalogueService::requestsTo(const QByteArray& path) const
{
    QMutexLocker lock(&m_impl->mutex);
    // Matches on the path alone, so a request with any query string counts.
    QList<RecordedRequest> out;
    for (const RecordedRequest& r : m_impl->requests)
        if (r.path() == path)
            out.append(r);
    return out;
}

void CatalogueService::clearRequests()
{
    QMutexLocker lock(&m_impl->mutex);
    m_impl->requests.clear();
}

// ---- server thread ----

void CatalogueService::Impl::useTls(const QSslConfiguration& config)
{
    // Written without the lock because only this thread reads it; the tls flag is taken under the
    // mutex because baseUrl reads it from the test's thread.
    tlsConfig = config;
    QMutexLocker lock(&mutex);
    tls = !config.isNull();
}

void CatalogueService::Impl::accept()
{
    // Takes every queued connection. Each one's shared state is captured by the socket's lambdas
    // and lives until the socket is deleted, which disconnects them.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        auto c = std::make_shared<Connection>();
        c->socket = socket;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, c] { readRequest(c); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, c] { pump(c); });
        // A deleteLater on disconnect ends the socket, its lambdas and with them the Connection.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [c] {
            c->socket->deleteLater();
        });
    }
}

void CatalogueService::Impl::readRequest(const std::shared_ptr<Connection>& c)
{
    // Read before the answered check, so bytes that follow a request are drained and ignored
    // instead of piling up in the socket.
    c->in += c->socket->readAll();
    if (c->answered)
        return;
    const qsizetype end = c->in.indexOf("\r\n\r\n");
    // Headers with no blank line after 1 << 20 = 1048576 bytes make the connection abort.
    if (end < 0) {
        if (c->in.size() > 1 << 20)
            c->socket->abort();
        return;
    }
    RecordedRequest r;
    // Split on '\n'; trimmed() then removes the '\r' and any blanks around each line.
    const QList<QByteArray> lines = c->in.left(end).split('\n');
    r.requestLine = lines.value(0).trimmed();
    const QList<QByteArray> parts = r.requestLine.split(' ');
    r.method = parts.value(0);
    r.target = parts.value(1);
    r.version = parts.value(2);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines with no colon, or one at the start, are skipped; names are lower-cased, and a
        // repeated header keeps its last value.
        if (colon > 0)
            r.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // A missing or non-numeric Content-Length reads as 0.
    const qint64 length = r.headers.value("content-length", "0").toLongLong();
    // With the blank line at offset 40, the body begins at 44, so a length of 10 waits until 54
    // bytes have arrived.
    if (c->in.size() - (end + 4) < length)
        return;   // wait for the rest of the body
    r.body = c->in.mid(end + 4, length);
    c->answered = true;

    // The switch is taken under the lock but applied only after it is released, because useTls
    // locks the same non-recursive mutex. It is applied before routing and affects later
    // connections only: this socket keeps its type.
    std::optional<QSslConfiguration> switchTo;
    {
        QMutexLocker lock(&mutex);
        requests.append(r);
        if (tlsAfter.contains(r.path()))
            switchTo = tlsAfter.take(r.path());
    }
    if (switchTo)
        useTls(*switchTo);
    c->plan = route(r);
    if (!c->plan.filePath.isEmpty()) {
        c->file = std::make_unique<QFile>(c->plan.filePath);
        // A served file that cannot be opened gets a 404 answer instead, even though route already
        // read its size.
        if (!c->file->open(QIODevice::ReadOnly)) {
            c->file.reset();
            c->plan = plainPlan("<html><body>Not found</body></html>", "text/html", "404 Not Found");
        }
    }
    // The request stays recorded, and the socket stays open with no answer until the client gives
    // up or the service is deleted.
    if (c->plan.stallMs < 0)
        return;   // never answered
    // The timer's context is the socket, so a connection that is gone before the stall ends never
    // begins.
    if (c->plan.stallMs > 0)
        QTimer::singleShot(c->plan.stallMs, c->socket, [this, c] { begin(c); });
    else
        begin(c);
}

void CatalogueService::Impl::begin(const std::shared_ptr<Connection>& c)
{
    // The head goes out ahead of pump and is not counted in sent; starting the clock is what lets
    // pump run.
    c->socket->write(c->plan.head);
    c->clock.start();
    pump(c);
}

void CatalogueService::Impl::pump(const std::shared_ptr<Connection>& c)
{
    // Returns early for a bytesWritten that comes before begin, after the end, or during a pause.
    if (!c->answered || !c->clock.isValid() || c->finishing || c->pausing)
        return;
    QTcpSocket* s = c->socket;
    const Plan& p = c->plan;
    // With bodySize 1000, dropAfter 300 gives a limit of 300 and a drop; dropAfter 2000 gives 1000
    // and no drop.
    const qint64 limit = p.dropAfter >= 0 ? std::min(p.dropAfter, p.bodySize) : p.bodySize;
    const bool drop = p.dropAfter >= 0 && p.dropAfter < p.bodySize;
    constexpr qint64 Chunk = 64 * 1024;
    // At most four 64 KiB chunks (256 KiB) wait in the socket at once; each bytesWritten tops the
    // buffer up again.
    while (c->sent < limit && s->bytesToWrite() < 4 * Chunk) {
        // The pause happens once. pausing blocks pump until the timer sets paused; a negative
        // pauseMs sets no timer, so the connection stays open and silent for good.
        if (p.pauseAfter >= 0 && !c->paused && c->sent >= p.pauseAfter) {
            c->pausing = true;
            if (p.pauseMs >= 0)
                QTimer::singleShot(p.pauseMs, s, [this, c] {
                    c->pausing = false;
                    c->paused = true;
                    pump(c);
                });
            return;
        }
        qint64 n = std::min(Chunk, limit - c->sent);
        // The chunk is cut so the pause falls exactly at pauseAfter: with sent 0 and pauseAfter
        // 100, n is 100.
        if (p.pauseAfter >= 0 && !c->paused)
            n = std::min(n, p.pauseAfter - c->sent);
        // The byte budget is rate × elapsed ms / 1000 + rate / 20 - sent: at 20000 B/s after 500
        // ms, that is 10000 + 1000 - sent. With nothing allowed, pump tries again in 20 ms.
        if (p.bytesPerSecond > 0) {
            // A small head start, then the throttle's rate.
            const qint64 allowed = p.bytesPerSecond * c->clock.elapsed() / 1000 + p.bytesPerSecond / 20 - c->sent;
            if (allowed <= 0) {
                QTimer::singleShot(20, s, [this, c] { pump(c); });
                return;
            }
            n = std::min(n, allowed);
        }
        QByteArray data = c->file ? c->file->read(n) : p.body.mid(c->sent, n);
        // A file that is shorter than its routed size reads empty, and the connection is aborted
        // instead of looping.
        if (data.isEmpty()) {
            s->abort();
            return;
        }
        s->write(data);
        c->sent += data.size();
    }
    // Only a full socket buffer leaves sent below limit here.
    if (c->sent < limit)
        return;   // bytesWritten brings us back
    if (drop) {
        // abort discards data that has not been written, so the drop waits until the buffer is
        // empty; the client then gets exactly dropAfter bytes.
        if (s->bytesToWrite() > 0)
            return;
        c->finishing = true;
        s->abort();   // a drop mid-body: the rest never comes
        return;
    }
    c->finishing = true;
    // disconnectFromHost closes once the pending data is written. With keepOpen the connection
    // stays open, and only the client can end it.
    if (!p.keepOpen)
        s->disconnectFromHost();
}

Plan CatalogueService::Impl::route(const RecordedRequest& request)
{
    // Held for the whole routing, since route reads and changes recordings and scripts, and base()
    // needs it.
    QMutexLocker lock(&mutex);
    const QByteArray path = request.path();

    // Order of precedence: scripted replies, then served files, then the engine endpoints, then
    // media files, then updater files, then 404.
    auto it = scripts.find(path);
    if (it != scripts.end() && !it->isEmpty()) {
        const ScriptedReply reply = it->first();
        // A reply not marked once stays first and repeats on every request, so any once replies
        // queued behind it are never reached.
        if (reply.once)
            it->removeFirst();
        Plan p;
        p.body = reply.body;
        p.bodySize = reply.body.size();
        // Declared states the body's real size, Wrong states wrongLength, and anything else sends
        // no Content-Length, so the close alone ends the body.
        const qint64 declared = reply.length == ScriptedReply::Length::Declared ? reply.body.size()
                              : reply.length == ScriptedReply::Length::Wrong ? reply.wrongLength : -1;
        p.head = answerHead(reply.status, reply.contentType, declared, reply.extraHeaders);
        p.dropAfter = reply.dropAfter;
        p.stallMs = reply.stallMs;
        p.pauseAfter = reply.pauseAfter;
        p.pauseMs = reply.pauseMs;
        p.keepOpen = reply.keepOpen;
        // stallAfter overrides the pause fields: the body stops at that byte for good.
        if (reply.stallAfter >= 0) {
            p.pauseAfter = reply.stallAfter;
            p.pauseMs = -1;
        }
        p.bytesPerSecond = reply.bytesPerSecond;
        return p;
    }

    if (servedFiles.contains(path)) {
        Plan p;
        p.filePath = servedFiles.value(path);
        // The file's size at routing time; a missing file gives 0 here and then fails to open in
        // readRequest.
        p.bodySize = QFileInfo(p.filePath).size();
        p.head = answerHead("200 OK", "application/octet-stream", p.bodySize);
        return p;
    }

    const QMap<QByteArray, QByteArray> q = parseQuery(request.query());
    // Points into recordings, so the pointer is only good while the lock is held and the list is
    // unchanged.
    auto findRecording = [this](const QString& id) -> CatalogueRecording* {
        for (CatalogueRecording& r : recordings)
            if (r.id == id)
                return &r;
        return nullptr;
    };

    if (path == "/engine/finder.php") {
        const QString phrase = Text::FromCp1250(q.value("find"));
        QString xml = QStringLiteral("<vysledek data=\"finder\">\r\n");
        for (const CatalogueRecording& r : recordings) {
            // An empty phrase lists every recording; otherwise the title, the artist or the album
            // must contain it, ignoring case. The id goes in the element's text.
            if (!phrase.isEmpty() && !r.title.contains(phrase, Qt::CaseInsensitive)
                && !r.artist.contains(phrase, Qt::CaseInsensitive) && !r.album.contains(phrase, Qt::CaseInsensitive))
                continue;
            xml += QStringLiteral("<mp3") + attr("jmeno", r.title) + attr("interpret", r.artist) + attr("album", r.album)
                 + attr("zanr", r.genre) + attr("cas", r.length) + attr("hodnoceni", r.rating) + attr("cislo", r.number)
                 + attr("bitrate", r.bitrate) + attr("velikost", r.size)
                 + attr("hodmuzu", r.mayRate ? QStringLiteral("true") : QStringLiteral("false"))
                 + QLatin1Char('>') + xmlEscape(r.id) + QStringLiteral("</mp3>\r\n");
        }
        xml += QStringLiteral("</vysledek>");
        return plainPlan(xmlAnswer(xml));
    }

    if (path == "/engine/getmp3.php") {
        const QString act = Text::FromCp1250(q.value("act"));
        const QString id = Text::FromCp1250(q.value("id"));
        QString xml = QStringLiteral("<odpoved data=\"getmp3\"") + attr("action", act);
        if (act == QLatin1String("add") && q.contains("kam"))
            xml += attr("kam", Text::FromCp1250(q.value("kam")));
        xml += QStringLiteral(">\r\n");
        // An unknown id gives an answer with no mp3 element in it. The address points at down/ for
        // act=down and at media/ otherwise; the media loop below serves both.
        if (const CatalogueRecording* r = findRecording(id)) {
            const QString folder = act == QLatin1String("down") ? QStringLiteral("down/") : QStringLiteral("media/");
            xml += QStringLiteral("<mp3") + attr("jmeno", r->title) + attr("interpret", r->artist) + attr("album", r->album);
            if (act == QLatin1String("add"))
                xml += attr("cas", r->length) + attr("id", r->id);
            xml += QLatin1Char('>') + xmlEscape(base() + folder + r->id + QStringLiteral(".mp3")) + QStringLiteral("</mp3>\r\n");
        }
        xml += QStringLiteral("</odpoved>");
        return plainPlan(xmlAnswer(xml));
    }

    if (path == "/engine/hodnot.php") {
        const QString stars = Text::FromCp1250(q.value("body"));
        QString rating = stars;
        // An unknown id only echoes the stars back. For a known one the stored rating becomes the
        // mean when both values are numbers (old "4.0" and stars "3" give "3.5"), or else the
        // stars' text itself, and further rating is refused.
        if (CatalogueRecording* r = findRecording(Text::FromCp1250(q.value("id")))) {
            // The new rating: the mean of the old one and the new stars, one decimal.
            bool ok1 = false, ok2 = false;
            const double old = r->rating.toDouble(&ok1);
            const double now = stars.toDouble(&ok2);
            if (ok1 && ok2)
                rating = QString::number((old + now) / 2, 'f', 1);
            r->rating = rating;
            r->mayRate = false;
        }
        return plainPlan(xmlAnswer(QStringLiteral("<odpoved data=\"hodnot\"><hodnoceni>") + xmlEscape(rating)
                                   + QStringLiteral("</hodnoceni></odpoved>")));
    }

    if (path == "/engine/update.php") {
        QString kid = updateKid;
        // With no kid set, the request's own kid is echoed; an empty one or "-1" gets "4711".
        if (kid.isEmpty()) {
            const QByteArray sent = q.value("kid");
            kid = sent.isEmpty() || sent == "-1" ? QStringLiteral("4711") : Text::FromCp1250(sent);
        }
        const bool message = !updateMessage.isEmpty();
        QString xml = QStringLiteral("<odpoved data=\"updater\"") + attr("kid", kid)
                    + attr("newver", newVersion ? QStringLiteral("ano") : QStringLiteral("ne"))
                    + attr("verze", updateVersion) + attr("velikost", updateSize)
                    + attr("jezprava", message ? QStringLiteral("ano") : QStringLiteral("ne")) + QStringLiteral(">\r\n");
        // An empty catalogueSize falls back to the number of recordings, e.g. "6" with the
        // built-in ones.
        const QString size = catalogueSize.isEmpty() ? QString::number(recordings.size()) : catalogueSize;
        xml += QStringLiteral("<databaze>") + xmlEscape(size) + QStringLiteral("</databaze>\r\n");
        if (message)
            xml += QStringLiteral("<zprava>") + xmlEscape(updateMessage) + QStringLiteral("</zprava>\r\n");
        xml += QStringLiteral("</odpoved>");
        return plainPlan(xmlAnswer(xml));
    }

    if (path == "/engine/up_data.php") {
        QString xml = QStringLiteral("<odpoved data=\"updata\"") + attr("slozka", updaterFolder) + QStringLiteral(">\r\n");
        for (const UpdaterFile& f : updaterFiles) {
            // A listedSize, when set, replaces the content's real size, so the list can state a
            // size that does not match what is served.
            const QString size = f.listedSize.isEmpty() ? QString::number(f.content.size()) : f.listedSize;
            xml += QStringLiteral("<file") + attr("velikost", size) + QLatin1Char('>') + xmlEscape(f.name) + QStringLiteral("</file>\r\n");
        }
        xml += QStringLiteral("<news>") + xmlEscape(news) + QStringLiteral("</news>\r\n</odpoved>");
        return plainPlan(xmlAnswer(xml));
    }

    // "/media/1001.mp3" gives the id "1001": the part between the folder and ".mp3",
    // percent-decoded and read as Windows-1250. An unknown id falls through to the updater files
    // and then to 404.
    for (const char* folder : {"/media/", "/down/"}) {
        if (!path.startsWith(folder) || !path.endsWith(".mp3"))
            continue;
        const QString id = Text::FromCp1250(QByteArray::fromPercentEncoding(
            path.mid(qstrlen(folder), path.size() - qstrlen(folder) - 4)));
        if (const CatalogueRecording* r = findRecording(id)) {
            Plan p = plainPlan(r->mp3, "audio/mpeg");
            p.bytesPerSecond = mediaThrottle;
            return p;
        }
    }

    // The path as Windows-1250 text, the way the programs send it.
    const QString decodedPath = Text::FromCp1250(QByteArray::fromPercentEncoding(path));
    // With the default folder this is "/aktualizace/"; the rest of the decoded path must equal a
    // file's name exactly.
    const QString folderPrefix = QLatin1Char('/') + updaterFolder + QLatin1Char('/');
    if (decodedPath.startsWith(folderPrefix)) {
        const QString name = decodedPath.mid(folderPrefix.size());
        for (const UpdaterFile& f : updaterFiles)
            if (f.name == name)
                return plainPlan(f.content, "application/octet-stream");
    }

    return plainPlan("<html><body>Not found</body></html>", "text/html", "404 Not Found");
}

// ---- fixtures ----

QByteArray CatalogueService::nestedXml(int levels, const QByteArray& inner)
{
    // Two levels around "x" give "<a><a>x</a></a>".
    return QByteArray("<a>").repeated(levels) + inner + QByteArray("</a>").repeated(levels);
}

QByteArray CatalogueService::makeMp3(double seconds, int hz, int kbps, bool vbr, bool infoTag)
{
    const QString dir = QStringLiteral(MELO_TEST_DATA_DIR);
    QDir().mkpath(dir);
    // The cache name covers every parameter, e.g. "tone_3.00s_440hz_128_cbr.mp3"; with vbr, kbps
    // still appears in the name, although lame is not given it.
    const QString name = QStringLiteral("tone_%1s_%2hz_%3_%4%5.mp3")
                             .arg(seconds, 0, 'f', 2).arg(hz).arg(kbps)
                             .arg(vbr ? QStringLiteral("vbr") : QStringLiteral("cbr"))
                             .arg(infoTag ? QString() : QStringLiteral("_notag"));
    const QString target = dir + QLatin1Char('/') + name;
    QFile cached(target);
    // A cached file is returned as it is, without being checked.
    if (cached.open(QIODevice::ReadOnly))
        return cached.readAll();

    // The work folder sits inside the data folder, so the final rename stays on one filesystem.
    QTemporaryDir work(dir + QStringLiteral("/make-XXXXXX"));
    const QString wav = work.filePath(QStringLiteral("tone.wav"));
    const QString mp3 = work.filePath(QStringLiteral("tone.mp3"));
    // sox makes a 44100 Hz, two-channel, 16-bit WAV holding a sine of `hz` for `seconds`, at
    // volume 0.5.
    if (QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                                  QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"),
                                                  wav, QStringLiteral("synth"), QString::number(seconds, 'f', 3),
                                                  QStringLiteral("sine"), QString::number(hz), QStringLiteral("vol"),
                                                  QStringLiteral("0.5")}) != 0) {
        // Nothing is cached on failure, so the next call tries again; the recording then has an
        // empty mp3 and the size "0".
        qWarning("makeMp3: sox failed");
        return {};
    }
    QStringList args{QStringLiteral("--quiet")};
    // VBR uses quality -V 4 and ignores kbps; CBR passes kbps as -b.
    if (vbr)
        args << QStringLiteral("-V") << QStringLiteral("4");
    else
        args << QStringLiteral("-b") << QString::number(kbps);
    // -t asks lame to leave out its Info tag, for the files named with _notag.
    if (!infoTag)
        args << QStringLiteral("-t");
    args << wav << mp3;
    if (QProcess::execute(QStringLiteral("lame"), args) != 0) {
        qWarning("makeMp3: lame failed");
        return {};
    }
    QFile made(mp3);
    if (!made.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = made.readAll();
    made.close();
    // Another test may be making the same file: the rename replaces atomically, and whichever
    // lands, the content is equal.
    std::rename(QFile::encodeName(mp3).constData(), QFile::encodeName(target).constData());
    // The bytes read before the rename are returned whether or not the file reached the cache.
    return data;
}
