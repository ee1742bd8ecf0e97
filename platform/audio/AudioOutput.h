#pragma once

#include <atomic>
#include <functional>

#include <QString>
#include <QtGlobal>

#include <SDL2/SDL.h>

namespace MeloAudio {

// The SDL audio output: one device playing 16-bit samples at a rate and channel count that
// may change between recordings, pulling them from a source and applying the volume.
//
// Threads and locking: every method is called on the GUI thread. SDL calls the source's pull
// function on its own audio thread while the device is unpaused; the output holds no lock of
// its own around that call, so the source guards its buffers with its own lock and must
// never wait for the GUI thread there. SetPaused(true) and every reopening return only once
// no pull runs any more (SDL's device lock), so after them the source may be changed freely
// until the device is unpaused again. The volume is an atomic, read by the audio thread.
class AudioOutput
{
public:
    // Fills up to `count` samples (interleaved) and returns how many it filled; the rest of
    // the device buffer is silence. Called on SDL's audio thread.
    using Pull = std::function<size_t(qint16* out, size_t count)>;

    explicit AudioOutput(Pull pull);
    ~AudioOutput();

    // Starts SDL's audio and opens the device at 44.1 kHz stereo; false when it cannot.
    bool Init();
    QString DriverName() const;

    // Makes the device play `rate` and `channels`, paused; true when it already did. Some
    // drivers hold one device at a time, so the old device is closed first; when the new
    // format cannot be opened the old one is opened again (paused) and false is returned.
    bool Open(long rate, int channels);
    void SetPaused(bool paused);
    // 0 (silent) to 255 (full).
    void SetVolume(int volume) { m_volume = volume; }

private:
    SDL_AudioDeviceID OpenDevice(int freq, int channels);
    static void Callback(void* user, Uint8* out, int len);

    Pull m_pull;
    bool m_sdlInit = false;
    SDL_AudioDeviceID m_device = 0;
    SDL_AudioSpec m_spec{};
    std::atomic<int> m_volume{255};
};

} // namespace MeloAudio
