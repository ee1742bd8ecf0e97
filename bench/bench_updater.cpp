// Fifty 2 MB files from the local catalogue service: the real program `update`, started in
// an install folder of its own, against curl's own --parallel fetching of the same files,
// each started directly (fork and exec of the program itself) and timed as a whole process,
// from its start to its end; curl's time is also taken on to the end of one `sync -f` of its
// folder that follows it, since the updater flushes its files and folder to the disk: curl
// and then `sync -f` is the peer a user would compare with, and the figure the target (the
// updater within 1.3 times it) is set against. Which of the two runs first alternates by
// round. The updater never ends by itself (its user presses "Ukončit"): once its temporary folder is
// gone (the last step of a successful run) it gets SIGTERM, which ends it as the button
// does, and its time runs on until it has ended. The moments in between come from the
// install folder's own events (inotify), so nothing inside the program is timed by the
// program itself: its window made (the temporary folder created), every file arrived (the
// first file renamed into place), the replacement done (the temporary folder removed).
// Prints each round, then the median and range of the wall times and of the ratios (paired
// by round) beside the target, and the machine's load before and after.
//
//   bench_updater [rounds]        (default 5)
//
// Peak memory: each program's own VmHWM (its image since its exec), the updater's read just
// before the signal, curl's while it runs.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <csignal>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <curl/curl.h>

#include "tests/support/CatalogueService.h"
#include "service/Data.h"

namespace {

constexpr int FileCount = 50;
constexpr int FileSize = 2 * 1024 * 1024;
const char* const Folder = "bench";

double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QString fileName(int i)
{
    return QStringLiteral("file%1.bin").arg(i, 2, 10, QLatin1Char('0'));
}

long statusKbOf(pid_t pid, const char* field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    return -1;
}

double cpuSeconds(const rusage& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct ChildResult
{
    double seconds = 0;     // from fork to the process's end
    double started = 0;     // from fork to the window made (updater only)
    double transfer = 0;    // from the window made to every file arrived (updater only)
    double replaced = 0;    // from every file arrived to the temporary folder removed (updater only)
    double ended = 0;       // from the signal to the process's end (updater only)
    double cpu = 0;         // user and system time of the process and its threads
    long peakKb = 0;        // peak resident size
    long baseKb = 0;        // resident size when the window was made (updater only)
    bool ok = false;
};

// The real program, hard-linked into `dir` (its own folder is where it works).
ChildResult timeUpdater(const QString& dir)
{
    ChildResult r;
    const QByteArray program = QFile::encodeName(QDir(dir).filePath(QStringLiteral("update")));
    if (link(MELO_BIN_DIR "/update", program.constData()) != 0
        && !QFile::copy(QStringLiteral(MELO_BIN_DIR "/update"), QString::fromLocal8Bit(program)))
        return r;
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, QFile::encodeName(dir).constData(), IN_CREATE | IN_MOVED_TO | IN_DELETE) < 0)
        return r;

    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(program.constData(), program.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    double made = 0, arrived = 0, removed = 0;
    bool exited = false;
    int status = 0;
    rusage usage{};
    while (removed == 0) {
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 100) < 0)
            break;
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = read(watch, buf, sizeof buf)) > 0) {
            for (char* at = buf; at < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                const bool temp = e->len && std::strcmp(e->name, "update.tmp") == 0;
                if (temp && (e->mask & IN_CREATE) && made == 0) {
                    made = now();
                    r.baseKb = statusKbOf(pid, "VmRSS:");
                } else if ((e->mask & IN_MOVED_TO) && arrived == 0) {
                    arrived = now();
                } else if (temp && (e->mask & IN_DELETE)) {
                    removed = now();
                }
                at += sizeof(inotify_event) + e->len;
            }
        }
        if (removed == 0 && wait4(pid, &status, WNOHANG, &usage) == pid) {
            exited = true;   // it ended by itself: the run failed
            break;
        }
        if (now() - start > 120)
            break;
    }
    close(watch);
    if (!exited) {
        r.peakKb = statusKbOf(pid, "VmHWM:");
        kill(pid, SIGTERM);
        wait4(pid, &status, 0, &usage);
    }
    const double end = now();
    r.cpu = cpuSeconds(usage);
    r.seconds = end - start;
    r.started = made - start;
    r.transfer = arrived - made;
    r.replaced = removed - arrived;
    r.ended = end - removed;
    r.ok = !exited && removed > 0 && made > 0 && arrived > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile::remove(QString::fromLocal8Bit(program));
    return r;
}

// The peak resident size of a running curl (its own image since its exec); 0 before the exec,
// while the child is still a copy of this process.
long curlPeakKbOf(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "curl")
        return 0;
    return statusKbOf(pid, "VmHWM:");
}

// `sync -f <dir>` started directly (fork and exec of the program itself), as a user would
// follow curl with it: one flush of the file system that holds the folder, its files and
// the folder itself included. 0, or the program's failing exit status.
int syncFolder(const QString& dir)
{
    const QByteArray path = QFile::encodeName(dir);
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("sync", "sync", "-f", path.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// curl started directly (fork and exec of curl itself), its own --parallel fetching of the
// same files; then `sync -f` of its folder. `seconds` runs to curl's end, `synced` on to the
// end of the sync. Its peak is read from its own image while it runs (a child's ru_maxrss would
// count the pages of this process that the fork shared).
ChildResult timeCurl(const QString& baseUrl, const QString& dir, double* synced)
{
    std::vector<QByteArray> args = {"curl", "--silent", "--show-error", "--no-progress-meter", "--fail", "--parallel",
                                    "--parallel-immediate", "--parallel-max", QByteArray::number(FileCount)};
    for (int i = 0; i < FileCount; ++i) {
        args.push_back("-o");
        args.push_back(QDir(dir).filePath(fileName(i)).toLocal8Bit());
        args.push_back((baseUrl + QLatin1String(Folder) + QLatin1Char('/') + fileName(i)).toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ChildResult r;
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp("curl", argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    for (;;) {
        const long peak = curlPeakKbOf(pid);
        if (wait4(pid, &status, WNOHANG, &usage) == pid)
            break;
        r.peakKb = std::max(r.peakKb, peak);
        usleep(2000);
    }
    r.seconds = now() - start;
    const int syncError = syncFolder(dir);
    *synced = now() - start;
    r.cpu = cpuSeconds(usage);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && syncError == 0;
    return r;
}

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("unknown");
}

bool filesComplete(const QString& dir)
{
    for (int i = 0; i < FileCount; ++i)
        if (QFileInfo(QDir(dir).filePath(fileName(i))).size() != FileSize)
            return false;
    return true;
}

struct Spread
{
    double median = 0, low = 0, high = 0;
};

Spread spread(std::vector<double> x)
{
    std::sort(x.begin(), x.end());
    const size_t n = x.size();
    const double mid = n % 2 ? x[n / 2] : (x[n / 2 - 1] + x[n / 2]) / 2;
    return {mid, x.front(), x.back()};
}

template <typename F>
Spread spread(const std::vector<ChildResult>& v, F field)
{
    std::vector<double> x;
    for (const ChildResult& r : v)
        x.push_back(double(field(r)));
    return spread(x);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QCoreApplication app(argc, argv);
    CatalogueService service;
    if (!service.listenOnBuiltIn()) {
        std::fprintf(stderr, "the built-in service address %s is taken\n", qPrintable(Data::BaseURL));
        return 1;
    }
    QList<UpdaterFile> files;
    for (int i = 0; i < FileCount; ++i) {
        QByteArray content(FileSize, Qt::Uninitialized);
        for (int b = 0; b < FileSize; ++b)
            content[b] = char((b * 31 + i * 17) ^ (b >> 9));
        files.append({fileName(i), content, {}});
    }
    service.setUpdaterFiles(QLatin1String(Folder), files, QStringLiteral("bench"));

    const QByteArray loadBefore = loadAverage();
    std::vector<ChildResult> ours, theirs;
    std::vector<double> synced;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir install;
        QTemporaryDir curlDir;
        // Which of the two runs first alternates from round to round.
        ChildResult u, c;
        double s = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn + round) % 2 == 0) {
                u = timeUpdater(install.path());
                u.ok = u.ok && filesComplete(install.path());
            } else {
                c = timeCurl(service.baseUrl(), curlDir.path(), &s);
                c.ok = c.ok && filesComplete(curlDir.path());
            }
        }
        std::printf("round %d (%s first): updater %.3f s (start %.3f, transfers %.3f, replacement %.3f, end %.3f; %s, "
                    "peak %ld KB, %ld KB at the window's creation), curl %.3f s, with sync -f %.3f s (%s, peak %ld KB)\n",
                    round + 1, round % 2 ? "curl" : "updater", u.seconds, u.started, u.transfer, u.replaced, u.ended,
                    u.ok ? "ok" : "FAILED", u.peakKb, u.baseKb, c.seconds, s, c.ok ? "ok" : "FAILED", c.peakKb);
        if (!u.ok || !c.ok)
            return 1;
        ours.push_back(u);
        theirs.push_back(c);
        synced.push_back(s);
    }

    constexpr double Target = 1.3;
    std::vector<double> ratios, syncedRatios;
    for (size_t i = 0; i < ours.size(); ++i) {
        ratios.push_back(ours[i].seconds / theirs[i].seconds);
        syncedRatios.push_back(ours[i].seconds / synced[i]);
    }
    const Spread u = spread(ours, [](const ChildResult& r) { return r.seconds; });
    const Spread c = spread(theirs, [](const ChildResult& r) { return r.seconds; });
    const Spread cs = spread(synced);
    const Spread ratio = spread(ratios);
    const Spread syncedRatio = spread(syncedRatios);
    const Spread started = spread(ours, [](const ChildResult& r) { return r.started; });
    const Spread transfer = spread(ours, [](const ChildResult& r) { return r.transfer; });
    const Spread replaced = spread(ours, [](const ChildResult& r) { return r.replaced; });
    const Spread ended = spread(ours, [](const ChildResult& r) { return r.ended; });
    std::printf("\n%d files of %d bytes, %d rounds: median (range)\n", FileCount, FileSize, rounds);
    std::printf("machine load (/proc/loadavg) before: %s, after: %s\n", loadBefore.constData(), loadAverage().constData());
    std::printf("whole process, start to end: updater %.3f s (%.3f-%.3f), curl --parallel %.3f s (%.3f-%.3f), "
                "curl --parallel and then sync -f of its folder %.3f s (%.3f-%.3f)\n",
                u.median, u.low, u.high, c.median, c.low, c.high, cs.median, cs.low, cs.high);
    std::printf("updater / (curl --parallel + sync -f), paired by round: %.2fx (%.2f-%.2fx); target: at most %.1fx"
                " -- %s\n",
                syncedRatio.median, syncedRatio.low, syncedRatio.high, Target,
                syncedRatio.median <= Target ? "met" : "MISSED");
    std::printf("updater / curl alone, paired by round: %.2fx (%.2f-%.2fx)\n", ratio.median, ratio.low, ratio.high);
    std::printf("the updater's run in steps: start to its window made %.3f s (%.3f-%.3f), to every file arrived "
                "%.3f s (%.3f-%.3f), replacement and removal %.3f s (%.3f-%.3f), end after the signal %.3f s (%.3f-%.3f)\n",
                started.median, started.low, started.high, transfer.median, transfer.low, transfer.high,
                replaced.median, replaced.low, replaced.high, ended.median, ended.low, ended.high);
    const Spread ourCpu = spread(ours, [](const ChildResult& r) { return r.cpu; });
    const Spread theirCpu = spread(theirs, [](const ChildResult& r) { return r.cpu; });
    std::printf("processor time (user and system, all threads): updater %.3f s (%.3f-%.3f), curl %.3f s (%.3f-%.3f)\n",
                ourCpu.median, ourCpu.low, ourCpu.high, theirCpu.median, theirCpu.low, theirCpu.high);
    std::printf("peak memory: updater %.1f MB (%.1f MB of it when its window was made), curl %.1f MB\n",
                spread(ours, [](const ChildResult& r) { return r.peakKb; }).median / 1024.0,
                spread(ours, [](const ChildResult& r) { return r.baseKb; }).median / 1024.0,
                spread(theirs, [](const ChildResult& r) { return r.peakKb; }).median / 1024.0);
    return 0;
}
