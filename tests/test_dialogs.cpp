// The settings window (the three switches, OK, Zrušit, the close step's question, a failed
// write) and the About window (its labels and the four hidden key sequences), each also opened
// from the main window's menu; the texts of the service and of files as the client's labels,
// captions and real message boxes show them.

#include <functional>
#include <optional>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>

#include "client/About.h"
#include "client/Down.h"
#include "client/Nast.h"
#include "platform/text/Text.h"
#include "platform/ui/FileDialog.h"
#include "ClientRun.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "TextFit.h"

namespace {

// What a label shows: its text, or the text its mark-up renders when Qt reads it as mark-up.
QString Shown(const QLabel* label)
{
    const QString text = label->text();
    // Under AutoText a label takes its text as mark-up only when Qt::mightBeRichText says so, and
    // this check follows the same rule.
    const bool markUp = label->textFormat() == Qt::RichText
                     || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (!markUp)
        return text;
    // Rendering through QTextDocument drops tags and turns entities such as &amp; into their
    // characters, giving the text the user reads.
    QTextDocument rendered;
    rendered.setHtml(text);
    return rendered.toPlainText();
}

// A text as the user sees it, and the format its widget reads it in (none for a window's
// caption, which the window system shows as it stands).
struct Seen
{
    // Empty for a window caption; for a label, the format it was set to read its text in.
    std::optional<Qt::TextFormat> format;
    QString text;
};

// While it lives, the real message boxes are shown: each one is noted as displayed (its text
// label, its caption) and closed, a question with No.
class RealBoxes
{
public:
    // An empty hook lets the real QMessageBox appear; the hook it replaces is kept and restored by
    // the destructor. A timer checks for a box every 10 ms.
    RealBoxes() : m_previous(Dialogs::SetBoxHook({}))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
        m_timer.start(10);
    }
    ~RealBoxes() { Dialogs::SetBoxHook(m_previous); }

    QList<Seen> texts;
    QStringList captions;

private:
    // Runs on every tick and does nothing unless a QMessageBox is the active modal widget and is
    // visible.
    void look()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // qt_msgbox_label is QMessageBox's own text label, so its format and rendered text are
        // exactly what the box shows.
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        texts << Seen{label->textFormat(), Shown(label)};
        // The caption is read from the native window, which is what the window system displays.
        captions << box->windowHandle()->title();
        // No is preferred when the box has it, so a question is declined; otherwise OK closes the
        // box.
        QAbstractButton* answer = box->button(QMessageBox::No) ? box->button(QMessageBox::No)
                                                              : box->button(QMessageBox::Ok);
        answer->click();
    }

    Dialogs::BoxHook m_previous;
    QTimer m_timer;
};

} // namespace

// All tests share one ClientRun, which is started once in initTestCase. run.boxes holds the boxes
// the run recorded, and init clears it before each test.
class TestDialogs : public QObject
{
    Q_OBJECT
    ClientRun run;
    // The main window; outsideTextsShowAsReceived replaces it with a fresh start for each row.
    TFormMain* form = nullptr;

    // Raw bytes, so that "unchanged" means byte for byte and not just the same values.
    QByteArray iniBytes() { return ReadAll(run.iniPath()); }
    // The file is removed first so that it holds only these three keys, written verbatim:
    // non-numeric or out-of-range values such as "yes" or "7" are stored as given.
    void store(const QString& aa, const QString& find, const QString& pl)
    {
        QFile::remove(run.iniPath());
        run.writeIni(QStringLiteral("Hlavni"), QStringLiteral("AAPouzivat"), aa);
        run.writeIni(QStringLiteral("Hlavni"), QStringLiteral("PomatovatFind"), find);
        run.writeIni(QStringLiteral("Playlisty"), QStringLiteral("Pomatovat"), pl);
    }
    // The three values in a fixed order (AAPouzivat, PomatovatFind, Pomatovat); for example "101".
    QString stored()
    {
        return run.readIni(QStringLiteral("Hlavni"), QStringLiteral("AAPouzivat"))
             + run.readIni(QStringLiteral("Hlavni"), QStringLiteral("PomatovatFind"))
             + run.readIni(QStringLiteral("Playlisty"), QStringLiteral("Pomatovat"));
    }

    // Chooses a menu item that opens a modal window and runs `body` on that window while it
    // is open; the window is closed afterwards if `body` left it open.
    template <typename Window>
    Window* whileOpen(QAction* item, const std::function<void(Window*)>& body)
    {
        // The timer is queued before the item is triggered, and it fires inside the modal window's
        // own event loop, so the lambda finds that window as the active modal widget. The result
        // is null when no window of that type was modal.
        Window* seen = nullptr;
        QTimer::singleShot(0, [&] {
            seen = qobject_cast<Window*>(QApplication::activeModalWidget());
            if (!seen)
                return;
            body(seen);
            if (seen->isVisible())
                seen->close();
        });
        item->trigger();
        return seen;
    }

    void type(TFormAbout& about, const char* keys) { QTest::keyClicks(&about, QString::fromLatin1(keys)); }
    // Pictures and background as three letters: 1 / 2 / P shown, '-' hidden.
    QString look(TFormAbout& about)
    {
        // For example, "1-P" means the first picture and the background are shown and the second
        // picture is hidden.
        return QString(about.HiddenPicture1->isHidden() ? u'-' : u'1')
             + QString(about.HiddenPicture2->isHidden() ? u'-' : u'2')
             + QString(about.Pozadi->isHidden() ? u'-' : u'P');
    }

    // The text of the box shown when settings are saved with automatic updates off.
    static const QString Warning;

private slots:
    void initTestCase()
    {
        QVERIFY(run.setUp());
        form = run.start();
    }
    void init()
    {
        run.clearRecords();
        // a key that no sequence holds starts every sequence over
        TFormAbout about;
        about.FormKeyDown(Qt::Key_F2, Qt::NoModifier);
    }
    // Destroys the main window while the run that made it still exists.
    void cleanupTestCase() { run.form.reset(); }

    // ---- settings window

    void menuOpensANewWindowEachTime()
    {
        store(QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("yes"));
        const QByteArray before = iniBytes();
        QList<TFormNast*> windows;
        // Opening twice shows that each menu choice builds a new window and that a closed one is
        // only hidden, since its pointer is still used afterwards.
        for (int i = 0; i < 2; ++i) {
            TFormNast* w = whileOpen<TFormNast>(form->Nastaven1, [](TFormNast* nast) {
                QCOMPARE(nast->windowTitle(), QStringLiteral("Nastavení"));
                QCOMPARE(nast->PageControl->currentWidget(), nast->pc_fastkey);
                QCOMPARE(nast->PageControl->tabText(0), QStringLiteral("Hlavní"));
                QVERIFY(!nast->cb_aa->isChecked());
                QVERIFY(nast->ph_fin->isChecked());
                QVERIFY(nast->cb_ppl->isChecked());   // "yes" is no number: the default
                QVERIFY(!nast->SettingsChanged);
            });
            QVERIFY(w);
            QVERIFY(w->isHidden());   // closed, hidden, still there
            windows << w;
        }
        QVERIFY(windows[0] != windows[1]);
        // Opening and closing without a change shows no box and leaves the file byte-identical.
        QVERIFY(run.boxes.isEmpty());
        QCOMPARE(iniBytes(), before);
    }

    // How the window is closed after some clicks, and what that asks, shows and writes.
    void closing_data()
    {
        // Three one-character values in the order that stored() uses.
        QTest::addColumn<QString>("storedBefore");
        QTest::addColumn<QString>("clicks");     // boxes clicked: a = cb_aa, f = ph_fin, p = cb_ppl
        QTest::addColumn<QString>("how");        // ok, cancel, closeYes, closeNo
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QString>("storedAfter"); // empty: file unchanged
        const QString ask = QStringLiteral("Chcete uložit změny?");
        QTest::newRow("close box, untouched") << "111" << "" << "closeYes" << QStringList() << "";
        // Clicking a box twice restores its value but still counts as a change, so the question is
        // asked and Yes writes.
        QTest::newRow("changed and back, Yes") << "111" << "ff" << "closeYes" << QStringList{ask} << "111";
        // Saving with AAPouzivat at 0 shows the warning after the question.
        QTest::newRow("changed and back, Yes, updates off") << "011" << "pp" << "closeYes" << QStringList{ask, Warning} << "011";
        QTest::newRow("changed, No") << "111" << "fp" << "closeNo" << QStringList{ask} << "";
        // Starting from 111, clicking a and p gives 010; the warning appears because updates are
        // now off.
        QTest::newRow("changed, Yes") << "111" << "ap" << "closeYes" << QStringList{ask, Warning} << "010";
        // OK writes all three keys, also those it did not change: 7 and 5 read as true
        QTest::newRow("OK, unchanged, updates on") << "705" << "" << "ok" << QStringList() << "101";
        // OK with updates off warns even when nothing changed; in the next row, turning them on
        // (000 to 110) shows no warning.
        QTest::newRow("OK, unchanged, updates off") << "000" << "" << "ok" << QStringList{Warning} << "000";
        QTest::newRow("OK after changes") << "000" << "af" << "ok" << QStringList() << "110";
        // Zrušit discards the clicks and leaves the file byte-identical.
        QTest::newRow("Zrušit after changes") << "111" << "afp" << "cancel" << QStringList() << "";
    }
    void closing()
    {
        QFETCH(QString, storedBefore);
        QFETCH(QString, clicks);
        QFETCH(QString, how);
        QFETCH(QStringList, boxes);
        QFETCH(QString, storedAfter);
        store(storedBefore.mid(0, 1), storedBefore.mid(1, 1), storedBefore.mid(2, 1));
        const QByteArray before = iniBytes();
        TIniFile ini(run.iniPath());
        TFormNast nast(&ini);
        nast.show();
        // The box's tab is made current first so that the box is visible for the click; the click
        // lands 6 px from the left at mid-height, on the indicator.
        for (QChar c : clicks) {
            QCheckBox* box = c == u'a' ? nast.cb_aa : c == u'f' ? nast.ph_fin : nast.cb_ppl;
            nast.PageControl->setCurrentWidget(box->parentWidget());
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        }
        // The answer the run gives to the question box; only closeYes answers yes.
        run.confirmAnswer = how == QStringLiteral("closeYes");
        if (how == QStringLiteral("ok"))
            nast.btn_ok->click();
        else if (how == QStringLiteral("cancel"))
            nast.btn_cancel->click();
        else
            nast.close();
        // Every way of closing ends with the window hidden and the change flag cleared.
        QVERIFY(nast.isHidden());
        QVERIFY(!nast.SettingsChanged);
        QCOMPARE(run.boxTexts(), boxes);
        // The save question is a Confirm box, not a plain one.
        if (!boxes.isEmpty() && boxes[0] == QStringLiteral("Chcete uložit změny?"))
            QCOMPARE(run.boxes[0].kind, Dialogs::BoxKind::Confirm);
        if (storedAfter.isEmpty())
            QCOMPARE(iniBytes(), before);
        else
            QCOMPARE(stored(), storedAfter);
        // the next window shows what the file holds and closes without a question
        run.boxes.clear();
        // A new window over the same file shows what was stored, and closing it untouched asks
        // nothing.
        TFormNast next(&ini);
        const QString now = stored();
        QCOMPARE(next.cb_aa->isChecked(), now[0] == u'1');
        QCOMPARE(next.ph_fin->isChecked(), now[1] == u'1');
        QCOMPARE(next.cb_ppl->isChecked(), now[2] == u'1');
        next.show();
        next.close();
        QVERIFY(run.boxes.isEmpty());
    }

    void spaceBarCountsAsAChange()
    {
        store(QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"));
        TIniFile ini(run.iniPath());
        TFormNast nast(&ini);
        nast.show();
        // A keyboard toggle sets the change flag as a click does; Zrušit then leaves the stored
        // "111".
        QTest::keyClick(nast.cb_ppl, Qt::Key_Space);
        QVERIFY(!nast.cb_ppl->isChecked());
        QVERIFY(nast.SettingsChanged);
        nast.btn_cancel->click();
        QCOMPARE(stored(), QStringLiteral("111"));
    }

    // Every text of both tabs shows whole in the window's fixed size, as the menu opens it.
    void textsShowWhole()
    {
        QStringList cut;
        QVERIFY(whileOpen<TFormNast>(form->Nastaven1, [&](TFormNast* nast) {
            // The window has a fixed 304×344 size; each tab is made current in turn so that
            // CutTexts measures its visible widgets.
            QCOMPARE(nast->size(), QSize(304, 344));
            for (int tab = 0; tab < nast->PageControl->count(); ++tab) {
                nast->PageControl->setCurrentIndex(tab);
                cut << CutTexts(nast);
            }
        }));
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
    }

    void failedWriteKeepsTheWindowOpen_data()
    {
        QTest::addColumn<bool>("byOk");
        QTest::newRow("OK") << true;
        QTest::newRow("close box, Yes") << false;
    }
    void failedWriteKeepsTheWindowOpen()
    {
        QFETCH(bool, byOk);
        // The folders do not exist, so any write fails.
        const QString path = run.dir.filePath(QStringLiteral("missing/folder/MeloVizozi.ini"));
        TIniFile ini(path);
        TFormNast nast(&ini);
        nast.show();
        QTest::mouseClick(nast.cb_ppl, Qt::LeftButton, {}, QPoint(6, nast.cb_ppl->height() / 2));
        QVERIFY(nast.SettingsChanged);
        run.confirmAnswer = true;
        if (byOk)
            nast.btn_ok->click();
        else
            nast.close();
        // After a failed write the window stays open and keeps its change flag, an Error box is
        // shown, and no file appears; only Zrušit closes it.
        QVERIFY(nast.isVisible());
        QVERIFY(nast.SettingsChanged);
        QCOMPARE(run.boxes.last().kind, Dialogs::BoxKind::Error);
        QVERIFY(run.boxes.last().text.startsWith(QStringLiteral("Unable to write to ")));
        QVERIFY(!QFile::exists(path));
        nast.btn_cancel->click();
        QVERIFY(nast.isHidden());
    }

    // ---- About window

    void menuOpensTheAboutWindow()
    {
        // The About window copies this text into lbl_pocet when it opens; once cleared, the label
        // comes out empty.
        form->FDatabaseInfo = QStringLiteral("V naší databázi je: 777 MP3");
        QList<TFormAbout*> windows;
        for (int i = 0; i < 2; ++i) {
            TFormAbout* w = whileOpen<TFormAbout>(form->Oprogramu1, [](TFormAbout* about) {
                QCOMPARE(about->windowTitle(), QStringLiteral("Melodrove Vizozi"));
                QCOMPARE(about->lbl_verze->text(), QStringLiteral("Verze: 0.3"));
                QCOMPARE(about->Label2->text(), QStringLiteral("Melodrove Vizozi"));
                QCOMPARE(about->lbl_pocet->text(), QStringLiteral("V naší databázi je: 777 MP3"));
                QCOMPARE(about->size(), QSize(266, 384));
                QVERIFY(!about->HiddenPicture1->pixmap().isNull());
                QVERIFY(!about->HiddenPicture2->pixmap().isNull());
            });
            QVERIFY(w);
            QVERIFY(w->isHidden());
            windows << w;
        }
        QVERIFY(windows[0] != windows[1]);
        form->FDatabaseInfo.clear();
        whileOpen<TFormAbout>(form->Oprogramu1, [](TFormAbout* about) {
            QCOMPARE(about->lbl_pocet->text(), QString());
        });
    }

    void sequences_data()
    {
        QTest::addColumn<QString>("keys");   // letters typed, '^' a Shift press, '!' Esc
        QTest::addColumn<QString>("look");
        QTest::addColumn<int>("boxes");
        // A toggles the first picture and hides the second; C shows the second picture, hides the
        // first and toggles the background. For example, C, A, A, C gives "-2-".
        QTest::newRow("A") << "quvima" << "1--" << 0;
        QTest::newRow("A in capitals") << "QUVIMA" << "1--" << 0;
        QTest::newRow("A twice") << "quvimaquvima" << "---" << 0;
        QTest::newRow("C") << "wolmbers" << "-2P" << 0;
        QTest::newRow("C twice") << "wolmberswolmbers" << "---" << 0;
        QTest::newRow("A then C") << "quvimawolmbers" << "-2P" << 0;
        QTest::newRow("C then A") << "wolmbersquvima" << "1-P" << 0;
        QTest::newRow("C, A, A") << "wolmbersquvimaquvima" << "--P" << 0;
        QTest::newRow("C, A, A, C") << "wolmbersquvimaquvimawolmbers" << "-2-" << 0;
        // A Shift press, an Esc or a repeated first key breaks the sequence, and a full A typed
        // afterwards still works.
        QTest::newRow("Shift inside A") << "quv^ima" << "---" << 0;
        QTest::newRow("Esc inside A") << "quv!ima" << "---" << 0;
        QTest::newRow("first key twice") << "qquvima" << "---" << 0;
        QTest::newRow("first key twice, then A") << "qquvimaquvima" << "1--" << 0;
        // B and D each show one Plain box; B needs its blank.
        QTest::newRow("B") << "faldovrize bunk" << "---" << 1;
        QTest::newRow("B without the blank") << "faldovrizebunk" << "---" << 0;
        QTest::newRow("D") << "brasul" << "---" << 1;
    }
    void sequences()
    {
        QFETCH(QString, keys);
        QFETCH(QString, look);
        QFETCH(int, boxes);
        TFormAbout about;
        about.show();
        // A new window starts with both pictures and the background hidden.
        QCOMPARE(this->look(about), QStringLiteral("---"));
        for (QChar c : keys) {
            if (c == u'^')
                QTest::keyClick(&about, Qt::Key_Shift, Qt::ShiftModifier);
            else if (c == u'!')
                QTest::keyClick(&about, Qt::Key_Escape);
            else
                QTest::keyClick(&about, c.toLatin1());
        }
        QVERIFY(about.isVisible());   // Esc does not close it
        QCOMPARE(this->look(about), look);
        QCOMPARE(run.boxes.size(), boxes);
        for (const Dialogs::Box& b : run.boxes)
            QCOMPARE(b.kind, Dialogs::BoxKind::Plain);
    }

    void clientIdSequenceGoesOnInTheNextWindow_data()
    {
        QTest::addColumn<qint64>("id");
        // -1, the largest and the smallest 32-bit values, each shown by the ID box as a plain
        // number.
        QTest::newRow("none known") << qint64(-1);
        QTest::newRow("assigned") << qint64(2147483647);
        QTest::newRow("negative") << qint64(-2147483648LL);
    }
    void clientIdSequenceGoesOnInTheNextWindow()
    {
        QFETCH(qint64, id);
        // The main window's ID is saved and restored so that other tests see it unchanged.
        const qint64 saved = form->ClientID;
        form->ClientID = id;
        // Sequence D is split across two About windows, the first part typed in capitals; the box
        // appears only once "sul" completes it in the second window.
        whileOpen<TFormAbout>(form->Oprogramu1, [this](TFormAbout* about) { type(*about, "BRA"); });
        QVERIFY(run.boxes.isEmpty());
        whileOpen<TFormAbout>(form->Oprogramu1, [this](TFormAbout* about) { type(*about, "sul"); });
        form->ClientID = saved;
        QCOMPARE(run.boxTexts(), QStringList{QStringLiteral("ID Vizozia je : ") + QString::number(id)});
    }

    void keyOfTwoSequencesAdvancesBoth()
    {
        // "B" begins sequence D and is the 12th key of sequence B
        TFormAbout about;
        // Eleven keys typed, so B's counter holds 12, the 1-based position of the next key it
        // expects.
        type(about, "faldovrize ");
        QCOMPARE(KeyCounterB, 12);
        type(about, "b");
        QCOMPARE(KeyCounterB, 13);
        QCOMPARE(KeyCounterD, 2);
        // "unk" completes B, which shows its box and goes back to 1; "u" is not D's second key, so
        // D also goes back to 1.
        type(about, "unk");
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(KeyCounterB, 1);
        QCOMPARE(KeyCounterD, 1);
    }

    // ---- texts from outside, as shown

    // A text of the service or of a file, brought by its own path (the real window against the
    // service, the real boxes), shows exactly as received in its label, caption or box.
    void outsideTextsShowAsReceived_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("outside");   // as the service sends it; a file's name in the run's folder
        QTest::addColumn<QString>("shown");     // %1: the outside text (the file's whole path)
        // Every outside text carries tags or entities, so a label that read it as mark-up would
        // show something different.
        QTest::newRow("update message, box") << "message" << "Dobrý den, ódy & <b>" << "%1";
        QTest::newRow("catalogue size, search label") << "size" << "<s>77</s> <b>tučně" << "V naší databázi je: %1 MP3";
        QTest::newRow("catalogue size, About window") << "about" << "&lt;b&gt; 77" << "V naší databázi je: %1 MP3";
        QTest::newRow("offered version, question")
            << "offer" << "<i>0.4</i> &amp;"
            << "Nová verze (%1) programu Melodrove Vizozi je k dispozici. Aktualizovat? (Velikost: 1 MB)";
        QTest::newRow("stream address, player's box") << "play" << "mms://x/<b>a</b>.mp3" << "Nelze přehrát tuto MP3:\n%1";
        QTest::newRow("recording's name, download heading")
            << "heading" << "<b>Píseň</b> [*]" << "Stahuji : %1 - Zpěvák Album";
        QTest::newRow("recording's name, download caption")
            << "caption" << "<b>Píseň</b> [*]" << "Staženo - %1 - Zpěvák (100 %) - Melodrove Vizozi";
        QTest::newRow("settings file, error box") << "write" << "<b>nikde</b>" << "Unable to write to %1/MeloVizozi.ini.";
        QTest::newRow("remembered playlist, box") << "playlist" << "<b>pryč</b>.kpl" << "Soubor %1 neexistuje.";
    }
    void outsideTextsShowAsReceived()
    {
        QFETCH(QString, path);
        QFETCH(QString, outside);
        QFETCH(QString, shown);
        // For the two file rows the text is a name inside the run's folder, and the expected
        // message uses the whole path.
        const bool file = path == u"write" || path == u"playlist";
        const QString given = file ? run.dir.filePath(outside) : outside;
        // Each row resets the run and starts it only after the service answers and the stored
        // playlist are set, because the start-up reads them.
        run.reset();
        Seen seen;
        RealBoxes boxes;
        if (path == u"message")
            run.svc.setUpdateAnswer(QStringLiteral("5"), false, QStringLiteral("0"), given, QStringLiteral("1"));
        if (path == u"size" || path == u"about")
            run.svc.setUpdateAnswer(QStringLiteral("5"), false, QStringLiteral("0"), QString(), given);
        if (path == u"offer") {
            // 1048576 bytes is the size the question shows as "1 MB".
            run.svc.setUpdateAnswer(QStringLiteral("5"), true, QStringLiteral("1048576"), QString(), QStringLiteral("1"));
            run.svc.setUpdateVersion(given);
        }
        if (path == u"playlist")
            run.writeIni(QStringLiteral("Playlisty"), QStringLiteral("Posledni"), given);
        form = run.start();
        // The offered version goes back to 0.4 after the start-up has read it, so later rows get
        // the usual offer.
        run.svc.setUpdateVersion(QStringLiteral("0.4"));

        if (path == u"size")
            seen = {form->lbl_find->textFormat(), Shown(form->lbl_find)};
        if (path == u"about")
            QVERIFY(whileOpen<TFormAbout>(form->Oprogramu1, [&](TFormAbout* about) {
                seen = {about->lbl_pocet->textFormat(), Shown(about->lbl_pocet)};
            }));
        if (path == u"play" || path == u"heading" || path == u"caption") {
            // One search row is needed so that a result row exists to play or download.
            QCOMPARE(run.searchRows(QStringLiteral("x"), {QStringLiteral("<m jmeno=\"T\">r1</m>")}), TransferEnd::Answer);
            const bool play = path == u"play";
            const QString address = play ? given
                                         : run.svc.baseUrl() + QStringLiteral("down/") + run.svc.recordings().value(0).id
                                               + QStringLiteral(".mp3");
            ScriptedReply answer;
            // The answer is sent as code-page bytes. The name and address are HTML-escaped into
            // the XML, so the client receives them exactly as given.
            answer.body = Text::ToCp1250(
                QStringLiteral("<odpoved data=\"getmp3\" action=\"%1\"><mp3 jmeno=\"%2\" interpret=\"Zpěvák\" "
                               "album=\"Album\">%3</mp3></odpoved>")
                    .arg(play ? QStringLiteral("play") : QStringLiteral("down"), given.toHtmlEscaped(),
                         address.toHtmlEscaped()));
            run.svc.script("/engine/getmp3.php", answer);
            // The save dialog is answered with a path in the run's folder; the hook is removed
            // before the check so that a failure does not leave it set.
            Dialogs::SetFileDialogHook([&](const TFileDialog&) { return run.dir.filePath(path); });
            form->SelectResultRow(0);
            (play ? form->Pehrt1 : form->Sthnout1)->trigger();
            const bool answered = run.waitGet();
            Dialogs::SetFileDialogHook({});
            QVERIFY(answered);
            if (!play) {
                QPointer<TFormDown> down;
                // The download window is found among the top-level widgets, since the menu item
                // does not return it.
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<TFormDown*>(w))
                        down = d;
                QVERIFY(down);
                // The heading and caption are read only once the download has finished. The window
                // is then closed and its deletion awaited so that it cannot affect the next row.
                QTRY_VERIFY_WITH_TIMEOUT(down->DownDone, ClientRun::WaitMs);
                seen = path == u"heading" ? Seen{down->lbl_stahuji->textFormat(), Shown(down->lbl_stahuji)}
                                          : Seen{std::nullopt, down->windowHandle()->title()};
                down->close();
                QTRY_VERIFY_WITH_TIMEOUT(down.isNull(), ClientRun::WaitMs);
            }
        }
        if (path == u"write") {
            // The settings file lies in a folder that does not exist, so OK fails with the error
            // box and the window stays open until Zrušit.
            TIniFile ini(given + QStringLiteral("/MeloVizozi.ini"));
            TFormNast nast(&ini);
            nast.show();
            QTest::mouseClick(nast.cb_ppl, Qt::LeftButton, {}, QPoint(6, nast.cb_ppl->height() / 2));
            nast.btn_ok->click();
            QVERIFY(nast.isVisible());
            nast.btn_cancel->click();
        }
        // These paths show exactly one real box, and its text is what is checked; the other paths
        // must show none.
        if (path == u"message" || path == u"offer" || path == u"play" || path == u"write" || path == u"playlist") {
            QCOMPARE(boxes.texts.size(), 1);
            seen = boxes.texts[0];
        } else {
            QVERIFY(boxes.texts.isEmpty());
        }
        // A label or a box reads its text as plain text; a caption has no format to read it in.
        QCOMPARE(seen.format.has_value(), path != u"caption");
        if (seen.format)
            QCOMPARE(*seen.format, Qt::PlainText);
        // The template's %1 is filled with the outside text, or with the file's whole path.
        QCOMPARE(seen.text, shown.arg(given));
    }
};

const QString TestDialogs::Warning = QStringLiteral(
    "Vypnutím funkce automatické aktualizece riskujete že program nebude aktuální a může po vydání "
    "nových verzí přestat být podporován.");

MELO_TEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
