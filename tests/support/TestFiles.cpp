#include "TestFiles.h"

#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path + QStringLiteral(": ") + f.errorString()));
    QCOMPARE(f.write(bytes), bytes.size());
}

mode_t ProcessUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

QByteArray EncodeSweep(double seconds, int rate, int channels, const QStringList& lameArgs)
{
    QTemporaryDir work;
    const QString wav = work.filePath(QStringLiteral("sweep.wav")), mp3 = work.filePath(QStringLiteral("sweep.mp3"));
    const QString sweep = QStringLiteral("200:%1").arg(200 + 100 * seconds);
    if (QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                                                  QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"),
                                                  QStringLiteral("16"), wav, QStringLiteral("synth"), QString::number(seconds),
                                                  QStringLiteral("sine"), sweep, QStringLiteral("vol"), QStringLiteral("0.5")})
            != 0
        || QProcess::execute(QStringLiteral("lame"), QStringList{QStringLiteral("--quiet")} + lameArgs + QStringList{wav, mp3})
               != 0)
        return {};
    QFile file(mp3);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
