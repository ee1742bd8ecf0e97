// The player's network stream reader and the decoder behind it. The input is a whole HTTP
// answer (status line, headers, body), served once from loopback and then closed. Whatever
// the headers declare, the reader ends (complete or broken off), holds no more than the
// bytes that came, and the decoder over them keeps the properties of Mp3Check.h, its length
// bounded by the declared size where that is larger (a stream that declares none is not
// bounded by what came: the decoder may take its length from the stream's own header).

#include <algorithm>
#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include "Mp3Check.h"

namespace {

// A loopback listener that answers one connection per input with the input's bytes.
class OneShotServer
{
public:
    OneShotServer()
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        FUZZ_CHECK(m_listen >= 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FUZZ_CHECK(bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
        socklen_t len = sizeof addr;
        FUZZ_CHECK(getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
        m_port = ntohs(addr.sin_port);
        FUZZ_CHECK(listen(m_listen, 4) == 0);
    }

    int Port() const { return m_port; }

    // Serves `answer` to the next connection within a few seconds, on a thread of its own.
    std::thread Serve(const QByteArray& answer)
    {
        return std::thread([this, answer] {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                return;
            const int conn = accept(m_listen, nullptr, nullptr);
            if (conn < 0)
                return;
            // The request ends with an empty line; nothing in it matters here.
            QByteArray request;
            char buffer[1024];
            while (!request.contains("\r\n\r\n") && request.size() < 65536) {
                pollfd c{conn, POLLIN, 0};
                if (poll(&c, 1, 5000) != 1)
                    break;
                const ssize_t n = recv(conn, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            for (qsizetype sent = 0; sent < answer.size();) {
                const ssize_t n = send(conn, answer.constData() + sent, size_t(answer.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            shutdown(conn, SHUT_RDWR);
            close(conn);
        });
    }

private:
    int m_listen = -1;
    int m_port = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    FUZZ_CHECK(curlReady);
    static OneShotServer server;
    const QByteArray answer = Fuzz::Bytes(data, size);
    std::thread serving = server.Serve(answer);

    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(server.Port()) + "/media/x.mp3";
    auto source = MeloAudio::StreamSource::FromUrl(url);
    FUZZ_CHECK(source != nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    if (source->WaitConnected(deadline)) {
        while (!source->Finished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FUZZ_CHECK(source->Finished());
        FUZZ_CHECK(source->Downloaded() >= 0 && source->Downloaded() <= answer.size());
        const qint64 declared = source->DeclaredSize();
        Fuzz::CheckDecoder(source.get(), declared < 0 ? -1 : std::max(source->Downloaded(), declared),
                           source->Downloaded(), 0);
    }
    source->Abort();
    source.reset();
    serving.join();
    return 0;
}
