// bench_http's peer of the curl program: the client's download window as a program of its own.
// One TFormDown (offscreen) fetches URL into FILE with its THTTPGet, exactly as the client
// opens one for a "down" answer; the program ends when the window has ended, exit code 0 when
// it ended done. It prints the transfer's own time, from the window's show to its end.
//   download_window URL FILE

#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <curl/curl.h>

#include "client/Down.h"
#include "platform/http/HTTPGet.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: download_window URL FILE\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    QPointer<TFormDown> window = new TFormDown;
    window->DownURL = QString::fromLocal8Bit(argv[1]);
    window->DownTarget = QString::fromLocal8Bit(argv[2]);
    window->DownTitle = QStringLiteral("Velký soubor - Bench");
    window->DownHeading = window->DownTitle + QStringLiteral(" Album");
    // The window's own handlers were connected first, so they have run when these do. The
    // outcome is read before the quit, which closes every download window.
    int code = 2;
    const auto ended = [&] {
        if (window->DownDone) {
            code = window->IconIndex() == 1 ? 0 : 1;
            app.quit();
        }
    };
    QObject::connect(window->Transfer(), &THTTPGet::OnDoneFile, &app, ended);
    QObject::connect(window->Transfer(), &THTTPGet::OnError, &app, ended);
    QElapsedTimer clock;
    clock.start();
    window->show();
    if (window->DownDone)   // an address the window does not fetch ends at its show
        code = 1;
    else
        app.exec();
    std::printf("transfer %.6f\n", clock.nsecsElapsed() / 1e9);
    delete window.data();
    return code;
}
