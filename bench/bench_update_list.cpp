// The real program `update` on the longest list it takes: 10,000 small files from the local
// catalogue service, each run in an install folder of its own (a new one, and one that holds
// an earlier version of every listed file, as a user's folder does), timed as a whole process from
// its start (fork) until its temporary folder is gone (the last step of a successful run),
// when it gets SIGTERM, which ends it as "Ukončit" does; its time runs on until it has ended.
// Given more than one program (builds of the same service address, for example of two
// commits), they run in turns whose order rotates by round, and each program after the first
// is compared with the first, paired by round.
//
//   bench_update_list [rounds] [program ...]      (default 3 rounds, the build's own program)

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "service/Data.h"
#include "tests/support/CatalogueService.h"

namespace {

constexpr int FileCount = 10000;

double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Seconds from the start to the end of one run, or a negative number when it failed.
double timeRun(const QString& program, const QString& dir, const QList<UpdaterFile>& files, bool installed)
{
    const QByteArray placed = QFile::encodeName(QDir(dir).filePath(QStringLiteral("update")));
    if (::link(QFile::encodeName(program).constData(), placed.constData()) != 0
        && !QFile::copy(program, QString::fromLocal8Bit(placed)))
        return -1;
    const QString temp = QDir(dir).filePath(QStringLiteral("update.tmp"));
    for (qsizetype i = 0; installed && i < files.size(); ++i) {
        QFile old(QDir(dir).filePath(files[i].name));
        if (!old.open(QIODevice::WriteOnly) || old.write("old " + files[i].content) < 0)
            return -1;
    }
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(placed.constData(), placed.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    bool made = false, removed = false;
    int status = 0;
    while (!removed && now() - start < 600) {
        const bool exists = QFileInfo::exists(temp);
        made = made || exists;
        removed = made && !exists;
        if (!removed && waitpid(pid, &status, WNOHANG) == pid)
            return -1;   // it ended by itself: the run failed
        if (!removed)
            QThread::usleep(500);
    }
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    const double seconds = now() - start;
    if (!removed || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    for (const UpdaterFile& f : files) {
        QFile file(QDir(dir).filePath(f.name));
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != f.content)
            return -1;
    }
    return seconds;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 3;
    QStringList programs;
    for (int i = 1; i < argc; ++i) {
        bool number = false;
        const int n = QString::fromLocal8Bit(argv[i]).toInt(&number);
        if (number && i == 1)
            rounds = std::max(1, n);
        else
            programs.append(QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath());
    }
    if (programs.isEmpty())
        programs.append(QStringLiteral(MELO_BIN_DIR "/update"));

    CatalogueService service;
    if (!service.listenOnBuiltIn()) {
        std::fprintf(stderr, "the built-in service address %s is taken\n", qPrintable(Data::BaseURL));
        return 1;
    }
    QList<UpdaterFile> files;
    for (int i = 0; i < FileCount; ++i)
        files.append({QStringLiteral("f%1.txt").arg(i), QByteArray::number(i * 7919), {}});
    service.setUpdaterFiles(QStringLiteral("bench"), files, QStringLiteral("bench"));

    for (const bool installed : {false, true}) {
        std::printf("%s\n", installed ? "a folder holding an earlier version of every listed file"
                                       : "a new folder");
        std::vector<std::vector<double>> times(size_t(programs.size()));
        for (int round = 0; round < rounds; ++round) {
            std::printf("round %d:", round + 1);
            for (qsizetype turn = 0; turn < programs.size(); ++turn) {
                const qsizetype p = (turn + round) % programs.size();
                QTemporaryDir install;
                const double seconds = timeRun(programs[p], install.path(), files, installed);
                if (seconds < 0) {
                    std::printf("\n%s: the run FAILED\n", qPrintable(programs[p]));
                    return 1;
                }
                times[size_t(p)].push_back(seconds);
                std::printf(" [%lld] %.3f s", static_cast<long long>(p), seconds);
                std::fflush(stdout);
            }
            std::printf("\n");
        }
        std::printf("%d files, %d rounds: median (range) of the whole process, start to end\n", FileCount, rounds);
        for (qsizetype p = 0; p < programs.size(); ++p) {
            const std::vector<double>& t = times[size_t(p)];
            std::printf("[%lld] %s: %.3f s (%.3f-%.3f)\n", static_cast<long long>(p), qPrintable(programs[p]), median(t),
                        *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()));
            if (p == 0)
                continue;
            std::vector<double> ratios;
            for (size_t r = 0; r < t.size(); ++r)
                ratios.push_back(t[r] / times[0][r]);
            std::printf("    [%lld] / [0], paired by round: %.2fx (%.2f-%.2fx)\n", static_cast<long long>(p), median(ratios),
                        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
        }
        std::printf("\n");
    }
    return 0;
}
