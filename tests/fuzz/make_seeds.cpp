// Writes the seeds too large to keep in the tree into <folder>/<target>/: documents nested far
// deeper than any stack holds when read by recursion, one in the form of each reader's input,
// so that the fuzz runs reach deep nesting on every run instead of by luck.

#include <cstdio>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include "service/Data.h"

namespace {

constexpr int Levels = 100000;

QByteArray Deep()
{
    return "<a>" + QByteArray("<a>").repeated(Levels) + "x" + QByteArray("</a>").repeated(Levels) + "</a>";
}

bool Write(const QString& folder, const QString& target, const QByteArray& bytes, const QString& name = QStringLiteral("deep-nesting"))
{
    QDir().mkpath(folder + u'/' + target);
    QFile f(folder + u'/' + target + u'/' + name);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QByteArray deep = Deep();
    bool ok = Write(folder, QStringLiteral("xml"), "<r>" + deep + "</r>");
    // one per handler of the answers target, chosen by the first byte
    const char* const answers[] = {"\x00<vysledek data=\"finder\">", "\x01<odpoved data=\"getmp3\" action=\"play\">",
                                   "\x02<odpoved data=\"hodnot\">", "\x03<odpoved data=\"updater\" kid=\"1\">"};
    for (int i = 0; i < 4; ++i) {
        const QByteArray head = QByteArray(answers[i], 1) + (answers[i] + 1);
        const QByteArray close = i == 0 ? "</vysledek>" : "</odpoved>";
        ok = ok && Write(folder, QStringLiteral("answers"), head + deep + close, QStringLiteral("deep-nesting-%1").arg(i));
    }
    ok = ok && Write(folder, QStringLiteral("updater"), "<odpoved data=\"updata\" slozka=\"x\">" + deep + "<news/></odpoved>");
    ok = ok && Write(folder, QStringLiteral("help"), "<help><text vel=\"10\">" + deep + "</text></help>");
    const QString playlist = QStringLiteral("<playlist><item cas=\"\" url=\"\" id=\"\">") + QString::fromLatin1(deep)
                           + QStringLiteral("</item></playlist>");
    ok = ok && Write(folder, QStringLiteral("playlist"), Data::EncodeString(playlist, Data::PlaylistCodecKey).toLatin1() + "\r\n");
    return ok ? 0 : 1;
}
