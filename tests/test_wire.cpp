// Bytes on the wire: record ids and the addresses the service names go out as the
// Windows-1250 bytes the service sent, on every channel of the client, in the player's stream
// and in a download window's transfer.

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QPointer>

#include "ClientRun.h"
#include "TestMain.h"
#include "client/Down.h"
#include "platform/audio/BASSPlayer.h"
#include "platform/http/HTTPGet.h"
#include "platform/ui/FileDialog.h"

// One ClientRun and one main form serve every data row; each row replaces the service's recordings
// and clears its request log before it acts.
class TestWire : public QObject
{
    Q_OBJECT
    ClientRun run;
    TFormMain* form = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(run.setUp());
        form = run.start();
        // Every save dialog answers with the same non-ASCII name in the run's folder; the download
        // step expects the file at that name with .mp3 added.
        Dialogs::SetFileDialogHook([this](const TFileDialog&) { return run.dir.filePath(QStringLiteral("uložená")); });
    }
    void cleanupTestCase()
    {
        // Set before any download window closes, so a confirmation asked during the close reads
        // this answer.
        run.confirmAnswer = true;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TFormDown*>(w))
                w->close();
        // The main form goes last, after the download windows it opened are closed.
        run.form.reset();
    }

    // The id travels from the finder answer into the play, rating and download requests, and
    // the addresses the service names for it (media/<id>.mp3, down/<id>.mp3) are fetched.
    void idsAndAddresses_data()
    {
        QTest::addColumn<QString>("id");
        // The id as percent-encoded Windows-1250 bytes: č is the single byte E8, so č1 goes out as
        // %E81; a blank and # are escaped too, # because unescaped it would end the query and cut
        // the id.
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("Czech letter") << QStringLiteral("č1") << QByteArray("%E81");
        QTest::newRow("blank") << QStringLiteral("a b") << QByteArray("a%20b");
        QTest::newRow("hash") << QStringLiteral("a#b") << QByteArray("a%23b");
    }
    void idsAndAddresses()
    {
        QFETCH(QString, id);
        QFETCH(QByteArray, wire);
        CatalogueRecording rec;
        rec.id = id;
        rec.title = QStringLiteral("Vlak");
        rec.mayRate = true;
        rec.mp3 = CatalogueService::makeMp3(2, 440, 128);
        run.svc.setRecordings({rec});
        // Clearing the log lets value(0) and value(1) below index only this row's requests to
        // getmp3.php.
        run.svc.clearRequests();

        QCOMPARE(run.search(QStringLiteral("Vlak")), TransferEnd::Answer);
        QCOMPARE(form->ResultRowCount(), 1);
        // Column 8 of the row holds the id decoded back from the answer's bytes.
        QCOMPARE(form->ResultRow(0).SubItems[8], id);
        form->SelectResultRow(0);

        form->Pehrt1->trigger();
        QCOMPARE(ClientRun::waitEnd(form->HTTPGetGet), TransferEnd::Answer);
        QTRY_COMPARE_WITH_TIMEOUT(form->Player->Mode(), plmPlaying, 10000);
        QCOMPARE(run.svc.requestsTo("/engine/getmp3.php").value(0).requestLine,
                 "POST /engine/getmp3.php?act=play&id=" + wire + " HTTP/1.0");
        QCOMPARE(run.svc.requestsTo("/media/" + wire + ".mp3").size(), 1);
        form->Player->Stop();

        form->N3hvzdiky1->trigger();
        QCOMPARE(ClientRun::waitEnd(form->HTTPGetHod), TransferEnd::Answer);
        QCOMPARE(run.svc.requestsTo("/engine/hodnot.php").value(0).target, "/engine/hodnot.php?body=3&id=" + wire);

        const QString target = run.dir.filePath(QStringLiteral("uložená.mp3"));
        // Removing a file left by an earlier row keeps the content check below from passing on old
        // bytes.
        QFile::remove(target);
        form->Sthnout1->trigger();
        QCOMPARE(ClientRun::waitEnd(form->HTTPGetGet), TransferEnd::Answer);
        // The second getmp3.php request of this row; the first was the play request.
        QCOMPARE(run.svc.requestsTo("/engine/getmp3.php").value(1).target, "/engine/getmp3.php?act=down&id=" + wire);
        QPointer<TFormDown> down;
        // The download window of this row is the visible one not yet done; earlier rows close
        // theirs.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<TFormDown*>(w); d && d->isVisible() && !d->DownDone)
                down = d;
        QVERIFY(down);
        QTRY_VERIFY_WITH_TIMEOUT(down->DownDone, 10000);
        QCOMPARE(down->IconIndex(), 1);
        QCOMPARE(run.svc.requestsTo("/down/" + wire + ".mp3").size(), 1);
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll() == rec.mp3);
        down->close();
    }
};

MELO_TEST_MAIN(TestWire)
#include "test_wire.moc"
