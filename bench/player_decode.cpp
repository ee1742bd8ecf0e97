// Decodes one MP3 file flat out with the player's reader and decoder, as its decoder thread
// does, and writes nothing: the peer of `mpg123 -q -t FILE` as a whole process for
// bench_player. Linked with the two files it runs and their libraries only.
#include <chrono>
#include <vector>

#include <QString>

#include "platform/audio/Mp3Decoder.h"
#include "platform/audio/StreamSource.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    auto source = MeloAudio::StreamSource::FromFile(QString::fromLocal8Bit(argv[1]));
    auto decoder = source ? MeloAudio::Mp3Decoder::Open(source.get(), std::chrono::steady_clock::time_point::max())
                          : nullptr;
    if (!decoder)
        return 1;
    std::vector<qint16> pcm(2304 * size_t(decoder->Channels()));
    size_t done = 0;
    while (decoder->Read(pcm.data(), pcm.size() * sizeof(qint16), &done) == MPG123_OK) {
    }
    return 0;
}
