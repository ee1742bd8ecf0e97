// Player figures: decoding speed against the mpg123 program on the same 10-minute file, the CPU
// share of one core while playing, and the time from Open returning to the first sample
// handed to the output for a stream served on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMap>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <curl/curl.h>

#include "audio/BASSPlayer.h"
#include "audio/Mp3Decoder.h"
#include "audio/StreamSource.h"
#include "ui/Dialogs.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Serves one file to every GET on 127.0.0.1 with its length declared.
class LoopbackServer
{
public:
    explicit LoopbackServer(QByteArray body) : m_body(std::move(body))
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(m_fd, 8);
        socklen_t len = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~LoopbackServer()
    {
        m_stop = true;
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    void Run()
    {
        while (!m_stop) {
            const int c = accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            std::thread([this, c] {
                QByteArray request;
                char buf[4096];
                while (!request.contains("\r\n\r\n")) {
                    const ssize_t n = recv(c, buf, sizeof buf, 0);
                    if (n <= 0)
                        break;
                    request.append(buf, int(n));
                }
                const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nConnection: close\r\nContent-Length: "
                                        + QByteArray::number(m_body.size()) + "\r\n\r\n";
                send(c, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
                qint64 sent = 0;
                while (sent < m_body.size()) {
                    const ssize_t n = send(c, m_body.constData() + sent, size_t(m_body.size() - sent), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += n;
                }
                close(c);
            }).detach();
        }
    }

    QByteArray m_body;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

bool Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Per thread: name and CPU ticks (user + system) from /proc.
QMap<QString, qint64> ThreadTicks()
{
    QMap<QString, qint64> ticks;
    const QStringList tasks = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& t : tasks) {
        QFile comm("/proc/self/task/" + t + "/comm"), stat("/proc/self/task/" + t + "/stat");
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            ticks[t + " " + QString::fromLocal8Bit(comm.readAll().trimmed())] = fields[11].toLongLong() + fields[12].toLongLong();
    }
    return ticks;
}

double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    // Optional argument: the one figure to measure ("decode", "cpu" or "start").
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    auto wanted = [&](const char* part) { return only.isEmpty() || only == QLatin1String(part); };
    Dialogs::SetBoxHook([](const Dialogs::Box& box) {
        std::fprintf(stderr, "box: %s\n", qPrintable(box.text));
        return false;
    });

    QTemporaryDir dir;
    const QString wav = dir.path() + "/ten.wav";
    const QString mp3 = dir.path() + "/ten.mp3";
    std::printf("making a 10-minute MP3 (noise and tones, CBR 192) ...\n");
    std::fflush(stdout);
    if (!Run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "600", "pinknoise", "sine", "440",
                     "vol", "0.4"})
        || !Run("lame", {"--quiet", "-b", "192", wav, mp3})) {
        std::fprintf(stderr, "sox or lame failed\n");
        return 1;
    }
    QFile::remove(wav);

    // 1. Decoding speed: the mpg123 program decoding without output (-t) against the player's decoder
    // (its in-memory reader, its libmpg123 set-up and its chunk size) decoding flat out.
    const int rounds = 3;
    double reference = 1e9, ours = 1e9;
    for (int i = 0; i < rounds && wanted("decode"); ++i) {
        const auto t0 = Clock::now();
        if (!Run("mpg123", {"-q", "-t", mp3}))   // -t: decode everything, write nothing
            return 1;
        reference = std::min(reference, Seconds(Clock::now() - t0));
    }
    qint64 frames = 0;
    for (int i = 0; i < rounds && wanted("decode"); ++i) {
        const auto t0 = Clock::now();
        auto source = MeloAudio::StreamSource::FromFile(mp3);
        auto decoder = source ? MeloAudio::Mp3Decoder::Open(source.get(), Clock::time_point::max()) : nullptr;
        if (!decoder)
            return 1;
        std::vector<qint16> pcm(2304 * 2);
        size_t done = 0;
        frames = 0;
        while (decoder->Read(pcm.data(), pcm.size() * sizeof(qint16), &done) == MPG123_OK)
            frames += qint64(done / 4);
        frames += qint64(done / 4);
        ours = std::min(ours, Seconds(Clock::now() - t0));
    }
    if (wanted("decode"))
        std::printf("decoding 10 min: mpg123 program %.3f s, player's decoder %.3f s (%.1f s of audio), "
                    "speed %.1f%% of mpg123 (target >= 95%%)\n",
                    reference, ours, double(frames) / 44100, 100.0 * reference / ours);

    // 2. CPU share while playing in real time (dummy driver).
    qputenv("SDL_AUDIODRIVER", "dummy");
    if (wanted("cpu")) {
        TBASSPlayer player;
        if (!player.Open(mp3))
            return 1;
        player.Play();
        auto idle = [](int ms) {
            QEventLoop loop;
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
            loop.exec();
        };
        idle(500);
        const double cpu0 = CpuSeconds();
        const QMap<QString, qint64> ticks0 = ThreadTicks();
        const auto t0 = Clock::now();
        idle(5000);
        const QMap<QString, qint64> ticks1 = ThreadTicks();
        const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
        for (auto it = ticks1.begin(); it != ticks1.end(); ++it)
            std::printf("  thread %s: %.2f%%\n", qPrintable(it.key()),
                        100.0 * double(it.value() - ticks0.value(it.key())) * tick / 5.0);
        const double share = (CpuSeconds() - cpu0) / Seconds(Clock::now() - t0);
        std::printf("CPU while playing (5 s, dummy output): %.2f%% of one core (target < 2%%), position %u ms\n",
                    100.0 * share, player.GetPositionMs());
    }

    // 3. Start-up of a loopback stream.
    QFile file(mp3);
    file.open(QIODevice::ReadOnly);
    LoopbackServer server(file.readAll());
    const QString url = QString("http://127.0.0.1:%1/media/ten.mp3").arg(server.port());
    double worstOpen = 0, worstFirst = 0, sumFirst = 0, sumOpen = 0, worstTotal = 0;
    const int starts = wanted("start") ? 10 : 0;
    for (int i = 0; i < starts; ++i) {
        TBASSPlayer player;
        const auto t0 = Clock::now();
        if (!player.Open(url))
            return 1;
        const auto opened = Clock::now();
        player.Play();
        while (player.GetPositionMs() == 0 && Seconds(Clock::now() - opened) < 5)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double first = Seconds(Clock::now() - opened);
        worstOpen = std::max(worstOpen, Seconds(opened - t0));
        sumOpen += Seconds(opened - t0);
        worstTotal = std::max(worstTotal, Seconds(opened - t0) + first);
        worstFirst = std::max(worstFirst, first);
        sumFirst += first;
    }
    if (starts)
    std::printf("loopback stream, %d starts: Open returning -> first sample output: mean %.1f ms, worst %.1f ms "
                    "(target < 150 ms); Open itself: mean %.1f ms, worst %.1f ms; Open called -> first sample: worst %.1f ms\n",
                    starts, sumFirst / starts * 1000, worstFirst * 1000, sumOpen / starts * 1000, worstOpen * 1000,
                    worstTotal * 1000);
    return 0;
}
