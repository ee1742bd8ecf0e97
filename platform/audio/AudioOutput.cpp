/*
 * Plays interleaved 16-bit samples through one SDL device that exists only while playing. Init
 * starts SDL's audio and checks that a device opens. SetFormat stores the rate and channel count,
 * and SetPaused(false) opens a device in that format whose callback pulls samples through m_pull
 * and scales them by m_volume. Pausing closes the device, so the next start reopens it with the
 * format set last.
 */
#include "audio/AudioOutput.h"

#include <cstring>

namespace MeloAudio {

namespace {
// Frames per device buffer.
constexpr Uint16 DeviceSamples = 1024;
} // namespace

AudioOutput::AudioOutput(Pull pull) : m_pull(std::move(pull)) {}

// The device is closed before its subsystem is quit, and the quit happens only after a successful
// init.
AudioOutput::~AudioOutput()
{
    if (m_device)
        SDL_CloseAudioDevice(m_device);
    if (m_sdlInit)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool AudioOutput::Init()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");   // the programs end on signals themselves
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    m_sdlInit = true;
    // A failed test device leaves m_sdlInit true, so the destructor still quits the subsystem.
    const SDL_AudioDeviceID check = OpenDevice(44100, 2);
    if (!check)
        return false;
    SDL_CloseAudioDevice(check);
    return true;
}

QString AudioOutput::DriverName() const
{
    return QString::fromUtf8(SDL_GetCurrentAudioDriver());
}

SDL_AudioDeviceID AudioOutput::OpenDevice(int freq, int channels)
{
    SDL_AudioSpec want{};
    want.freq = freq;
    want.format = AUDIO_S16SYS;
    want.channels = Uint8(channels);
    want.samples = DeviceSamples;
    want.callback = &AudioOutput::Callback;
    // The callback gets the output back from userdata.
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the device takes.
    return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

void AudioOutput::SetFormat(long rate, int channels)
{
    m_rate = rate;
    m_channels = channels;
}

bool AudioOutput::SetPaused(bool paused)
{
    if (paused) {
        if (m_device)
            SDL_CloseAudioDevice(m_device);   // joins SDL's audio thread
        m_device = 0;
        return true;
    }
    // Without a successful Init no device opens and false is returned.
    if (!m_device && m_sdlInit)
        m_device = OpenDevice(int(m_rate), m_channels);
    if (m_device)
        SDL_PauseAudioDevice(m_device, 0);
    return m_device != 0;
}

void AudioOutput::Callback(void* user, Uint8* out, int len)
{
    auto* self = static_cast<AudioOutput*>(user);
    auto* samples = reinterpret_cast<qint16*>(out);
    // len is in bytes: 4096 bytes are 2048 samples.
    const size_t wanted = size_t(len) / sizeof(qint16);
    const size_t filled = self->m_pull(samples, wanted);
    const int volume = self->m_volume;
    // Integer scaling truncates: a sample of 1000 at volume 128 becomes 128000 / 255 = 501.
    if (volume < 255)
        for (size_t i = 0; i < filled; ++i)
            samples[i] = qint16(samples[i] * volume / 255);
    // Whatever the source left unfilled is zeroed and plays as silence.
    if (filled < wanted)
        std::memset(samples + filled, 0, (wanted - filled) * sizeof(qint16));
}

} // namespace MeloAudio
