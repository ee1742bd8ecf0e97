// Large user files: the client's start-up with a 10 MB settings file against one with a small
// settings file, its close with a small, a 10 MB and a 100 MB settings file, and opening and
// saving playlist files of 100,000 and 1,000,000 rows.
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
// The processor time each started program used until then is reported beside it: on a
// machine loaded by other work it shows the cost of the large file apart from waits.
//
// In this process, the first key read from a 10 MB settings file against its bytes read into
// memory and against its bytes mapped and every line end found with memchr (the least any
// reader that looks at every byte does), and a later key, which the file read before serves.
// A read into memory costs a page fault per 4 KiB of fresh memory; a later round may get the
// pages an earlier round freed, so that figure ranges widely.
//
// Close: the real program started as above, then ended by SIGTERM, which runs its close step;
// timed from the signal to the program's end. Each round has settings files of its own, made
// before the rounds and left for three seconds: one that holds every value the close step
// writes (nothing to write), and one in which every key the close step writes differs.
//
// Playlist files of 100,000 and of 1,000,000 rows: a main window of this process opens the
// file with LoadPlayList (read, unscramble, parse, rows into the list), saves the rows with
// SavePlayList (build, scramble, the safe write with its fsync) and drops them with "Nový
// playlist", in turns, each step after the memory freed before it was given back to the
// system; then the safe write of the same bytes alone, the disk's part of a save; the
// 1,000,000 rows' times against the 100,000 rows'. Then one more load and save with every
// allocation of the process counted (see below), as multiples of the file's size: fresh memory
// (asked of the allocator, less what the playlist keeps), the peak above what the step started
// and ended with, and what the loaded rows keep in the list.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <curl/curl.h>

#include "tests/support/CatalogueService.h"
#include "service/Data.h"
#include "client/Loader.h"
#include "client/Main.h"
#include "client/Playlist.h"
#include "platform/ini/IniFile.h"
#include "platform/ui/Dialogs.h"

// While g_counting is on, every allocation of the process is counted on its way to the C
// library's allocator: the bytes asked for (a realloc counts what it grows by) and the bytes
// held, with their peak. The sizes are the usable sizes of the blocks, which free can tell as
// well. The timed rounds run with it off.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long long> g_asked{0}, g_held{0}, g_peak{0};

void* Took(void* block, long long before = 0)
{
    if (!block || !g_counting.load(std::memory_order_relaxed))
        return block;
    const long long grown = (long long)(malloc_usable_size(block)) - before;
    if (grown > 0)
        g_asked.fetch_add(grown, std::memory_order_relaxed);
    const long long held = g_held.fetch_add(grown, std::memory_order_relaxed) + grown;
    long long peak = g_peak.load(std::memory_order_relaxed);
    while (held > peak && !g_peak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {}
    return block;
}

long long Size(void* block)
{
    return block && g_counting.load(std::memory_order_relaxed) ? (long long)(malloc_usable_size(block)) : 0;
}

} // namespace

extern "C" {
void* malloc(size_t size) { return Took(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return Took(__libc_calloc(count, size)); }
void* memalign(size_t alignment, size_t size) { return Took(__libc_memalign(alignment, size)); }
void* aligned_alloc(size_t alignment, size_t size) { return Took(__libc_memalign(alignment, size)); }
int posix_memalign(void** out, size_t alignment, size_t size)
{
    void* block = Took(__libc_memalign(alignment, size));
    if (!block)
        return ENOMEM;
    *out = block;
    return 0;
}
void* realloc(void* block, size_t size)
{
    const long long before = Size(block);
    void* moved = __libc_realloc(block, size);
    if (moved)
        return Took(moved, before);
    if (size == 0)
        g_held.fetch_sub(before, std::memory_order_relaxed);
    return moved;
}
void free(void* block)
{
    g_held.fetch_sub(Size(block), std::memory_order_relaxed);
    __libc_free(block);
}
}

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

// The processor time that all threads of a process have used so far, in milliseconds (the
// kernel's scheduler figures, in nanoseconds); -1 when it cannot be read.
double ProcessorTime(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    double total = 0;
    bool any = false;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        total += stat.readAll().split(' ').value(0).toDouble() / 1e6;
        any = true;
    }
    return any ? total : -1;
}

struct Start
{
    double wall = -1;        // ms from the start to the update check
    double processor = -1;   // ms of processor time the program used until then
};

// Starts the program in `folder` as `client` and waits for its update check; the program
// runs on.
Start StartToUpdateCheck(CatalogueService& svc, const QString& folder, QProcess& client)
{
    svc.clearRequests();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("SDL_AUDIODRIVER"), QStringLiteral("dummy"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    client.setProcessEnvironment(env);
    const double started = now();
    client.start(folder + QStringLiteral("/MeloVizozi"), {});
    if (!client.waitForStarted(10000))
        return {};
    Start start;
    while (now() - started < 60) {
        if (!svc.requestsTo("/engine/update.php").isEmpty()) {
            start.wall = (now() - started) * 1000;
            start.processor = ProcessorTime(client.processId());
            break;
        }
        QThread::usleep(200);
    }
    return start;
}

// One start of the program in `folder`, to the update check; the program is then killed.
Start StartAndKill(CatalogueService& svc, const QString& folder)
{
    QProcess client;
    const Start start = StartToUpdateCheck(svc, folder, client);
    ::kill(pid_t(client.processId()), SIGKILL);
    client.waitForFinished(10000);
    return start;
}

// The machine's load averages (1, 5, 15 minutes), as the system reports them.
QByteArray MachineLoad()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("unknown");
}

// The client's keys as the close step of a start with them writes them again (the window
// where the loader put it, the volume, the texts of a run that chose nothing), and with every
// key the close step writes holding another value.
const QByteArray ClosingUnchanged = "[Hlavni]\nAAPouzivat=1\nPomatovatFind=0\nPosledniFind=\n"
                                    "[Playlisty]\nPomatovat=0\nPosledni=no\n"
                                    "[Cesty]\nPLS=\nPLO=\nMP3D=\n"
                                    "[Okno]\nTop=100\nLeft=50\nVolume=255\n";
const QByteArray ClosingChanged = "[Hlavni]\nAAPouzivat=1\nPomatovatFind=0\nPosledniFind=old\n"
                                  "[Playlisty]\nPomatovat=0\nPosledni=/old/list.kpl\n"
                                  "[Cesty]\nPLS=/old/pls\nPLO=/old/plo\nMP3D=/old/mp3\n"
                                  "[Okno]\nTop=-1\nLeft=-1\nVolume=-1\n";

bool PlaceProgram(const QString& folder)
{
    QDir().mkpath(folder);
    const QString program = folder + QStringLiteral("/MeloVizozi");
    return ::link(MELO_BIN_DIR "/MeloVizozi", QFile::encodeName(program).constData()) == 0
        || QFile::copy(QStringLiteral(MELO_BIN_DIR "/MeloVizozi"), program);
}

// One start of the program in `folder`, then SIGTERM once the update check arrived: ms from the
// signal to the program's end; -1 when it did not start or end by itself.
double CloseBySignal(CatalogueService& svc, const QString& folder)
{
    QProcess client;
    if (StartToUpdateCheck(svc, folder, client).wall < 0) {
        std::fprintf(stderr, "%s: the program did not reach its update check\n", qPrintable(folder));
        return -1;
    }
    QThread::msleep(100);   // the loader's answer handled, the window placed
    if (client.state() != QProcess::Running) {
        std::fprintf(stderr, "%s: the program ended before the signal\n", qPrintable(folder));
        return -1;
    }
    const double signalled = now();
    ::kill(pid_t(client.processId()), SIGTERM);
    if (!client.waitForFinished(600000) || client.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "%s: the program did not end by itself on the signal\n", qPrintable(folder));
        return -1;
    }
    return (now() - signalled) * 1000;
}

// The close figures: each kind of settings file its own folders, one per round.
bool BenchClose(CatalogueService& svc, const QString& root, int rounds)
{
    struct Kind
    {
        const char* what;
        qint64 bytes;
        const QByteArray* keys;
        int rounds;
        Figures close;
    };
    const int bigRounds = std::min(rounds, 3);
    Kind kinds[] = {{"  small file, every key changed", 0, &ClosingChanged, rounds, {}},
                    {"  10 MB, nothing changed (target <= 100)", 10 << 20, &ClosingUnchanged, rounds, {}},
                    {"  10 MB, every key changed (target <= 300)", 10 << 20, &ClosingChanged, rounds, {}},
                    {"  100 MB, every key changed (target <= 3000)", 100 << 20, &ClosingChanged, bigRounds, {}}};
    const auto folderOf = [&root](const Kind& k, int r) {
        return root + QStringLiteral("/close-%1-%2-%3").arg(k.bytes).arg(k.keys == &ClosingChanged).arg(r);
    };
    for (Kind& k : kinds) {
        const QByteArray others = k.bytes == 0 ? QByteArray() : SettingsFile(k.bytes).chopped(SettingsKeys.size());
        for (int r = 0; r < k.rounds; ++r) {
            const QString folder = folderOf(k, r);
            if (!PlaceProgram(folder) || !WriteFile(folder + QStringLiteral("/MeloVizozi.ini"), others + *k.keys)) {
                std::fprintf(stderr, "cannot place the program and its settings\n");
                return false;
            }
        }
    }
    QThread::sleep(3);
    for (int r = 0; r < rounds; ++r) {
        for (Kind& k : kinds) {
            if (r >= k.rounds)
                continue;
            const QString folder = folderOf(k, r);
            const QString ini = folder + QStringLiteral("/MeloVizozi.ini");
            const QDateTime before = QFileInfo(ini).lastModified();
            const double ms = CloseBySignal(svc, folder);
            if (ms < 0) {
                return false;
            }
            const bool written = QFileInfo(ini).lastModified() != before;
            if (written != (k.keys == &ClosingChanged))
                std::fprintf(stderr, "%s: the settings file was %s\n", k.what, written ? "written" : "not written");
            k.close.ms.push_back(ms);
            QFile::remove(ini);   // the disk's room back for the next kind
        }
    }
    std::printf("close by SIGTERM, from the signal to the end (rounds: %d; 100 MB: %d)\n", rounds, bigRounds);
    for (const Kind& k : kinds)
        k.close.print(k.what);
    // The program's own end (the player, the windows, the libraries) is in every figure; the
    // settings file's part is what a kind takes beyond the small file in the same round.
    std::printf("the same, less the small file's close of the same round\n");
    for (const Kind& k : kinds) {
        if (&k == &kinds[0])
            continue;
        Figures beyond;
        for (size_t r = 0; r < k.close.ms.size(); ++r)
            beyond.ms.push_back(k.close.ms[r] - kinds[0].close.ms[r]);
        beyond.print(k.what);
    }
    return true;
}

QList<PlaylistRow> PlaylistRows(int count)
{
    QList<PlaylistRow> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString id = QString::number(100000 + i);
        list << PlaylistRow{QStringLiteral("Interpret %1 - Píseň číslo %1 Album").arg(i),
                            {QStringLiteral("3:%1").arg(i % 60, 2, 10, QLatin1Char('0')),
                             QStringLiteral("http://127.0.0.1:47403/media/") + id + QStringLiteral(".mp3"), id},
                            -1};
    }
    return list;
}

// The process's peak resident memory in MB since the last ResetResidentPeak.
double ResidentPeakMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return -1;
}

void ResetResidentPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// What one step asks of the allocator, counted from its start to its end, against the
// file's size: fresh memory (asked for, less what is still held at the end), the peak above
// the larger of the bytes held before and after, and what it keeps (held after less before).
struct Step
{
    Step()
    {
        g_counting = true;
        g_peak.store(held0);
    }
    void print(const char* what, double fileSize, const char* freshTarget) const
    {
        g_counting = false;
        const long long held1 = g_held.load();
        const long long kept = held1 - held0;
        std::printf("  %s: fresh memory %.2fx the file (target %s), peak %.2fx above, kept %.2fx\n", what,
                    double(g_asked.load() - asked0 - std::max(0LL, kept)) / fileSize, freshTarget,
                    double(g_peak.load() - std::max(held0, held1)) / fileSize, double(kept) / fileSize);
    }

    long long asked0 = g_asked.load(), held0 = g_held.load();
};

// Loads, saves and drops a playlist of `count` rows `rounds` times; the medians of load and
// save in ms go to `loadMs` and `saveMs`. False when a step does not do its work.
bool BenchPlaylist(TFormMain* form, const QTemporaryDir& dir, int count, int rounds, const char* target,
                   double& loadMs, double& saveMs, double& writeMs, double& buildMs)
{
    const QString file = dir.filePath(QStringLiteral("large.kpl"));
    const QString saved = dir.filePath(QStringLiteral("saved.kpl"));
    Playlist::WriteFile(file, Playlist::FileContents(PlaylistRows(count)));
    const double size = double(QFileInfo(file).size());
    ResetResidentPeak();
    const QByteArray loadBefore = MachineLoad();
    Figures load, save, drop;
    for (int r = 0; r < rounds; ++r) {
        // Each step starts with the memory freed before it given back to the system, as at the
        // first open of a run: so no size is served from what an earlier round left behind.
        malloc_trim(0);
        const double t0 = now();
        form->LoadPlayList(file);
        const double t1 = now();
        if (form->PlaylistRowCount() != count) {
            std::fprintf(stderr, "the playlist has %d rows\n", form->PlaylistRowCount());
            return false;
        }
        malloc_trim(0);
        const double t1b = now();
        form->SavePlayList(saved);
        const double t2 = now();
        if (QFileInfo(saved).size() != qint64(size)) {
            std::fprintf(stderr, "the saved playlist has %lld bytes\n", qlonglong(QFileInfo(saved).size()));
            return false;
        }
        form->Novplaylist1Click();
        const double t3 = now();
        load.ms.push_back((t1 - t0) * 1000);
        save.ms.push_back((t2 - t1b) * 1000);
        drop.ms.push_back((t3 - t2) * 1000);
    }
    // the safe write of the same bytes alone: the disk's part of a save
    Figures write;
    {
        QFile f(file);
        const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        for (int r = 0; r < rounds; ++r) {
            const double t0 = now();
            Playlist::WriteFile(saved, bytes);
            write.ms.push_back((now() - t0) * 1000);
        }
    }
    // the save's own work: the file's bytes made from the rows, nothing written
    Figures build;
    {
        const QList<PlaylistRow> rows = PlaylistRows(count);
        for (int r = 0; r < rounds; ++r) {
            malloc_trim(0);
            const double t0 = now();
            const QByteArray bytes = Playlist::FileContents(rows);
            build.ms.push_back((now() - t0) * 1000);
            if (bytes.size() != qint64(size))
                return false;
        }
    }
    std::printf("playlist of %d rows (%.1f MB), %d rounds; machine load (1, 5, 15 min) before %s, after %s\n", count, size / 1e6,
                rounds, loadBefore.constData(), MachineLoad().constData());
    load.print(QByteArray(QByteArray("  LoadPlayList (target ") + target + ")").constData());
    save.print(QByteArray(QByteArray("  SavePlayList (target ") + target + ")").constData());
    write.print("  of the save, the safe write of its bytes alone");
    build.print("  of the save, its bytes made from the rows alone");
    drop.print("  Nový playlist (the rows dropped)");
    std::printf("  the process's peak resident memory: %.0f MB\n", ResidentPeakMb());
    // one more round, its allocations counted
    {
        const Step loading;
        form->LoadPlayList(file);
        loading.print("LoadPlayList", size, "<= 2x, the rows kept apart");
    }
    {
        const Step saving;
        form->SavePlayList(saved);
        saving.print("SavePlayList", size, "<= 2x");
    }
    form->Novplaylist1Click();
    loadMs = load.median();
    saveMs = save.median();
    writeMs = write.median();
    buildMs = build.median();
    QFile::remove(file);
    QFile::remove(saved);
    return true;
}

// The playlist part: 100,000 rows and 1,000,000 rows; 0 when every step did its work.
int BenchPlaylists(int rounds)
{
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    TFormMain::SetSettingsFileHook(dir.filePath(QStringLiteral("MeloVizozi.ini")));
    Dialogs::SetBoxHook([](const Dialogs::Box& box) {
        std::fprintf(stderr, "box: %s\n", qPrintable(box.text));
        return false;
    });
    TFormLoader::SetUpdaterStartHook([](const QString&, const QString&) {});
    auto* form = new TFormMain;
    form->show();
    double load100k = 0, save100k = 0, write100k = 0, build100k = 0, load1m = 0, save1m = 0, write1m = 0, build1m = 0;
    const bool done = BenchPlaylist(form, dir, 100000, rounds, "<= 500", load100k, save100k, write100k, build100k)
        && BenchPlaylist(form, dir, 1000000, std::min(rounds, 3), "<= 10x the 100,000 rows, below", load1m, save1m,
                         write1m, build1m);
    // A save's time past its own work is the disk's: on a virtual disk, consecutive fsynced
    // writes of 250 MB can take from a third of a second to several seconds each.
    if (done)
        std::printf("1,000,000 rows against 100,000 (target <= 10x): load %.1fx, save %.1fx (its bytes made %.1fx, "
                    "its safe write alone %.1fx)\n",
                    load1m / load100k, save1m / save100k, build1m / build100k, write1m / write100k);
    delete form;
    return done ? 0 : 1;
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
    std::printf("machine load (1, 5, 15 min) at the start: %s\n", MachineLoad().constData());
    for (const QString& folder : {small, large}) {
        if (!PlaceProgram(folder)) {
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
    Figures bytesOnly, mappedScan, firstKey, laterKey;
    for (int r = 0; r < rounds; ++r) {
        const double m0 = now();
        QFile mapped(copies[size_t(r)]);
        mapped.open(QIODevice::ReadOnly);
        const char* bytes = reinterpret_cast<const char*>(mapped.map(0, mapped.size()));
        qsizetype lines = 0;
        for (const char *p = bytes, *end = bytes + mapped.size(); p && (p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p))));
             ++p)
            ++lines;
        mapped.close();
        mappedScan.ms.push_back((now() - m0) * 1000);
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
        if (!found || size != largeSettings.size() || lines != largeSettings.count('\n')) {
            std::fprintf(stderr, "the settings file does not read back\n");
            return 1;
        }
        bytesOnly.ms.push_back((t1 - t0) * 1000);
        firstKey.ms.push_back((t2 - t1) * 1000);
        laterKey.ms.push_back((t3 - t2) * 1000);
    }
    Figures smallStart, largeStart, difference, smallCpu, largeCpu, cpuDifference;
    for (int r = 0; r < rounds; ++r) {
        const Start a = StartAndKill(svc, small);
        const Start b = StartAndKill(svc, large);
        if (a.wall < 0 || b.wall < 0) {
            std::fprintf(stderr, "a start did not reach the update check\n");
            return 1;
        }
        smallStart.ms.push_back(a.wall);
        largeStart.ms.push_back(b.wall);
        difference.ms.push_back(b.wall - a.wall);
        if (a.processor >= 0 && b.processor >= 0) {
            smallCpu.ms.push_back(a.processor);
            largeCpu.ms.push_back(b.processor);
            cpuDifference.ms.push_back(b.processor - a.processor);
        }
    }
    std::printf("start to update check, %d rounds (settings %lld bytes against %lld bytes)\n", rounds,
                qlonglong(SettingsKeys.size()), qlonglong(largeSettings.size()));
    smallStart.print("  small settings file");
    largeStart.print("  10 MB settings file");
    difference.print("  10 MB less small, same round (target < 50)");
    // On a machine that other work loads, the time a start waits for a processor swamps the
    // difference; the processor time the program itself used shows it apart from that.
    std::printf("processor time of the program to the update check (all its threads)\n");
    smallCpu.print("  small settings file");
    largeCpu.print("  10 MB settings file");
    cpuDifference.print("  10 MB less small, same round");
    std::printf("the 10 MB settings file in this process, %d rounds\n", rounds);
    bytesOnly.print("  its bytes read into memory, nothing else");
    mappedScan.print("  its bytes mapped, every line end found");
    firstKey.print("  first key read (file read and indexed)");
    laterKey.print("  a later key of another section");
    if (!BenchClose(svc, root.path(), rounds))
        return 1;
    std::printf("machine load (1, 5, 15 min) after the settings figures: %s\n", MachineLoad().constData());

    // ---- playlists of 100,000 and 1,000,000 rows
    const int playlists = BenchPlaylists(rounds);
    curl_global_cleanup();
    return playlists;
}
