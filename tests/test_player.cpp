#include <cmath>
#include <memory>

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <mpg123.h>

#include "CatalogueService.h"
#include "TestMain.h"
#include "audio/BASSPlayer.h"
#include "ui/Dialogs.h"

namespace {

// A generated MP3 (sine tone) written to `dir`.
QString WriteMp3(const QString& dir, const QString& name, const QByteArray& mp3)
{
    QFile file(dir + "/" + name + ".mp3");
    if (mp3.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(mp3) != mp3.size())
        return {};
    return file.fileName();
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
    CatalogueService m_service;
    QByteArray m_mp3Long;    // 20 s, CBR 128, served as media/long.mp3
    QByteArray m_mp3Short;   // 4 s, CBR 128, served as media/short.mp3

    QString Url(const QString& path) const { return m_service.baseUrl() + path; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_short = WriteMp3(m_dir.path(), "short", CatalogueService::makeMp3(1.0));
        m_long = WriteMp3(m_dir.path(), "long", CatalogueService::makeMp3(4.0));
        m_noTag = WriteMp3(m_dir.path(), "notag", CatalogueService::makeMp3(4.0, 440, 128, false, false));
        m_vbr = WriteMp3(m_dir.path(), "vbr", CatalogueService::makeMp3(4.0, 440, 128, true));
        QVERIFY(!m_short.isEmpty() && !m_long.isEmpty() && !m_noTag.isEmpty() && !m_vbr.isEmpty());
        m_text = m_dir.path() + "/page.mp3";
        QFile text(m_text);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(QByteArray("<html><body>Not found</body></html>\n").repeated(200));
        m_mp3Long = CatalogueService::makeMp3(20.0);
        m_mp3Short = CatalogueService::makeMp3(4.0);
        QVERIFY(!m_mp3Long.isEmpty() && !m_mp3Short.isEmpty());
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
        Dialogs::SetBoxHook([this](const Dialogs::Box& box) { m_boxes.append(box); return false; });
    }

    void init()
    {
        m_boxes.clear();
        m_service.clearScripts();
        m_service.clearRequests();
        m_service.setMediaThrottle(0);
    }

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

    // A 64 kbit/s file is MPEG-2 at 24 kHz: the output follows each stream's own rate.
    void streamsOfOtherSampleRates()
    {
        const QString low = WriteMp3(m_dir.path(), "low", CatalogueService::makeMp3(3.0, 523, 64));
        TBASSPlayer player;
        QVERIFY(player.Open(m_long));
        player.Play();
        for (const QString& file : {low, m_long, low}) {
            QVERIFY(player.Open(file));
            QCOMPARE(player.Mode(), plmReady);
            player.Play();
            QTRY_VERIFY_WITH_TIMEOUT(player.GetPositionMs() >= 300, 3000);
            QCOMPARE(player.Mode(), plmPlaying);
        }
        QCOMPARE(player.StreamInfo().KbitRate, 64u);
    }

    void failedOpenKeepsPlaying()
    {
        TBASSPlayer player;
        QVERIFY(player.Open(m_long));
        player.Play();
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
        const QStringList bad = {m_dir.path() + "/missing.mp3", m_text, "ftp://127.0.0.1/a.mp3",
                                 "http://127.0.0.1:1/a.mp3", Url("media/none.mp3"), Url("media/page.mp3"),
                                 Url("media/ftp.mp3")};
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

    void networkStreamWhileItDownloads()
    {
        m_service.setMediaThrottle(40000);   // 20 s of 16 kB/s audio arrive in about 8 s
        TBASSPlayer player;
        const QString url = Url("media/long.mp3");
        QVERIFY(player.Open(url));
        QCOMPARE(player.Mode(), plmReady);
        QVERIFY(player.IsNetStream());
        QCOMPARE(player.StreamName(), url);
        QCOMPARE(player.StreamInfo().StreamSize, quint32(m_mp3Long.size()));
        QCOMPARE(player.StreamInfo().KbitRate, 128u);
        QVERIFY(qAbs(int(player.GetLengthMs()) - 20000) < 30);
        const QList<RecordedRequest> requests = m_service.requestsTo("/media/long.mp3");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].headers.value("user-agent"), QByteArray("Melodrove Client"));

        // Downloading goes on before playing; the position stays until Play.
        const quint32 first = player.GetDownloadedBytes();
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
        const quint32 within = quint32(qint64(player.GetLengthMs()) * (have - 40000) / m_mp3Long.size());
        QVERIFY(player.SeekMs(within));
        QVERIFY(qAbs(int(player.GetPositionMs()) - int(within)) <= 30);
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
        QTest::newRow("no declared length") << QByteArray("200 OK") << false << false;
        QTest::newRow("after a redirect") << QByteArray("200 OK") << true << true;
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
            moved.extraHeaders = {"Location: " + url.toLatin1()};
            m_service.script("/media/moved.mp3", moved);
            url = Url("media/moved.mp3");
        }
        TBASSPlayer player;
        QVERIFY(player.Open(url));
        QCOMPARE(player.StreamName(), url);
        QCOMPARE(player.StreamInfo().StreamSize, declared ? quint32(m_mp3Short.size()) : 0u);
        QVERIFY(qAbs(int(player.GetLengthMs()) - 4000) < 30);
        QTRY_COMPARE_WITH_TIMEOUT(player.GetDownloadedBytes(), quint32(m_mp3Short.size()), 5000);
    }

    void brokenOffStreamPlaysWhatArrivedAndEnds()
    {
        ScriptedReply reply;
        reply.contentType = "audio/mpeg";
        reply.body = m_mp3Short;
        reply.dropAfter = m_mp3Short.size() / 2;
        m_service.script("/media/broken.mp3", reply);
        TBASSPlayer player;
        QSignalSpy ends(&player, &TBASSPlayer::OnPlayEnd);
        QVERIFY(player.Open(Url("media/broken.mp3")));
        QCOMPARE(player.StreamInfo().StreamSize, quint32(m_mp3Short.size()));
        player.Play();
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
        QVERIFY(!ends.wait(2500));                                // still waiting for bytes, not ended
        QCOMPARE(player.Mode(), plmPlaying);
        QVERIFY(player.GetDownloadedBytes() < quint32(mp3.size()));
        QVERIFY(ends.wait(5000));
        QCOMPARE(player.GetDownloadedBytes(), quint32(mp3.size()));
        QVERIFY2(player.GetPositionMs() >= 1950, qPrintable(QString::number(player.GetPositionMs())));
    }

    void writtenPcmIsTheRecording_data()
    {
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
        const QVector<qint16> expected = Decode(m_short);
        QVERIFY(expected.size() > 80000);
        int first = 0;
        while (first < count && written[first] == 0)
            ++first;
        int expFirst = 0;
        while (expFirst < expected.size() && expected[expFirst] * applied / 255 == 0)
            ++expFirst;
        QVERIFY(count - first >= expected.size() - expFirst);
        for (int i = expFirst; i < expected.size(); ++i) {
            const int want = expected[i] * applied / 255;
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
