/*
 * Tests TBASSPlayer against local MP3 files and HTTP URLs served by an in-process
 * CatalogueService. Each test drives Open, Play, Pause, Stop and SeekMs, then checks the mode,
 * position, length, bit rate, downloaded bytes, OnPlayEnd emissions and the message boxes the
 * player raised. The helpers at the top build the test material: files in a temporary directory, a
 * libmpg123 reference decode, and Shaped builders that wrap lame-encoded sweeps in ID3v2, APEv2,
 * ID3v1 and Lyrics3 tags and in frame-count headers. Where samples matter, SDL's disk driver
 * writes the output to a raw file, which is compared with the reference decode or read for the
 * sweep's frequency to tell where a seek landed. initTestCase builds the shared files once, and
 * init resets the server scripts, the throttle, the net limits and the captured boxes before each
 * test.
 */
#include <algorithm>
#include <cmath>
#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <mpg123.h>

#include "CatalogueService.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "platform/audio/BASSPlayer.h"
#include "platform/audio/StreamSource.h"
#include "platform/ui/Dialogs.h"

namespace {

// A generated MP3 (sine tone) written to `dir`.
QString WriteMp3(const QString& dir, const QString& name, const QByteArray& mp3)
{
    // The path is dir/name.mp3, and WriteOnly truncates, so a later call with the same name (each
    // data row does this) replaces the earlier file.
    QFile file(dir + "/" + name + ".mp3");
    // An empty result marks failure: empty data, a file that cannot be opened, or a write shorter
    // than the data.
    if (mp3.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(mp3) != mp3.size())
        return {};
    // The QFile closes when it leaves scope at return, so the bytes are on disk before a caller
    // opens the path.
    return file.fileName();
}

// The recording decoded as the output should carry it: 16-bit samples, gapless.
QVector<qint16> Decode(const QString& mp3)
{
    QVector<qint16> out;
    mpg123_init();
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    // Gapless mode drops the encoder delay and padding that lame records, so these samples line up
    // with what a gapless player writes; quiet keeps libmpg123 from printing.
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    // Clearing every output format and then allowing only 44.1 kHz stereo signed 16-bit fixes the
    // buffer layout: interleaved left and right samples in host byte order, which the
    // reinterpret_cast below relies on.
    mpg123_format_none(mh);
    mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    // A file that cannot be opened yields an empty vector, which the callers' size checks then
    // reject.
    if (mpg123_open(mh, QFile::encodeName(mp3).constData()) == MPG123_OK) {
        unsigned char buf[16384];
        size_t done = 0;
        int r;
        // The loop stops at the first code other than OK or NEW_FORMAT, which covers both the end
        // of the file and a decode error, so an error shortens the result instead of failing.
        do {
            // The bytes are appended before the return code is tested, so data from the call that
            // ends the loop is kept.
            r = mpg123_read(mh, buf, sizeof buf, &done);
            const auto* s = reinterpret_cast<const qint16*>(buf);
            // done counts bytes, and done / 2 counts 16-bit samples: a full 16384-byte buffer
            // holds 8192 samples, or 4096 stereo frames.
            for (size_t i = 0; i < done / 2; ++i)
                out.append(s[i]);
        } while (r == MPG123_OK || r == MPG123_NEW_FORMAT);
        mpg123_close(mh);
    }
    // The handle is closed only after a successful open, but it is deleted in every case.
    mpg123_delete(mh);
    return out;
}


// Generated recordings shaped as they come from real collections: a 10 s sweep from 200 Hz
// up by 100 Hz a second (so the tone tells the time), encoded by lame, with tags and junk
// put around the audio.
namespace Shaped {

// Every shaped recording is this long: the length checks allow Seconds * 20 ms (200 ms) and the
// seek checks allow Seconds * 0.02 s (0.2 s).
constexpr double Seconds = 10.0;
// Inverts the sweep, which rises 100 Hz per second from 200 Hz: 700 Hz gives (700 - 200) / 100 = 5
// s into the recording.
double SecondOfTone(double hz) { return (hz - 200) / 100; }

QByteArray Encode(int rate, int channels, const QStringList& lameArgs)
{
    // Fixes the duration so that SecondOfTone and the Seconds tolerances apply to every recording
    // built through it.
    return EncodeSweep(Seconds, rate, channels, lameArgs);
}

// Writes v most significant byte first. With syncsafe set, each byte carries only 7 bits, as ID3v2
// sizes do: 300 gives 00 00 02 2C (300 = 2 * 128 + 44), where the plain form gives 00 00 01 2C.
QByteArray BigEndian32(quint32 v, bool syncsafe)
{
    QByteArray out(4, '\0');
    for (int i = 3; i >= 0; --i) {
        out[i] = char(syncsafe ? v & 0x7F : v & 0xFF);
        v >>= syncsafe ? 7 : 8;
    }
    return out;
}

// Least significant byte first, as RIFF and APEv2 fields store numbers: 44100 gives 44 AC 00 00.
QByteArray LittleEndian32(quint32 v)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i, v >>= 8)
        out[i] = char(v & 0xFF);
    return out;
}

// An ID3v2.3 tag of `size` bytes: a title frame and padding (as cover art takes room).
QByteArray Id3v23(int size)
{
    // The text frame's content is a zero encoding byte followed by the text, six bytes in all.
    const QByteArray title = QByteArray(1, '\0') + "Sweep";
    // In ID3v2.3 a frame size is a plain 32-bit number, unlike the syncsafe tag size below; the
    // two zero bytes are the frame flags.
    QByteArray body = "TIT2" + BigEndian32(quint32(title.size()), false) + QByteArray(2, '\0') + title;
    // The padding makes the 10-byte tag header plus the body exactly size bytes; this holds only
    // when size is at least 26 (header, 10-byte frame header, 6 bytes of content).
    body += QByteArray(size - 10 - body.size(), '\0');
    // After "ID3" come the version and flag bytes, then the syncsafe body size, which leaves out
    // the 10-byte header: Id3v23(400 * 1024) declares 409590.
    return "ID3" + QByteArray("\x03\x00\x00", 3) + BigEndian32(quint32(body.size()), true) + body;
}

// An ID3v2.4 tag with a footer, holding a private frame of `data` bytes.
QByteArray Id3v24WithFooter(int data)
{
    // The private frame's content is the owner string "x" with its terminating zero, followed by
    // data filler bytes.
    const QByteArray priv = QByteArray("x\0", 2) + QByteArray(data, '\x11');
    // ID3v2.4 makes frame sizes syncsafe too, which is why this call passes true where Id3v23
    // passes false.
    const QByteArray body = "PRIV" + BigEndian32(quint32(priv.size()), true) + QByteArray(2, '\0') + priv;
    const QByteArray size = BigEndian32(quint32(body.size()), true);
    // The footer repeats the header with "3DI" in place of "ID3" and the same size field, so the
    // whole tag is the body size plus 20 bytes.
    return "ID3" + QByteArray("\x04\x00\x10", 3) + size + body + "3DI" + QByteArray("\x04\x00\x10", 3) + size;
}

// An APEv2 tag without a header, holding one item of `data` bytes.
QByteArray Ape(int data)
{
    // An APEv2 item is the value length, the item flags, the key with its terminating zero (18
    // bytes), then the value: Ape(3000) makes a 3026-byte item.
    const QByteArray item = LittleEndian32(quint32(data)) + LittleEndian32(0) + QByteArray("Cover Art (Front)\0", 18)
                          + QByteArray(data, '\x22');
    // The 32-byte footer holds the preamble, version 2000, a tag size that counts the items and
    // the footer (3058 for Ape(3000)), an item count of 1, flags and 8 reserved bytes.
    const QByteArray footer = "APETAGEX" + LittleEndian32(2000) + LittleEndian32(quint32(item.size() + 32))
                            + LittleEndian32(1) + LittleEndian32(0) + QByteArray(8, '\0');
    return item + footer;
}

QByteArray Id3v1()
{
    // An ID3v1 tag is 128 bytes, "TAG" plus 125 more; here the title comes first and zeros fill
    // every other field.
    return "TAG" + QByteArray("Sweep").leftJustified(125, '\0');
}

// A Lyrics3 v2 tag with `text` characters of lyrics (an ID3v1 tag follows it in a file).
QByteArray Lyrics3(int text)
{
    // The LYR field is its name, a five-digit length, then the text: Lyrics3(1000) makes 3 + 5 +
    // 1000 = 1008 bytes.
    const QByteArray lyrics = "LYR" + QByteArray::number(text).rightJustified(5, '0') + QByteArray(text, 'a');
    const QByteArray tag = "LYRICSBEGIN" + QByteArray("IND0000210") + lyrics;
    // The tag closes with a six-digit size of everything from LYRICSBEGIN through the last field,
    // then LYRICS200: for Lyrics3(1000) that is 11 + 10 + 1008 = 1029, written 001029.
    return tag + QByteArray::number(tag.size()).rightJustified(6, '0') + "LYRICS200";
}

// A frame of MPEG-1 layer III at 44.1 kHz and 128 kbit/s that holds no audio but a frame-count
// header: `tag` ("Xing" or "VBRI") at `at`, claiming `frames` frames.
QByteArray HeaderFrame(const char* tag, int at, quint32 frames)
{
    // 417 bytes is the length of such a frame without padding: 144 * 128000 / 44100 = 417.96,
    // rounded down.
    QByteArray frame(417, '\0');
    frame.replace(0, 4, QByteArray("\xFF\xFB\x90\x00", 4));
    QByteArray header = tag;
    // A Xing header is the tag, a flags word with only the frame-count bit set, then the count, so
    // the count sits at tag + 8; VBRI puts six bytes of fields and a zero byte count first, so its
    // count sits at tag + 14.
    if (header == "Xing")
        header += BigEndian32(1, false) + BigEndian32(frames, false);   // flags: the frame count
    else
        header += QByteArray("\x00\x01\x00\x00\x00\x00", 6) + BigEndian32(0, false) + BigEndian32(frames, false);
    // at must leave room for the 12- or 18-byte header inside the 417 bytes; the callers pass 36.
    frame.replace(at, header.size(), header);
    return frame;
}

// What lame writes for a WAV file of no samples.
QByteArray EncodeNothing()
{
    // The temporary directory and both files vanish when it leaves scope, so the MP3 is read into
    // memory before returning.
    QTemporaryDir work;
    // The byte rate 176400 is 44100 frames a second times 4 bytes a frame.
    const QByteArray format = QByteArray("\x01\x00\x02\x00", 4) + LittleEndian32(44100) + LittleEndian32(176400)
                            + QByteArray("\x04\x00\x10\x00", 4);
    // The RIFF size 36 counts "WAVE", the fmt chunk (8 + 16 bytes) and the data chunk header (8
    // bytes); a data size of 0 means no samples.
    const QByteArray wav = "RIFF" + LittleEndian32(36) + "WAVEfmt " + LittleEndian32(16) + format + "data" + LittleEndian32(0);
    WriteAll(work.filePath("none.wav"), wav);
    // lame must be on PATH; any nonzero exit code, including one for a program that cannot start,
    // returns an empty array, which the data function's QVERIFY rejects.
    if (QProcess::execute("lame", {"--quiet", "-b", "128", work.filePath("none.wav"), work.filePath("none.mp3")}) != 0)
        return {};
    return ReadAll(work.filePath("none.mp3"));
}

// The Info frame's frame count set to one no file could hold.
QByteArray WithImpossibleFrameCount(QByteArray mp3)
{
    // The Info header is looked for only in the first 200 bytes, inside the first frame; an "Info"
    // string further on counts as absent.
    const qsizetype info = mp3.indexOf("Info");
    // Bit 0 of the last flag byte marks a frame count as present; without that bit there is
    // nothing to overwrite, and the empty result fails the test row.
    if (info < 0 || info > 200 || !(mp3[info + 7] & 1))
        return {};
    // The count follows the four flag bytes, and 0xFFFFFFF0 is far more frames than a 10 s file
    // holds.
    mp3.replace(info + 8, 4, BigEndian32(0xFFFFFFF0u, false));
    return mp3;
}

// The tone's frequency over `frames` frames of 16-bit PCM from `first` (channel 0).
double ToneAt(const QByteArray& pcm, int channels, int rate, qint64 first, qint64 frames)
{
    // Samples are interleaved, so frame i of channel 0 is s[i * channels], and total counts whole
    // frames.
    const auto* s = reinterpret_cast<const qint16*>(pcm.constData());
    const qint64 total = pcm.size() / 2 / channels;
    int crossings = 0;
    // The window stops at the end of the data, but the divisor below still uses the requested
    // frames, so a window that is cut short reads low.
    for (qint64 i = first + 1; i < std::min(total, first + frames); ++i)
        if ((s[(i - 1) * channels] < 0) != (s[i * channels] < 0))
            ++crossings;
    // A sine crosses zero twice per cycle: 280 crossings in 8820 frames at 44100 Hz (0.2 s) give
    // 280 / 2 / 0.2 = 700 Hz. On a linear sweep this mean frequency is the frequency at the
    // window's middle.
    return crossings / 2.0 / (double(frames) / rate);
}

} // namespace Shaped

} // namespace

// Each test builds its own TBASSPlayer. The state the tests share is the temporary directory of
// generated files, the service that serves recordings over HTTP, and the boxes the player raised.
class TestPlayer : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_short;     // 1 s, CBR 128 with Info tag
    QString m_long;      // 4 s, CBR 128 with Info tag
    QString m_noTag;     // 4 s, CBR 128 without Info tag
    QString m_vbr;       // 4 s, VBR
    QString m_text;      // not an MP3
    // Filled by the hook set in initTestCase and emptied in init, and again before each Open whose
    // boxes a test counts.
    QList<Dialogs::Box> m_boxes;
    // Serves the recordings added in initTestCase plus whatever a test scripts or serves from a
    // file; init clears the scripts and the recorded requests.
    CatalogueService m_service;
    QByteArray m_mp3Long;    // 20 s, CBR 128, served as media/long.mp3
    QByteArray m_mp3Short;   // 4 s, CBR 128, served as media/short.mp3

    // baseUrl is used as a prefix with nothing added, so the paths passed in start with media/.
    QString Url(const QString& path) const { return m_service.baseUrl() + path; }

private slots:
    // Runs once before all tests, so the files and recordings it builds are shared by every test
    // and every data row.
    void initTestCase()
    {
        // The tests count the player's boxes through the hook set at the end of this method.
        TBASSPlayer::SetBoxFunction(&Dialogs::ShowTitledMessage);
        QVERIFY(m_dir.isValid());
        m_short = WriteMp3(m_dir.path(), "short", CatalogueService::makeMp3(1.0));
        m_long = WriteMp3(m_dir.path(), "long", CatalogueService::makeMp3(4.0));
        m_noTag = WriteMp3(m_dir.path(), "notag", CatalogueService::makeMp3(4.0, 440, 128, false, false));
        m_vbr = WriteMp3(m_dir.path(), "vbr", CatalogueService::makeMp3(4.0, 440, 128, true));
        QVERIFY(!m_short.isEmpty());
        QVERIFY(!m_long.isEmpty());
        QVERIFY(!m_noTag.isEmpty());
        QVERIFY(!m_vbr.isEmpty());
        // An HTML page under an .mp3 name, repeated to 7200 bytes, so only its content can make
        // Open fail.
        m_text = m_dir.path() + "/page.mp3";
        QFile text(m_text);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(QByteArray("<html><body>Not found</body></html>\n").repeated(200));
        m_mp3Long = CatalogueService::makeMp3(20.0);
        m_mp3Short = CatalogueService::makeMp3(4.0);
        QVERIFY(!m_mp3Long.isEmpty());
        QVERIFY(!m_mp3Short.isEmpty());
        // The service's existing recordings are kept, and the two recordings here are appended
        // under the ids long and short.
        QList<CatalogueRecording> recordings = m_service.recordings();
        CatalogueRecording rec;
        rec.id = "long";
        rec.mp3 = m_mp3Long;
        recordings.append(rec);
        rec.id = "short";
        rec.mp3 = m_mp3Short;
        recordings.append(rec);
        m_service.setRecordings(recordings);
        QVERIFY(m_service.listen(0));
        // The hook appends every box to m_boxes and returns false.
        Dialogs::SetBoxHook([this](const Dialogs::Box& box) { m_boxes.append(box); return false; });
    }

    // Runs before each test and each data row. It restores the default net limits, forgets
    // captured boxes, scripted replies and recorded requests, and turns off the media throttle, so
    // no test inherits another test's server behaviour.
    void init()
    {
        MeloAudio::SetNetLimitsHook({});
        m_boxes.clear();
        m_service.clearScripts();
        m_service.clearRequests();
        m_service.setMediaThrottle(0);
    }

    void modesAndSeek()
    {
        // Play with nothing open leaves the player in standby at position 0.
        TBASSPlayer player;
        QVERIFY(!player.BASSDLLVer().isEmpty());
        QCOMPARE(player.Mode(), plmStandby);
        player.Play();
        QCOMPARE(player.Mode(), plmStandby);
        QCOMPARE(player.GetPositionMs(), 0u);

        // For a local file, StreamSize is the file size, and the length from the Info tag lies
        // within 30 ms of 4 s.
        QVERIFY(player.Open(m_long));
        QCOMPARE(player.Mode(), plmReady);
        QCOMPARE(player.StreamName(), m_long);
        QVERIFY(!player.IsNetStream());
        QCOMPARE(player.StreamInfo().KbitRate, 128u);
        QCOMPARE(player.StreamInfo().StreamSize, quint32(QFileInfo(m_long).size()));
        QVERIFY(qAbs(int(player.GetLengthMs()) - 4000) < 30);
        // Pause and Stop on a stream that has not played yet leave it Ready.
        player.Pause(true);
        player.Stop();
        QCOMPARE(player.Mode(), plmReady);

        player.Play();
        QCOMPARE(player.Mode(), plmPlaying);
        // QTRY polls while running the event loop, for up to 3 s, until 300 ms have played.
        QTRY_VERIFY_WITH_TIMEOUT(player.GetPositionMs() >= 300, 3000);

        player.Pause(true);
        QCOMPARE(player.Mode(), plmPaused);
        const quint32 paused = player.GetPositionMs();
        QTest::qWait(300);
        QCOMPARE(player.GetPositionMs(), paused);
        player.Stop();                       // a paused stream is not stopped
        QCOMPARE(player.Mode(), plmPaused);

        // Seeking while paused moves the position at once; beyond the length it is ignored.
        QVERIFY(player.SeekMs(2500));
        QVERIFY(qAbs(int(player.GetPositionMs()) - 2500) <= 30);
        // A target past the length returns false, and the position stays at 2500 within 30 ms.
        QVERIFY(!player.SeekMs(player.GetLengthMs() + 1000));
        QVERIFY(qAbs(int(player.GetPositionMs()) - 2500) <= 30);

        player.Play();                       // resumes where it is
        QCOMPARE(player.Mode(), plmPlaying);
        QTRY_VERIFY_WITH_TIMEOUT(player.GetPositionMs() >= 2700, 3000);
        player.Stop();
        QCOMPARE(player.Mode(), plmStopped);
        // Pause on a stopped stream leaves it stopped.
        player.Pause(true);
        QCOMPARE(player.Mode(), plmStopped);

        player.Play();                       // a stopped stream starts again from 0
        QCOMPARE(player.Mode(), plmPlaying);
        // Right after Play from stopped the position is below 200 ms, and then it moves on.
        QVERIFY(player.GetPositionMs() < 200);
        QTRY_VERIFY_WITH_TIMEOUT(player.GetPositionMs() >= 200, 3000);
    }

    // SDL's audio thread runs only while something plays: an idle player wakes nothing.
    void outputRunsOnlyWhilePlaying()
    {
        const auto audioThreads = [] {
            int n = 0;
            const QStringList tasks = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString& t : tasks)
                if (ReadAll("/proc/self/task/" + t + "/comm").startsWith("SDLAudio"))
                    ++n;
            return n;
        };
        TBASSPlayer player;
        QSignalSpy ends(&player, &TBASSPlayer::OnPlayEnd);
        QVERIFY(!player.BASSDLLVer().isEmpty());
        // Neither creating the player nor opening a file starts the audio thread.
        QCOMPARE(audioThreads(), 0);
        QVERIFY(player.Open(m_short));
        QCOMPARE(audioThreads(), 0);
        player.Play();
        QTRY_COMPARE_WITH_TIMEOUT(audioThreads(), 1, 3000);   // SDL's thread names itself as it starts
        QTRY_VERIFY_WITH_TIMEOUT(player.GetPositionMs() >= 200, 3000);
        player.Pause(true);
        // Pause, Stop and the end of play each leave no audio thread, and each is checked right
        // after the call without waiting.
        QCOMPARE(audioThreads(), 0);
        const quint32 paused = player.GetPositionMs();
        player.Play();
        QTRY_COMPARE_WITH_TIMEOUT(audioThreads(), 1, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(player.GetPositionMs() >= paused + 200, 3000);
        player.Stop();
        QCOMPARE(audioThreads(), 0);
        player.Play();
        // Play after Stop starts over, and the 1 s file plays to its end within 5 s.
        QVERIFY(ends.wait(5000));
        QCOMPARE(audioThreads(), 0);
        QVERIFY(m_boxes.isEmpty());
    }

    void playEndOnlyAtTheEnd()
    {
        TBASSPlayer player;
        // The spy counts OnPlayEnd emissions, and its wait runs the event loop until one arrives
        // or the time runs out.
        QSignalSpy ends(&player, &TBASSPlayer::OnPlayEnd);
        QVERIFY(player.Open(m_short));
        player.Play();
        QVERIFY(ends.wait(5000));
        QCOMPARE(player.Mode(), plmStopped);
        QCOMPARE(player.StreamName(), m_short);   // stays open until the next one
        QVERIFY(player.GetLengthMs() > 0);
        // A further 200 ms confirms that the end is reported only once.
        QTest::qWait(200);
        QCOMPARE(ends.count(), 1);

        player.Play();                            // and plays again from the start
        QCOMPARE(player.Mode(), plmPlaying);
        QVERIFY(ends.wait(5000));
        QCOMPARE(ends.count(), 2);

        // Stopped before its end, or replaced by another stream: no play end.
        player.Play();
        QTest::qWait(300);
        player.Stop();
        QVERIFY(player.Open(m_short));
        player.Play();
        QTest::qWait(300);
        // The 1 s file was replaced after 300 ms; the 1.5 s wait outlasts its would-be end, so a
        // stray end would be counted.
        QVERIFY(player.Open(m_long));
        QTest::qWait(1500);
        QCOMPARE(ends.count(), 2);
        // Open leaves the new stream Ready even though the previous one was playing.
        QCOMPARE(player.Mode(), plmReady);
    }

    void lengthAndBitrate_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("tolerance");
        // The tolerance is in ms for the length: the file without an Info tag is allowed 100
        // instead of 30.
        QTest::newRow("CBR with Info tag") << "long" << 30;
        QTest::newRow("CBR without tag") << "notag" << 100;
        QTest::newRow("VBR") << "vbr" << 30;
    }

    void lengthAndBitrate()
    {
        QFETCH(QString, which);
        QFETCH(int, tolerance);
        const QString file = which == "long" ? m_long : which == "notag" ? m_noTag : m_vbr;
        TBASSPlayer player;
        QVERIFY(player.Open(file));
        QVERIFY2(qAbs(int(player.GetLengthMs()) - 4000) <= tolerance, qPrintable(QString::number(player.GetLengthMs())));
        const quint32 kbps = player.StreamInfo().KbitRate;
        // A VBR file has no single rate, so only a plausible MP3 bit rate is required; the CBR
        // files must report exactly 128.
        if (which == "vbr")
            QVERIFY2(kbps >= 32 && kbps <= 320, qPrintable(QString::number(kbps)));
        else
            QCOMPARE(kbps, 128u);
    }

    // A 64 kbit/s file is MPEG-2 at 24 kHz: the output follows each stream's own rate.
    void streamsOfOtherSampleRates()
    {
        const QString low = WriteMp3(m_dir.path(), "low", CatalogueService::makeMp3(3.0, 523, 64));
        TBASSPlayer player;
        QVERIFY(player.Open(m_long));
        player.Play();
        // Opening the 24 kHz file while the 44.1 kHz one plays, then switching back and forth,
        // changes the output rate mid-session; each new stream starts Ready and plays only after
        // Play.
        for (const QString& file : {low, m_long, low}) {
            QVERIFY(player.Open(file));
            QCOMPARE(player.Mode(), plmReady);
            player.Play();
            QTRY_VERIFY_WITH_TIMEOUT(player.GetPositionMs() >= 300, 3000);
            QCOMPARE(player.Mode(), plmPlaying);
        }
        // The last file opened is low, so 64 kbit/s is reported.
        QCOMPARE(player.StreamInfo().KbitRate, 64u);
    }

    void failedOpenKeepsPlaying()
    {
        TBASSPlayer player;
        QVERIFY(player.Open(m_long));
        player.Play();
        // once = false keeps both scripts for every request. One serves HTML on an .mp3 path; the
        // other redirects to an ftp URL.
        ScriptedReply page;
        page.contentType = "text/html";
        page.body = QByteArray("<html><body>Nic tu není</body></html>\n").repeated(100);
        page.once = false;
        m_service.script("/media/page.mp3", page);
        ScriptedReply toFtp;
        toFtp.status = "302 Found";
        toFtp.extraHeaders = {"Location: ftp://127.0.0.1/a.mp3"};
        toFtp.once = false;
        m_service.script("/media/ftp.mp3", toFtp);
        // Each name fails in its own way: a missing file, the HTML file, an ftp URL, HTTP on port
        // 1, a path the service has no recording for, HTML over HTTP, and a redirect to ftp.
        const QStringList bad = {m_dir.path() + "/missing.mp3", m_text, "ftp://127.0.0.1/a.mp3",
                                 "http://127.0.0.1:1/a.mp3", Url("media/none.mp3"), Url("media/page.mp3"),
                                 Url("media/ftp.mp3")};
        for (const QString& name : bad) {
            m_boxes.clear();
            QVERIFY2(!player.Open(name), qPrintable(name));
            // Each failure raises exactly one box, titled and worded as checked, and leaves the
            // stream that was playing untouched: still Playing and still named m_long.
            QCOMPARE(m_boxes.size(), 1);
            QCOMPARE(m_boxes[0].title, QString("Chyba"));
            QCOMPARE(m_boxes[0].text, QString("Nelze přehrát tuto MP3:\n") + name);
            QCOMPARE(player.Mode(), plmPlaying);
            QCOMPARE(player.StreamName(), m_long);
        }
        // The position still advances after all the failed opens.
        const quint32 at = player.GetPositionMs();
        QTRY_VERIFY_WITH_TIMEOUT(player.GetPositionMs() > at + 200, 3000);
    }

    void networkStreamWhileItDownloads()
    {
        m_service.setMediaThrottle(40000);   // 20 s of 16 kB/s audio arrive in about 8 s
        TBASSPlayer player;
        // The user agent is set through a static setter, not on the player; the request log then
        // shows that it was sent and that Open made exactly one request.
        MeloAudio::StreamSource::SetUserAgent("Agent of the test");
        const QString url = Url("media/long.mp3");
        QVERIFY(player.Open(url));
        QCOMPARE(player.Mode(), plmReady);
        QVERIFY(player.IsNetStream());
        QCOMPARE(player.StreamName(), url);
        // StreamSize comes from the declared content length of the 20 s file, and the length is
        // within 30 ms of 20 s even though most bytes have not yet arrived.
        QCOMPARE(player.StreamInfo().StreamSize, quint32(m_mp3Long.size()));
        QCOMPARE(player.StreamInfo().KbitRate, 128u);
        QVERIFY(qAbs(int(player.GetLengthMs()) - 20000) < 30);
        const QList<RecordedRequest> requests = m_service.requestsTo("/media/long.mp3");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].headers.value("user-agent"), QByteArray("Agent of the test"));

        // Downloading goes on before playing; the position stays until Play.
        const quint32 first = player.GetDownloadedBytes();
        // Open returns before the whole file has arrived, and the download goes on without Play:
        // 20000 more bytes within 3 s.
        QVERIFY(first < quint32(m_mp3Long.size()));
        QTRY_VERIFY_WITH_TIMEOUT(player.GetDownloadedBytes() > first + 20000, 3000);
        QCOMPARE(player.GetPositionMs(), 0u);

        player.Play();
        QTRY_VERIFY_WITH_TIMEOUT(player.GetPositionMs() >= 300, 3000);
        player.Pause(true);
        const quint32 paused = player.GetPositionMs();
        QTest::qWait(300);
        QCOMPARE(player.GetPositionMs(), paused);

        // Seeking: within what has arrived it moves; beyond it is ignored.
        QTRY_VERIFY_WITH_TIMEOUT(player.GetDownloadedBytes() > quint32(m_mp3Long.size()) / 3, 6000);
        const quint32 have = player.GetDownloadedBytes();
        QVERIFY(have < quint32(m_mp3Long.size()) * 3 / 4);
        // The target is 40000 bytes behind the downloaded end, turned into ms by its share of the
        // file: have = 120000, a length of 20000 ms and a size of 320000 give 80000 * 20000 /
        // 320000 = 5000 ms. qint64 keeps the product from overflowing 32 bits.
        const quint32 within = quint32(qint64(player.GetLengthMs()) * (have - 40000) / m_mp3Long.size());
        QVERIFY(player.SeekMs(within));
        QVERIFY(qAbs(int(player.GetPositionMs()) - int(within)) <= 30);
        // A seek near the end is refused while those bytes are missing, and the position stays
        // where the previous seek put it.
        QVERIFY(!player.SeekMs(player.GetLengthMs() - 500));
        QVERIFY(qAbs(int(player.GetPositionMs()) - int(within)) <= 30);
        player.Play();
        QTRY_VERIFY_WITH_TIMEOUT(player.GetPositionMs() >= within + 300, 3000);
        QCOMPARE(player.Mode(), plmPlaying);
    }

    void servedVariants_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<bool>("declared");
        QTest::addColumn<bool>("redirect");
        // declared chooses between a Content-Length and none; redirect puts a 302 from
        // media/moved.mp3 in front of the variant.
        QTest::newRow("no declared length") << QByteArray("200 OK") << false << false;
        QTest::newRow("after a redirect") << QByteArray("200 OK") << true << true;
        // A failure status is a failed stream, whatever its body holds.
        QTest::newRow("an MP3 under a failure status") << QByteArray("404 Not Found") << true << false;
        QTest::newRow("redirected to a failure status") << QByteArray("500 Internal Server Error") << false << true;
    }

    void servedVariants()
    {
        QFETCH(QByteArray, status);
        QFETCH(bool, declared);
        QFETCH(bool, redirect);
        ScriptedReply reply;
        reply.status = status;
        reply.contentType = "audio/mpeg";
        reply.body = m_mp3Short;
        reply.length = declared ? ScriptedReply::Length::Declared : ScriptedReply::Length::None;
        m_service.script("/media/variant.mp3", reply);
        QString url = Url("media/variant.mp3");
        if (redirect) {
            ScriptedReply moved;
            moved.status = "302 Found";
            // The redirect target is the full URL of the scripted variant.
            moved.extraHeaders = {"Location: " + url.toLatin1()};
            m_service.script("/media/moved.mp3", moved);
            url = Url("media/moved.mp3");
        }
        TBASSPlayer player;
        // A status outside 2xx fails Open with one box and leaves the new player in standby,
        // whether the MP3 body comes directly or through a redirect.
        if (!status.startsWith('2')) {
            QVERIFY(!player.Open(url));
            QCOMPARE(m_boxes.size(), 1);
            QCOMPARE(player.Mode(), plmStandby);
            return;
        }
        QVERIFY(player.Open(url));
        // StreamName is the URL passed to Open, not the redirect target.
        QCOMPARE(player.StreamName(), url);
        // Without a declared length StreamSize is 0, yet the length is still within 30 ms of 4 s.
        QCOMPARE(player.StreamInfo().StreamSize, declared ? quint32(m_mp3Short.size()) : 0u);
        QVERIFY(qAbs(int(player.GetLengthMs()) - 4000) < 30);
        QTRY_COMPARE_WITH_TIMEOUT(player.GetDownloadedBytes(), quint32(m_mp3Short.size()), 5000);
    }

    void brokenOffStreamPlaysWhatArrivedAndEnds()
    {
        ScriptedReply reply;
        reply.contentType = "audio/mpeg";
        reply.body = m_mp3Short;
        // The connection drops after half the bytes, about 2 s of the 4 s recording.
        reply.dropAfter = m_mp3Short.size() / 2;
        m_service.script("/media/broken.mp3", reply);
        TBASSPlayer player;
        QSignalSpy ends(&player, &TBASSPlayer::OnPlayEnd);
        QVERIFY(player.Open(Url("media/broken.mp3")));
        QCOMPARE(player.StreamInfo().StreamSize, quint32(m_mp3Short.size()));
        player.Play();
        // The drop counts as the end: OnPlayEnd arrives once what came has played, the player
        // stops at about 2 s, and the downloaded count stays at half.
        QVERIFY(ends.wait(5000));
        QCOMPARE(player.Mode(), plmStopped);
        QCOMPARE(player.GetDownloadedBytes(), quint32(m_mp3Short.size() / 2));
        const quint32 played = player.GetPositionMs();
        QVERIFY2(played > 1700 && played < 2300, qPrintable(QString::number(played)));
    }

    void downloadSlowerThanPlaybackWaitsInsteadOfEnding()
    {
        const QByteArray mp3 = CatalogueService::makeMp3(2.0);   // about 32 kB
        ScriptedReply reply;
        reply.contentType = "audio/mpeg";
        reply.body = mp3;
        reply.bytesPerSecond = 9000;                              // about half the bit rate
        m_service.script("/media/slow.mp3", reply);
        TBASSPlayer player;
        QSignalSpy ends(&player, &TBASSPlayer::OnPlayEnd);
        QVERIFY(player.Open(Url("media/slow.mp3")));
        player.Play();
        // The download needs about 3.6 s (32 kB at 9000 B/s) while playing needs 2 s, so at 2.5 s
        // the player must be waiting for bytes, not ended.
        QVERIFY(!ends.wait(2500));                                // still waiting for bytes, not ended
        QCOMPARE(player.Mode(), plmPlaying);
        QVERIFY(player.GetDownloadedBytes() < quint32(mp3.size()));
        // It ends only once every byte has arrived, and only after at least 1950 ms have played.
        QVERIFY(ends.wait(5000));
        QCOMPARE(player.GetDownloadedBytes(), quint32(mp3.size()));
        QVERIFY2(player.GetPositionMs() >= 1950, qPrintable(QString::number(player.GetPositionMs())));
    }

    // A declared length is a number from outside: it reserves nothing up front.
    void hugeDeclaredLengthPlaysWhatArrives()
    {
        ScriptedReply reply;
        reply.contentType = "audio/mpeg";
        reply.body = m_mp3Short;
        reply.length = ScriptedReply::Length::Wrong;
        // Ten trillion bytes, too large for 32 bits.
        reply.wrongLength = 10000000000000LL;
        m_service.script("/media/huge.mp3", reply);
        TBASSPlayer player;
        QSignalSpy ends(&player, &TBASSPlayer::OnPlayEnd);
        QVERIFY(player.Open(Url("media/huge.mp3")));
        // The 32-bit StreamSize is clamped to its maximum, not wrapped.
        QCOMPARE(player.StreamInfo().StreamSize, 0xFFFFFFFFu);
        player.Play();
        // Playback still ends at the real end of the body, past 3800 of 4000 ms.
        QVERIFY(ends.wait(8000));
        QVERIFY2(player.GetPositionMs() > 3800, qPrintable(QString::number(player.GetPositionMs())));
    }

    // No byte for the stall limit ends a stream as broken off, and so does a stream that goes
    // on past the size limit; a slow one that keeps sending plays to its end.
    void netLimits_data()
    {
        QTest::addColumn<qint64>("stallAfter");
        QTest::addColumn<qint64>("bytesPerSecond");
        QTest::addColumn<qint64>("sizeLimit");
        // In the count of arrived bytes below, stallAfter -1 and sizeLimit 0 mean that limit takes
        // no part. 24000 B/s is faster than the 16000 B/s a 128 kbit/s stream uses.
        QTest::newRow("silent after half") << qint64(m_mp3Short.size() / 2) << qint64(0) << qint64(0);
        QTest::newRow("slow but steady") << qint64(-1) << qint64(24000) << qint64(0);
        QTest::newRow("longer than the size limit") << qint64(-1) << qint64(0) << qint64(40000);
    }

    void netLimits()
    {
        QFETCH(qint64, stallAfter);
        QFETCH(qint64, bytesPerSecond);
        QFETCH(qint64, sizeLimit);
        // The second member bounds how long Open waits, as the 2 s open test below shows. The
        // first member is 1 s here, and size is set only for the size-limit row; the other rows
        // keep its default.
        MeloAudio::NetLimits limits{std::chrono::milliseconds(1000), std::chrono::seconds(10)};
        if (sizeLimit)
            limits.size = sizeLimit;
        MeloAudio::SetNetLimitsHook(limits);
        ScriptedReply reply;
        reply.contentType = "audio/mpeg";
        reply.body = m_mp3Short;
        reply.stallAfter = stallAfter;
        reply.bytesPerSecond = bytesPerSecond;
        m_service.script("/media/stall.mp3", reply);
        TBASSPlayer player;
        QSignalSpy ends(&player, &TBASSPlayer::OnPlayEnd);
        QVERIFY(player.Open(Url("media/stall.mp3")));
        player.Play();
        QVERIFY(ends.wait(10000));
        // The bytes that must have arrived when the stream ends: the size limit, the stall point,
        // or the whole body.
        const quint32 arrived = sizeLimit ? quint32(sizeLimit) : stallAfter < 0 ? quint32(m_mp3Short.size()) : quint32(stallAfter);
        QCOMPARE(player.GetDownloadedBytes(), arrived);
        // Playback ends at the same share of the 4 s: 40000 of about 64000 bytes is about 2.5 s,
        // with 300 ms allowed either way.
        const double share = double(arrived) / m_mp3Short.size();
        QVERIFY2(qAbs(player.GetPositionMs() - 4000 * share) < 300, qPrintable(QString::number(player.GetPositionMs())));
    }

    // While an Open waits for a server that never answers, no timer of the program ticks
    // (its tick comes after the Open) and the stream that is playing goes on sounding; the
    // Open fails at the open limit.
    void openRunsNoTimerWhileTheStreamSounds()
    {
        // The server holds the request for 60 s, far past the 2 s second limit, so only that limit
        // ends this Open.
        MeloAudio::SetNetLimitsHook({std::chrono::seconds(30), std::chrono::milliseconds(2000)});
        ScriptedReply silent;
        silent.stallMs = 60000;
        m_service.script("/media/silent.mp3", silent);
        // The 20 s recording, as a local file, keeps sounding through the whole wait.
        const QString earlier = WriteMp3(m_dir.path(), "earlier", m_mp3Long);
        TBASSPlayer player;
        QVERIFY(player.Open(earlier));
        player.Play();
        QTRY_VERIFY_WITH_TIMEOUT(player.GetPositionMs() > 0, 3000);
        int ticks = 0;
        // The 20 ms timer starts before Open, so if Open ran the event loop while waiting, it
        // would tick many times in 2 s.
        QTimer timer;
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start();
        const quint32 before = player.GetPositionMs();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!player.Open(Url("media/silent.mp3")));
        const qint64 waited = clock.elapsed();
        const quint32 after = player.GetPositionMs();
        // Open waited at least 1.9 s of the 2 s limit.
        QVERIFY2(waited >= 1900, qPrintable(QString::number(waited)));
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, QString("Nelze přehrát tuto MP3:\n") + Url("media/silent.mp3"));
        // There is no tick during Open, and ticks come once control is back in the event loop.
        QCOMPARE(ticks, 0);
        QTRY_VERIFY_WITH_TIMEOUT(ticks > 0, 2000);
        // The playing stream moved on at least a second while Open waited.
        QVERIFY2(after >= before + 1000, qPrintable(QString("%1 -> %2").arg(before).arg(after)));
        QCOMPARE(player.Mode(), plmPlaying);
        QCOMPARE(player.StreamName(), earlier);
    }

    // The earlier stream ends while an Open waits: its end is reported only when it stays open.
    void endDuringOpen_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("the new stream fails") << false;
        QTest::newRow("the new stream opens") << true;
    }

    void endDuringOpen()
    {
        QFETCH(bool, answers);
        // The reply comes after 1.5 s, inside the 2.5 s limit, or after 60 s, so the Open either
        // succeeds or times out. Either way the 1 s m_short has finished sounding before Open
        // returns.
        MeloAudio::SetNetLimitsHook({std::chrono::seconds(30), std::chrono::milliseconds(2500)});
        ScriptedReply late;
        late.contentType = "audio/mpeg";
        late.body = m_mp3Short;
        late.stallMs = answers ? 1500 : 60000;
        m_service.script("/media/late.mp3", late);
        TBASSPlayer player;
        QSignalSpy ends(&player, &TBASSPlayer::OnPlayEnd);
        QVERIFY(player.Open(m_short));
        player.Play();
        QCOMPARE(player.Open(Url("media/late.mp3")), answers);
        // No end is reported during the Open in either case.
        QCOMPARE(ends.count(), 0);
        // A failed Open leaves the old stream Playing even though its audio has run out; its end
        // arrives afterwards.
        QCOMPARE(player.Mode(), answers ? plmReady : plmPlaying);
        if (answers) {
            // The new stream replaced the old one, so the old stream's end never comes.
            QTest::qWait(500);
            QCOMPARE(ends.count(), 0);
        } else {
            // The end reaches the spy through the event loop after Open returns; the old stream is
            // then Stopped and still open.
            QVERIFY(ends.wait(2000));
            QCOMPARE(player.Mode(), plmStopped);
            QCOMPARE(player.StreamName(), m_short);
        }
    }

    // The length of recordings shaped as in real collections, opened as a local file and as a
    // stream that has wholly arrived, and where a seek to the middle of that length lands (the
    // tone written by the output tells).
    void shapedFiles_data()
    {
        using namespace Shaped;
        QTest::addColumn<QByteArray>("mp3");
        // lame -b 128 writes an Info header, and -t leaves it out, so for that recording the
        // length must come from elsewhere.
        const QByteArray cbr = Encode(44100, 2, {"-b", "128"});
        const QByteArray cbrNoInfo = Encode(44100, 2, {"-b", "128", "-t"});
        QVERIFY(!cbr.isEmpty());
        QVERIFY(!cbrNoInfo.isEmpty());
        QTest::newRow("CBR with an Info header") << cbr;
        QTest::newRow("CBR without an Info header") << cbrNoInfo;
        // A 400 KB tag pushes the first frame far from the start of the file.
        QTest::newRow("400 KB ID3v2 tag in front, no Info header") << Id3v23(400 * 1024) + cbrNoInfo;
        QTest::newRow("ID3v2.4 with footer in front, APE and ID3v1 at the end")
            << Id3v24WithFooter(20000) + cbrNoInfo + Ape(12000) + Id3v1();
        QTest::newRow("VBR with a Xing header") << Encode(44100, 2, {"-V", "4"});
        QTest::newRow("VBR without a Xing header") << Encode(44100, 2, {"-V", "4", "-t"});
        QTest::newRow("MPEG-2 22.05 kHz") << Encode(22050, 2, {"-b", "64"});
        // 3000 bytes of text come before the first frame.
        QTest::newRow("MPEG-2.5 8 kHz mono, junk before the first frame")
            << QByteArray("junk").repeated(750) + Encode(8000, 1, {"-b", "16", "-t"});
        // A copy of cbr with its Info frame count overwritten; the length must still come out near
        // 10 s.
        QTest::newRow("Info header claiming an impossible frame count") << WithImpossibleFrameCount(cbr);
    }

    void shapedFiles()
    {
        QFETCH(QByteArray, mp3);
        QVERIFY(!mp3.isEmpty());
        // Each row writes shaped.mp3 over the previous row's file, and the service serves that
        // file.
        const QString file = WriteMp3(m_dir.path(), "shaped", mp3);
        m_service.serveFile("/media/shaped.mp3", file);
        const QString raw = m_dir.path() + "/shaped.raw";
        // Each row is checked as a local file and as the same file fetched over HTTP.
        for (const QString& name : {file, Url("media/shaped.mp3")}) {
            const bool net = name != file;
            // The driver variables are set before the player is created, since the player picks
            // its output at construction (see unusableOutput).
            qputenv("SDL_AUDIODRIVER", "disk");
            qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(raw));
            int rate = 0, channels = 0;
            quint32 length = 0, middle = 0;
            {
                TBASSPlayer player;
                QVERIFY(player.Open(name));
                // Over HTTP the test first waits for every byte, so the length and the seek see
                // the whole file.
                if (net)
                    QTRY_COMPARE_WITH_TIMEOUT(player.GetDownloadedBytes(), quint32(mp3.size()), 5000);
                // The raw PCM follows the stream's own rate and channel count, and ToneAt needs
                // both.
                rate = int(player.StreamInfo().SampleRate);
                channels = int(player.StreamInfo().Channels);
                // The length must lie within 200 ms (2% of 10 s); QTRY allows 2 s for it to
                // settle.
                QTRY_VERIFY2_WITH_TIMEOUT(qAbs(player.GetLengthMs() - Shaped::Seconds * 1000) <= Shaped::Seconds * 20,
                                          qPrintable(QString("%1: %2 ms").arg(name).arg(player.GetLengthMs())), 2000);
                length = player.GetLengthMs();
                middle = length / 2;
                QVERIFY2(player.SeekMs(middle), qPrintable(name));
                // A seek past the length is refused.
                QVERIFY(!player.SeekMs(length + 1000));
                player.Play();
                // At least 400 ms play past the seek, enough for the 200 ms window measured below.
                QTRY_VERIFY_WITH_TIMEOUT(player.GetPositionMs() >= middle + 400, 5000);
            }
            // Back to the dummy driver for later tests.
            qputenv("SDL_AUDIODRIVER", "dummy");
            QFile out(raw);
            QVERIFY(out.open(QIODevice::ReadOnly));
            const QByteArray pcm = out.readAll();
            const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
            qint64 first = 0;
            // Skips the leading silence on channel 0; the first sound is the audio at the seek
            // target.
            while (first < pcm.size() / 2 / channels && samples[first * channels] == 0)
                ++first;
            // Measures 0.2 s (rate / 5 frames) from the first sound. The mean frequency belongs to
            // the window's middle, 0.1 s in, so 0.1 is taken off: a landing at 5000 ms reads about
            // 710 Hz, which is 5.1 s, and gives 5.0.
            const double landed = Shaped::SecondOfTone(Shaped::ToneAt(pcm, channels, rate, first, rate / 5)) - 0.1;
            // The landing must lie within 0.2 s of the seek target.
            QVERIFY2(qAbs(landed - middle / 1000.0) <= Shaped::Seconds * 0.02,
                     qPrintable(QString("%1: landed at %2 s, seek to %3 ms").arg(name).arg(landed).arg(middle)));
        }
    }

    // Recordings whose length a stream cannot take from a trustworthy header: as a local file
    // and as a stream that has wholly arrived, the length is that of the audio alone (what
    // libmpg123 decodes from the frames with every header and tag taken away), a seek to its
    // middle lands there, and play from there ends at that length. A frame-count header with
    // no audio after it is a file that cannot be played.
    void lengthOfTheAudioAlone_data()
    {
        using namespace Shaped;
        QTest::addColumn<QByteArray>("mp3");
        QTest::addColumn<QByteArray>("audio");   // empty: cannot be played
        const QByteArray mpeg2 = EncodeSweep(2.0, 16000, 1, {"-V", "6", "-t"});
        const QByteArray vbr = EncodeSweep(1.0, 44100, 2, {"-V", "4", "-t"});
        const QByteArray tiny = EncodeSweep(0.1, 44100, 2, {"-b", "128", "-t"});
        const QByteArray cbr = EncodeSweep(0.3, 44100, 2, {"-b", "128", "-t"});
        const QByteArray info = EncodeSweep(0.1, 44100, 2, {"-b", "128"});   // its frame count fits in the Info frame
        QVERIFY(!mpeg2.isEmpty() && !vbr.isEmpty() && !tiny.isEmpty() && !cbr.isEmpty() && !info.isEmpty());
        QTest::newRow("MPEG-2 16 kHz mono VBR") << mpeg2 << mpeg2;
        const QByteArray vbri = HeaderFrame("VBRI", 36, 20000);
        // The VBRI frame claims 20000 frames, but the file is cut to 8192 bytes; the audio left is
        // the first 8192 - 417 = 7775 bytes of vbr.
        QTest::newRow("VBRI header, the file cut short") << (vbri + vbr).left(8192) << vbr.left(8192 - vbri.size());
        // 0x0FFFFFF0 frames are claimed for 0.1 s of audio.
        QTest::newRow("Xing header claiming an impossible frame count") << HeaderFrame("Xing", 36, 0x0FFFFFF0) + tiny << tiny;
        // Each trailing tag must stay out of the length, so the reference audio is cbr alone.
        QTest::newRow("ID3v1 at the end") << cbr + Id3v1() << cbr;
        QTest::newRow("APEv2 at the end") << cbr + Ape(3000) << cbr;
        QTest::newRow("Lyrics3 and ID3v1 at the end") << cbr + Lyrics3(1000) + Id3v1() << cbr;
        QTest::newRow("ID3v2 at the end") << cbr + Id3v23(3000) << cbr;
        // The first frame alone, which is the Info frame: 417 bytes, plus one when the header's
        // padding bit (bit 1 of its third byte) is set.
        QTest::newRow("an Info frame alone") << info.left(417 + ((info[2] >> 1) & 1)) << QByteArray();
        // lame's output for an empty WAV holds a frame-count header and padding but no audio; both
        // it and the lone Info frame must fail to open.
        const QByteArray nothing = EncodeNothing();
        QVERIFY(!nothing.isEmpty());
        QTest::newRow("an Info frame and the encoder's padding: lame's output for no samples") << nothing << QByteArray();
    }

    void lengthOfTheAudioAlone()
    {
        QFETCH(QByteArray, mp3);
        QFETCH(QByteArray, audio);
        const QString file = WriteMp3(m_dir.path(), "alone", mp3);
        // The reference length is what DecodedMs gives for the audio bytes alone, written as
        // audio.mp3; playable rows must exceed 50 ms.
        const double truth = audio.isEmpty() ? 0 : DecodedMs(WriteMp3(m_dir.path(), "audio", audio));
        QVERIFY(audio.isEmpty() || truth > 50);
        // 2% of the length, but at least 2 ms: 300 ms of audio allows 6 ms, and 100 ms allows 2
        // ms.
        const double tolerance = std::max(truth * 0.02, 2.0);
        m_service.serveFile("/media/alone.mp3", file);
        for (const QString& name : {file, Url("media/alone.mp3")}) {
            m_boxes.clear();
            TBASSPlayer player;
            QSignalSpy ends(&player, &TBASSPlayer::OnPlayEnd);
            // For unplayable rows, Open fails with one box naming the file or URL, and the rest of
            // the loop is skipped.
            if (audio.isEmpty()) {
                QVERIFY2(!player.Open(name), qPrintable(name));
                QCOMPARE(m_boxes.size(), 1);
                QCOMPARE(m_boxes[0].text, QString("Nelze přehrát tuto MP3:\n") + name);
                continue;
            }
            QVERIFY2(player.Open(name), qPrintable(name));
            if (player.IsNetStream())
                QTRY_COMPARE_WITH_TIMEOUT(player.GetDownloadedBytes(), quint32(mp3.size()), 5000);
            // Subtracting a double from a quint32 is done in double, so it cannot wrap below zero.
            const auto near = [&](quint32 ms) { return qAbs(ms - truth) <= tolerance; };
            QTRY_VERIFY2_WITH_TIMEOUT(near(player.GetLengthMs()), qPrintable(QString("%1: length %2 ms, the audio %3 ms")
                                                                                  .arg(name).arg(player.GetLengthMs()).arg(truth)), 2000);
            // Seeks to the middle of the reported length and must land within 2 ms.
            const quint32 middle = player.GetLengthMs() / 2;
            QVERIFY2(player.SeekMs(middle), qPrintable(name));
            QVERIFY(qAbs(int(player.GetPositionMs()) - int(middle)) <= 2);
            player.Play();
            QVERIFY(ends.wait(5000));
            // Playing from there ends at the audio's length, not at a length that counts tags or a
            // false frame count.
            QVERIFY2(near(player.GetPositionMs()), qPrintable(QString("%1: ended at %2 ms, the audio %3 ms")
                                                                  .arg(name).arg(player.GetPositionMs()).arg(truth)));
            // A playable row raises no box.
            QVERIFY(m_boxes.isEmpty());
        }
    }

    // Recordings whose format changes part-way play on to their end. Their length is what
    // plays, as a file and as a stream that arrives at once or slowly (each frame in time at its
    // own rate); the last second can be sought, and play from there never passes the length.
    void formatChanges_data()
    {
        QTest::addColumn<QByteArray>("mp3");
        // Each named recording that FormatChangingMp3s yields becomes a row, with its name as the
        // row name.
        for (const auto& [shape, mp3] : FormatChangingMp3s())
            QTest::newRow(qPrintable(shape)) << mp3;
    }

    void formatChanges()
    {
        QFETCH(QByteArray, mp3);
        QVERIFY(!mp3.isEmpty());
        const QString file = WriteMp3(m_dir.path(), "changing", mp3);
        // The reference is what DecodedMs gives for the whole file; the tolerance is 2% but at
        // least 60 ms, and truth above 2500 keeps the seek to truth - 1000 well inside the
        // recording.
        const double truth = DecodedMs(file);
        const double tolerance = std::max(truth * 0.02, 60.0);
        QVERIFY(truth > 2500);
        m_service.serveFile("/media/changing.mp3", file);
        ScriptedReply slow;
        slow.contentType = "audio/mpeg";
        slow.body = mp3;
        slow.bytesPerSecond = mp3.size();   // in many small pieces over a second
        m_service.script("/media/slow-changing.mp3", slow);
        // Three ways in: the file, the same file served at once over HTTP, and the scripted slow
        // reply.
        for (const QString& name : {file, Url("media/changing.mp3"), Url("media/slow-changing.mp3")}) {
            TBASSPlayer player;
            QSignalSpy ends(&player, &TBASSPlayer::OnPlayEnd);
            QVERIFY2(player.Open(name), qPrintable(name));
            if (player.IsNetStream())
                QTRY_COMPARE_WITH_TIMEOUT(player.GetDownloadedBytes(), quint32(mp3.size()), 10000);
            QTRY_VERIFY2_WITH_TIMEOUT(qAbs(player.GetLengthMs() - truth) <= tolerance,
                                      qPrintable(QString("%1: length %2 ms, %3 ms play").arg(name).arg(player.GetLengthMs()).arg(truth)),
                                      2000);
            // Seeks into the recording's last second, and the seek must be accepted.
            QVERIFY2(player.SeekMs(quint32(truth) - 1000), qPrintable(name));
            player.Play();
            QVERIFY2(ends.wait(5000), qPrintable(name));
            // Playback must not end past the reported length by more than the tolerance.
            QVERIFY2(player.GetPositionMs() <= player.GetLengthMs() + tolerance,
                     qPrintable(QString("%1: ended at %2 ms of %3 ms").arg(name).arg(player.GetPositionMs()).arg(player.GetLengthMs())));
            QVERIFY(m_boxes.isEmpty());
        }
    }

    // Free format: no bit rate in the frame headers. An Info header claiming more frames than
    // the file can hold is ignored there too, and the file scanned.
    void freeFormatFileWithAnImpossibleFrameCount()
    {
        // The free-format 10 s encoding with its Info frame count overwritten; the result is empty
        // if lame failed or wrote no count.
        const QByteArray mp3 = Shaped::WithImpossibleFrameCount(Shaped::Encode(44100, 2, {"--freeformat", "-b", "128"}));
        QVERIFY(!mp3.isEmpty());
        TBASSPlayer player;
        QVERIFY(player.Open(WriteMp3(m_dir.path(), "free", mp3)));
        // The length from the scan lies within 200 ms of 10 s, not at the false count.
        QVERIFY2(qAbs(int(player.GetLengthMs()) - 10000) <= 200, qPrintable(QString::number(player.GetLengthMs())));
    }

    // A few bytes of free-format frames that libmpg123 reads as 43 ms: no seek within that
    // moves the position past what 37 bytes can hold (a few frames).
    void seekInATinyBrokenFileStaysWithinItsBytes()
    {
        const QByteArray mp3 = QByteArray::fromHex("6fffff000000000000ffffff00000000000000fa00100200004480fff400bd0000ff4fff00");
        TBASSPlayer player;
        QVERIFY(player.Open(WriteMp3(m_dir.path(), "tiny", mp3)));
        const quint32 length = player.GetLengthMs();
        QVERIFY(length > 0);
        // Tries every millisecond up to the length; whatever each seek returns, the position must
        // stay at or below 100 ms.
        for (quint32 ms = 0; ms <= length; ++ms) {
            player.SeekMs(ms);
            QVERIFY2(player.GetPositionMs() <= 100, qPrintable(QString("%1 ms: at %2 ms").arg(ms).arg(player.GetPositionMs())));
        }
    }

    // A stream broken off early: a seek beyond what arrived is refused at once, one within it
    // still lands (the download has ended, so nothing more will come).
    void seekInABrokenOffStream_data()
    {
        QTest::addColumn<QByteArray>("mp3");
        QTest::addColumn<qint64>("declared");   // 0: its true size
        QTest::newRow("its size declared, an Info header's frame count") << m_mp3Short << qint64(0);
        QTest::newRow("a huge size declared, no frame count")
            << Shaped::Encode(44100, 2, {"-b", "128", "-t"}) << qint64(10000000000000LL);
    }
    void seekInABrokenOffStream()
    {
        QFETCH(QByteArray, mp3);
        QFETCH(qint64, declared);
        QVERIFY(!mp3.isEmpty());
        ScriptedReply reply;
        reply.contentType = "audio/mpeg";
        reply.body = mp3;
        // The second row declares ten trillion bytes in place of the true Content-Length.
        if (declared) {
            reply.length = ScriptedReply::Length::Wrong;
            reply.wrongLength = declared;
        }
        // At 16000 bytes per second, 40000 bytes is the first 2.5 s.
        reply.dropAfter = 40000;   // about 2.5 s
        m_service.script("/media/brokenseek.mp3", reply);
        TBASSPlayer player;
        QSignalSpy ends(&player, &TBASSPlayer::OnPlayEnd);
        QVERIFY(player.Open(Url("media/brokenseek.mp3")));
        player.Play();
        QVERIFY(ends.wait(8000));   // all that arrived is played: the download has ended
        // Both targets lie past the 2.5 s that arrived, so both are refused at once, while 1000 ms
        // lies within and lands within 30 ms.
        QVERIFY(!player.SeekMs(player.GetLengthMs() - 500));
        QVERIFY(!player.SeekMs(3500));
        QVERIFY(player.SeekMs(1000));
        QVERIFY2(qAbs(int(player.GetPositionMs()) - 1000) <= 30, qPrintable(QString::number(player.GetPositionMs())));
    }

    // A seek in a stream that has partly arrived maps its target into the audio after the
    // leading tag: beyond what has arrived it is refused at once, within it it lands.
    void seekWithinWhatArrivedAfterALeadingTag()
    {
        // A 10 s CBR recording without an Info header, served behind a 400 KB ID3v2 tag.
        const QByteArray audio = Shaped::Encode(44100, 2, {"-b", "128", "-t"});
        QVERIFY(!audio.isEmpty());
        const QByteArray tag = Shaped::Id3v23(400 * 1024);
        ScriptedReply reply;
        reply.contentType = "audio/mpeg";
        reply.body = tag + audio;
        // The server stops after the tag and 2/5 of the audio, about 4 s of it.
        reply.stallAfter = tag.size() + audio.size() * 2 / 5;
        m_service.script("/media/tagged.mp3", reply);
        TBASSPlayer player;
        QVERIFY(player.Open(Url("media/tagged.mp3")));
        // The length covers all 10 s even though only part of the audio has arrived.
        QVERIFY2(qAbs(int(player.GetLengthMs()) - 10000) <= 200, qPrintable(QString::number(player.GetLengthMs())));
        // Waits until every byte before the stall has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(player.GetDownloadedBytes(), quint32(reply.stallAfter), 5000);
        QElapsedTimer clock;
        clock.start();
        // 5000 ms lies beyond the 4 s that arrived, so the seek is refused. 2500 ms lies within
        // and lands within 30 ms, so the target was mapped past the tag, not counted from the
        // start of the file.
        QVERIFY(!player.SeekMs(5000));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));   // a guard: it never waits
        QVERIFY(player.SeekMs(2500));
        QVERIFY(qAbs(int(player.GetPositionMs()) - 2500) <= 30);
        player.Play();
        QTRY_VERIFY_WITH_TIMEOUT(player.GetPositionMs() >= 2800, 3000);
    }

    // A stream of about 1 MB, kept in blocks of 256 KB as it arrives: played whole, the output
    // carries every sample of the recording; a seek to just past each block's start lands there.
    void streamAcrossItsBlocksIsTheRecording()
    {
        // At 320 kbit/s (40000 bytes a second), 25 s is about 1 MB; the check wants at least 90%
        // of four 256 KB blocks (943718 bytes), so the seeks below reach into the fourth block.
        const double seconds = 25.0;
        const QByteArray mp3 = EncodeSweep(seconds, 44100, 2, {"-b", "320"});
        QVERIFY(mp3.size() > 4 * 256 * 1024 * 9 / 10);
        const QString file = WriteMp3(m_dir.path(), "blocks", mp3);
        m_service.serveFile("/media/blocks.mp3", file);
        const QString raw = m_dir.path() + "/blocks.raw";
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(raw));
        qputenv("SDL_DISKAUDIODELAY", "0");   // the output as fast as the decoder goes
        // Returns an empty array when the raw file cannot be opened.
        auto readRaw = [&raw] {
            QFile out(raw);
            return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
        };
        // Returns the index of the first nonzero sample counted across both channels; it is halved
        // below to get the stereo frame.
        auto firstSound = [](const QByteArray& pcm) {
            const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
            qint64 first = 0;
            while (first < pcm.size() / 2 && samples[first] == 0)
                ++first;
            return first;
        };
        {
            TBASSPlayer player;
            QSignalSpy ends(&player, &TBASSPlayer::OnPlayEnd);
            QVERIFY(player.Open(Url("media/blocks.mp3")));
            player.Play();
            // The whole file plays over HTTP, with the output unpaced, within 20 s.
            QVERIFY(ends.wait(20000));
            QCOMPARE(player.GetDownloadedBytes(), quint32(mp3.size()));
            QVERIFY2(qAbs(player.GetLengthMs() - seconds * 1000) <= seconds * 20, qPrintable(QString::number(player.GetLengthMs())));
        }
        // The output fills with silence wherever it outran the decoder: the samples that are
        // not zero are the recording's, each of them, in order.
        auto sounding = [](const qint16* samples, qint64 count) {
            QVector<qint16> out;
            for (qint64 i = 0; i < count; ++i)
                if (samples[i] != 0)
                    out.append(samples[i]);
            return out;
        };
        const QByteArray pcm = readRaw();
        const QVector<qint16> written = sounding(reinterpret_cast<const qint16*>(pcm.constData()), pcm.size() / 2);
        // The reference is libmpg123's gapless decode of the same file.
        const QVector<qint16> decoded = Decode(file);
        const QVector<qint16> expected = sounding(decoded.constData(), decoded.size());
        // More than 24 s of stereo 44.1 kHz samples sound, so most of the recording is compared.
        // Zero samples of the recording itself are dropped on both sides and go uncompared.
        QVERIFY(expected.size() > 44100 * 2 * 24);
        // Compares in order and reports the first differing sample, or the first missing one if
        // the output is short.
        for (qint64 i = 0; i < expected.size(); ++i)
            if (i >= written.size() || written[i] != expected[i])
                QFAIL(qPrintable(QString("sounding sample %1 of %2: %3, expected %4").arg(i).arg(expected.size())
                                     .arg(i < written.size() ? QString::number(written[i]) : "none").arg(expected[i])));
        // No extra sounding samples may follow.
        QCOMPARE(written.size(), expected.size());

        // Seeks to 50 ms after each block boundary: block 1 gives 2097152 / 320 = 6553 + 50 = 6603
        // ms, block 2 gives 13157 ms, and block 3 gives 19710 ms.
        for (int block = 1; block < 4; ++block) {
            const quint32 target = quint32(block * 256 * 1024 * 8 / 320) + 50;   // 320 kbit/s: bytes * 8 / 320 ms
            {
                TBASSPlayer player;
                QVERIFY(player.Open(Url("media/blocks.mp3")));
                // The whole file has arrived before the seek, so every target is within reach.
                QTRY_COMPARE_WITH_TIMEOUT(player.GetDownloadedBytes(), quint32(mp3.size()), 5000);
                QVERIFY(player.SeekMs(target));
                player.Play();
                QTRY_VERIFY_WITH_TIMEOUT(player.GetPositionMs() >= target + 400, 5000);
            }
            const QByteArray after = readRaw();
            // firstSound counts samples across both channels, so halving it gives the frame ToneAt
            // needs; the 0.1 s correction is the same as in shapedFiles.
            const double landed = Shaped::SecondOfTone(Shaped::ToneAt(after, 2, 44100, firstSound(after) / 2, 44100 / 5)) - 0.1;
            QVERIFY2(qAbs(landed - target / 1000.0) <= 0.1,
                     qPrintable(QString("block %1: landed at %2 s, seek to %3 ms").arg(block).arg(landed).arg(target)));
        }
        // Restores the pacing and the dummy driver for later tests.
        qunsetenv("SDL_DISKAUDIODELAY");
        qputenv("SDL_AUDIODRIVER", "dummy");
    }

    void writtenPcmIsTheRecording_data()
    {
        // volume goes to SetVolume, and applied is the scale out of 255 that the written samples
        // must show.
        QTest::addColumn<int>("volume");
        QTest::addColumn<int>("applied");
        QTest::newRow("half") << 128 << 128;
        QTest::newRow("above the range counts as full") << 1000 << 255;
    }

    void writtenPcmIsTheRecording()
    {
        QFETCH(int, volume);
        QFETCH(int, applied);
        const QString raw = m_dir.path() + "/out.raw";
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(raw));
        {
            TBASSPlayer player;
            QSignalSpy ends(&player, &TBASSPlayer::OnPlayEnd);
            // The volume is set before Open and carries over to the stream.
            player.SetVolume(volume);
            QVERIFY(player.Open(m_short));
            player.Play();
            QVERIFY(ends.wait(5000));
        }
        qputenv("SDL_AUDIODRIVER", "dummy");
        QFile file(raw);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const auto* written = reinterpret_cast<const qint16*>(bytes.constData());
        const int count = int(bytes.size() / 2);
        // The reference samples from libmpg123; a 1 s stereo file gives about 88200, more than
        // 80000.
        const QVector<qint16> expected = Decode(m_short);
        QVERIFY(expected.size() > 80000);
        int first = 0;
        while (first < count && written[first] == 0)
            ++first;
        int expFirst = 0;
        // Leading samples that scale to zero are skipped on the expected side too: at 128, a
        // sample of 1 gives 128 / 255 = 0.
        while (expFirst < expected.size() && expected[expFirst] * applied / 255 == 0)
            ++expFirst;
        // After its first sound, the output must hold at least as many samples as the reference
        // holds after its own.
        QVERIFY(count - first >= expected.size() - expFirst);
        for (int i = expFirst; i < expected.size(); ++i) {
            // Scaling truncates toward zero: 1000 * 128 / 255 = 501 and -1000 gives -501, while at
            // 255 a sample is unchanged, so a volume of 1000 acts as 255.
            const int want = expected[i] * applied / 255;
            // From the first sound on, the output matches the scaled reference sample for sample,
            // with no gaps or inserted silence.
            if (written[first + i - expFirst] != want)
                QFAIL(qPrintable(QString("sample %1: %2, expected %3").arg(i).arg(written[first + i - expFirst]).arg(want)));
        }
    }

    void unusableOutput()
    {
        // The driver name is read when the player is created, so an unknown name leaves this
        // player without output; setting dummy right after affects only later players.
        qputenv("SDL_AUDIODRIVER", "no-such-driver");
        TBASSPlayer player;
        qputenv("SDL_AUDIODRIVER", "dummy");
        // An empty version string marks the failed output.
        QVERIFY(player.BASSDLLVer().isEmpty());
        // Every call is made on the player without an output: SeekMs refuses, Open fails with the
        // usual box, and the player stays in standby with a length of 0.
        player.Play();
        player.Pause(true);
        player.Stop();
        player.SetVolume(100);
        QVERIFY(!player.SeekMs(0));
        player.ReleaseAddOns(0);
        QVERIFY(!player.Open(m_short));
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, QString("Nelze přehrát tuto MP3:\n") + m_short);
        QCOMPARE(player.Mode(), plmStandby);
        QCOMPARE(player.GetLengthMs(), 0u);
    }
};

MELO_TEST_MAIN(TestPlayer)
#include "test_player.moc"
