// Player figures: decoding speed against the mpg123 program on the same 10-minute file, both
// as whole processes in pairs that alternate which runs first (player_decode, beside this
// program, decodes a file with the player's reader and decoder and nothing else), with their
// CPU time and peak memory; the cost of the length scan of a file without an Info header and
// of seeks in a file whose header claims an impossible frame count; the CPU share of one core
// while playing; the wake-ups of the player's threads while nothing plays; and the time from
// calling Open to the first sample handed to the output for a stream served on loopback; and
// how much a 150 MB stream raises the peak memory of a process that plays it (player_stream,
// beside this program, streams one address). Each figure is printed beside its target, with
// the machine's load when the run began.
#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QMap>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <curl/curl.h>

#include "platform/audio/BASSPlayer.h"
#include "platform/audio/Mp3Decoder.h"
#include "platform/audio/StreamSource.h"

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

// A whole process's run: wall time, CPU time (user and system) and peak resident memory.
struct ProcessRun
{
    bool ok = false;
    double seconds = 0;
    double cpu = 0;
    double peakMB = 0;
};

// The peak resident memory of a running process, from /proc (0 once it has ended).
double PeakMB(pid_t pid)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

ProcessRun RunTimed(const QString& program, const QStringList& args)
{
    QList<QByteArray> bytes{QFile::encodeName(program)};
    for (const QString& a : args)
        bytes << QFile::encodeName(a);
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ProcessRun run;
    pid_t pid = 0;
    const auto t0 = Clock::now();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    // The child's own peak: its rusage would also count the memory it shared with this process
    // before it started its program. Sampled while it runs (the peak only grows).
    int status = 0;
    rusage ru{};
    for (;;) {
        const pid_t ended = wait4(pid, &status, WNOHANG, &ru);
        if (ended == pid)
            break;
        if (ended < 0)
            return run;
        run.peakMB = std::max(run.peakMB, PeakMB(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.seconds = Seconds(Clock::now() - t0);
    run.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Worst(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

QString Range(const std::vector<double>& v, double scale, const char* unit)
{
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return QString("median %1 %4 (range %2-%3)")
        .arg(Median(v) * scale, 0, 'f', 1).arg(*lo * scale, 0, 'f', 1).arg(*hi * scale, 0, 'f', 1).arg(unit);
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

// Per thread but the GUI thread: name and wake-ups so far (context switches, voluntary and
// not), from /proc.
QMap<QString, qint64> ThreadWakeups()
{
    QMap<QString, qint64> wakeups;
    const QString self = QString::number(getpid());
    const QStringList tasks = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& t : tasks) {
        QFile comm("/proc/self/task/" + t + "/comm"), status("/proc/self/task/" + t + "/status");
        if (t == self || !comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        qint64 n = 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                n += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        wakeups[t + " " + QString::fromLocal8Bit(comm.readAll().trimmed())] = n;
    }
    return wakeups;
}

// Runs the GUI thread's event loop for `ms` milliseconds.
void RunEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QByteArray LoadAverage()
{
    QFile load("/proc/loadavg");
    return load.open(QIODevice::ReadOnly) ? load.readAll().trimmed() : QByteArray("unknown");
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
    // Optional argument: the one figure to measure ("decode", "cpu", "idle", "start" or "memory").
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    auto wanted = [&](const char* part) { return only.isEmpty() || only == QLatin1String(part); };
    TBASSPlayer::SetBoxFunction([](const QString& text, const QString&) {
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
    });

    std::printf("machine load at the start (/proc/loadavg): %s\n", LoadAverage().constData());
    QTemporaryDir dir;
    const QString wav = dir.path() + "/ten.wav";
    const QString mp3 = dir.path() + "/ten.mp3";
    const QString plain = dir.path() + "/ten-noinfo.mp3";
    std::printf("making a 10-minute MP3 (noise and tones, CBR 192; once more without its Info header) ...\n");
    std::fflush(stdout);
    if (!Run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "600", "pinknoise", "sine", "440",
                     "vol", "0.4"})
        || !Run("lame", {"--quiet", "-b", "192", wav, mp3}) || !Run("lame", {"--quiet", "-t", "-b", "192", wav, plain})) {
        std::fprintf(stderr, "sox or lame failed\n");
        return 1;
    }
    QFile::remove(wav);

    // 1. Decoding speed, whole process against whole process, in pairs: the mpg123 program
    // decoding without output (-t) and this program decoding with the player's reader and
    // decoder (its length step included).
    if (wanted("decode")) {
        const int rounds = 7;
        std::vector<double> theirs, ours, ratios, cpuRatios, theirPeak, ourPeak, theirStart, ourStart;
        const QString self = QCoreApplication::applicationDirPath() + "/player_decode";
        const QString missing = dir.path() + "/missing.mp3";
        for (int i = 0; i < rounds; ++i) {
            // Alternately mpg123 first and ours first, so that neither always meets a warmer cache.
            ProcessRun a, b;
            if (i % 2 == 0) {
                a = RunTimed("mpg123", {"-q", "-t", mp3});
                b = RunTimed(self, {mp3});
            } else {
                b = RunTimed(self, {mp3});
                a = RunTimed("mpg123", {"-q", "-t", mp3});
            }
            if (!a.ok || !b.ok) {
                std::fprintf(stderr, "a decoding process failed\n");
                return 1;
            }
            theirs.push_back(a.seconds);
            ours.push_back(b.seconds);
            ratios.push_back(a.seconds / b.seconds);
            cpuRatios.push_back(a.cpu / b.cpu);
            theirPeak.push_back(a.peakMB);
            ourPeak.push_back(b.peakMB);
            // Start-up and end alone: each program given a file that is not there.
            theirStart.push_back(RunTimed("mpg123", {"-q", "-t", missing}).cpu);
            ourStart.push_back(RunTimed(self, {missing}).cpu);
        }
        const double speed = Median(ratios);
        std::printf("decoding 10 min, whole processes, %d pairs (alternating which runs first): mpg123 -q -t %s; "
                    "player's decoder %s\n"
                    "  speed (mpg123's time / ours, per pair): %s of mpg123 (target >= 95%%)%s\n"
                    "  by CPU time (user + system): %s of mpg123\n"
                    "  CPU time of start-up and end alone (a missing file): mpg123 %s; player's decoder %s\n"
                    "  peak memory: mpg123 %s; player's decoder %s\n",
                    rounds, qPrintable(Range(theirs, 1000, "ms")), qPrintable(Range(ours, 1000, "ms")),
                    qPrintable(Range(ratios, 100, "%")), speed < 0.95 ? "  MISSES THE TARGET" : "",
                    qPrintable(Range(cpuRatios, 100, "%")), qPrintable(Range(theirStart, 1000, "ms")),
                    qPrintable(Range(ourStart, 1000, "ms")), qPrintable(Range(theirPeak, 1, "MB")),
                    qPrintable(Range(ourPeak, 1, "MB")));

        // Opening a file without an Info header: its length scan before play.
        std::vector<double> scans;
        quint32 scannedMs = 0;
        for (int i = 0; i < rounds; ++i) {
            const auto t0 = Clock::now();
            auto source = MeloAudio::StreamSource::FromFile(plain);
            auto decoder = source ? MeloAudio::Mp3Decoder::Open(source.get(), Clock::time_point::max()) : nullptr;
            if (!decoder)
                return 1;
            scans.push_back(Seconds(Clock::now() - t0));
            scannedMs = decoder->LengthMs();
        }
        std::printf("opening the 10-minute file without an Info header (its length scan): %s, worst %.1f ms "
                    "(target <= 100 ms)%s; length %u ms\n",
                    qPrintable(Range(scans, 1000, "ms")), Worst(scans) * 1000,
                    Worst(scans) > 0.1 ? "  MISSES THE TARGET" : "", scannedMs);

        // Seeks in the 10-minute file with its Info header claiming an impossible frame count.
        QFile info(mp3);
        info.open(QIODevice::ReadOnly);
        QByteArray bytes = info.readAll();
        const qsizetype at = bytes.indexOf("Info");
        if (at > 0 && at < 200 && (bytes[at + 7] & 1)) {
            bytes.replace(at + 8, 4, QByteArray("\xFF\xFF\xFF\xF0", 4));
            const QString liar = dir.path() + "/liar.mp3";
            QFile out(liar);
            out.open(QIODevice::WriteOnly);
            out.write(bytes);
            out.close();
            qputenv("SDL_AUDIODRIVER", "dummy");
            TBASSPlayer player;
            if (!player.Open(liar))
                return 1;
            const quint32 length = player.GetLengthMs();
            auto t0 = Clock::now();
            const bool middle = player.SeekMs(length / 2);
            const double toMiddle = Seconds(Clock::now() - t0);
            t0 = Clock::now();
            const bool past = player.SeekMs(length + 60000);
            const double pastEnd = Seconds(Clock::now() - t0);
            std::printf("a file claiming an impossible frame count: length %u ms; seek to the middle %.2f ms (%s), "
                        "past the end %.2f ms (%s) (target: no more than decoding the file, %.0f ms)\n",
                        length, toMiddle * 1000, middle ? "moved" : "refused", pastEnd * 1000,
                        past ? "moved" : "refused", Median(ours) * 1000);
        }
    }

    // 2. CPU share while playing in real time (dummy driver).
    qputenv("SDL_AUDIODRIVER", "dummy");
    if (wanted("cpu")) {
        TBASSPlayer player;
        if (!player.Open(mp3))
            return 1;
        player.Play();
        RunEvents(500);
        const double cpu0 = CpuSeconds();
        const QMap<QString, qint64> ticks0 = ThreadTicks();
        const auto t0 = Clock::now();
        RunEvents(5000);
        const QMap<QString, qint64> ticks1 = ThreadTicks();
        const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
        for (auto it = ticks1.begin(); it != ticks1.end(); ++it)
            std::printf("  thread %s: %.2f%%\n", qPrintable(it.key()),
                        100.0 * double(it.value() - ticks0.value(it.key())) * tick / 5.0);
        const double share = (CpuSeconds() - cpu0) / Seconds(Clock::now() - t0);
        std::printf("CPU while playing (5 s, dummy output): %.2f%% of one core (target < 2%%)%s, position %u ms\n",
                    100.0 * share, share >= 0.02 ? "  MISSES THE TARGET" : "", player.GetPositionMs());
    }

    // 3. Wake-ups while nothing plays: a player with nothing open, and one with a paused and a
    // stopped stream, each left alone for 3 s.
    if (wanted("idle")) {
        TBASSPlayer player;
        auto idleWakeups = [](const char* what) {
            RunEvents(200);
            const QMap<QString, qint64> before = ThreadWakeups();
            RunEvents(3000);
            const QMap<QString, qint64> after = ThreadWakeups();
            qint64 total = 0;
            for (auto it = after.begin(); it != after.end(); ++it) {
                const qint64 n = it.value() - before.value(it.key());
                total += n;
                if (n)
                    std::printf("  thread %s: %lld wake-ups\n", qPrintable(it.key()), static_cast<long long>(n));
            }
            std::printf("idle player, %s: %lld wake-ups in 3 s of the threads beside the GUI thread (target: none)%s\n",
                        what, static_cast<long long>(total), total ? "  MISSES THE TARGET" : "");
        };
        idleWakeups("nothing open");
        if (!player.Open(mp3))
            return 1;
        player.Play();
        RunEvents(500);
        player.Pause(true);
        idleWakeups("a stream paused");
        player.Play();
        RunEvents(500);
        player.Stop();
        idleWakeups("a stream stopped");
    }

    // 4. Start-up of a loopback stream.
    QFile file(mp3);
    file.open(QIODevice::ReadOnly);
    LoopbackServer server(file.readAll());
    const QString url = QString("http://127.0.0.1:%1/media/ten.mp3").arg(server.port());
    std::vector<double> opens, firsts, totals;
    const int starts = wanted("start") ? 15 : 0;
    for (int i = 0; i < starts; ++i) {
        TBASSPlayer player;
        const auto t0 = Clock::now();
        if (!player.Open(url))
            return 1;
        const auto opened = Clock::now();
        player.Play();
        while (player.GetPositionMs() == 0 && Seconds(Clock::now() - opened) < 5)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto first = Clock::now();
        opens.push_back(Seconds(opened - t0));
        firsts.push_back(Seconds(first - opened));
        totals.push_back(Seconds(first - t0));
    }
    if (starts)
        std::printf("loopback stream, %d starts: Open called -> first sample output: median %.1f ms, worst %.1f ms "
                    "(target <= 150 ms)%s\n"
                    "  of which Open itself: median %.1f ms, worst %.1f ms; Open returning -> first sample: "
                    "median %.1f ms, worst %.1f ms\n",
                    starts, Median(totals) * 1000, Worst(totals) * 1000, Worst(totals) > 0.15 ? "  MISSES THE TARGET" : "",
                    Median(opens) * 1000, Worst(opens) * 1000, Median(firsts) * 1000, Worst(firsts) * 1000);

    // 5. A stream's memory: a 150 MB stream (the 10-minute file without its Info header, over
    // and over) played by a process of its own on loopback, at full speed; the rise of that
    // process's peak resident memory from before the Open to its last byte, against the bytes.
    if (wanted("memory")) {
        QFile plainFile(plain);
        plainFile.open(QIODevice::ReadOnly);
        const QByteArray once = plainFile.readAll();
        const qsizetype size = qsizetype(150) << 20;
        QByteArray body;
        body.reserve(size);
        while (body.size() < size)
            body += once.left(size - body.size());
        LoopbackServer big(body);
        body.clear();
        body.squeeze();
        const QString bigUrl = QString("http://127.0.0.1:%1/media/long.mp3").arg(big.port());
        const QString helper = QCoreApplication::applicationDirPath() + "/player_stream";
        std::vector<double> rises;
        for (int i = 0; i < 3; ++i) {
            QProcess p;
            p.start(helper, {bigUrl, QString::number(size)});
            if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
                std::fprintf(stderr, "player_stream failed\n");
                return 1;
            }
            const QList<QByteArray> peaks = p.readAllStandardOutput().trimmed().split(' ');
            rises.push_back((peaks.value(1).toDouble() - peaks.value(0).toDouble()) * 1024 / double(size));
        }
        std::printf("a %lld MB stream played by a process of its own, 3 runs: its peak resident memory rose by %s "
                    "of the stream's bytes, worst %.1f %% (target <= 125 %%)%s\n",
                    static_cast<long long>(size >> 20), qPrintable(Range(rises, 100, "%")), Worst(rises) * 100,
                    Worst(rises) > 1.25 ? "  MISSES THE TARGET" : "");
    }
    std::printf("machine load at the end (/proc/loadavg): %s\n", LoadAverage().constData());
    return 0;
}
