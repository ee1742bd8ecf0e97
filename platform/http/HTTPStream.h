#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include <QByteArray>
#include <QtGlobal>

#include "platform/http/HTTPGet.h"

// A transfer of the HTTP component whose body is handed, on the transfer thread, to a sink of
// the caller instead of being posted to the GUI thread: the player's network stream. It runs
// on THTTPGet's transfer threads beside every other transfer and keeps THTTPGet's promises for
// the request (HTTP/1.0, "Accept: */*", no cache, http and https only, also after redirects),
// the status rule (a status outside 200-299 is a failure: none of its body reaches the sink),
// the stall limit (counted from the start of the connection) and a body bound (the bytes within
// it reach the sink, and going past it ends the transfer as not complete).
//
// Threads: the constructor, Abort and the destructor run on the GUI thread (the thread that
// runs THTTPGet's transfers). The sink is called on a transfer thread, one call at a time,
// and never touches a QObject; nothing of a stream transfer is posted to the GUI thread, so it
// moves on while the GUI thread waits for it without running events. The sink runs until the
// destructor returns, never afterwards.
class THTTPStream
{
public:
    class Sink
    {
    public:
        // A run of the body of a successful answer, in order; `declared` is the answer's
        // Content-Length, -1 when it declares none.
        virtual void OnBody(const char* data, size_t size, qint64 declared) = 0;
        // Once, at the end: `complete` when the server sent its whole answer within the bound;
        // a failure, a stall, a bound passed, an abort or the end of all transfers
        // (THTTPGet::EndTransfers) is not complete. A transfer started after the end of all
        // transfers ends at once, on the calling thread.
        virtual void OnEnd(bool complete) = 0;

    protected:
        ~Sink() = default;
    };

    struct Request
    {
        QByteArray url;      // the address's request bytes (Text::AddressBytes)
        QByteArray agent;    // "User-Agent"; none when empty
        std::chrono::milliseconds stallLimit = THTTPGet::StallLimit;
        qint64 bound = THTTPGet::StreamBound;
    };

    // Starts the transfer; `sink` must outlive this object.
    THTTPStream(const Request& request, Sink* sink);
    // Stops the transfer; when it returns, no call of the sink runs or follows.
    ~THTTPStream();
    THTTPStream(const THTTPStream&) = delete;
    THTTPStream& operator=(const THTTPStream&) = delete;

    // Stops the transfer at its next block; OnEnd(false) follows on the transfer thread
    // (unless it had already ended).
    void Abort();

private:
    std::shared_ptr<THTTPGet::Transfer> m_transfer;
};
