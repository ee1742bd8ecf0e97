// What a user waits for after a search: from the last byte of a "finder" answer, served on
// loopback where the client's built-in service address points, to the end of the result list's
// first paint that shows its rows. The first search after start meets a fresh heap: each of
// its runs is a client process of its own (this program started again) whose one search is
// its first; the later searches of a running client meet a warm heap, at 10,000 and 100,000
// rows. Then the memory the list keeps per row; sorting the list by each column; and the row
// work of a play and a rating answer on a large list.
//
//   bench_search            (the machine's load is printed at the start and at the end)
//
// Every figure is the median of several runs with its range (lowest to highest), printed
// beside its target; a figure that misses its target says so. The budgets hold for a quiet
// machine.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>
#include <QWindow>

#include <curl/curl.h>

#include "client/Main.h"
#include "platform/text/Text.h"
#include "platform/ui/Dialogs.h"
#include "service/Data.h"

namespace {

struct Figure
{
    double median = 0, low = 0, high = 0;
};

// The median of the times and their range.
Figure Spread(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    return {n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2, ms.front(), ms.back()};
}

Figure measure(int runs, const std::function<void()>& prepare, const std::function<void()>& work)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const auto t0 = std::chrono::steady_clock::now();
        work();
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return Spread(ms);
}

// One line: the median in ms with its range, beside its target.
void report(const char* name, const Figure& f, double targetMs)
{
    std::printf("  %-62s %9.2f ms (%.2f-%.2f)  target <= %.0f ms%s\n", name, f.median, f.low, f.high, targetMs,
                f.median <= targetMs ? "" : "  MISSES TARGET");
}

// The heap in use, large blocks (which come straight from the system) included.
size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

QByteArray finderAnswer(int rows)
{
    static const char* const artists[] = {"Jiřina Šťastná", "Úpěl Ďábelský", "Kapela Dobrý den", "Orchestr Brno"};
    static const char* const genres[] = {"Folk", "Rock", "Pop", "Klasika", "Jazz"};
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<odpoved data=\"finder\">\n");
    text.reserve(rows * 220);
    quint32 seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < rows; ++i) {
        const quint32 r = next();
        text += QStringLiteral("<mp3 jmeno=\"Píseň číslo %1 &amp; spol\" interpret=\"%2\" album=\"Album %3\" zanr=\"%4\" "
                               "cas=\"%5:%6\" hodnoceni=\"%7.0\" cislo=\"%8\" bitrate=\"%9\" velikost=\"%10\" "
                               "hodmuzu=\"%11\">%12</mp3>\n")
                    .arg(r % 100000)
                    .arg(QString::fromUtf8(artists[r % 4]))
                    .arg((r >> 8) % 500)
                    .arg(QLatin1String(genres[(r >> 4) % 5]))
                    .arg((r >> 12) % 12)
                    .arg((r >> 16) % 60, 2, 10, QLatin1Char('0'))
                    .arg(1 + (r >> 3) % 5)
                    .arg(i)
                    .arg(r % 2 ? 128 : 192)
                    .arg(1000000 + r % 9000000)
                    .arg(r % 3 ? QStringLiteral("true") : QStringLiteral("false"))
                    .arg(100000 + i);
    }
    text += QStringLiteral("</odpoved>\n");
    return Text::ToCp1250(text);
}

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("unknown");
}

// The service on loopback: every search gets the answer set last, in one piece with its
// length declared, and the moment its last byte has gone into the connection is kept; every
// other request gets a 404. A thread of its own, blocking sockets.
class TAnswerServer
{
public:
    explicit TAnswerServer(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_listening = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(m_fd, 8) == 0;
        if (m_listening)
            m_thread = std::thread([this] { serve(); });
    }
    ~TAnswerServer()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        if (m_thread.joinable())
            m_thread.join();
    }
    bool listening() const { return m_listening; }
    void setAnswer(const QByteArray& body)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_body = body;
    }
    std::chrono::steady_clock::time_point lastByte() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastByte;
    }

private:
    void serve()
    {
        while (!m_stop) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                continue;
            answer(c);
            ::close(c);
        }
    }
    static bool sendAll(int c, const char* data, size_t n)
    {
        while (n > 0) {
            const ssize_t sent = ::send(c, data, n, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            n -= static_cast<size_t>(sent);
        }
        return true;
    }
    void answer(int c)
    {
        QByteArray request;
        char buf[4096];
        qsizetype end = -1;
        while ((end = request.indexOf("\r\n\r\n")) < 0) {
            const ssize_t got = ::recv(c, buf, sizeof buf, 0);
            if (got <= 0)
                return;
            request.append(buf, got);
        }
        const QByteArray head = request.left(end).toLower();
        const qsizetype at = head.indexOf("content-length:");
        const qsizetype length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        while (request.size() < end + 4 + length) {
            const ssize_t got = ::recv(c, buf, sizeof buf, 0);
            if (got <= 0)
                return;
            request.append(buf, got);
        }
        if (!request.contains(" /engine/finder.php?")) {
            static const char notFound[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            sendAll(c, notFound, sizeof notFound - 1);
            return;
        }
        QByteArray body;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            body = m_body;
        }
        const QByteArray header = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\n\r\n";
        if (sendAll(c, header.constData(), static_cast<size_t>(header.size()))
            && sendAll(c, body.constData(), static_cast<size_t>(body.size()))) {
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lastByte = now;
        }
    }

    int m_fd = -1;
    bool m_listening = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QByteArray m_body;
    std::chrono::steady_clock::time_point m_lastByte;
};

// Keeps the moment the list's viewport ends its first paint that shows `rows` rows.
class TPaintProbe : public QObject
{
public:
    TPaintProbe(QTreeView* list) : m_list(list) { list->viewport()->installEventFilter(this); }
    void expect(int rows)
    {
        m_rows = rows;
        m_painted = false;
    }
    bool painted() const { return m_painted; }
    std::chrono::steady_clock::time_point paintEnd() const { return m_end; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || m_inside || m_painted || m_list->model()->rowCount() != m_rows)
            return false;
        // the paint itself, then its end
        m_inside = true;
        QCoreApplication::sendEvent(watched, event);
        m_inside = false;
        m_end = std::chrono::steady_clock::now();
        m_painted = true;
        return true;
    }

private:
    QTreeView* m_list;
    int m_rows = -1;
    bool m_inside = false;
    bool m_painted = false;
    std::chrono::steady_clock::time_point m_end;
};

// The client as a user starts it: its settings in a folder of its own, the main window shown
// (the update check at start-up gets a 404, and its box is answered at once), and searches
// sent as the user sends them.
class TBenchClient
{
public:
    TBenchClient()
    {
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        TFormMain::SetSettingsFileHook(m_dir.filePath(QStringLiteral("bench.ini")));
        Dialogs::SetBoxHook([](const Dialogs::Box&) { return false; });
        form = std::make_unique<TFormMain>();
        form->show();
        QElapsedTimer shown;
        shown.start();
        while (!form->windowHandle()->isExposed() && shown.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        probe = std::make_unique<TPaintProbe>(form->list_mp3);
    }
    ~TBenchClient()
    {
        probe.reset();
        form.reset();
    }

    // One search; false when no paint of its rows came within 60 s.
    bool search(int rows)
    {
        probe->expect(rows);
        form->edt_find->setText(QStringLiteral("bench"));
        form->StartSearch();
        QElapsedTimer waited;
        waited.start();
        while (!probe->painted() && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        return probe->painted();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<TFormMain> form;
    std::unique_ptr<TPaintProbe> probe;
};

// The argument that makes this program one fresh client: it sends one search of FirstRows rows
// and prints when the list's paint of them ended (steady clock, in ns), or nothing.
const char FirstSearchArg[] = "--first-search";
constexpr int FirstRows = 10000;

int FirstSearchClient()
{
    TBenchClient client;
    if (!client.search(FirstRows))
        return 1;
    std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                     client.probe->paintEnd().time_since_epoch())
                                                     .count()));
    return 0;
}

// The first search after start, in `runs` client processes of their own, each answered by
// `server`: from the answer's last byte to the end of the paint, in ms; empty on a failure.
std::vector<double> FirstSearches(TAnswerServer& server, int runs)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QProcess client;
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(FirstSearchArg)});
        if (!client.waitForFinished(120000) || client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
            return {};
        bool ok = false;
        const long long paintEnd = client.readAllStandardOutput().trimmed().toLongLong(&ok);
        if (!ok)
            return {};
        const auto end = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(paintEnd));
        ms.push_back(std::chrono::duration<double, std::milli>(end - server.lastByte()).count());
    }
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SDL_AUDIODRIVER", "dummy");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], FirstSearchArg) == 0) {
        const int rc = FirstSearchClient();
        curl_global_cleanup();
        return rc;
    }
    std::printf("load at the start: %s\n", loadAverage().constData());
    const QUrl service(Data::BaseURL);
    TAnswerServer server(static_cast<quint16>(service.port(80)));
    const bool served = service.scheme() == QLatin1String("http") && server.listening();
    if (served) {
        std::printf("a finder answer from its last byte on loopback to the end of the list's first paint\n");
        server.setAnswer(finderAnswer(FirstRows));
        const std::vector<double> first = FirstSearches(server, 9);
        if (first.empty()) {
            std::printf("  the first search after start: a client process failed\n");
            return 1;
        }
        report(qPrintable(QStringLiteral("first search after start, %1 rows (fresh heap, %2 processes)")
                              .arg(FirstRows)
                              .arg(first.size())),
               Spread(first), 20.0);
    }
    {
        TBenchClient client;
        TFormMain& form = *client.form;
        auto fill = [&](const QByteArray& answer) {
            form.m_resultModel->clear();
            form.HTTPGetFindDoneString(answer);
        };
        auto search = [&](int rows) { return client.search(rows); };
        const TPaintProbe& probe = *client.probe;

        if (!served) {
            std::printf("the built-in service address %s cannot be served here (an http:// address on a free port "
                        "is needed): no figures from the answer's last byte\n", qPrintable(Data::BaseURL));
        } else {
            // The later searches of a running client: the first pass warms the allocator up
            // (large blocks first come from the system page by page); only the second pass is
            // reported.
            for (int pass = 0; pass < 2; ++pass)
            for (int rows : {FirstRows, 100000}) {
                const QByteArray answer = finderAnswer(rows);
                server.setAnswer(answer);
                const int runs = pass == 0 ? 2 : rows > FirstRows ? 7 : 15;
                std::vector<double> ms;
                for (int i = 0; i < runs; ++i) {
                    if (!search(rows)) {
                        std::printf("  %d rows: no paint of the rows within 60 s\n", rows);
                        return 1;
                    }
                    ms.push_back(std::chrono::duration<double, std::milli>(probe.paintEnd() - server.lastByte()).count());
                }
                // the memory the list keeps: from an empty list to the painted one
                form.m_resultModel->clear();
                QCoreApplication::processEvents();
                malloc_trim(0);
                const size_t before = heapInUse();
                search(rows);
                const double perRow = (double(heapInUse()) - double(before)) / rows;
                if (pass == 0)
                    continue;
                const double target = rows > FirstRows ? 500.0 : 16.0;
                report(qPrintable(QStringLiteral("later search, %1 rows (%2 kB, warm heap)").arg(rows).arg(answer.size() / 1024)),
                       Spread(ms), target);
                const double answerPerRow = double(answer.size()) / rows;
                std::printf("  %-62s %9.0f B  target <= %.0f B (the answer's own bytes per row)%s\n",
                            "memory the list keeps per row", perRow, answerPerRow,
                            perRow <= answerPerRow ? "" : "  MISSES TARGET");
            }
        }

        // Sorting 100,000 rows by each column, every time from the answer's order.
        const QByteArray big = finderAnswer(100000);
        std::printf("\nsorting 100,000 rows, each from the answer's order\n");
        for (int column = 0; column <= 10; ++column) {
            const Figure f = measure(5, [&] { fill(big); form.SortColumn = -1; }, [&] {
                form.list_mp3ColumnClick(column);
                form.list_mp3->viewport()->grab();
            });
            report(qPrintable(QStringLiteral("by column %1").arg(column)), f, 1000.0);
        }

        // The row work of answers on the 100,000-row list: the now-playing marks of a play
        // answer, and a rating answer whose rated row has moved (found by its id).
        std::printf("\nanswers on a 100,000-row list\n");
        fill(big);
        form.PlaylistMode = false;
        const size_t heapBefore = heapInUse();
        const Figure play = measure(21, [&] {
            form.PreviousID = form.CurrentID;
            form.CurrentID = QString::number(100000 + std::rand() % 100000);
        }, [&] { form.MarkNowPlaying(); });
        report("play answer's marks", play, 5.0);
        const Figure rating = measure(21, [&] {
            form.RatedIndex = 0;
            form.m_ratedID = QString::number(100000 + 50000 + std::rand() % 50000);
            form.m_ratedList = form.m_resultModel->generation();
        }, [&] { form.HTTPGetHodDoneString("<odpoved data=\"hodnot\"><h>5</h></odpoved>"); });
        report("rating answer", rating, 5.0);
        const double grown = double(heapInUse()) - double(heapBefore);
        std::printf("  %-62s %9.0f kB  target: no growth beyond the rated rows' texts\n",
                    "memory after 42 answers", grown / 1024);
        form.m_resultModel->clear();
    }
    std::printf("\nload at the end: %s\n", loadAverage().constData());
    curl_global_cleanup();
    return 0;
}
