#pragma once

// The properties of the MP3 decoder over any bytes, shared by the file and the stream targets.
// Every MPEG audio frame starts with a 4-byte header and holds at most 1152 samples (a
// free-format frame may be little more than its header), so a recording's length and what it
// decodes to are bounded by its size (with room for the decoder's padding): a length that the
// bytes cannot hold, or a decoder that makes more than it was given, breaks the property. A
// seek to any frame up to the length it reports ends within the target's time limit, failed
// or at a frame that the bytes there are can hold.

#include <algorithm>
#include <limits>
#include <vector>

#include "FuzzMain.h"
#include "platform/audio/Mp3Decoder.h"
#include "platform/audio/StreamSource.h"

namespace Fuzz {

// The most frames `bytes` can hold; a size declared beyond what 64 bits can count in frames
// bounds nothing.
inline qint64 FrameBound(qint64 bytes)
{
    const qint64 frames = bytes / 4 + 4;
    return frames > std::numeric_limits<qint64>::max() / 1152 ? std::numeric_limits<qint64>::max() : 1152 * frames;
}

// Opens the source, decodes it to its end and seeks to its reported length, its middle and
// `wanted` (within the length). The length is checked against `lengthBytes` (what a stream
// declares may stand for bytes that never came; -1: nothing bounds it), what is decoded and
// where a seek lands against the `bytes` there are.
inline void CheckDecoder(MeloAudio::StreamSource* source, qint64 lengthBytes, qint64 bytes, qint64 wanted)
{
    using namespace MeloAudio;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::unique_ptr<Mp3Decoder> d = Mp3Decoder::Open(source, deadline);
    if (!d)
        return;
    FUZZ_CHECK(d->Rate() >= 8000 && d->Rate() <= 48000);
    FUZZ_CHECK(d->Channels() == 1 || d->Channels() == 2);
    const qint64 length = d->LengthFrames();
    FUZZ_CHECK(length >= 0 && (lengthBytes < 0 || length <= FrameBound(lengthBytes)));
    FUZZ_CHECK(d->LengthMs() == quint32(std::min<qint64>(length * 1000 / d->Rate(), 0xFFFFFFFFLL)));
    // A network stream's length as its frames are counted: bounded alike.
    if (const auto& count = d->Count())
        FUZZ_CHECK(lengthBytes < 0 || count->LengthFrames(source->DeclaredSize()) <= FrameBound(lengthBytes));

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
    for (const qint64 frame : {length, length / 2, length > 0 ? wanted % (length + 1) : 0}) {
        const qint64 at = d->SeekFrame(frame);
        FUZZ_CHECK(at >= -1 && at <= FrameBound(bytes));
    }
}

} // namespace Fuzz
