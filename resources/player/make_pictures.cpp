// Draws the six player button pictures (28 x 28): play, pause and stop, each idle and
// highlighted. A highlighted picture is the same grey button with an orange glow around its
// symbol. Run by make-pictures.sh; the PNGs it writes are committed.
#include <cmath>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int Size = 28;

enum class Symbol { Play, Pause, Stop };

QPainterPath SymbolPath(Symbol s)
{
    QPainterPath path;
    switch (s) {
    case Symbol::Play:
        path.moveTo(10.5, 7.5);
        path.lineTo(20.5, 14.0);
        path.lineTo(10.5, 20.5);
        path.closeSubpath();
        break;
    case Symbol::Pause:
        path.addRoundedRect(QRectF(8.5, 8.0, 4.0, 12.0), 0.8, 0.8);
        path.addRoundedRect(QRectF(15.5, 8.0, 4.0, 12.0), 0.8, 0.8);
        break;
    case Symbol::Stop:
        path.addRoundedRect(QRectF(8.5, 8.5, 11.0, 11.0), 1.2, 1.2);
        break;
    }
    return path;
}

// A separable Gaussian blur of the whole image (premultiplied ARGB).
QImage Blur(const QImage& src, double sigma)
{
    // Three sigmas hold nearly all the curve's weight: sigma 2.0 gives radius 6, which is 13 taps.
    // Dividing by the sum makes the taps add up to 1.
    const int radius = static_cast<int>(std::ceil(sigma * 3));
    QList<double> kernel;
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel << std::exp(-(i * i) / (2 * sigma * sigma));
        sum += kernel.back();
    }
    for (double& k : kernel)
        k /= sum;
    QImage a = src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Pass 0 runs along rows and pass 1 along the columns of that result. Taps outside the image
    // are dropped without renormalising, as if the border were transparent.
    for (int pass = 0; pass < 2; ++pass) {
        QImage b(a.size(), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                double acc[4] = {0, 0, 0, 0};
                for (int i = -radius; i <= radius; ++i) {
                    const int sx = pass == 0 ? x + i : x;
                    const int sy = pass == 0 ? y : y + i;
                    if (sx < 0 || sy < 0 || sx >= a.width() || sy >= a.height())
                        continue;
                    const QRgb p = a.pixel(sx, sy);
                    const double k = kernel[i + radius];
                    // Alpha takes the same weights as the colours. In premultiplied form,
                    // transparent pixels therefore add no colour.
                    acc[0] += qAlpha(p) * k;
                    acc[1] += qRed(p) * k;
                    acc[2] += qGreen(p) * k;
                    acc[3] += qBlue(p) * k;
                }
                b.setPixel(x, y, qRgba(qRound(acc[1]), qRound(acc[2]), qRound(acc[3]), qRound(acc[0])));
            }
        }
        a = b;
    }
    return a;
}

QImage Button(Symbol s, bool highlighted)
{
    QImage img(Size, Size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    // The grey button: a rounded face with a light top edge and a dark bottom edge.
    const QRectF face(1.0, 1.0, Size - 2.0, Size - 2.0);
    QLinearGradient grad(face.topLeft(), face.bottomLeft());
    grad.setColorAt(0.0, QColor(0xEE, 0xEE, 0xEE));
    grad.setColorAt(0.5, QColor(0xCC, 0xCC, 0xCC));
    grad.setColorAt(1.0, QColor(0xA8, 0xA8, 0xA8));
    p.setPen(QPen(QColor(0x6E, 0x6E, 0x6E), 1.0));
    p.setBrush(grad);
    // The half-pixel inset puts the 1 pixel outline on whole pixels inside the face. The white
    // line one pixel further in is the light inner rim.
    p.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.setPen(QPen(QColor(255, 255, 255, 150), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(face.adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);

    const QPainterPath symbol = SymbolPath(s);
    if (highlighted) {
        // The glow gets its own transparent image so that only the symbol is blurred. The 3 pixel
        // stroke widens the shape before the blur.
        QImage glow(Size, Size, QImage::Format_ARGB32_Premultiplied);
        glow.fill(Qt::transparent);
        QPainter g(&glow);
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(QPen(QColor(0xFF, 0x8C, 0x00), 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        g.setBrush(QColor(0xFF, 0x8C, 0x00));
        g.drawPath(symbol);
        g.end();
        const QImage blurred = Blur(glow, 2.0);
        // Twice, so that the glow reads clearly against the grey.
        p.drawImage(0, 0, blurred);
        p.drawImage(0, 0, blurred);
    }

    // The symbol is drawn over the glow, with a darker fill when highlighted.
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), 0.8));
    p.setBrush(highlighted ? QColor(0x30, 0x30, 0x30) : QColor(0x50, 0x50, 0x50));
    p.drawPath(symbol);
    p.end();
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    // This must be set before the application object exists, since Qt picks its platform there;
    // with it, the tool needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const struct { const char* name; Symbol symbol; } buttons[] = {
        {"play", Symbol::Play}, {"pause", Symbol::Pause}, {"stop", Symbol::Stop}};
    for (const auto& b : buttons) {
        // Files go to the directory in the first argument, or "." without one. The first failed
        // save ends the run with status 1, and files already written stay.
        if (!Button(b.symbol, false).save(dir + "/" + b.name + ".png"))
            return 1;
        if (!Button(b.symbol, true).save(dir + "/" + b.name + "_hot.png"))
            return 1;
    }
    return 0;
}
