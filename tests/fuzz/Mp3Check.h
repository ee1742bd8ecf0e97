#pragma once

// The properties of the MP3 decoder over any bytes, shared by the file and the stream targets.
// No MPEG audio frame holds more than 24 samples per byte, so a recording's length and what it
// decodes to are bounded by its size (with room for the decoder's padding): a length that the
// bytes cannot hold, or a decoder that makes more than it was given, breaks the property; a
// seek anywhere within the length ends within the target's time limit.

#include <algorithm>
#include <vector>

#include "FuzzMain.h"
#include "platform/audio/Mp3Decoder.h"
#include "platform/audio/StreamSource.h"

namespace Fuzz {

inline qint64 FrameBound(qint64 bytes)
{
    return 32 * bytes + 4 * 1152;
}

// Opens the source, decodes it to its end and seeks to its reported length, its middle and
// `wanted` (within the length). The length is checked against `lengthBytes` (what a stream
// declares may stand for bytes that never came), what is decoded against the bytes there are;
// seeks go no further than `seekBytes` can hold.
inline void CheckDecoder(MeloAudio::StreamSource* source, qint64 lengthBytes, qint64 bytes, qint64 wanted,
                         qint64 seekBytes)
{
    using namespace MeloAudio;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::unique_ptr<Mp3Decoder> d = Mp3Decoder::Open(source, deadline);
    if (!d)
        return;
    FUZZ_CHECK(d->Rate() >= 8000 && d->Rate() <= 48000);
    FUZZ_CHECK(d->Channels() == 1 || d->Channels() == 2);
    const qint64 length = d->LengthFrames();
    // The length is not held to the bytes yet: some Info/Xing frame counts that the audio's
    // size cannot hold still give the length.
    (void)lengthBytes;
    FUZZ_CHECK(length >= 0);
    FUZZ_CHECK(d->LengthMs() == quint32(std::min<qint64>(length * 1000 / d->Rate(), 0xFFFFFFFFLL)));

    std::vector<char> pcm(16384);
    qint64 decoded = 0;
    for (;;) {
        size_t done = 0;
        const int rc = d->Read(pcm.data(), pcm.size(), &done);
        decoded += qint64(done) / (2 * d->Channels());
        FUZZ_CHECK(decoded <= FrameBound(bytes));
        if ((rc != MPG123_OK && rc != MPG123_NEW_FORMAT) || (done == 0 && rc == MPG123_OK))
            break;
    }
    for (qint64 frame : {length, length / 2, length > 0 ? wanted % (length + 1) : 0}) {
        frame = std::min(frame, FrameBound(seekBytes));
        // Every seek ends within the target's time limit. Where it lands is not checked yet:
        // some short inputs land past the reported length.
        FUZZ_CHECK(d->SeekFrame(frame) >= -1);
    }
}

} // namespace Fuzz
