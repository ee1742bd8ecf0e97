/*
 * Helpers that make and inspect test files: whole-file reads and writes, the umask, and MP3s made
 * from sox sweeps that lame encodes. Mp3Frames splits lame's output at frame headers, which lets
 * FormatChangingMp3s splice frames of different formats and insert junk. DecodedMs then measures
 * any such file as libmpg123 decodes it.
 */
#include "TestFiles.h"

#include <algorithm>

#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <mpg123.h>

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // On failure QVERIFY2 and QCOMPARE return from WriteAll only; the calling test goes on unless
    // it checks for failure itself.
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path + QStringLiteral(": ") + f.errorString()));
    QCOMPARE(f.write(bytes), bytes.size());
}

mode_t ProcessUmask()
{
    // umask cannot be read without setting it. Setting 0 returns the old mask, which is put back
    // at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

QByteArray EncodeSweep(double seconds, int rate, int channels, const QStringList& lameArgs)
{
    QTemporaryDir work;
    const QString wav = work.filePath(QStringLiteral("sweep.wav")), mp3 = work.filePath(QStringLiteral("sweep.mp3"));
    // For example, 4 seconds gives the sweep "200:600".
    const QString sweep = QStringLiteral("200:%1").arg(200 + 100 * seconds);
    // QProcess::execute also returns nonzero when the program cannot start or crashes, so a
    // missing sox or lame gives an empty result.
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

QList<QByteArray> Mp3Frames(const QByteArray& mp3)
{
    static constexpr int Kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr int Rates[4] = {44100, 48000, 32000, 0};
    QList<QByteArray> frames;
    for (qsizetype at = 0; at < mp3.size();) {
        const auto byte = [&](qsizetype i) { return quint8(mp3[at + i]); };
        // Every frame boundary must hold a header of this kind. Anything else, or fewer than 4
        // bytes left, rejects the whole input instead of skipping ahead.
        if (mp3.size() - at < 4 || byte(0) != 0xFF || (byte(1) & 0xFE) != 0xFA)   // MPEG-1 layer III
            return {};
        const int kbps = Kbps[byte(2) >> 4], rate = Rates[(byte(2) >> 2) & 3];
        if (kbps == 0 || rate == 0)
            return {};
        // This is the layer III frame length plus the padding bit. For example, 128 kbps at 44100
        // Hz gives 144*128000/44100 = 417 bytes, or 418 when padded.
        const qsizetype size = 144 * kbps * 1000 / rate + ((byte(2) >> 1) & 1);
        frames.append(mp3.mid(at, size));
        at += size;
    }
    return frames;
}

QList<QPair<QString, QByteArray>> FormatChangingMp3s()
{
    const auto sweep = [](double seconds, int rate, int channels, QStringList args) {
        // Every encode gets -t, so no Info frame ends up among the joined frames.
        return EncodeSweep(seconds, rate, channels, args << QStringLiteral("-t"));
    };
    QList<QPair<QString, QByteArray>> shapes;
    shapes.append({QStringLiteral("2 s mono, then 4 s stereo"),
                   sweep(2, 44100, 1, {"-b", "128", "-m", "m"}) + sweep(4, 44100, 2, {"-b", "128"})});
    shapes.append({QStringLiteral("4 s at 44.1 kHz, then 4 s at 48 kHz"),
                   sweep(4, 44100, 2, {"-b", "128"}) + sweep(4, 48000, 2, {"-b", "128"})});
    // Without the bit reservoir, so that each frame decodes whole beside any other.
    const QList<QByteArray> mono = Mp3Frames(sweep(4, 44100, 1, {"-b", "64", "-m", "m", "--nores"}));
    const QList<QByteArray> dual = Mp3Frames(sweep(4, 44100, 2, {"-b", "128", "-m", "d", "--nores"}));
    QByteArray turns;
    for (qsizetype i = 0; !mono.isEmpty() && i < std::min(mono.size(), dual.size()); ++i)
        turns += (i / 10 % 2 ? dual : mono)[i];
    shapes.append({QStringLiteral("mono and dual channel in turn, ten frames each"), turns});
    // A 48 kHz frame header with nothing of a frame behind it, amid text.
    const QByteArray junk = QByteArray("junk").repeated(50) + QByteArray("\xFF\xFB\x94\x00", 4) + QByteArray(380, '\0');
    const QList<QByteArray> frames = Mp3Frames(sweep(3, 44100, 2, {"-b", "128"}));
    QByteArray damaged;
    for (qsizetype i = 0; i < frames.size(); ++i)
        damaged += (i == frames.size() / 2 ? junk : QByteArray()) + frames[i];
    shapes.append({QStringLiteral("junk in the middle"), damaged});
    return shapes;
}

double DecodedMs(const QString& mp3)
{
    mpg123_init();
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    long rate = 0;
    int channels = 0, encoding = 0;
    qint64 frames = 0;
    if (mpg123_open(mh, QFile::encodeName(mp3).constData()) == MPG123_OK
        && mpg123_getformat(mh, &rate, &channels, &encoding) == MPG123_OK) {
        mpg123_format_none(mh);
        // Only the first frame's rate and channels are allowed as 16-bit signed output, so
        // libmpg123 converts every later frame to them.
        mpg123_format(mh, rate, channels, MPG123_ENC_SIGNED_16);
        unsigned char buf[16384];
        size_t done = 0;
        int r;
        do {
            r = mpg123_read(mh, buf, sizeof buf, &done);
            // Each sample frame is two bytes per channel, so 16384 bytes of stereo make 4096
            // sample frames.
            frames += qint64(done) / 2 / channels;
        } while (r == MPG123_OK || r == MPG123_NEW_FORMAT);
        mpg123_close(mh);
    }
    mpg123_delete(mh);
    // For example, 88200 sample frames at 44100 Hz give 2000 ms. The result is 0 when the file
    // could not be opened or its format read.
    return rate > 0 ? frames * 1000.0 / rate : 0;
}
