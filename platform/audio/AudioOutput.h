#pragma once

#include <atomic>
#include <functional>

#include <QString>
#include <QtGlobal>

#include <SDL2/SDL.h>

namespace MeloAudio {

// The SDL audio output: one device playing 16-bit samples at a rate and channel count that
// may change between recordings, pulling them from a source and applying the volume. The
// device is open only while it plays: SDL's audio thread runs only then, so an output that
// plays nothing wakes nothing.
//
// Threads and locking: every method is called on the GUI thread. SDL calls the source's pull
// function on its own audio thread while the device plays; the output holds no lock of its
// own around that call, so the source guards its buffers with its own lock and must never
// wait for the GUI thread there. SetPaused(true) returns only once no pull runs any more (the
// device is closed and its thread has ended), so after it the source may be changed freely
// until the device plays again. The volume is an atomic, read by the audio thread.
class AudioOutput
{
public:
    // Fills up to `count` samples (interleaved) and returns how many it filled; the rest of
    // the device buffer is silence. Called on SDL's audio thread.
    using Pull = std::function<size_t(qint16* out, size_t count)>;

    explicit AudioOutput(Pull pull);
    ~AudioOutput();

    // Starts SDL's audio and checks that a device opens (44.1 kHz stereo); it is closed again
    // until something plays. False when no device opens.
    bool Init();
    QString DriverName() const;

    // Stores the format the device plays in from its next start (a playing device goes on in
    // its own until it is paused); the device itself opens in SetPaused(false).
    void SetFormat(long rate, int channels);
    // Paused: closes the device. Unpaused: opens it in the chosen format and starts it; false
    // when it cannot be opened (nothing plays then).
    bool SetPaused(bool paused);
    // 0 (silent) to 255 (full).
    void SetVolume(int volume) { m_volume = volume; }

private:
    SDL_AudioDeviceID OpenDevice(int freq, int channels);
    static void Callback(void* user, Uint8* out, int len);

    Pull m_pull;
    bool m_sdlInit = false;
    SDL_AudioDeviceID m_device = 0;
    long m_rate = 44100;
    int m_channels = 2;
    std::atomic<int> m_volume{255};
};

} // namespace MeloAudio
