// Playing a result row: the four ways to ask, the get channel's answers and failures, the
// stream start with its texts and marks, and the player panel following the player.

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QSignalSpy>
#include <QTreeView>
#include <QUrl>

#include <QTimer>

#include "ClientRun.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "client/PlayerLogic.h"
#include "platform/audio/BASSPlayer.h"
#include "platform/http/HTTPGet.h"
#include "platform/text/Text.h"
#include "platform/ui/LEDLabel.h"

namespace {

// The exact text of the failure box that a broken, empty or unreadable get answer raises, trailing
// space included; answersThatChangeNothing and playThenDownload compare box texts against it
// character for character.
const QString FailedText = QStringLiteral("Při dotazu na server došlo k chybě. ");

// Expected times join minutes and seconds with this separator, so they match whatever separator
// Text supplies, e.g. "00" + Sep() + "20" for a 20 s stream.
QString Sep()
{
    return Text::TimeSeparator();
}

// Everything a handled-or-ignored answer must leave alone.
struct Snapshot
{
    // The state that an ignored or failed answer must leave as it found it, taken before and after
    // the answer and compared as a whole.
    QString current, previous, ledTitle, numbersFrame, totalTime, bitrate, streamName;
    bool playlistMode = false;
    QList<int> marks;

    // Builds a snapshot from the live window, so a comparison catches a change in any of these
    // fields at once.
    static Snapshot of(TFormMain* f)
    {
        // The title as the display's tick leaves it, the numbers without the running time.
        QString title = f->LedTitle;
        // Transliterating here makes the stored title the same whether or not the display's own
        // tick has already rewritten LedTitle in place.
        PlayerLogic::Transliterate(title);
        // The numbers caption is a 16-character bitrate field, a five-character running time, then
        // "/" and the total. For "128 kb/s        00:05/00:20", left(16) + mid(21) keeps "128 kb/s
        // /00:20", so a playing stream's moving clock cannot make two snapshots differ.
        const QString numbers = f->led_cisla->Caption();
        Snapshot s{f->CurrentID, f->PreviousID, title, numbers.left(16) + numbers.mid(21), f->TotalTimeText,
                   f->BitrateText, f->Player->StreamName(), f->PlaylistMode, {}};
        // One mark per result row, in row order, so a mark that moves between rows also counts as
        // a change.
        for (int i = 0; i < f->ResultRowCount(); ++i)
            s.marks << f->ResultRow(i).ImageIndex;
        return s;
    }
    // The defaulted comparison checks every field member by member, which lets QCOMPARE compare
    // two snapshots directly.
    bool operator==(const Snapshot&) const = default;
};

} // namespace

namespace QTest {
// This specialisation lets QCOMPARE print both snapshots in full when they differ, instead of only
// reporting a mismatch.
template <>
char* toString(const Snapshot& s)
{
    QStringList marks;
    for (int m : s.marks)
        marks << QString::number(m);
    // The multi-argument arg fills %1 to %9 in a single pass, so a '%' inside a title or an
    // address is never substituted a second time.
    const QString text = QStringLiteral("current=%1 previous=%2 title=\"%3\" numbers=\"%4\" total=%5 bitrate=\"%6\" "
                                        "stream=%7 playlist=%8 marks=[%9]")
                             .arg(s.current, s.previous, s.ledTitle, s.numbersFrame, s.totalTime, s.bitrate,
                                  s.streamName, s.playlistMode ? QStringLiteral("yes") : QStringLiteral("no"),
                                  marks.join(QLatin1Char(',')));
    // QTest frees the returned string itself, which is why it must be allocated with qstrdup
    // rather than returned from a temporary.
    return qstrdup(text.toUtf8().constData());
}
} // namespace QTest

// All slots share one window, one service and one result list set up in initTestCase. Their order
// therefore matters: beforeFirstStream must run before any stream opens, and the total-time slots
// must come last because they replace the result rows.
class TestPlay : public QObject
{
    Q_OBJECT
    ClientRun run;
    // A non-owning pointer; run.form owns the window and destroys it in cleanupTestCase.
    TFormMain* form = nullptr;

    // The address the service streams a recording from, e.g. base + "media/r2.mp3" for id r2.
    QString mediaUrl(const QString& id) const { return run.svc.baseUrl() + QStringLiteral("media/") + id + QStringLiteral(".mp3"); }

    // Builds a get-channel answer encoded in CP1250. The defaults give a well-formed play answer,
    // and the address becomes the mp3 element's text.
    QByteArray playAnswer(const QString& address, const QString& action = QStringLiteral("play"),
                          const QString& data = QStringLiteral("getmp3"))
    {
        return Text::ToCp1250(QStringLiteral("<odpoved data=\"%1\" action=\"%2\">\r\n<mp3 jmeno=\"T\" interpret=\"A\" "
                                             "album=\"B\">%3</mp3>\r\n</odpoved>").arg(data, action, address));
    }

    // Rows r1, r2, r1 in the result list.
    void fillResults()
    {
        // r1 appears twice so the mark checks can show that every row of the playing id is marked,
        // not only the row that was clicked.
        QCOMPARE(run.searchRows(QStringLiteral("x"), {QStringLiteral("<m jmeno=\"Dole v dole\">r1</m>"),
                                                      QStringLiteral("<m jmeno=\"Tanec\">r2</m>"),
                                                      QStringLiteral("<m jmeno=\"Dole v dole\">r1</m>")}),
                 TransferEnd::Answer);
        QCOMPARE(form->ResultRowCount(), 3);
    }

    // Plays a row with the popup item and waits for the stream to start.
    void playRow(int row, const QString& id)
    {
        // Selection sets the row the popup item acts on; the id of the played row must then become
        // CurrentID.
        form->SelectResultRow(row);
        form->Pehrt1->trigger();
        QVERIFY(run.waitGet());
        QCOMPARE(form->CurrentID, id);
        // The stream opens asynchronously after the get answer arrives, so the mode is polled for
        // up to 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(form->Player->Mode(), plmPlaying, 5000);
    }

    // Calls the player timer's handler directly, so buttons, bars and numbers update at a known
    // moment instead of whenever the timer happens to fire.
    void tick()
    {
        form->player_timerTimer();
    }

    // The pictures that Play, Pause and Stop show, as indexes into the player's pictures (-1: none of them).
    QList<int> pictures()
    {
        // Each button's pixmap is compared pixel for pixel with every picture in bt_player; the
        // first picture that matches gives its index.
        QList<int> shown;
        for (TImage* button : {form->bt_play, form->bt_pause, form->bt_stop}) {
            const QImage image = button->pixmap().toImage();
            int index = -1;
            // The index < 0 condition stops the search at the first match.
            for (int i = 0; i < form->bt_player.size() && index < 0; ++i)
                if (image == form->bt_player[i].toImage())
                    index = i;
            shown << index;
        }
        return shown;
    }
    // Per control, in order: 1 enabled (checked), 0 not.
    template <typename... Controls>
    static QString enabled(Controls*... controls)
    {
        // The fold joins the results left to right, e.g. enabled(bt_play, bt_pause, bt_stop) with
        // only Play disabled gives "011".
        return ((controls->isEnabled() ? QStringLiteral("1") : QStringLiteral("0")) + ...);
    }
    template <typename... Items>
    static QString checked(Items*... items)
    {
        return ((items->isChecked() ? QStringLiteral("1") : QStringLiteral("0")) + ...);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(run.setUp());
        QList<CatalogueRecording> recs;
        CatalogueRecording r1;
        r1.id = QStringLiteral("r1");
        r1.title = QStringLiteral("Dole v dole");
        r1.artist = QStringLiteral("Kabát");
        r1.album = QStringLiteral("Země plná trpaslíků");
        // r1 lasts 20 s at 128 kb/s, as the total time "00:20" and the bitrate text expected in
        // streamStart show.
        r1.mp3 = CatalogueService::makeMp3(20, 440, 128);
        CatalogueRecording r2;
        r2.id = QStringLiteral("r2");
        r2.title = QStringLiteral("Tanec");
        r2.mp3 = CatalogueService::makeMp3(3, 523, 128);
        recs << r1 << r2;
        run.svc.setRecordings(recs);
        // A null window means activation failed; QVERIFY2 then fails initTestCase, and with it
        // every slot.
        form = run.startActive();
        QVERIFY2(form, "the main window did not become active");
        // The result rows are filled once and stay in place for every slot until
        // totalTimeFollowsACorrectedLength replaces them.
        fillResults();
    }
    void init() { run.clearRecords(); }
    void cleanupTestCase() { run.form.reset(); }

    // Runs first: nothing has been opened yet.
    void beforeFirstStream()
    {
        // The caption the numbers display shows before any stream, used below to prove that
        // nothing changed it.
        const QString design = form->led_cisla->Caption();
        // With no stream opened, neither the play, pause nor stop key may enable the Play item.
        for (Qt::Key key : {Qt::Key_F5, Qt::Key_F6, Qt::Key_F7}) {
            QTest::keyClick(form, key);
            QVERIFY(!form->Play1->isEnabled());
        }
        // A press on the download bar with nothing opened must neither start nor seek; the 300 ms
        // wait gives any late effect time to show.
        form->bar_downMouseDown(Qt::LeftButton, {}, 100, 5);
        QTest::qWait(300);
        QCOMPARE(form->Player->Mode(), plmStandby);
        QCOMPARE(form->led_cisla->Caption(), design);
        // In standby all three buttons show their idle pictures and stay enabled; compare playing
        // {1,2,4}, paused {0,3,4} and stopped {0,2,5} in statesByMode.
        QCOMPARE(pictures(), QList<int>({0, 2, 4}));
        QCOMPARE(enabled(form->bt_play, form->bt_pause, form->bt_stop), QString("111"));
        form->led_timerTimer();
        // One tick of the title display pads the default title with six spaces on each side, while
        // LedTitle itself stays unpadded.
        QCOMPARE(form->led_text->Caption(), QString(6, u' ') + "Vizozi" + QString(6, u' '));
        QCOMPARE(form->LedTitle, QString("Vizozi"));
    }

    void waysToAsk_data()
    {
        QTest::addColumn<QString>("way");
        // Shift+Enter and Ctrl+Enter must play the row exactly as plain Enter does.
        for (const char* way : {"popup", "menu", "double click", "Enter", "Shift+Enter", "Ctrl+Enter"})
            QTest::newRow(way) << QString::fromLatin1(way);
    }
    void waysToAsk()
    {
        QFETCH(QString, way);
        auto ask = [&] {
            if (way == "popup") {
                form->Pehrt1->trigger();
            } else if (way == "menu") {
                // The menu's click handler runs first, with the list focused, as when the menu is
                // opened from the list; only then is its play item triggered.
                form->list_mp3->setFocus();
                form->MP31Click();
                form->Pehrt2->trigger();
            } else if (way == "double click") {
                // With no selection the click goes 3 px above the viewport's bottom, under the
                // three rows, so it hits no row; index 0 is used only to get a valid index.
                const int row = form->SelectedResultRow();
                const QRect r = form->list_mp3->visualRect(form->m_resultModel->index(row < 0 ? 0 : row, 0));
                const QPoint at = row < 0 ? QPoint(5, form->list_mp3->viewport()->height() - 3) : r.center();
                // Click, double click and release are sent in the order a real double click
                // produces them.
                QTest::mouseClick(form->list_mp3->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseDClick(form->list_mp3->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseRelease(form->list_mp3->viewport(), Qt::LeftButton, {}, at);
            } else {
                const Qt::KeyboardModifiers mods = way == "Shift+Enter" ? Qt::ShiftModifier
                                                 : way == "Ctrl+Enter"  ? Qt::ControlModifier
                                                                        : Qt::NoModifier;
                form->list_mp3->setFocus();
                QTest::keyClick(form->list_mp3, Qt::Key_Return, mods);
            }
        };
        // With nothing selected, every way of asking must send no request; the 300 ms wait lets a
        // wrongly sent request reach the service.
        form->SelectResultRow(-1);
        ask();
        QTest::qWait(300);
        QVERIFY(run.svc.requestsTo("/engine/getmp3.php").isEmpty());

        // Row 1 holds r2, so the request, the ids and the stream must all name r2.
        form->SelectResultRow(1);
        ask();
        QVERIFY(run.waitGet());
        const auto sent = run.svc.requestsTo("/engine/getmp3.php");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].target, QByteArray("/engine/getmp3.php?act=play&id=r2"));
        QCOMPARE(form->SelectedID, QString("r2"));
        QCOMPARE(form->CurrentID, QString("r2"));
        QCOMPARE(form->Player->StreamName(), mediaUrl("r2"));
        // The stream goes out with the agent of the service's requests.
        const auto stream = run.svc.requestsTo(QUrl(mediaUrl("r2")).path().toLatin1());
        QVERIFY(!stream.isEmpty());
        QCOMPARE(stream.last().headers.value("user-agent"), QByteArray("Melodrove Client"));
        QVERIFY(run.boxes.isEmpty());
    }

    void streamStart()
    {
        // The title display's own tick rewrites LedTitle in place; this test ticks it by hand.
        form->led_timer->stop();
        // Playing r2 first makes it the PreviousID once r1 starts.
        playRow(1, "r2");
        form->Novplaylist1Click();
        // A fresh playlist with one row marked 2; starting r1 from the result list must clear that
        // mark, as the PlaylistImage(0) check shows.
        form->InsertPlaylistRow(0, QStringLiteral("row"), {QString(), QString(), QString()}, 2);

        playRow(0, "r1");
        QCOMPARE(form->PreviousID, QString("r2"));
        QCOMPARE(form->PlaylistMode, false);
        // The title is artist, " - ", title, a space, then album.
        QCOMPARE(form->LedTitle, QStringLiteral("Kabát - Dole v dole Země plná trpaslíků"));
        QCOMPARE(form->MarqueePos, 0);
        QCOMPARE(form->TotalTimeText, "00" + Sep() + "20");
        // The bitrate text is padded to 16 characters, the width Snapshot relies on when it cuts
        // the running time out.
        QCOMPARE(form->BitrateText, QStringLiteral("128 kb/s        "));
        QCOMPARE(form->led_cisla->Caption(), form->BitrateText + "00:00/" + form->TotalTimeText);
        // Both r1 rows carry mark 2 and the r2 row none, although only row 0 was played.
        QCOMPARE((QList<int>{form->ResultRow(0).ImageIndex, form->ResultRow(1).ImageIndex, form->ResultRow(2).ImageIndex}),
                 (QList<int>{2, -1, 2}));
        QCOMPARE(form->PlaylistImage(0), -1);

        // The same recording again keeps its marks; the title display scrolls from its head.
        playRow(2, "r1");
        QCOMPARE(form->PreviousID, QString("r1"));
        QCOMPARE((QList<int>{form->ResultRow(0).ImageIndex, form->ResultRow(1).ImageIndex, form->ResultRow(2).ImageIndex}),
                 (QList<int>{2, -1, 2}));
        // The first tick shows the transliterated title from its head in 17 characters ("Kabát"
        // becomes "Kabat"); each further tick shifts the window by one character.
        form->led_timerTimer();
        QCOMPARE(form->led_text->Caption(), QStringLiteral("Kabat - Dole v do"));
        form->led_timerTimer();
        QCOMPARE(form->led_text->Caption(), QStringLiteral("abat - Dole v dol"));
        // Starting a new playlist clears the playlist row inserted above, so later slots find the
        // playlist empty.
        form->Novplaylist1Click();
    }

    // Answers that must change nothing: ignored ones without a box, failures with one.
    void answersThatChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("boxText");
        QTest::addColumn<QString>("boxTitle");
        // A data kind other than getmp3 is ignored without a box, and the action match is
        // case-sensitive, so "PLAY" is ignored too.
        QTest::newRow("another kind") << playAnswer("@r2", "play", "finder") << QString() << QString();
        QTest::newRow("PLAY in capitals") << playAnswer("@r2", "PLAY") << QString() << QString();
        QTest::newRow("another action") << playAnswer("@r2", "stop") << QString() << QString();
        QTest::newRow("add") << playAnswer("@r2", "add") << QString() << QString();
        // XML cut off mid-tag, and a well-formed answer without an mp3 record, both raise the
        // failure box.
        QTest::newRow("not XML") << QByteArray("<odpoved data=\"getmp3\"") << FailedText << QString();
        QTest::newRow("no record") << QByteArray("<odpoved data=\"getmp3\" action=\"play\">\r\n</odpoved>")
                                   << FailedText << QString();
        QTest::newRow("failed request") << QByteArray() << FailedText << QString();
        // Both the play and the download action, nested 60,000 levels deep, must end in the
        // failure box rather than being handled.
        for (const char* action : {"play", "down"})
            QTest::newRow(qPrintable(QStringLiteral("%1 answer nested 60,000 levels").arg(action)))
                << playAnswer(QString::fromLatin1(CatalogueService::nestedXml(60000, "@r2")), action) << FailedText
                << QString();
        // "@" is replaced at run time with the service's media base; "missing" names a stream the
        // service does not hold. Only these two stream failures are checked against the "Chyba"
        // title.
        QTest::newRow("stream cannot be opened") << playAnswer("@missing")
                                                 << QStringLiteral("Nelze přehrát tuto MP3:\n@missing") << "Chyba";
        QTest::newRow("not an http address") << playAnswer("file:///etc/hosts")
                                             << QStringLiteral("Nelze přehrát tuto MP3:\nfile:///etc/hosts") << "Chyba";
    }
    void answersThatChangeNothing()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, boxText);
        QFETCH(QString, boxTitle);
        // An earlier row may have left another recording or mode behind, so r1 is played again to
        // give every row the same starting state.
        if (form->CurrentID != "r1" || form->Player->Mode() != plmPlaying)
            playRow(0, "r1");
        run.boxes.clear();
        // The body is bytes and the expected text is a string, so "@" is replaced in each form
        // separately.
        body.replace("@", (run.svc.baseUrl() + "media/").toUtf8());
        boxText.replace("@", run.svc.baseUrl() + "media/");
        const Snapshot before = Snapshot::of(form);

        ScriptedReply reply;
        reply.body = body;
        // The scripted reply answers the next getmp3 request instead of the default answer.
        run.svc.script("/engine/getmp3.php", reply);
        form->SelectResultRow(1);
        form->Pehrt1->trigger();
        QVERIFY(run.waitGet());
        // A short wait after the answer arrives lets any handling of it finish before the snapshot
        // is compared.
        QTest::qWait(100);

        QCOMPARE(Snapshot::of(form), before);
        // SelectedID follows the selection when the request is sent, even though the answer itself
        // is ignored.
        QCOMPARE(form->SelectedID, QString("r2"));
        QCOMPARE(form->Player->Mode(), plmPlaying);
        if (boxText.isEmpty()) {
            QVERIFY(run.boxes.isEmpty());
        } else {
            QCOMPARE(run.boxes.size(), 1);
            QCOMPARE(run.boxes[0].text, boxText);
            // The title is compared only when the data row supplies one.
            if (!boxTitle.isEmpty())
                QCOMPARE(run.boxes[0].title, boxTitle);
        }
    }

    // The play answer names no record: its stream starts under the id it was asked for, even
    // when another start (a playlist row) has set the selected id in between.
    void idTravelsWithRequest()
    {
        ScriptedReply reply;
        reply.body = playAnswer(mediaUrl("r2"));
        // The 400 ms stall leaves time to overwrite SelectedID before the answer arrives.
        reply.stallMs = 400;
        run.svc.script("/engine/getmp3.php", reply);
        form->SelectResultRow(1);
        form->Pehrt1->trigger();
        form->SelectedID = QStringLiteral("playlist-7");
        QVERIFY(run.waitGet());
        QCOMPARE(form->CurrentID, QString("r2"));
        // The mark lands on the r2 row as well, showing that the requested id, not the overwritten
        // one, is used.
        QCOMPARE(form->ResultRow(1).ImageIndex, 2);
    }

    // A play request followed by a download request before its answer: only the download's
    // answer is handled (here one without a record, so the failure box).
    void playThenDownload()
    {
        playRow(0, "r1");
        run.boxes.clear();
        ScriptedReply slowPlay;
        slowPlay.body = playAnswer(mediaUrl("r2"));
        // The slow play answer is scripted before the download answer, matching the order in which
        // the two requests go out.
        slowPlay.stallMs = 500;
        run.svc.script("/engine/getmp3.php", slowPlay);
        ScriptedReply down;
        down.body = "<odpoved data=\"getmp3\" action=\"down\"></odpoved>";
        run.svc.script("/engine/getmp3.php", down);
        form->SelectResultRow(1);
        form->Pehrt1->trigger();
        QTest::qWait(100);
        // The download request goes out on the same get channel 100 ms after the play request,
        // while the play answer is still stalled.
        Data::SendServiceRequest(form->HTTPGetGet, Data::GetMp3URL + QStringLiteral("?act=down&id=r2"));
        QVERIFY(run.waitGet());
        // 800 ms outlasts the play answer's 500 ms stall, so a late handling of that answer would
        // show in the checks below.
        QTest::qWait(800);
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes[0].text, FailedText);
        // r1 keeps playing: the stalled play answer for r2 never started its stream.
        QCOMPARE(form->CurrentID, QString("r1"));
        QCOMPARE(form->Player->StreamName(), mediaUrl("r1"));
    }

    // The "Přehrávač" menu as drawn: the item of the mode carries its check mark, the other
    // two of Play, Pause and Stop show nothing in the check column (no empty box).
    void playerMenuMarksOnlyTheMode()
    {
        playRow(0, "r1");
        tick();
        QMenu* menu = form->Pehrva1;
        // The menu must be popped up and exposed before grab() shows its drawn check column.
        menu->popup(form->mapToGlobal(QPoint(10, 10)));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        const QImage image = menu->grab().toImage();
        // the check column of an item: uniform when it shows nothing
        const auto blank = [&](QAction* item) {
            const QRect r = menu->actionGeometry(item);
            const QRgb first = image.pixel(r.left() + 2, r.top() + 2);
            for (int y = r.top() + 2; y < r.bottom() - 1; ++y)
                for (int x = r.left() + 2; x < r.left() + 22; ++x)
                    if (image.pixel(x, y) != first)
                        return false;
            return true;
        };
        QVERIFY(!blank(form->Play1));
        QVERIFY(blank(form->Pause1));
        QVERIFY(blank(form->Stop1));
        menu->hide();
        // Stopping and ticking leaves the player stopped and the controls updated for the next
        // slot.
        form->Player->Stop();
        tick();
    }

    void statesByMode()
    {
        playRow(0, "r1");
        // Playlist mode off disables Pedchoz1 and Dal1; turning it on below enables both.
        form->PlaylistMode = false;
        tick();
        QCOMPARE(enabled(form->bt_play, form->bt_pause, form->bt_stop), QString("011"));
        QCOMPARE(enabled(form->Play1, form->Pause1, form->Stop1), QString("011"));
        QCOMPARE(checked(form->Play1, form->Pause1, form->Stop1), QString("100"));
        QCOMPARE(pictures(), QList<int>({1, 2, 4}));
        QCOMPARE(enabled(form->Pedchoz1, form->Dal1), QString("00"));
        // 416 px is the full bar width: a press at x = 208 seeks 208/416 × 20 s = 10 s, shown as
        // 00:10, and the played bar becomes 208 px wide.
        QTRY_VERIFY_WITH_TIMEOUT(form->bar_down->width() == 416, 5000);

        QTest::mouseClick(form->bt_pause, Qt::LeftButton);
        QCOMPARE(form->Player->Mode(), plmPaused);
        tick();
        const QString pausedNumbers = form->led_cisla->Caption();
        QCOMPARE(enabled(form->bt_play, form->bt_pause, form->bt_stop), QString("100"));
        QCOMPARE(checked(form->Play1, form->Pause1), QString("01"));
        QCOMPARE(pictures(), QList<int>({0, 3, 4}));
        // Paused: the numbers stay, a press on a bar seeks and shows the new time at once.
        QTest::qWait(300);
        tick();
        QCOMPARE(form->led_cisla->Caption(), pausedNumbers);
        // A right-button press seeks as well, and the caption changes at once, before any tick.
        QTest::mousePress(form->bar_down, Qt::RightButton, {}, QPoint(208, 5));
        QCOMPARE(form->led_cisla->Caption(), form->BitrateText + "00" + Sep() + "10/" + form->TotalTimeText);
        tick();
        QCOMPARE(form->bar_play->width(), 208);

        // F5 resumes from pause and F7 stops, as the mode checks show.
        QTest::keyClick(form, Qt::Key_F5);
        QCOMPARE(form->Player->Mode(), plmPlaying);
        tick();
        QTest::keyClick(form, Qt::Key_F7);
        QCOMPARE(form->Player->Mode(), plmStopped);
        form->PlaylistMode = true;
        tick();
        // Stopping resets the clock to 00:00 and empties the played bar.
        QCOMPARE(form->led_cisla->Caption(), form->BitrateText + "00:00/" + form->TotalTimeText);
        QCOMPARE(form->bar_play->width(), 0);
        QCOMPARE(enabled(form->bt_play, form->bt_pause, form->bt_stop), QString("100"));
        QCOMPARE(checked(form->Play1, form->Stop1), QString("01"));
        QCOMPARE(pictures(), QList<int>({0, 2, 5}));
        QCOMPARE(enabled(form->Pedchoz1, form->Dal1), QString("11"));
        // Stopped: a press on a bar does nothing; F6 does nothing either.
        form->bar_playMouseDown(Qt::LeftButton, {}, 300, 5);
        QCOMPARE(form->led_cisla->Caption(), form->BitrateText + "00:00/" + form->TotalTimeText);
        QTest::keyClick(form, Qt::Key_F6);
        QCOMPARE(form->Player->Mode(), plmStopped);
        // Restores playlist mode off for the slots that follow.
        form->PlaylistMode = false;
    }

    // Runs last (it replaces the result rows). A stream without a frame count whose frames vary
    // in size opens with an estimated length; the total time follows the length as the player
    // corrects it while the stream arrives.
    void totalTimeFollowsACorrectedLength()
    {
        QList<CatalogueRecording> recs = run.svc.recordings();
        CatalogueRecording r3;
        r3.id = QStringLiteral("r3");
        r3.title = QStringLiteral("Sweep");
        // The -V and -t options ask the encoder for variable-size frames and no Info frame, so the
        // stream carries no frame count. The 4.5 s sweep ends up shown as 00:04.
        r3.mp3 = EncodeSweep(4.5, 16000, 1, {QStringLiteral("-V"), QStringLiteral("6"), QStringLiteral("-t")});
        QVERIFY(!r3.mp3.isEmpty());
        recs << r3;
        run.svc.setRecordings(recs);
        run.svc.setMediaThrottle(8000);
        QCOMPARE(run.searchRows(QStringLiteral("sweep"), {QStringLiteral("<m jmeno=\"Sweep\">r3</m>")}), TransferEnd::Answer);
        playRow(0, "r3");
        const QString opened = form->TotalTimeText;
        // Waits until every byte has arrived, up to 10 s, before checking the corrected total.
        QTRY_COMPARE_WITH_TIMEOUT(form->Player->GetDownloadedBytes(), quint32(r3.mp3.size()), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(form->TotalTimeText, "00" + Sep() + "04", 2000);
        // The estimate taken at opening must differ from the corrected total, or the test would
        // show nothing.
        QVERIFY2(opened != form->TotalTimeText, qPrintable(opened));   // the fixture opens with another length
        QTRY_VERIFY_WITH_TIMEOUT(form->led_cisla->Caption().endsWith("/" + form->TotalTimeText), 2000);
        run.svc.setMediaThrottle(0);
    }

    // Streams whose format changes part-way, and one whose frame-count header counts only its
    // first encode, played from a press near the seek bar's end: their total time is what
    // plays, and however far the position runs, the played part stays within the bar and the
    // numbers display never shows a time past the total.
    void playedPartAndTimeStayWithinTheTotal_data()
    {
        QTest::addColumn<QByteArray>("mp3");
        QTest::addColumn<bool>("lengthIsWhatPlays");
        // Each format-changing stream must report a length equal to what actually decodes.
        for (const auto& [shape, mp3] : FormatChangingMp3s())
            QTest::newRow(qPrintable(shape)) << mp3 << true;
        // A 2 s mono encode that keeps its Info header, followed by a 4 s stereo encode without
        // one: the header counts 2 s of 6 s, so the length check is skipped. If either encode
        // fails the row is empty and the check below fails it.
        const QByteArray first = EncodeSweep(2, 44100, 1, {"-b", "128", "-m", "m"});
        const QByteArray second = EncodeSweep(4, 44100, 2, {"-b", "128", "-t"});
        QTest::newRow("an Info header counting only the first 2 s of 6 s")
            << (first.isEmpty() || second.isEmpty() ? QByteArray() : first + second) << false;
    }

    void playedPartAndTimeStayWithinTheTotal()
    {
        QFETCH(QByteArray, mp3);
        QFETCH(bool, lengthIsWhatPlays);
        QVERIFY(!mp3.isEmpty());
        QList<CatalogueRecording> recs = run.svc.recordings();
        CatalogueRecording changing;
        changing.id = QStringLiteral("changing");
        changing.title = QStringLiteral("Changing");
        changing.mp3 = mp3;
        // Drops the previous row's recording of the same id before adding this one.
        recs.removeIf([](const CatalogueRecording& r) { return r.id == QStringLiteral("changing"); });
        recs << changing;
        run.svc.setRecordings(recs);
        QCOMPARE(run.searchRows(QStringLiteral("changing"), {QStringLiteral("<m jmeno=\"Changing\">changing</m>")}),
                 TransferEnd::Answer);
        playRow(0, "changing");
        QTRY_COMPARE_WITH_TIMEOUT(form->Player->GetDownloadedBytes(), quint32(mp3.size()), 5000);
        tick();
        // Once the whole file has arrived, the download bar is at full scale.
        QCOMPARE(form->bar_down->width(), form->BarScale);
        if (lengthIsWhatPlays) {
            // The decoded duration is the reference, with a tolerance of 2 % or 60 ms, whichever
            // is larger; e.g. 6000 ms allows 120 ms.
            const QString file = run.dir.filePath(QStringLiteral("changing.mp3"));
            WriteAll(file, mp3);
            const double truth = DecodedMs(file);
            QTRY_VERIFY2_WITH_TIMEOUT(qAbs(form->Player->GetLengthMs() - truth) <= std::max(truth * 0.02, 60.0),
                                      qPrintable(QString("length %1 ms, %2 ms play").arg(form->Player->GetLengthMs()).arg(truth)),
                                      2000);
        }

        // The press seeks to 16 px before the bar's end, so the stream runs out within a few
        // ticks.
        QTest::mousePress(form->bar_down, Qt::LeftButton, {}, QPoint(form->BarScale - 16, 5));
        QElapsedTimer clock;
        clock.start();
        int ticks = 0;
        // The loop ticks every 50 ms until the player leaves playing or 10 s pass. The running
        // time (characters 16 to 20) is compared as a string with the total; both use the same
        // zero-padded form, so the string order equals the time order.
        for (; form->Player->Mode() == plmPlaying && clock.elapsed() < 10000; ++ticks) {
            tick();
            const QString numbers = form->led_cisla->Caption();
            QVERIFY2(form->bar_play->width() <= form->BarScale, qPrintable(QString::number(form->bar_play->width())));
            QVERIFY2(numbers.mid(16, 5) <= form->TotalTimeText && numbers.endsWith("/" + form->TotalTimeText),
                     qPrintable(numbers));
            QTest::qWait(50);
        }
        // The stream must end stopped rather than time out, and at least one tick must have been
        // checked.
        QCOMPARE(form->Player->Mode(), plmStopped);
        QVERIFY(ticks > 0);
    }
};

MELO_TEST_MAIN(TestPlay)
#include "test_play.moc"
