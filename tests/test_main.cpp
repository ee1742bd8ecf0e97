// The main window's start-up and shutdown, driven headless against the local catalogue service.

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

#include "ClientRun.h"
#include "TestMain.h"
#include "client/Knob.h"
#include "platform/http/HTTPGet.h"
#include "platform/text/Text.h"

class TestMain : public QObject
{
    Q_OBJECT
    ClientRun run;

    // Computes the place the loader gives a window with no saved coordinates, using the same
    // rounding as TFormLoader::CentreCoordinate, from the primary screen's size and the form's
    // outer size.
    QPoint centred(TFormMain* form)
    {
        const QSize s = QGuiApplication::primaryScreen()->size();
        const QSize w = form->size();   // the outer size the loader saw before the first showing
        return {TFormLoader::CentreCoordinate(s.width(), w.width()),
                TFormLoader::CentreCoordinate(s.height(), w.height())};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(run.setUp());
    }
    // Each test starts from a reset run and service; cleanup drops the main window so the next
    // test builds a new one.
    void init() { run.reset(); }
    void cleanup() { run.form.reset(); }

    // With no INI and no stored ID, the first start writes all three switches as "1", does no
    // remembered search, centres the window and sends the check with kid=-1.
    void firstStartWritesTheSwitchesAndCentres()
    {
        TFormMain* form = run.start();
        QCOMPARE(run.readIni("Hlavni", "AAPouzivat"), QStringLiteral("1"));
        QCOMPARE(run.readIni("Hlavni", "PomatovatFind"), QStringLiteral("1"));
        QCOMPARE(run.readIni("Playlisty", "Pomatovat"), QStringLiteral("1"));
        QVERIFY(run.searches().isEmpty());
        QVERIFY(form->edt_find->text().isEmpty());
        QCOMPARE(form->pos(), centred(form));
        // The client area is 892 by 574 and sits right below the menu bar; equal minimum and
        // maximum sizes mean the window cannot be resized.
        QCOMPARE(form->client_area->size(), QSize(892, 574));
        QCOMPARE(form->client_area->mapTo(form, QPoint(0, 0)), QPoint(0, form->main_menu->height()));
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QVERIFY(form->isVisible());
        QVERIFY(run.boxes.isEmpty());

        const QList<RecordedRequest> checks = run.updateChecks();
        QCOMPARE(checks.size(), 1);
        QCOMPARE(checks[0].method, QByteArray("GET"));
        QCOMPARE(checks[0].target, QByteArray("/engine/update.php?verze=0.3&kid=-1"));
        QVERIFY(checks[0].body.isEmpty());

        // The local service's answer gives kid 12345. After that, all three channels post
        // KID=12345, and the database line is copied into FDatabaseInfo.
        QCOMPARE(form->ClientID, 12345);
        QCOMPARE(form->lbl_find->text(), QStringLiteral("V naší databázi je: 777 MP3"));
        QCOMPARE(form->FDatabaseInfo, form->lbl_find->text());
        for (THTTPGet* channel : {form->HTTPGetFind, form->HTTPGetGet, form->HTTPGetHod})
            QCOMPARE(channel->PostQuery(), QStringLiteral("KID=12345"));
        QVERIFY(form->player_timer->isActive());
        QVERIFY(form->led_timer->isActive());
        // With audio working, BarScale is 416 and both bars start at zero width; the audio-failure
        // test expects the opposite.
        QCOMPARE(form->BarScale, 416);
        QCOMPARE(form->bar_down->width(), 0);
        QCOMPARE(form->bar_play->width(), 0);
    }

    void switchValues_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("searchRemembered");
        // Only "0" turns a switch off. "nevim" is replaced by "1". Any other value, such as "yes"
        // or "Nevim", which differs from it only in case, is kept as it is and read as on.
        QTest::newRow("0 stays") << "0" << "0" << false;
        QTest::newRow("nevim becomes 1") << "nevim" << "1" << true;
        QTest::newRow("yes stays and reads true") << "yes" << "yes" << true;
        QTest::newRow("Nevim is no missing switch") << "Nevim" << "Nevim" << true;
    }
    void switchValues()
    {
        QFETCH(QString, stored);
        QFETCH(QString, after);
        QFETCH(bool, searchRemembered);
        for (const auto& [section, key] : {qMakePair(QStringLiteral("Hlavni"), QStringLiteral("AAPouzivat")),
                                           qMakePair(QStringLiteral("Hlavni"), QStringLiteral("PomatovatFind")),
                                           qMakePair(QStringLiteral("Playlisty"), QStringLiteral("Pomatovat"))})
            run.writeIni(section, key, stored);
        // A saved phrase is set, so the search switch can be seen working: it is searched and
        // shown only when the switch reads as on.
        run.writeIni("Hlavni", "PosledniFind", "beatles");
        TFormMain* form = run.start();
        QCOMPARE(run.readIni("Hlavni", "AAPouzivat"), after);
        QCOMPARE(run.readIni("Hlavni", "PomatovatFind"), after);
        QCOMPARE(run.readIni("Playlisty", "Pomatovat"), after);
        QCOMPARE(form->edt_find->text(), searchRemembered ? QStringLiteral("beatles") : QString());
        QCOMPARE(run.searches().size(), searchRemembered ? 1 : 0);
    }

    void rememberedSearchGoesBeforeTheCheckAsGet()
    {
        run.writeIni("Hlavni", "PomatovatFind", "1");
        run.writeIni("Hlavni", "PosledniFind", "kbs:128 č");
        // Creation sends the search; the check waits for the show step. The two travel on
        // connections of their own, so only a search that has arrived before the show step
        // begins says which went first.
        TFormMain* form = run.create();
        // The search must arrive while no check has gone out, which proves it was sent at
        // creation.
        QTRY_COMPARE_WITH_TIMEOUT(run.searches().size(), 1, ClientRun::WaitMs);
        QVERIFY(run.updateChecks().isEmpty());
        form->show();
        QCOMPARE(form->edt_find->text(), QStringLiteral("kbs:128 č"));
        const QList<RecordedRequest> all = run.svc.requests();
        QVERIFY(all.size() >= 2);
        QCOMPARE(all[0].path(), QByteArray("/engine/finder.php"));
        // The phrase is percent-encoded byte by byte: the colon as %3A, the space as %20 and the
        // accented letter as one code-page byte.
        QCOMPARE(all[0].target, QByteArray("/engine/finder.php?find=kbs%3A128%20%E8"));
        QCOMPARE(all[0].method, QByteArray("GET"));
        QVERIFY(all[0].body.isEmpty());

        // after the update answer every search carries the client ID
        QTRY_VERIFY_WITH_TIMEOUT(!form->HTTPGetFind->Busy(), 5000);
        run.svc.clearRequests();
        form->btn_find->click();
        QTRY_COMPARE_WITH_TIMEOUT(run.searches().size(), 1, 5000);
        // Once the update answer has set the client ID, a search switches from GET to POST with
        // KID=12345 as its body.
        QCOMPARE(run.searches()[0].method, QByteArray("POST"));
        QCOMPARE(run.searches()[0].body, QByteArray("KID=12345"));
    }

    void forgottenSearchStartsEmptyAndIsOverwrittenAtClose()
    {
        // With the switch off, the saved phrase is neither shown nor searched, and closing writes
        // the empty search field over it.
        run.writeIni("Hlavni", "PomatovatFind", "0");
        run.writeIni("Hlavni", "PosledniFind", "old phrase");
        TFormMain* form = run.start();
        QVERIFY(form->edt_find->text().isEmpty());
        QVERIFY(run.searches().isEmpty());
        form->close();
        QCOMPARE(run.readIni("Hlavni", "PosledniFind"), QString());
    }

    void storedClientID_data()
    {
        QTest::addColumn<bool>("store");
        QTest::addColumn<QString>("hashCode");
        QTest::addColumn<QByteArray>("kid");
        // Each unusable stored value falls back to kid=-1: missing, empty, not hexadecimal,
        // decoding to text that is not a number, or beyond 32 bits (2147483648). The 32-bit
        // minimum, -2147483648, is still accepted.
        QTest::newRow("missing") << false << QString() << QByteArray("-1");
        QTest::newRow("empty") << true << QString() << QByteArray("-1");
        QTest::newRow("not hexadecimal") << true << QStringLiteral("ZZ41") << QByteArray("-1");
        QTest::newRow("not a number") << true << Data::EncodeString(QStringLiteral("12a"), Data::RegistryCodecKey)
                                      << QByteArray("-1");
        QTest::newRow("beyond 32 bits") << true
                                        << Data::EncodeString(QStringLiteral("2147483648"), Data::RegistryCodecKey)
                                        << QByteArray("-1");
        QTest::newRow("a number") << true << Data::EncodeString(QStringLiteral("-2147483648"), Data::RegistryCodecKey)
                                  << QByteArray("-2147483648");
    }
    void storedClientID()
    {
        QFETCH(bool, store);
        QFETCH(QString, hashCode);
        QFETCH(QByteArray, kid);
        if (store)
            run.writeHashCode(hashCode);
        // A phrase is set, so a remembered search goes out next to the check.
        run.writeIni("Hlavni", "PosledniFind", "x");
        run.start();
        QCOMPARE(run.updateChecks().size(), 1);
        QCOMPARE(run.updateChecks()[0].target, QByteArray("/engine/update.php?verze=0.3&kid=") + kid);
        // A bad stored ID falls back without showing any box.
        QVERIFY(run.boxes.isEmpty());
        // The remembered search still comes (on its own connection, so it may arrive after the check).
        QTRY_COMPARE_WITH_TIMEOUT(run.searches().size(), 1, 5000);
    }

    void unusableAudioSkipsTheRestOfTheShowStep()
    {
        // The driver variable is saved and put back after start, so the unusable driver affects
        // only this start.
        const QByteArray driver = qgetenv("SDL_AUDIODRIVER");
        qputenv("SDL_AUDIODRIVER", "no-such-driver");
        run.writeHashCode(Data::EncodeString(QStringLiteral("77"), Data::RegistryCodecKey));
        TFormMain* form = run.start();
        qputenv("SDL_AUDIODRIVER", driver);

        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes[0].kind, Dialogs::BoxKind::Titled);
        QCOMPARE(run.boxes[0].text, QStringLiteral("Knihovnu bass.dll nelze načíst."));
        QCOMPARE(run.boxes[0].title, QStringLiteral("Chyba"));
        // When audio cannot start, the rest of the show step is skipped: no update check, both
        // timers stopped, BarScale 0 and the play bar filled to 416.
        QVERIFY(run.updateChecks().isEmpty());
        QVERIFY(!form->player_timer->isActive());
        QVERIFY(!form->led_timer->isActive());
        QCOMPARE(form->BarScale, 0);
        QCOMPARE(form->bar_play->width(), 416);
        // The client ID still comes from the registry, and the window is still shown and placed.
        QCOMPARE(form->ClientID, 77);
        QVERIFY(form->isVisible());
        QVERIFY(form->pos().x() > -1000);

        form->edt_find->setText(QStringLiteral("a"));
        form->btn_find->click();
        QTRY_COMPARE_WITH_TIMEOUT(run.searches().size(), 1, 5000);
        // With no update answer there is no client ID to post, so the search goes out as a plain
        // GET without a body.
        QCOMPARE(run.searches()[0].method, QByteArray("GET"));
        QVERIFY(run.searches()[0].body.isEmpty());
    }

    void closeWritesTheRunsSettings_data()
    {
        QTest::addColumn<QPoint>("place");
        // The second row places the left edge off screen, to show that a negative saved value is
        // written but then treated as missing on the next start.
        QTest::newRow("on screen") << QPoint(40, 30);
        QTest::newRow("beyond the left edge") << QPoint(-25, 12);
    }
    void closeWritesTheRunsSettings()
    {
        QFETCH(QPoint, place);
        run.writeIni("Cesty", "PLS", "/old/pls");
        TFormMain* form = run.start();
        // PLS is read at start, but the close step writes it back empty, as it does PLO.
        QCOMPARE(form->SD_PL.InitialDir, QStringLiteral("/old/pls"));
        form->move(place);
        form->edt_find->setText(QStringLiteral("hledám"));
        // MP3D is saved as the folder of the last save-dialog file, here /music/down.
        form->svd_mp3.FileName = QStringLiteral("/music/down/song.mp3");
        form->close();
        QCOMPARE(run.readIni("Okno", "Top"), QString::number(place.y()));
        QCOMPARE(run.readIni("Okno", "Left"), QString::number(place.x()));
        // The volume is written as 255 even though it was never changed here, and
        // Playlisty/Posledni is written as "no".
        QCOMPARE(run.readIni("Okno", "Volume"), QStringLiteral("255"));
        QCOMPARE(run.readIni("Playlisty", "Posledni"), QStringLiteral("no"));
        QCOMPARE(run.readIni("Hlavni", "PosledniFind"), QStringLiteral("hledám"));
        QCOMPARE(run.readIni("Cesty", "PLS"), QString());
        QCOMPARE(run.readIni("Cesty", "PLO"), QString());
        QCOMPARE(run.readIni("Cesty", "MP3D"), QStringLiteral("/music/down"));
        // Closing releases the INI object and the player.
        QVERIFY(!form->MainIni);
        QVERIFY(!form->Player);

        // the next start puts the window back; a negative edge counts as none
        run.form.reset();
        run.svc.clearRequests();
        form = run.start();
        QCOMPARE(form->pos().y(), place.y());
        // On the next start, the saved Top is used as it is, but a negative Left falls back to the
        // centred x.
        QCOMPARE(form->pos().x(), place.x() < 0 ? centred(form).x() : place.x());
    }

    void volumeRestore_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("position");
        // A stored volume is used only within 0 to 255; a negative value or one above the range
        // falls back to 255.
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("negative") << "-5" << 255;
        QTest::newRow("above the range") << "300" << 255;
        QTest::newRow("a middle value") << "100" << 100;
    }
    void volumeRestore()
    {
        QFETCH(QString, stored);
        QFETCH(int, position);
        run.writeIni("Okno", "Volume", stored);
        TFormMain* form = run.start();
        QCOMPARE(form->player_volume->Position(), position);
    }

    void webPageFromLogoAndMenu()
    {
        QStringList opened;
        // The URL opener is replaced with a recorder; it is set back to a no-op before any check,
        // so later tests open nothing.
        TFormMain::SetOpenUrlHook([&](const QString& url) { opened << url; });
        TFormMain* form = run.start();
        emit form->logo->OnClick();
        form->WebMelodrove1->trigger();
        TFormMain::SetOpenUrlHook([](const QString&) {});
        // The logo click and the menu action each open the same web page once.
        QCOMPARE(opened, QStringList({Data::WebPageURL, Data::WebPageURL}));
        QCOMPARE(form->WebMelodrove1->shortcut(), QKeySequence(Qt::Key_F11));
    }
};

MELO_TEST_MAIN(TestMain)
#include "test_main.moc"
