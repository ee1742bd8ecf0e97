// A large download on loopback as whole processes: the client's download window (the program
// download_window beside this one: the real TFormDown with its THTTPGet, offscreen) against
// curl's command-line client, both fetching the same file from the same local service, which
// runs on a thread of this process and does nothing else. Rounds alternate which program goes
// first; every figure is a median with its range over the rounds. The download window's peak
// memory is set beside a minimal Qt Widgets program's (widgets_peer, and widgets_peer_curl:
// the same with libcurl initialised), run in every round too.
//   bench_http [megabytes [rounds]]   (default 200 MB, 5 rounds)

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "tests/support/CatalogueService.h"

namespace {

constexpr double TargetRatio = 0.9;   // throughput of the download window / curl's, at least
constexpr double TargetCpu = 2.0;     // processor time of the download window / curl's, at most
constexpr double TargetPeak = 1.2;    // peak memory of the download window / the minimal Qt program's, at most

struct Run
{
    double seconds = 0;   // wall clock, process start to exit
    double transfer = 0;  // the download window's own transfer time (curl: its whole run)
    double cpu = 0;       // user + system seconds of the process
    qint64 peakKb = 0;    // its maximum resident set
    qint64 anonPeakKb = 0; // the most of its private (anonymous) memory seen, sampled every 2 ms
    bool ok = false;
};

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("unknown");
}

// The RssAnon of the program that /usr/bin/time (process `timePid`) runs; 0 while there is none.
qint64 anonymousKb(qint64 timePid)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(timePid));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray child = children.readAll().trimmed();
    QFile status(QStringLiteral("/proc/%1/status").arg(QString::fromLatin1(child)));
    if (child.isEmpty() || !status.open(QIODevice::ReadOnly))
        return 0;
    const auto m = QRegularExpression(QStringLiteral("RssAnon:\\s+(\\d+)")).match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

// Runs a program under /usr/bin/time and reads its figures; `target` empty: no file to check.
Run timed(const QString& program, const QStringList& args, const QString& target, qint64 expected)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList all{QStringLiteral("-f"), QStringLiteral("bench %e %U %S %M"), program};
    all += args;
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral("/usr/bin/time"), all);
    Run run;
    while (!p.waitForFinished(2))
        run.anonPeakKb = std::max(run.anonPeakKb, anonymousKb(p.processId()));
    run.seconds = clock.nsecsElapsed() / 1e9;
    const QString report = QString::fromLocal8Bit(p.readAllStandardError());
    const auto m = QRegularExpression(QStringLiteral("bench ([\\d.]+) ([\\d.]+) ([\\d.]+) (\\d+)")).match(report);
    if (m.hasMatch()) {
        run.cpu = m.captured(2).toDouble() + m.captured(3).toDouble();
        run.peakKb = m.captured(4).toLongLong();
    }
    const auto t = QRegularExpression(QStringLiteral("transfer ([\\d.]+)")).match(QString::fromLocal8Bit(p.readAllStandardOutput()));
    run.transfer = t.hasMatch() ? t.captured(1).toDouble() : run.seconds;
    run.ok = p.exitCode() == 0 && (target.isEmpty() || QFile(target).size() == expected);
    if (!target.isEmpty())
        QFile::remove(target);
    return run;
}

Run ours(const QString& program, const QString& url, const QString& target, qint64 expected)
{
    return timed(program, {url, target}, target, expected);
}

Run curlTool(const QString& url, const QString& target, qint64 expected)
{
    return timed(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-0"), QStringLiteral("-o"), target, url},
                 target, expected);
}

// Median and range of a list of figures.
struct Spread { double median = 0, low = 0, high = 0; };
Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

bool writeSource(const QString& path, qint64 megabytes)
{
    QByteArray block(1024 * 1024, '\0');
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char((i * 131) ^ (i >> 9));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (qint64 i = 0; i < megabytes; ++i)
        if (f.write(block) != block.size())
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    const qint64 size = megabytes * 1024 * 1024;
    const qint64 smallMegabytes = std::max<qint64>(1, megabytes / 10);
    // The download window's program is built beside this one.
    const QString self = QCoreApplication::applicationDirPath() + QStringLiteral("/download_window");
    const QString peer = QCoreApplication::applicationDirPath() + QStringLiteral("/widgets_peer");
    const QString peerCurl = QCoreApplication::applicationDirPath() + QStringLiteral("/widgets_peer_curl");

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    const QString smallSource = dir.filePath(QStringLiteral("small.bin"));
    if (!writeSource(source, megabytes) || !writeSource(smallSource, smallMegabytes))
        return 1;

    // The service runs on a thread of its own; this thread only waits for the processes.
    CatalogueService service;
    service.serveFile("/down/big.bin", source);
    service.serveFile("/down/small.bin", smallSource);
    if (!service.listen())
        return 1;
    const QString url = service.baseUrl() + QStringLiteral("down/big.bin");
    const QString target = dir.filePath(QStringLiteral("target.bin"));

    std::printf("bench_http: %lld MB over loopback, %d rounds, the download window's process against curl's\n",
                static_cast<long long>(megabytes), rounds);
    std::printf("load (/proc/loadavg) at the start: %s\n", loadAverage().constData());

    // A tenth of the size first: the peak must not grow with the file's size.
    const Run small = ours(self, service.baseUrl() + QStringLiteral("down/small.bin"), target, smallMegabytes * 1024 * 1024);
    if (!small.ok) {
        std::printf("the %lld MB download FAILED\n", static_cast<long long>(smallMegabytes));
        return 1;
    }

    std::vector<double> ratios, transferRatios, cpuRatios, oursMBs, curlMBs, oursPeak, curlPeak, peakRatios;
    std::vector<double> peerPeak, peerCurlPeak, oursAnon, peerAnon, peerCurlAnon;
    const double mb = double(size) / (1024 * 1024);
    for (int i = 0; i < rounds; ++i) {
        Run o, c;
        if (i % 2 == 0) {
            o = ours(self, url, target, size);
            c = curlTool(url, target, size);
        } else {
            c = curlTool(url, target, size);
            o = ours(self, url, target, size);
        }
        std::printf("  round %d: download window %.3f s (its transfer %.3f s, cpu %.3f s)%s, curl %.3f s (cpu %.3f s)%s\n", i + 1, o.seconds,
                    o.transfer, o.cpu, o.ok ? "" : " FAILED", c.seconds, c.cpu, c.ok ? "" : " FAILED");
        const Run w = timed(peer, {}, QString(), 0);
        const Run wc = timed(peerCurl, {}, QString(), 0);
        if (!o.ok || !c.ok || !w.ok || !wc.ok) {
            std::printf("  a run FAILED (minimal Qt programs: %s, %s)\n", w.ok ? "ok" : "FAILED", wc.ok ? "ok" : "FAILED");
            return 1;
        }
        ratios.push_back(c.seconds / o.seconds);
        transferRatios.push_back(c.seconds / o.transfer);
        cpuRatios.push_back(c.cpu > 0 ? o.cpu / c.cpu : 0);
        oursMBs.push_back(mb / o.seconds);
        curlMBs.push_back(mb / c.seconds);
        oursPeak.push_back(double(o.peakKb));
        curlPeak.push_back(double(c.peakKb));
        peakRatios.push_back(w.peakKb > 0 ? double(o.peakKb) / double(w.peakKb) : 0);
        peerPeak.push_back(double(w.peakKb));
        peerCurlPeak.push_back(double(wc.peakKb));
        oursAnon.push_back(double(o.anonPeakKb));
        peerAnon.push_back(double(w.anonPeakKb));
        peerCurlAnon.push_back(double(wc.anonPeakKb));
    }
    const Spread r = spread(ratios), tr = spread(transferRatios), cr = spread(cpuRatios), om = spread(oursMBs), cm = spread(curlMBs);
    const Spread op = spread(oursPeak), cp = spread(curlPeak);
    std::printf("download window: %.1f MB/s median (range %.1f-%.1f)\n", om.median, om.low, om.high);
    std::printf("curl:            %.1f MB/s median (range %.1f-%.1f)\n", cm.median, cm.low, cm.high);
    std::printf("throughput ratio download window/curl: %.2f median (range %.2f-%.2f), target >= %.2f: %s\n", r.median,
                r.low, r.high, TargetRatio, r.median >= TargetRatio ? "met" : "MISSED");
    std::printf("the transfer alone (show to end, inside the window's process) against curl's whole run: %.2f median "
                "(range %.2f-%.2f)\n", tr.median, tr.low, tr.high);
    std::printf("cpu ratio download window/curl: %.2f median (range %.2f-%.2f), target <= %.2f: %s\n", cr.median,
                cr.low, cr.high, TargetCpu, cr.median <= TargetCpu ? "met" : "MISSED");
    std::printf("peak memory of the download window's process: %lld kB for %lld MB, %.0f kB median (range %.0f-%.0f) "
                "for %lld MB, target: flat in the file's size: %s\n",
                static_cast<long long>(small.peakKb), static_cast<long long>(smallMegabytes), op.median, op.low, op.high,
                static_cast<long long>(megabytes), op.high <= small.peakKb * 1.1 + 2048 ? "met" : "MISSED");
    std::printf("peak memory of curl: %.0f kB median (range %.0f-%.0f)\n", cp.median, cp.low, cp.high);
    const Spread pr = spread(peakRatios), wp = spread(peerPeak), wcp = spread(peerCurlPeak);
    std::printf("peak memory of a minimal Qt Widgets program: %.0f kB median (range %.0f-%.0f); the same with libcurl "
                "initialised: %.0f kB (range %.0f-%.0f)\n", wp.median, wp.low, wp.high, wcp.median, wcp.low, wcp.high);
    std::printf("peak memory download window/minimal Qt Widgets program, paired by round: %.2f median (range %.2f-%.2f), "
                "target <= %.2f: %s\n", pr.median, pr.low, pr.high, TargetPeak, pr.median <= TargetPeak ? "met" : "MISSED");
    const Spread oa = spread(oursAnon), wa = spread(peerAnon), wca = spread(peerCurlAnon);
    std::printf("private (anonymous) memory at its most, sampled: download window %.0f kB (range %.0f-%.0f), minimal Qt "
                "Widgets program %.0f kB, with libcurl initialised %.0f kB\n", oa.median, oa.low, oa.high, wa.median,
                wca.median);
    std::printf("load (/proc/loadavg) at the end: %s\n", loadAverage().constData());
    return 0;
}
