// Plays one network stream with the player until all of its bytes have arrived, and prints the
// process's peak resident memory in kB before the Open and after the last byte: bench_player's
// peer process for a stream's memory. Arguments: the address and the stream's size in bytes.
// Prints "<peak before> <peak after>"; exits non-zero when the stream does not open or does not
// arrive whole within a minute.
#include <chrono>
#include <cstdio>
#include <thread>

#include <QCoreApplication>
#include <QFile>

#include <curl/curl.h>

#include "platform/audio/BASSPlayer.h"
#include "platform/http/HTTPGet.h"

namespace {

long long PeakKB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    qputenv("SDL_AUDIODRIVER", "dummy");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int rc = 1;
    {
        QCoreApplication app(argc, argv);
        const QString url = QString::fromLocal8Bit(argv[1]);
        const quint32 size = quint32(QByteArray(argv[2]).toULongLong());
        TBASSPlayer player;
        const long long before = PeakKB();
        if (player.Open(url)) {
            player.Play();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (player.GetDownloadedBytes() < size && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (player.GetDownloadedBytes() == size) {
                std::printf("%lld %lld\n", before, PeakKB());
                rc = 0;
            }
        }
    }
    THTTPGet::EndTransfers();
    curl_global_cleanup();
    return rc;
}
