// Fifty 2 MB files from the local catalogue service: the updater's whole run (downloads,
// replacement of the old files, removal of the temporary ones, the program's start and end)
// against curl's own --parallel fetching of the same files, each timed as a whole process.
// Each side runs as a child process of this program, so its peak memory is its own (the
// service, which holds the files, stays in this process). Prints each round, then the
// median and range of both wall times and of their ratio (paired by round), beside the
// target.
//
//   bench_updater [rounds]        (default 5)
//
// Peak memory: a child forked from this process would inherit the service's pages in its
// high-water mark, so the updater's child reports its own VmHWM (a fresh image after exec),
// and curl is started through a fresh exec of this program ("--measure"), which forks curl
// from its own small image and reports curl's ru_maxrss.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <curl/curl.h>

#include "CatalogueService.h"
#include "service/Data.h"
#include "Updater.h"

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

long statusKb(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    return -1;
}

QString fileName(int i)
{
    return QStringLiteral("file%1.bin").arg(i, 2, 10, QLatin1Char('0'));
}

// The child that runs the updater's window in `dir`. Writes to `fd`: the monotonic time
// at which every download had arrived, the resident size before the run, the end code,
// the time the window was created and its peak resident size. It ends as the program does
// once the run has reached its final status.
int runUpdater(const char* dir, int fd)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int argc = 1;
    char name[] = "bench_updater";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    const long rssBefore = statusKb("VmRSS:");
    double arrived = 0;
    int code = 2;
    const double created = now();
    TFormUpdate form(QString::fromLocal8Bit(dir));
    QObject::connect(&form, &TFormUpdate::StatusShown, [&](const QString& status) {
        if (status == QStringLiteral("Nahrazuji staré soubory ...")) {
            arrived = now();
        } else if (status.startsWith(QStringLiteral("Aktualizace proběhla úspěšně"))) {
            code = 0;
            app.quit();
        } else if (status.startsWith(QStringLiteral("Došlo k chybě")) || status.startsWith(QStringLiteral("Aktualizace nebyla"))) {
            code = 1;
            app.quit();
        }
    });
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    app.exec();
    const QByteArray out = QByteArray::number(arrived, 'f', 6) + ' ' + QByteArray::number(qint64(rssBefore)) + ' '
        + QByteArray::number(code) + ' ' + QByteArray::number(created, 'f', 6) + ' '
        + QByteArray::number(qint64(statusKb("VmHWM:"))) + '\n';
    if (write(fd, out.constData(), size_t(out.size())) < 0)
        return 3;
    return code;
}

struct ChildResult
{
    double seconds = 0;     // from fork to the process's end
    double transfer = 0;    // from the window's creation to every file arrived (updater only)
    long peakKb = 0;        // peak resident size
    long baseKb = 0;        // resident size before the transfers (updater only)
    bool ok = false;
};

ChildResult timeUpdater(const char* self, const QString& dir)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const QByteArray d = dir.toLocal8Bit();
        const QByteArray fd = QByteArray::number(fds[1]);
        execl(self, self, "--updater-child", d.constData(), fd.constData(), static_cast<char*>(nullptr));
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
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double end = now();
    const QList<QByteArray> parts = out.trimmed().split(' ');
    ChildResult r;
    r.seconds = end - start;
    r.baseKb = parts.value(1).toLong();
    r.transfer = parts.value(0).toDouble() - parts.value(3).toDouble();
    r.peakKb = parts.value(4).toLong();
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    std::printf("%ld %d\n", usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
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
    if (argc == 4 && std::strcmp(argv[1], "--updater-child") == 0)
        return runUpdater(argv[2], atoi(argv[3]));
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
        ChildResult u = timeUpdater(argv[0], install.path());
        u.ok = u.ok && filesComplete(install.path());
        ChildResult c = timeCurl(argv[0], service.baseUrl(), curlDir.path());
        c.ok = c.ok && filesComplete(curlDir.path());
        std::printf("round %d: updater %.3f s (%.3f s from its window's creation; %s, peak %ld KB, %ld KB before the run), "
                    "curl %.3f s (%s, peak %ld KB)\n",
                    round + 1, u.seconds, u.transfer, u.ok ? "ok" : "FAILED", u.peakKb, u.baseKb, c.seconds,
                    c.ok ? "ok" : "FAILED", c.peakKb);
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
    const Spread transfer = spread(ours, [](const ChildResult& r) { return r.transfer; });
    std::printf("\n%d files of %d bytes, %d rounds: median (range)\n", FileCount, FileSize, rounds);
    std::printf("whole process, start to end: updater %.3f s (%.3f-%.3f), curl --parallel %.3f s (%.3f-%.3f)\n",
                u.median, u.low, u.high, c.median, c.low, c.high);
    std::printf("updater / curl, paired by round: %.2fx (%.2f-%.2fx); target: at most %.1fx -- %s\n", ratio.median,
                ratio.low, ratio.high, Target, ratio.median <= Target ? "met" : "MISSED");
    std::printf("of it, from the updater window's creation to every file arrived: %.3f s (%.3f-%.3f)\n",
                transfer.median, transfer.low, transfer.high);
    std::printf("peak memory: updater %.1f MB (%.1f MB of it before any transfer), curl %.1f MB\n",
                spread(ours, [](const ChildResult& r) { return r.peakKb; }).median / 1024.0,
                spread(ours, [](const ChildResult& r) { return r.baseKb; }).median / 1024.0,
                spread(theirs, [](const ChildResult& r) { return r.peakKb; }).median / 1024.0);
    return 0;
}
