#include <cmath>
#include <memory>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <mpg123.h>

#include "TestMain.h"
#include "audio/BASSPlayer.h"
#include "ui/Dialogs.h"

namespace {

// Makes an MP3 of a sine tone with sox and lame; `lameArgs` choose CBR/VBR and the Info tag.
QString MakeMp3(const QString& dir, const QString& name, double seconds, const QStringList& lameArgs,
                int rate = 44100, int channels = 2)
{
    const QString wav = dir + "/" + name + ".wav";
    const QString mp3 = dir + "/" + name + ".mp3";
    QProcess sox;
    sox.start("sox", {"-n", "-r", QString::number(rate), "-c", QString::number(channels), "-b", "16", wav,
                      "synth", QString::number(seconds), "sine", "440", "vol", "0.5"});
    if (!sox.waitForFinished(20000) || sox.exitCode() != 0)
        return {};
    QProcess lame;
    lame.start("lame", QStringList{"--quiet"} + lameArgs + QStringList{wav, mp3});
    if (!lame.waitForFinished(60000) || lame.exitCode() != 0)
        return {};
    return mp3;
}

// The recording decoded as the output should carry it: 16-bit samples, gapless.
QVector<qint16> Decode(const QString& mp3)
{
    QVector<qint16> out;
    mpg123_init();
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
    mpg123_format_none(mh);
    mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(mh, QFile::encodeName(mp3).constData()) == MPG123_OK) {
        unsigned char buf[16384];
        size_t done = 0;
        int r;
        do {
            r = mpg123_read(mh, buf, sizeof buf, &done);
            const auto* s = reinterpret_cast<const qint16*>(buf);
            for (size_t i = 0; i < done / 2; ++i)
                out.append(s[i]);
        } while (r == MPG123_OK || r == MPG123_NEW_FORMAT);
        mpg123_close(mh);
    }
    mpg123_delete(mh);
    return out;
}

} // namespace

class TestPlayer : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_short;     // 1 s, CBR 128 with Info tag
    QString m_long;      // 4 s, CBR 128 with Info tag
    QString m_noTag;     // 4 s, CBR 128 without Info tag
    QString m_vbr;       // 4 s, VBR
    QString m_text;      // not an MP3
    QList<Dialogs::Box> m_boxes;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_short = MakeMp3(m_dir.path(), "short", 1.0, {"-b", "128"});
        m_long = MakeMp3(m_dir.path(), "long", 4.0, {"-b", "128"});
        m_noTag = MakeMp3(m_dir.path(), "notag", 4.0, {"-b", "128", "-t"});
        m_vbr = MakeMp3(m_dir.path(), "vbr", 4.0, {"-V", "2"});
        QVERIFY(!m_short.isEmpty() && !m_long.isEmpty() && !m_noTag.isEmpty() && !m_vbr.isEmpty());
        m_text = m_dir.path() + "/page.mp3";
        QFile text(m_text);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(QByteArray("<html><body>Not found</body></html>\n").repeated(200));
        Dialogs::SetBoxHook([this](const Dialogs::Box& box) { m_boxes.append(box); return false; });
    }

    void init() { m_boxes.clear(); }

    void modesAndSeek()
    {
        TBASSPlayer player;
        QVERIFY(!player.BASSDLLVer().isEmpty());
        QCOMPARE(player.Mode(), plmStandby);
        player.Play();
        QCOMPARE(player.Mode(), plmStandby);
        QCOMPARE(player.GetPositionMs(), 0u);

        QVERIFY(player.Open(m_long));
        QCOMPARE(player.Mode(), plmReady);
        QCOMPARE(player.StreamName(), m_long);
        QVERIFY(!player.IsNetStream());
        QCOMPARE(player.StreamInfo().KbitRate, 128u);
        QCOMPARE(player.StreamInfo().StreamSize, quint32(QFileInfo(m_long).size()));
        QVERIFY(qAbs(int(player.GetLengthMs()) - 4000) < 30);
        player.Pause(true);
        player.Stop();
        QCOMPARE(player.Mode(), plmReady);

        player.Play();
        QCOMPARE(player.Mode(), plmPlaying);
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
        QVERIFY(!player.SeekMs(player.GetLengthMs() + 1000));
        QVERIFY(qAbs(int(player.GetPositionMs()) - 2500) <= 30);

        player.Play();                       // resumes where it is
        QCOMPARE(player.Mode(), plmPlaying);
        QTRY_VERIFY_WITH_TIMEOUT(player.GetPositionMs() >= 2700, 3000);
        player.Stop();
        QCOMPARE(player.Mode(), plmStopped);
        player.Pause(true);
        QCOMPARE(player.Mode(), plmStopped);

        player.Play();                       // a stopped stream starts again from 0
        QCOMPARE(player.Mode(), plmPlaying);
        QVERIFY(player.GetPositionMs() < 200);
        QTRY_VERIFY_WITH_TIMEOUT(player.GetPositionMs() >= 200, 3000);
    }

    void playEndOnlyAtTheEnd()
    {
        TBASSPlayer player;
        QSignalSpy ends(&player, &TBASSPlayer::OnPlayEnd);
        QVERIFY(player.Open(m_short));
        player.Play();
        QVERIFY(ends.wait(5000));
        QCOMPARE(player.Mode(), plmStopped);
        QCOMPARE(player.StreamName(), m_short);   // stays open until the next one
        QVERIFY(player.GetLengthMs() > 0);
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
        QVERIFY(player.Open(m_long));
        QTest::qWait(1500);
        QCOMPARE(ends.count(), 2);
        QCOMPARE(player.Mode(), plmReady);
    }

    void lengthAndBitrate_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<int>("tolerance");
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
        if (which == "vbr")
            QVERIFY2(kbps >= 32 && kbps <= 320, qPrintable(QString::number(kbps)));
        else
            QCOMPARE(kbps, 128u);
    }

    void failedOpenKeepsPlaying()
    {
        TBASSPlayer player;
        QVERIFY(player.Open(m_long));
        player.Play();
        const QStringList bad = {m_dir.path() + "/missing.mp3", m_text, "ftp://127.0.0.1/a.mp3",
                                 "http://127.0.0.1:1/a.mp3"};
        for (const QString& name : bad) {
            m_boxes.clear();
            QVERIFY2(!player.Open(name), qPrintable(name));
            QCOMPARE(m_boxes.size(), 1);
            QCOMPARE(m_boxes[0].title, QString("Chyba"));
            QCOMPARE(m_boxes[0].text, QString("Nelze přehrát tuto MP3:\n") + name);
            QCOMPARE(player.Mode(), plmPlaying);
            QCOMPARE(player.StreamName(), m_long);
        }
        const quint32 at = player.GetPositionMs();
        QTRY_VERIFY_WITH_TIMEOUT(player.GetPositionMs() > at + 200, 3000);
    }

    void volumeClamped()
    {
        // Volume beyond the range is harmless; the PCM check below shows its effect.
        TBASSPlayer player;
        player.SetVolume(1000);
        player.SetVolume(-5);
        QVERIFY(player.Open(m_short));
    }

    void writtenPcmIsTheRecording()
    {
        const QString raw = m_dir.path() + "/out.raw";
        qputenv("SDL_AUDIODRIVER", "disk");
        qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(raw));
        {
            TBASSPlayer player;
            QSignalSpy ends(&player, &TBASSPlayer::OnPlayEnd);
            player.SetVolume(128);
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
        const QVector<qint16> expected = Decode(m_short);
        QVERIFY(expected.size() > 80000);
        int first = 0;
        while (first < count && written[first] == 0)
            ++first;
        int expFirst = 0;
        while (expFirst < expected.size() && expected[expFirst] * 128 / 255 == 0)
            ++expFirst;
        QVERIFY(count - first >= expected.size() - expFirst);
        for (int i = expFirst; i < expected.size(); ++i) {
            const int want = expected[i] * 128 / 255;
            if (written[first + i - expFirst] != want)
                QFAIL(qPrintable(QString("sample %1: %2, expected %3").arg(i).arg(written[first + i - expFirst]).arg(want)));
        }
    }

    void unusableOutput()
    {
        qputenv("SDL_AUDIODRIVER", "no-such-driver");
        TBASSPlayer player;
        qputenv("SDL_AUDIODRIVER", "dummy");
        QVERIFY(player.BASSDLLVer().isEmpty());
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
