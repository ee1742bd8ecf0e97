#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

// The local catalogue service: an HTTP server on loopback (plain or over TLS) that answers the
// five scripts from a catalogue of generated MP3 recordings, serves the stream, download and
// updater file addresses that it names, records every request and can be scripted per test.
//
// Threads: the server runs on a thread of its own (the player's Open blocks the GUI thread
// while it connects, so the server must never need the caller's event loop). Every public
// method is thread-safe and may be called from the test's thread at any time.
//
// Addresses it names (relative to its base address):
//   engine/finder.php, engine/getmp3.php, engine/hodnot.php, engine/update.php, engine/up_data.php
//   media/<id>.mp3      the stream of a recording (throttled when a throttle is set)
//   down/<id>.mp3       the download of a recording (throttled when a throttle is set)
//   <slozka>/<name>     the updater's files
struct RecordedRequest
{
    QByteArray method;                     // "GET", "POST"
    QByteArray target;                     // path and query as sent, e.g. "/engine/finder.php?find=a"
    QByteArray version;                    // "HTTP/1.0"
    QByteArray requestLine;                // the whole first line
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;

    QByteArray path() const;               // target without the query
    QByteArray query() const;              // after '?', "" when none
};

// A scripted answer for the next request(s) whose path (without query) equals `path`.
struct ScriptedReply
{
    enum class Length { Declared, None, Wrong };
    QByteArray status = "200 OK";
    QByteArray contentType = "text/xml";
    QByteArray body;
    Length length = Length::Declared;
    qint64 wrongLength = 0;                 // declared length when Length::Wrong
    qint64 dropAfter = -1;                  // close the connection after this many body bytes
    qint64 stallAfter = -1;                 // send nothing more after this many body bytes, never closing
                                            // (pauseAfter with a pause for good)
    int stallMs = 0;                        // wait this long before the first byte of the answer;
                                            // negative: never answer (the connection stays open)
    qint64 pauseAfter = -1;                 // after this many body bytes, send nothing for pauseMs
    int pauseMs = 0;                        // negative: the rest never comes (the connection stays open)
    bool keepOpen = false;                  // the whole body sent, the connection stays open (never closed)
    qint64 bytesPerSecond = 0;              // throttle this answer's body (0: as fast as possible)
    bool once = true;                       // false: answer every later request on this path too
    QList<QByteArray> extraHeaders;         // further header lines, e.g. "Location: http://..."
};

struct CatalogueRecording
{
    QString id;             // record id, as the service sends it
    QString title;          // jmeno
    QString artist;         // interpret
    QString album;
    QString genre;          // zanr
    QString length;         // cas, e.g. "3:45"
    QString rating;         // hodnoceni
    QString number;         // cislo
    QString bitrate;
    QString size;           // velikost (bytes of the MP3)
    bool mayRate = true;    // hodmuzu
    QByteArray mp3;         // the file served at media/<id>.mp3 and down/<id>.mp3
};

// A certificate (PEM; the leaf first when the file holds a chain) and its EC private key (PEM)
// that the service answers TLS with.
struct TlsIdentity
{
    QString certificateFile;
    QString keyFile;
};

struct UpdaterFile
{
    QString name;
    QByteArray content;
    QString listedSize;     // the `velikost` the list gives; empty: the content's size
};

class CatalogueService
{
public:
    CatalogueService();
    ~CatalogueService();

    // Listens on 127.0.0.1:port (0: any free port). False when the port is taken.
    bool listen(quint16 port = 0);
    // Listens where the programs' built-in service address points (Data::BaseURL).
    bool listenOnBuiltIn();
    quint16 port() const;
    QString baseUrl() const;               // "http://127.0.0.1:<port>/", "https://…" over TLS

    // TLS: every connection accepted from now on is answered over TLS with `identity`; an
    // empty identity returns to plain HTTP. The addresses the service names follow the
    // scheme. False (and no change) when the files cannot be read.
    bool setTls(const TlsIdentity& identity);
    // Once the next request on `path` has been received, the connections accepted after it
    // get `identity` (as setTls); the client cannot connect again before that answer arrives.
    // False (and nothing pending) when the files cannot be read.
    bool setTlsAfter(const QByteArray& path, const TlsIdentity& identity);

    // The catalogue: a small default one of generated recordings with Czech titles is
    // loaded at construction (MP3s made with lame on first use and cached).
    QList<CatalogueRecording> recordings() const;
    void setRecordings(const QList<CatalogueRecording>& recordings);

    // The update check's answer: kid, newver ("ano"/"ne"), velikost (bytes of the update),
    // jezprava ("ano" with a message child when `message` is not empty), the catalogue size text
    // (the first child; empty: the number of recordings). Default: kid "4711" (or the kid the
    // request sent when it is not -1), no new version, no message.
    void setUpdateAnswer(const QString& kid, bool newVersion, const QString& sizeBytes,
                         const QString& message, const QString& catalogueSize);
    // The version number (`verze`) the update answer offers; default "0.4".
    void setUpdateVersion(const QString& version);

    // Serves the file at `filePath` on disk, read as it is sent (never held whole), at
    // `path` (e.g. "/big/file.bin"), with its size as the declared length.
    void serveFile(const QByteArray& path, const QString& filePath);

    // The updater's list: folder `slozka`, the files, and the news text ("/n" for line breaks).
    void setUpdaterFiles(const QString& folder, const QList<UpdaterFile>& files, const QString& news);

    // Throttles media/ and down/ bodies (0: no throttle).
    void setMediaThrottle(qint64 bytesPerSecond);

    // Scripting: the next request(s) on `path` (e.g. "/engine/finder.php") get this reply.
    void script(const QByteArray& path, const ScriptedReply& reply);
    // Drops the scripted replies and the pending setTlsAfter switches.
    void clearScripts();

    // Every request received so far, in order of arrival.
    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requestsTo(const QByteArray& path) const;
    void clearRequests();

    // `levels` elements nested in one another around `inner`: well-formed XML as deep as asked,
    // to put inside a scripted answer.
    static QByteArray nestedXml(int levels, const QByteArray& inner = QByteArray());

    // A generated MP3: a sine tone of `seconds` at `hz`, CBR `kbps`; `vbr` for a VBR file,
    // `infoTag` false strips the Info/Xing frame. Cached under the build's test data folder.
    static QByteArray makeMp3(double seconds, int hz = 440, int kbps = 128, bool vbr = false, bool infoTag = true);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
