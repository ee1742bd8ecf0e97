// A large file transfer on loopback through THTTPGet, against curl's command-line client on the
// same file from the same in-process service: throughput ratio and peak memory of both.
//   bench_http [megabytes]   (default 200)

#include <algorithm>
#include <cstdio>
#include <utility>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <curl/curl.h>

#include "CatalogueService.h"
#include "http/HTTPGet.h"

namespace {

// VmHWM (peak resident set) of this process in kB.
qint64 peakKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

struct Run { double seconds = 0; bool ok = false; qint64 peakKb = 0; };

Run ours(const QString& url, const QString& target, qint64 expected)
{
    THTTPGet get;
    get.setAgent(QStringLiteral("Melodrove Client"));
    get.setUseCache(true);
    get.setURL(url);
    get.setFileName(target);
    qint64 progressEvents = 0;
    Run run;
    QEventLoop loop;
    QObject::connect(&get, &THTTPGet::OnProgress, [&] { ++progressEvents; });
    QObject::connect(&get, &THTTPGet::OnDoneFile, [&](const QString&, qint64 size) { run.ok = size == expected; loop.quit(); });
    QObject::connect(&get, &THTTPGet::OnError, [&] { loop.quit(); });
    QElapsedTimer clock;
    clock.start();
    get.FetchFile();
    loop.exec();
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.peakKb = peakKb();
    if (progressEvents < expected / 1025)
        run.ok = false;
    return run;
}

Run curlTool(const QString& url, const QString& target, qint64 expected)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral("/usr/bin/time"), {QStringLiteral("-v"), QStringLiteral("curl"), QStringLiteral("-s"),
                                             QStringLiteral("-0"), QStringLiteral("-o"), target, url});
    p.waitForFinished(-1);
    Run run;
    run.seconds = clock.nsecsElapsed() / 1e9;
    const QString report = QString::fromLocal8Bit(p.readAllStandardError());
    const auto m = QRegularExpression(QStringLiteral("Maximum resident set size \\(kbytes\\): (\\d+)")).match(report);
    run.peakKb = m.hasMatch() ? m.captured(1).toLongLong() : -1;
    run.ok = p.exitCode() == 0 && QFile(target).size() == expected;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const qint64 size = megabytes * 1024 * 1024;

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    const QString smallSource = dir.filePath(QStringLiteral("small.bin"));
    const qint64 smallMegabytes = std::max<qint64>(1, megabytes / 10);
    QByteArray block(1024 * 1024, '\0');
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char((i * 131) ^ (i >> 9));
    for (const auto& [path, count] : {std::pair{source, megabytes}, std::pair{smallSource, smallMegabytes}}) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        for (qint64 i = 0; i < count; ++i)
            f.write(block);
    }

    CatalogueService service;
    service.serveFile("/down/big.bin", source);
    service.serveFile("/down/small.bin", smallSource);
    if (!service.listen())
        return 1;
    const QString url = service.baseUrl() + QStringLiteral("down/big.bin");
    const QString target = dir.filePath(QStringLiteral("target.bin"));

    const qint64 baseKb = peakKb();
    std::printf("bench_http: %lld MB over loopback, peak memory before the transfers %lld kB\n",
                static_cast<long long>(megabytes), static_cast<long long>(baseKb));

    // A transfer of a tenth of the size first: the peak must not grow with the file's size.
    const Run small = ours(service.baseUrl() + QStringLiteral("down/small.bin"), target, smallMegabytes * 1024 * 1024);
    QFile::remove(target);
    if (!small.ok)
        return 1;
    const qint64 afterSmallKb = small.peakKb;

    Run bestOurs, bestCurl;
    const int rounds = 3;
    for (int i = 0; i < rounds; ++i) {
        const Run o = ours(url, target, size);
        QFile::remove(target);
        const Run c = curlTool(url, target, size);
        QFile::remove(target);
        std::printf("  round %d: THTTPGet %.3f s%s, curl %.3f s%s\n", i + 1, o.seconds, o.ok ? "" : " (FAILED)",
                    c.seconds, c.ok ? "" : " (FAILED)");
        if (!o.ok || !c.ok)
            return 1;
        if (bestOurs.seconds == 0 || o.seconds < bestOurs.seconds)
            bestOurs = o;
        if (bestCurl.seconds == 0 || c.seconds < bestCurl.seconds)
            bestCurl = c;
        bestCurl.peakKb = std::max(bestCurl.peakKb, c.peakKb);
    }
    const double mb = double(size) / (1024 * 1024);
    std::printf("THTTPGet: %.1f MB/s (best of %d)\n", mb / bestOurs.seconds, rounds);
    std::printf("curl:     %.1f MB/s (best of %d)\n", mb / bestCurl.seconds, rounds);
    std::printf("throughput ratio THTTPGet/curl: %.2f\n", bestCurl.seconds / bestOurs.seconds);
    std::printf("peak memory (VmHWM, the in-process service included): before %lld kB, after a %lld MB transfer "
                "%lld kB, after the %lld MB transfers %lld kB\n",
                static_cast<long long>(baseKb), static_cast<long long>(smallMegabytes),
                static_cast<long long>(afterSmallKb), static_cast<long long>(megabytes),
                static_cast<long long>(peakKb()));
    std::printf("peak memory of curl (max RSS): %lld kB\n", static_cast<long long>(bestCurl.peakKb));
    return 0;
}
