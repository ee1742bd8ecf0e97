// bench_http's peer of the download window's memory: a minimal Qt Widgets program that shows
// one label offscreen and ends once it has been painted. Built twice: widgets_peer (Qt Widgets
// alone) and widgets_peer_curl (the same, with libcurl linked and initialised as the client
// does), so that the figures tell the toolkit's share, the transfer library's and the window's.
//   widgets_peer

#include <QApplication>
#include <QLabel>
#include <QTimer>

#ifdef MELO_PEER_CURL
#include <curl/curl.h>
#endif

namespace {

// Ends the program after its first paint.
class PaintedLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QLabel::paintEvent(event);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef MELO_PEER_CURL
    curl_global_init(CURL_GLOBAL_DEFAULT);
#endif
    QApplication app(argc, argv);
    PaintedLabel label(QStringLiteral("Stahuji"));
    label.show();
    const int code = app.exec();
#ifdef MELO_PEER_CURL
    curl_global_cleanup();
#endif
    return code;
}
