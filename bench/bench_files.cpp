// Large user files: the client's start-up with a 10 MB settings file against one with a small
// settings file, and opening a playlist file of 100,000 rows.
//
//   bench_files [rounds]        (default 9; medians and ranges of the rounds are reported)
//
// Start-up: the real client program (a hard link to build/bin/MeloVizozi beside each settings
// file, as it is installed), timed from its start to the update check arriving at the local
// catalogue service on the built-in port, which is the first thing the program does after
// reading its settings; the two kinds of start alternate. Each program is then killed, so
// that nothing is written and every round reads the same files. The settings files are made
// first and left for three seconds, as a settings file written at the last close is.
//
// In this process, the first key read from a 10 MB settings file against reading its bytes
// alone, and a later key, which the file read before serves.
//
// Playlist: a main window of this process opens the file with LoadPlayList (read, unscramble,
// parse, rows into the list) and then drops the rows with "Nový playlist".

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include <csignal>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <curl/curl.h>

#include "CatalogueService.h"
#include "service/Data.h"
#include "Loader.h"
#include "Main.h"
#include "Playlist.h"
#include "ini/IniFile.h"
#include "ui/Dialogs.h"

namespace {

double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Figures
{
    std::vector<double> ms;
    double median() const
    {
        std::vector<double> v = ms;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double low() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
    double high() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    void print(const char* what) const
    {
        std::printf("%-44s median %8.1f ms   range %8.1f .. %8.1f ms\n", what, median(), low(), high());
    }
};

const QByteArray SettingsKeys = "[Hlavni]\nAAPouzivat=1\nPomatovatFind=0\nPosledniFind=\n"
                                "[Playlisty]\nPomatovat=0\nPosledni=no\n"
                                "[Cesty]\nPLS=\nPLO=\nMP3D=\n"
                                "[Okno]\nTop=-1\nLeft=-1\nVolume=-1\n";

// A settings file of about `bytes` bytes: other sections and keys first, the client's own at
// the end, where a search from the top meets them last.
QByteArray SettingsFile(qint64 bytes)
{
    QByteArray out;
    out.reserve(bytes + SettingsKeys.size());
    for (int s = 0; out.size() < bytes; ++s) {
        out += "[Jina" + QByteArray::number(s) + "]\n";
        for (int k = 0; k < 20; ++k)
            out += "Klic" + QByteArray::number(k) + "=hodnota cislo " + QByteArray::number(s * 20 + k) + "\n";
    }
    return out + SettingsKeys;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// One start of the program in `folder`: milliseconds from its start to the update check.
double StartToUpdateCheck(CatalogueService& svc, const QString& folder)
{
    svc.clearRequests();
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    client.setProcessEnvironment(env);
    const double started = now();
    client.start(folder + QStringLiteral("/MeloVizozi"), {});
    if (!client.waitForStarted(10000))
        return -1;
    double arrived = -1;
    while (now() - started < 60) {
        if (!svc.requestsTo("/engine/update.php").isEmpty()) {
            arrived = now();
            break;
        }
        QThread::usleep(200);
    }
    ::kill(pid_t(client.processId()), SIGKILL);
    client.waitForFinished(10000);
    return arrived < 0 ? -1 : (arrived - started) * 1000;
}

QString PlaylistFile(const QString& path, int rows)
{
    QList<PlaylistRow> list;
    list.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        const QString id = QString::number(100000 + i);
        list << PlaylistRow{QStringLiteral("Interpret %1 - Píseň číslo %1 Album").arg(i),
                            {QStringLiteral("3:%1").arg(i % 60, 2, 10, QLatin1Char('0')),
                             QStringLiteral("http://127.0.0.1:47403/media/") + id + QStringLiteral(".mp3"), id},
                            -1};
    }
    Playlist::WriteFile(path, Playlist::FileContents(list));
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SDL_AUDIODRIVER", "dummy");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 9;

    CatalogueService svc;
    if (!svc.listenOnBuiltIn()) {
        std::fprintf(stderr, "the built-in service port is taken\n");
        return 1;
    }
    svc.setUpdateAnswer(QStringLiteral("12345"), false, QStringLiteral("0"), QString(), QStringLiteral("777"));

    // ---- start-up with a small and with a 10 MB settings file
    QTemporaryDir root(QStringLiteral(MELO_BIN_DIR "/bench-files-XXXXXX"));
    const QString small = root.filePath(QStringLiteral("small"));
    const QString large = root.filePath(QStringLiteral("large"));
    for (const QString& folder : {small, large}) {
        QDir().mkpath(folder);
        if (::link(MELO_BIN_DIR "/MeloVizozi", QFile::encodeName(folder + QStringLiteral("/MeloVizozi")).constData()) != 0
            && !QFile::copy(QStringLiteral(MELO_BIN_DIR "/MeloVizozi"), folder + QStringLiteral("/MeloVizozi"))) {
            std::fprintf(stderr, "cannot place the program\n");
            return 1;
        }
    }
    const QByteArray largeSettings = SettingsFile(10 * 1024 * 1024);
    WriteFile(small + QStringLiteral("/MeloVizozi.ini"), SettingsKeys);
    WriteFile(large + QStringLiteral("/MeloVizozi.ini"), largeSettings);
    // in this process: the first key read from the 10 MB file (a copy of its own each round,
    // so that nothing read before helps) against reading its bytes alone, and a later key
    std::vector<QString> copies;
    for (int r = 0; r < rounds; ++r) {
        copies.push_back(root.filePath(QStringLiteral("copy%1.ini").arg(r)));
        WriteFile(copies.back(), largeSettings);
    }
    QThread::sleep(3);
    Figures bytesOnly, firstKey, laterKey;
    for (int r = 0; r < rounds; ++r) {
        const double t0 = now();
        QFile raw(copies[size_t(r)]);
        raw.open(QIODevice::ReadOnly);
        const qsizetype size = raw.readAll().size();
        const double t1 = now();
        TIniFile ini(copies[size_t(r)]);
        const bool found = ini.ReadInteger(QStringLiteral("Okno"), QStringLiteral("Volume"), 0) == -1;
        const double t2 = now();
        ini.ReadString(QStringLiteral("Hlavni"), QStringLiteral("PosledniFind"), QString());
        const double t3 = now();
        if (!found || size != largeSettings.size()) {
            std::fprintf(stderr, "the settings file does not read back\n");
            return 1;
        }
        bytesOnly.ms.push_back((t1 - t0) * 1000);
        firstKey.ms.push_back((t2 - t1) * 1000);
        laterKey.ms.push_back((t3 - t2) * 1000);
    }
    Figures smallStart, largeStart, difference;
    for (int r = 0; r < rounds; ++r) {
        const double a = StartToUpdateCheck(svc, small);
        const double b = StartToUpdateCheck(svc, large);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "a start did not reach the update check\n");
            return 1;
        }
        smallStart.ms.push_back(a);
        largeStart.ms.push_back(b);
        difference.ms.push_back(b - a);
    }
    std::printf("start to update check, %d rounds (settings %lld bytes against %lld bytes)\n", rounds,
                qlonglong(SettingsKeys.size()), qlonglong(largeSettings.size()));
    smallStart.print("  small settings file");
    largeStart.print("  10 MB settings file");
    difference.print("  10 MB less small, same round (target < 50)");
    std::printf("the 10 MB settings file in this process, %d rounds\n", rounds);
    bytesOnly.print("  its bytes read, nothing else");
    firstKey.print("  first key read (file read and indexed)");
    laterKey.print("  a later key of another section");

    // ---- a playlist of 100,000 rows
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    TFormMain::SetSettingsFilePath(dir.filePath(QStringLiteral("MeloVizozi.ini")));
    Dialogs::SetBoxHook([](const Dialogs::Box& box) {
        std::fprintf(stderr, "box: %s\n", qPrintable(box.text));
        return false;
    });
    TFormLoader::SetUpdaterStartHook([](const QString&, const QString&) {});
    const QString file = PlaylistFile(dir.filePath(QStringLiteral("large.kpl")), 100000);
    auto* form = new TFormMain;
    form->show();
    Figures load, drop;
    for (int r = 0; r < rounds; ++r) {
        const double t0 = now();
        form->LoadPlayList(file);
        const double t1 = now();
        if (form->PlaylistRowCount() != 100000) {
            std::fprintf(stderr, "the playlist has %d rows\n", form->PlaylistRowCount());
            return 1;
        }
        form->Novplaylist1Click();
        const double t2 = now();
        load.ms.push_back((t1 - t0) * 1000);
        drop.ms.push_back((t2 - t1) * 1000);
    }
    std::printf("playlist of 100,000 rows (%lld bytes), %d rounds\n", qlonglong(QFileInfo(file).size()), rounds);
    load.print("  LoadPlayList (target < 1000)");
    drop.print("  Nový playlist (the rows dropped)");
    delete form;
    curl_global_cleanup();
    return 0;
}
