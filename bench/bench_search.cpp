// The search answer's road to the result list, against pugixml parsing the same bytes alone,
// and sorting the list by a column.
//
//   bench_search            10,000 and 100,000 rows
//
// Figures: best of several runs, in milliseconds, and the ratio to the reference.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include <QApplication>
#include <QTemporaryDir>
#include <QTreeView>

#include <curl/curl.h>
#include <pugixml.hpp>

#include "Main.h"
#include "platform/text/Text.h"

namespace {

double bestMs(int runs, const std::function<void()>& prepare, const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        prepare();
        const auto t0 = std::chrono::steady_clock::now();
        work();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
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
    TFormMain::SetSettingsFilePath(dir.filePath(QStringLiteral("bench.ini")));
    {
        TFormMain form;
        form.resize(form.size());

        // The first pass warms the allocator up (large blocks first come from the system page
        // by page); only the second pass is reported.
        for (int pass = 0; pass < 2; ++pass)
        for (int rows : {10000, 100000}) {
            if (pass == 1 && rows == 10000)
                std::printf("%-34s %10s %10s %8s\n", "finder answer", "list ms", "pugixml ms", "ratio");
            const QByteArray answer = finderAnswer(rows);
            const int runs = rows > 10000 ? 5 : 9;
            // Every measured step leaves what it built alive; it is freed before the next run,
            // outside the measurement, as the list keeps the answer's document.
            std::unique_ptr<pugi::xml_document> pdoc;
            const double pugi = bestMs(runs, [&] { pdoc.reset(); }, [&] {
                pdoc = std::make_unique<pugi::xml_document>();
                pdoc->load_buffer(answer.constData(), static_cast<size_t>(answer.size()));
                if (!pdoc->document_element())
                    std::abort();
            });
            pdoc.reset();
            const double list = bestMs(
                runs, [&] { form.list_mp3_model->clear(); },
                [&] {
                    form.HTTPGetFindDoneString(answer);
                    QCoreApplication::processEvents();
                    form.list_mp3->viewport()->grab();   // lay out and paint what a user would see
                });
            const double handler = bestMs(runs, [&] { form.list_mp3_model->clear(); }, [&] {
                form.HTTPGetFindDoneString(answer);
            });
            const double paint = bestMs(runs, [&] { form.list_mp3_model->clear(); form.HTTPGetFindDoneString(answer); }, [&] {
                QCoreApplication::processEvents();
                form.list_mp3->viewport()->grab();
            });
            if (pass == 0)
                continue;
            const double repaint = bestMs(runs, [] {}, [&] { form.list_mp3->viewport()->grab(); });
            std::printf("  of which: answer handler (text to filled model) %.1f = %.2fx pugixml, "
                        "first paint %.1f (a repaint of the unchanged list: %.1f)\n",
                        handler, handler / pugi, paint, repaint);
            if (form.ResultRowCount() != rows)
                std::abort();
            std::printf("%-34s %10.1f %10.1f %8.2f\n",
                        qPrintable(QStringLiteral("%1 rows (%2 kB)").arg(rows).arg(answer.size() / 1024)),
                        list, pugi, list / pugi);
        }

        // the 100,000 rows are in the list now: sort them by the artist and by the length
        std::printf("\n%-34s %10s\n", "sorting 100,000 rows", "ms");
        for (int column : {1, 4, 0}) {
            const double ms = bestMs(3, [&] { form.SortColumn = -1; }, [&] {
                form.list_mp3ColumnClick(column);
                form.list_mp3->viewport()->grab();
            });
            std::printf("%-34s %10.1f\n", qPrintable(QStringLiteral("by column %1").arg(column)), ms);
        }
        form.list_mp3_model->clear();
    }
    curl_global_cleanup();
    return 0;
}
