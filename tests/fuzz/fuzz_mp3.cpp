// The MP3 decoder over any bytes read from a file (see Mp3Check.h for the properties).
// The first eight input bytes choose a frame to seek to, the rest is the file.

#include <cstring>

#include <QFile>
#include <QDir>

#include "Mp3Check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QDir dir(Fuzz::TempDir());
    qint64 wanted = 0;
    if (size >= sizeof wanted) {
        std::memcpy(&wanted, data, sizeof wanted);
        wanted &= 0x7FFFFFFFFFFFFFFFLL;
    }
    const QByteArray bytes = Fuzz::Bytes(data, size).mid(sizeof wanted);
    const QString path = dir.filePath(QStringLiteral("input.mp3"));
    {
        QFile f(path);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
    }
    auto source = MeloAudio::StreamSource::FromFile(path);
    FUZZ_CHECK(source != nullptr);
    FUZZ_CHECK(source->Downloaded() == bytes.size() && source->Finished());
    Fuzz::CheckDecoder(source.get(), bytes.size(), bytes.size(), wanted, bytes.size());
    return 0;
}
