// Fifty 2 MB files from the local catalogue service: the real program `update`, started in
// an install folder of its own, against curl's own --parallel fetching of the same files,
// each timed as a whole process, from its start to its end. The updater never ends by
// itself (its user presses "Ukončit"): once its temporary folder is gone (the last step of
// a successful run) it gets SIGTERM, which ends it as the button does, and its time runs on
// until it has ended. The moments in between come from the install folder's own events
// (inotify), so nothing inside the program is timed by the program itself: its window made
// (the temporary folder created), every file arrived (the first file renamed into place),
// the replacement done (the temporary folder removed). Prints each round, then the median
// and range of both wall times and of their ratio (paired by round), beside the target.
//
//   bench_updater [rounds]        (default 5)
//
// Peak memory: the updater's own VmHWM (a fresh image after exec), read just before the
// signal; curl is started through a fresh exec of this program ("--measure"), which forks
// curl from its own small image and reports curl's ru_maxrss (a child forked from this
// process would carry the service's pages in its high-water mark).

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

// "--measure cmd args...": runs cmd as a child and prints its ru_maxrss and exit code.
int measure(char** cmd)
{
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(cmd[0], cmd);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    std::printf("%ld %d %.6f\n", usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128, cpuSeconds(usage));
    return 0;
}

ChildResult timeCurl(const char* self, const QString& baseUrl, const QString& dir)
{
    std::vector<QByteArray> args = {self, "--measure", "curl", "--silent", "--show-error", "--no-progress-meter", "--fail", "--parallel", "--parallel-immediate",
                                    "--parallel-max", QByteArray::number(FileCount)};
    for (int i = 0; i < FileCount; ++i) {
        args.push_back("-o");
        args.push_back(QDir(dir).filePath(fileName(i)).toLocal8Bit());
        args.push_back((baseUrl + QLatin1String(Folder) + QLatin1Char('/') + fileName(i)).toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        execv(self, argv.data());
        _exit(127);
    }
    close(fds[1]);
    QByteArray out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ChildResult r;
    r.seconds = now() - start;
    const QList<QByteArray> parts = out.trimmed().split(' ');
    r.peakKb = parts.value(0).toLong();
    r.ok = parts.value(1) == "0";
    r.cpu = parts.value(2).toDouble();
    return r;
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
    if (argc > 2 && std::strcmp(argv[1], "--measure") == 0)
        return measure(argv + 2);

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

    std::vector<ChildResult> ours, theirs;
    for (int round = 0; round < rounds; ++round) {
        QTemporaryDir install;
        QTemporaryDir curlDir;
        ChildResult u = timeUpdater(install.path());
        u.ok = u.ok && filesComplete(install.path());
        ChildResult c = timeCurl(argv[0], service.baseUrl(), curlDir.path());
        c.ok = c.ok && filesComplete(curlDir.path());
        std::printf("round %d: updater %.3f s (start %.3f, transfers %.3f, replacement %.3f, end %.3f; %s, peak %ld KB, "
                    "%ld KB at the window's creation), curl %.3f s (%s, peak %ld KB)\n",
                    round + 1, u.seconds, u.started, u.transfer, u.replaced, u.ended, u.ok ? "ok" : "FAILED", u.peakKb,
                    u.baseKb, c.seconds, c.ok ? "ok" : "FAILED", c.peakKb);
        if (!u.ok || !c.ok)
            return 1;
        ours.push_back(u);
        theirs.push_back(c);
    }

    constexpr double Target = 1.2;
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); ++i)
        ratios.push_back(ours[i].seconds / theirs[i].seconds);
    const Spread u = spread(ours, [](const ChildResult& r) { return r.seconds; });
    const Spread c = spread(theirs, [](const ChildResult& r) { return r.seconds; });
    const Spread ratio = spread(ratios);
    const Spread started = spread(ours, [](const ChildResult& r) { return r.started; });
    const Spread transfer = spread(ours, [](const ChildResult& r) { return r.transfer; });
    const Spread replaced = spread(ours, [](const ChildResult& r) { return r.replaced; });
    const Spread ended = spread(ours, [](const ChildResult& r) { return r.ended; });
    std::printf("\n%d files of %d bytes, %d rounds: median (range)\n", FileCount, FileSize, rounds);
    std::printf("whole process, start to end: updater %.3f s (%.3f-%.3f), curl --parallel %.3f s (%.3f-%.3f)\n",
                u.median, u.low, u.high, c.median, c.low, c.high);
    std::printf("updater / curl, paired by round: %.2fx (%.2f-%.2fx); target: at most %.1fx -- %s\n", ratio.median,
                ratio.low, ratio.high, Target, ratio.median <= Target ? "met" : "MISSED");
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
