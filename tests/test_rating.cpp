// Ratings: the request of each rating item, the answer into the rated row, failures, a newer
// rating silencing an older one, and an answer after the list changed.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>

#include "ClientRun.h"
#include "TestMain.h"
#include "platform/http/HTTPGet.h"

class TestRating : public QObject
{
    Q_OBJECT
    // How long a held-back rating answer waits: far longer than a search on loopback takes.
    static constexpr int StallMs = 1500;
    ClientRun run;
    TFormMain* form = nullptr;

    // Fills the result list with rows "a1".."aN" rated "1".."N", all rateable.
    void fill(int n)
    {
        QStringList rows;
        for (int i = 1; i <= n; ++i)
            rows << QStringLiteral("<m jmeno=\"T%1\" hodnoceni=\"%1\" hodmuzu=\"true\">a%1</m>").arg(i);
        QCOMPARE(run.searchRows(QStringLiteral("x"), rows), TransferEnd::Answer);
        QCOMPARE(form->ResultRowCount(), n);
        run.svc.clearRequests();
    }

    void scriptRating(const QByteArray& body, int stallMs = 0)
    {
        ScriptedReply reply;
        reply.body = body;
        reply.stallMs = stallMs;
        run.svc.script("/engine/hodnot.php", reply);
    }

    // Chooses a rating item and waits for its answer or failure.
    void rate(QAction* item)
    {
        TransferWatch rating(form->HTTPGetHod);
        item->trigger();
        QVERIFY(rating.wait(ClientRun::WaitMs) != TransferEnd::Nothing);
    }

    QString rating(int row) { return form->ResultRow(row).SubItems[4]; }
    QString flag(int row) { return form->ResultRow(row).SubItems[9]; }

private slots:
    void initTestCase()
    {
        QVERIFY(run.setUp());
        form = run.start();
    }
    void init()
    {
        run.clearRecords();
        fill(3);
    }
    void cleanupTestCase() { run.form.reset(); }

    void eachItemSendsItsStars_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("stars");
        const char* names[] = {"N1hvzdika1", "N2hvzdky1", "N3hvzdiky1", "N4hvzdiky1", "N5hvzdiek1",
                               "N12hvzdika2", "N22hvzdiky1", "N32hvzdiky2", "N42hvzdiky2", "N52hvzdiek2"};
        for (int i = 0; i < 10; ++i)
            QTest::newRow(names[i]) << QString::fromLatin1(names[i]) << i % 5 + 1;
    }
    void eachItemSendsItsStars()
    {
        QFETCH(QString, item);
        QFETCH(int, stars);
        QAction* action = form->findChild<QAction*>(item);
        QVERIFY(action);
        form->SelectResultRow(1);
        scriptRating("<odpoved data=\"hodnot\" jine=\"x\"><hodnoceni> 4,5 </hodnoceni><dalsi>9</dalsi></odpoved>");
        rate(action);
        const QList<RecordedRequest> sent = run.svc.requestsTo("/engine/hodnot.php");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].target, QByteArray("/engine/hodnot.php?body=") + QByteArray::number(stars) + "&id=a2");
        QCOMPARE(form->RatedIndex, 1);
        QCOMPARE(rating(1), QStringLiteral(" 4,5 "));
        QCOMPARE(flag(1), QStringLiteral("false"));
        QCOMPARE(rating(0), QStringLiteral("1"));
        QCOMPARE(flag(0), QStringLiteral("true"));
        QVERIFY(run.boxes.isEmpty());
        // the rated row offers no rating any more
        form->pop_mp3Popup();
        QVERIFY(!form->Hodnocen1->menuAction()->isVisible());
    }

    void ratedRowKeepsItsPlaceInASortedList()
    {
        form->list_mp3ColumnClick(5);   // "Hodnocení", ascending: a1 a2 a3
        form->SelectResultRow(0);
        scriptRating("<r data=\"hodnot\"><h>9</h></r>");
        rate(form->N5hvzdiek1);
        QCOMPARE(rating(0), QStringLiteral("9"));
        QCOMPARE(form->ResultRow(0).SubItems[8], QStringLiteral("a1"));
        QCOMPARE(form->ResultRow(2).SubItems[8], QStringLiteral("a3"));
    }

    void noSelectionSendsNothing()
    {
        form->SelectResultRow(-1);
        form->N3hvzdiky1->trigger();
        form->N32hvzdiky2->trigger();
        QVERIFY(!form->HTTPGetHod->Busy());
        QTest::qWait(50);
        QVERIFY(run.svc.requestsTo("/engine/hodnot.php").isEmpty());
    }

    void answersThatChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("box");
        QTest::newRow("empty body") << QByteArray() << true;
        QTest::newRow("not XML") << QByteArray("<html>Not Found") << true;
        QTest::newRow("text only") << QByteArray("chyba") << true;
        QTest::newRow("no child element") << QByteArray("<r data=\"hodnot\">5</r>") << true;
        QTest::newRow("another kind") << QByteArray("<r data=\"Hodnot\"><h>5</h></r>") << false;
        QTest::newRow("no kind") << QByteArray("<r><h>5</h></r>") << false;
    }
    void answersThatChangeNothing()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, box);
        form->SelectResultRow(2);
        scriptRating(body);
        rate(form->N42hvzdiky2);
        QCOMPARE(rating(2), QStringLiteral("3"));
        QCOMPARE(flag(2), QStringLiteral("true"));
        QCOMPARE(run.boxes.size(), box ? 1 : 0);
        if (box) {
            QCOMPARE(run.boxes[0].kind, Dialogs::BoxKind::Plain);
            QCOMPARE(run.boxes[0].text, QStringLiteral("Při dotazu na server došlo k chybě. "));
        }
    }

    void onlyTheNewerRatingIsApplied()
    {
        // The first answer is held back past the second; the second gets the service's own
        // answer (the stars given). Once abandoned, the first must never land anywhere.
        scriptRating("<r data=\"hodnot\"><h>old</h></r>", StallMs);
        form->SelectResultRow(0);
        form->N5hvzdiek1->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(run.svc.requestsTo("/engine/hodnot.php").size(), 1, 5000);
        form->SelectResultRow(2);
        rate(form->N2hvzdky1);
        QTest::qWait(StallMs + 300);
        QCOMPARE(rating(0), QStringLiteral("1"));
        QCOMPARE(flag(0), QStringLiteral("true"));
        QCOMPARE(rating(2), QStringLiteral("2"));
        QCOMPARE(flag(2), QStringLiteral("false"));
        QVERIFY(run.boxes.isEmpty());
    }

    // The answer goes to the recording that was rated, wherever the list it was rated in now
    // holds it; a new search's list is another list, even when it holds that recording.
    void answerAfterTheListChanged_data()
    {
        QTest::addColumn<int>("rowsAfter");       // -1: sorted, not refilled
        QTest::addColumn<int>("expectedRow");      // -1: no row changes
        QTest::newRow("list emptied by a search") << 0 << -1;
        QTest::newRow("fewer rows, rated one gone") << 2 << -1;
        QTest::newRow("new list holding the rated one") << 3 << -1;
        QTest::newRow("sorted descending") << -1 << 0;
    }
    void answerAfterTheListChanged()
    {
        QFETCH(int, rowsAfter);
        QFETCH(int, expectedRow);
        form->SelectResultRow(2);   // a3
        scriptRating("<r data=\"hodnot\"><h>7</h></r>", StallMs);
        QSignalSpy done(form->HTTPGetHod, &THTTPGet::OnDoneString);
        form->N3hvzdiky1->trigger();
        if (rowsAfter >= 0) {
            fill(rowsAfter);
        } else {
            form->SortColumn = 5;
            form->SortDescending = false;
            form->list_mp3ColumnClick(5);   // descending: a3 a2 a1
        }
        QVERIFY2(done.isEmpty(), "the rating answer came before the list changed");
        QVERIFY(done.wait(StallMs + 5000));
        for (int i = 0; i < form->ResultRowCount(); ++i) {
            const bool rated = i == expectedRow;
            QCOMPARE(rating(i), rated ? QStringLiteral("7") : form->ResultRow(i).SubItems[8].mid(1));
            QCOMPARE(flag(i), rated ? QStringLiteral("false") : QStringLiteral("true"));
        }
        QVERIFY(run.boxes.isEmpty());
    }
};

MELO_TEST_MAIN(TestRating)
#include "test_rating.moc"
