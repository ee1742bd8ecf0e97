// The search answer's road to the result list, against pugixml parsing the same bytes alone;
// the memory the list keeps per row; sorting the list by each column; and the row work of a
// play and a rating answer on a large list.
//
//   bench_search            10,000 and 100,000 rows
//
// Every figure is the median of several runs with its range (lowest to highest), printed
// beside its target; a figure that misses its target says so.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <malloc.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTreeView>

#include <curl/curl.h>
#include <pugixml.hpp>

#include "client/Main.h"
#include "platform/text/Text.h"

namespace {

struct Figure
{
    double median = 0, low = 0, high = 0;
};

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
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    return {n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2, ms.front(), ms.back()};
}

// One line: the figure in ms with its range, the value compared with the target, the target.
void report(const char* name, const Figure& f, double value, const char* unit, double target, bool atMost = true)
{
    const bool met = atMost ? value <= target : value >= target;
    std::printf("  %-44s %9.2f ms (%.2f-%.2f)  %8.2f%s  target %s %.2f%s%s\n", name, f.median, f.low, f.high, value,
                unit, atMost ? "<=" : ">=", target, unit, met ? "" : "  MISSES TARGET");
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

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    TFormMain::SetSettingsFileHook(dir.filePath(QStringLiteral("bench.ini")));
    {
        TFormMain form;
        form.resize(form.size());
        auto fill = [&](const QByteArray& answer) {
            form.m_resultModel->clear();
            form.HTTPGetFindDoneString(answer);
        };

        // The first pass warms the allocator up (large blocks first come from the system page
        // by page); only the second pass is reported.
        for (int pass = 0; pass < 2; ++pass)
        for (int rows : {10000, 100000}) {
            const QByteArray answer = finderAnswer(rows);
            const int runs = rows > 10000 ? 7 : 11;
            // Every measured step leaves what it built alive; it is freed before the next run,
            // outside the measurement.
            std::unique_ptr<pugi::xml_document> pdoc;
            const Figure pugi = measure(runs, [&] { pdoc.reset(); }, [&] {
                pdoc = std::make_unique<pugi::xml_document>();
                pdoc->load_buffer(answer.constData(), static_cast<size_t>(answer.size()));
                if (!pdoc->document_element())
                    std::abort();
            });
            pdoc.reset();
            const Figure list = measure(
                runs, [&] { form.m_resultModel->clear(); },
                [&] {
                    form.HTTPGetFindDoneString(answer);
                    QCoreApplication::processEvents();
                    form.list_mp3->viewport()->grab();   // lay out and paint what a user would see
                });
            const Figure handler = measure(runs, [&] { form.m_resultModel->clear(); }, [&] {
                form.HTTPGetFindDoneString(answer);
            });
            const Figure paint = measure(runs, [&] { fill(answer); }, [&] {
                QCoreApplication::processEvents();
                form.list_mp3->viewport()->grab();
            });
            form.m_resultModel->clear();
            malloc_trim(0);
            const size_t before = heapInUse();
            fill(answer);
            QCoreApplication::processEvents();
            form.list_mp3->viewport()->grab();
            const double perRow = double(heapInUse() - before) / rows;
            if (pass == 0)
                continue;
            if (form.ResultRowCount() != rows)
                std::abort();
            std::printf("%d-row finder answer (%lld kB); pugixml's parse of it %.2f ms (%.2f-%.2f)\n", rows,
                        static_cast<long long>(answer.size() / 1024), pugi.median, pugi.low, pugi.high);
            report("answer to filled model, x pugixml", handler, handler.median / pugi.median, "x", 2.0);
            report("answer to first paint, x pugixml", list, list.median / pugi.median, "x", 3.0);
            std::printf("  %-44s %9.2f ms (%.2f-%.2f)\n", "of which the first paint", paint.median, paint.low,
                        paint.high);
            const double answerPerRow = double(answer.size()) / rows;
            std::printf("  %-44s %9.0f B (answer %.0f B)  %8.2fx  target <= 2.00x%s\n",
                        "memory the list keeps per row", perRow, answerPerRow, perRow / answerPerRow,
                        perRow <= 2 * answerPerRow ? "" : "  MISSES TARGET");
        }

        // Sorting 100,000 rows by each column, every time from the answer's order.
        const QByteArray big = finderAnswer(100000);
        std::printf("\nsorting 100,000 rows, each from the answer's order\n");
        for (int column = 0; column <= 10; ++column) {
            const Figure f = measure(5, [&] { fill(big); form.SortColumn = -1; }, [&] {
                form.list_mp3ColumnClick(column);
                form.list_mp3->viewport()->grab();
            });
            report(qPrintable(QStringLiteral("by column %1").arg(column)), f, f.median, " ms", 1000.0);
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
        report("play answer's marks", play, play.median, " ms", 5.0);
        const Figure rating = measure(21, [&] {
            form.RatedIndex = 0;
            form.m_ratedID = QString::number(100000 + 50000 + std::rand() % 50000);
            form.m_ratedList = form.m_resultModel->generation();
        }, [&] { form.HTTPGetHodDoneString("<odpoved data=\"hodnot\"><h>5</h></odpoved>"); });
        report("rating answer", rating, rating.median, " ms", 5.0);
        const double grown = double(heapInUse()) - double(heapBefore);
        std::printf("  %-44s %9.0f kB  target: no growth beyond the rated rows' texts\n",
                    "memory after 42 answers", grown / 1024);
        form.m_resultModel->clear();
    }
    curl_global_cleanup();
    return 0;
}
