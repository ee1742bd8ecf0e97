#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

// The audio player: MP3 from a local file or an http(s) address, decoded by libmpg123 and
// played through SDL2.
//
// The player is the modes over three parts: StreamSource (a file or a network stream's
// bytes), DecodeRing (the decoder thread and the decoded audio kept ahead) and AudioOutput
// (the SDL device; its locking rule is in its header).
//
// Threads: every method, reading and signal is on the GUI thread. The network reader (a
// transfer of the HTTP component), the decoder and SDL's audio callback run on other threads; they never touch a QObject and
// post to the GUI thread. Readings and seeks are cheap and never wait for the network.
//
// Open returns once the connection is made and the stream's format is known, or it failed
// (a stream without an audio format within the open limit of StreamSource.h fails). It
// blocks the GUI thread until then and runs no event loop: while it waits no handler of the
// program runs (no transfer's answer, progress or end, no timer, no dialog, no repaint, no
// input), and what arrives meanwhile is handled after Open returns, in its order (a timer
// that came due ticks once). So nothing can move a playlist row, start another Open or free
// the player in the middle of one. The stream that was open goes on sounding; its end,
// should it come meanwhile, is reported after Open only if that stream stays open. The box
// of a failed Open runs the toolkit's nested loop, after the wait.
//
// Modes: Play resumes a paused stream, starts an opened one and restarts a stopped one from
// position 0; Pause(true) and Stop act only on a playing stream; a stream that has ended
// stays open in plmStopped until the next one is opened. OnPlayEnd comes once the mode has
// become plmStopped at a stream's end, never after Stop or after opening another stream.
//
// With an unusable library (BASSDLLVer() empty: the audio output could not be opened) every
// call is harmless and plays nothing; Open fails with its box.
enum TPlayerMode { plmStandby = 0, plmReady = 1, plmStopped = 2, plmPlaying = 3, plmPaused = 4 };

struct TStreamInfo
{
    QString FileName;
    quint32 StreamSize = 0;   // bytes: the declared length of a network stream (0 when none), a file's size
    quint32 KbitRate = 0;     // kbit/s
    quint32 SampleRate = 0;
    quint32 Channels = 0;
};

class TBASSPlayer : public QObject
{
    Q_OBJECT
public:
    explicit TBASSPlayer(QObject* owner = nullptr);
    // The player's own box (text, title), shown on the GUI thread through the function the
    // program sets once before it opens anything; the player links no window code. Without one
    // the box's text goes to the log.
    using BoxFunction = std::function<void(const QString& text, const QString& title)>;
    static void SetBoxFunction(BoxFunction box);
    ~TBASSPlayer() override;

    // Non-empty when the decoder and the audio output are usable.
    QString BASSDLLVer() const;

    // Opens a local file or an http(s) address. On failure shows its own box titled "Chyba"
    // (for an address: "Nelze přehrát tuto MP3:" + line break + the address) and leaves the
    // stream that was open as it was (a playing one goes on). On success the old stream is
    // closed and the mode is plmReady.
    bool Open(const QString& name);
    void Play();
    void Pause(bool pause);
    void Stop();
    // Moves the play position; a target beyond the length (or beyond what has arrived of a
    // network stream) is ignored. False when nothing moved.
    bool SeekMs(quint32 milliseconds);
    // 0 (silent) to 255 (full); larger values count as 255.
    void SetVolume(int volume);
    // Releases the optional add-ons (none here); kept for the callers' shutdown step.
    void ReleaseAddOns(int which);

    TPlayerMode Mode() const;
    // True while the open stream is an http(s) address: it downloads whole into memory on a
    // transfer thread while it plays.
    bool IsNetStream() const;
    TStreamInfo StreamInfo() const;
    QString StreamName() const;
    // Bytes of the network stream that have arrived so far (0 for a local file).
    quint32 GetDownloadedBytes() const;
    // A network stream's length follows its frames as they arrive and is exact once the whole
    // stream is in (its tags not counted); a local file's is known when it opens.
    quint32 GetLengthMs() const;
    // From the samples handed to the audio output.
    quint32 GetPositionMs() const;

signals:
    void OnPlayEnd();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
