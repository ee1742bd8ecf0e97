// The loader window: the update check, its answer read as a whole, the update offer and the
// placing of the main window.

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include "ClientRun.h"
#include "TestMain.h"
#include "TextFit.h"
#include "platform/http/HTTPGet.h"
#include "platform/text/Text.h"

// Each test starts with its own state: init resets the client run and the local service, and
// cleanup drops the main window so the next start builds a new one.
class TestLoader : public QObject
{
    Q_OBJECT
    ClientRun run;

    // Scripts the answer to the next update check with no stall, so the loader closes as soon as
    // the answer is read.
    void scriptUpdate(const QByteArray& body)
    {
        ScriptedReply reply;
        reply.body = body;
        run.svc.script("/engine/update.php", reply);
    }

    // The main window has left the place it waits at (-1000, -1000) while the loader is open.
    static void verifyPlaced(TFormMain* form)
    {
        // The message names both coordinates, so a failure shows where the window actually stands.
        const QByteArray at = "the main window stands at " + QByteArray::number(form->x()) + ","
                            + QByteArray::number(form->y());
        QVERIFY2(form->x() > -1000, at.constData());
        QVERIFY2(form->y() > -1000, at.constData());
    }

private slots:
    void initTestCase()
    {
        // Everything else depends on this setup; if it fails, the whole test case stops here.
        QVERIFY(run.setUp());
    }
    void init() { run.reset(); }
    void cleanup() { run.form.reset(); }

    // The loader as the start-up shows it while its check runs: alone and modal, centred on
    // the screen in its own size, framed in black, its texts whole, the version standing over
    // the logo's lower right corner; the check goes out as a GET without a body.
    void loaderWindow()
    {
        // The answer is held back for 1000 ms, so the loader is still open and modal when the 200
        // ms timer below looks at it.
        ScriptedReply late;
        late.body = "<u data=\"updater\" kid=\"4\"><n>31</n></u>";
        late.stallMs = 1000;
        run.svc.script("/engine/update.php", late);
        QRect shownAt;
        QImage shown;
        QStringList cut;
        QWidget* overVersion = nullptr;
        QWidget* overInfo = nullptr;
        QPointer<TFormLoader> seen;
        // This fires inside the modal loop that run.start enters. Everything is captured there
        // because the loader is gone once start returns; the QPointer only tells whether it was
        // seen at all.
        QTimer::singleShot(200, [&] {
            seen = qobject_cast<TFormLoader*>(QApplication::activeModalWidget());
            if (!seen || !seen->isVisible())
                return;
            shownAt = seen->frameGeometry();
            shown = seen->grab().toImage();
            cut = CutTexts(seen);
            overVersion = seen->childAt(seen->lbl_verze->geometry().center());
            overInfo = seen->childAt(seen->Info->geometry().center());
        });
        run.start();
        QVERIFY(seen);
        // The frame is 273 by 153, so the four corner pixels checked below are at 0 and 272 across
        // and at 0 and 152 down.
        QCOMPARE(shownAt.size(), QSize(273, 153));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Centring may round by half a pixel on each axis, so a Manhattan distance of 1 is
        // allowed.
        QVERIFY((shownAt.center() - screen.center()).manhattanLength() <= 1);
        QVERIFY(seen->windowHandle()->flags() & Qt::FramelessWindowHint);
        for (const QPoint& corner : {QPoint(0, 0), QPoint(272, 0), QPoint(0, 152), QPoint(272, 152)})
            QCOMPARE(shown.pixelColor(corner), QColor(Qt::black));
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
        // childAt returning the label itself means nothing covers the version text, even though it
        // lies inside the logo's rectangle.
        QCOMPARE(overVersion, seen->lbl_verze);
        QVERIFY(seen->Logo->geometry().contains(seen->lbl_verze->geometry()));
        QCOMPARE(seen->lbl_verze->text(), QStringLiteral("Verze: 0.3"));
        QCOMPARE(overInfo, seen->Info);
        QCOMPARE(seen->Info->text(), QStringLiteral("Aktualizuji informace ..."));
        const QList<RecordedRequest> checks = run.updateChecks();
        QCOMPARE(checks.size(), 1);
        QCOMPARE(checks[0].method, QByteArray("GET"));
        QVERIFY(checks[0].body.isEmpty());
    }

    // The kid from the first answer, -42, is written to the registry in encoded form and read back
    // on the next start, where it goes out as the kid query argument.
    void idTravelsThroughTheRegistryToTheNextStart()
    {
        scriptUpdate("<u data=\"updater\" kid=\"-42\" newver=\"ne\"><n>15</n></u>");
        TFormMain* form = run.start();
        QCOMPARE(form->ClientID, -42);
        QCOMPARE(run.readHashCode(), Data::EncodeString(QStringLiteral("-42"), Data::RegistryCodecKey));
        form->close();
        run.form.reset();
        // Only the second start's requests stay, so index 0 is that start's check.
        run.svc.clearRequests();
        run.start();
        QCOMPARE(run.updateChecks()[0].target, QByteArray("/engine/update.php?verze=0.3&kid=-42"));
    }

    // Each row is an answer the loader must reject as a whole: the wrong data kind, including one
    // that differs only in case, a kid that is not a whole number, too few child elements, CDATA
    // that counts as no element, a size that is not a number, and nesting so deep that reading it
    // must fail rather than overflow.
    void unusableAnswersLeaveNoEffect_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not XML") << QByteArray("<html><body>500 Internal Server Error");
        QTest::newRow("another kind") << QByteArray("<u data=\"finder\" kid=\"5\"><n>1</n></u>");
        QTest::newRow("kind in other case") << QByteArray("<u data=\"Updater\" kid=\"5\"><n>1</n></u>");
        QTest::newRow("kid not a number") << QByteArray("<u data=\"updater\" kid=\"5x\"><n>1</n></u>");
        QTest::newRow("no first child") << QByteArray("<u data=\"updater\" kid=\"5\"/>");
        QTest::newRow("message without its child")
            << QByteArray("<u data=\"updater\" kid=\"5\" jezprava=\"ano\"><n>1</n></u>");
        QTest::newRow("message without its child, text before the first")
            << QByteArray("<r data=\"updater\" kid=\"5\" newver=\"ne\" jezprava=\"ano\">Ahoj<p>7</p></r>");
        QTest::newRow("text but no child element") << QByteArray("<u data=\"updater\" kid=\"5\">31<![CDATA[x]]></u>");
        QTest::newRow("offered size not a number")
            << QByteArray("<u data=\"updater\" kid=\"5\" newver=\"ano\" verze=\"0.4\" velikost=\"big\"><n>1</n></u>");
        QTest::newRow("nested 60,000 levels")
            << "<u data=\"updater\" kid=\"5\"><n>" + CatalogueService::nestedXml(60000, "1") + "</n></u>";
    }
    void unusableAnswersLeaveNoEffect()
    {
        QFETCH(QByteArray, body);
        // The client ID is set to 9 first, so the test can check that a rejected answer changes
        // neither the ID nor the registry.
        run.writeHashCode(Data::EncodeString(QStringLiteral("9"), Data::RegistryCodecKey));
        scriptUpdate(body);
        TFormMain* form = run.start();
        // Every rejected answer takes the same failure path: exactly one plain box, the error text
        // in lbl_find, and no ID, database info or POST query taken from the answer.
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes[0].kind, Dialogs::BoxKind::Plain);
        QCOMPARE(run.boxes[0].text, QStringLiteral("Při dotazu na server došlo k chybě."));
        QCOMPARE(form->lbl_find->text(), QStringLiteral("Došlo k chybě"));
        QCOMPARE(form->ClientID, 9);
        QCOMPARE(run.readHashCode(), Data::EncodeString(QStringLiteral("9"), Data::RegistryCodecKey));
        QVERIFY(form->FDatabaseInfo.isEmpty());
        for (THTTPGet* channel : {form->HTTPGetFind, form->HTTPGetGet, form->HTTPGetHod})
            QVERIFY(channel->PostQuery().isEmpty());
        // No updater is started, even for the row that offers a new version.
        QVERIFY(run.updaterStarts.isEmpty());
        QVERIFY(form->isVisible());
        // The main window is still shown and moved away from its waiting place after a failure.
        verifyPlaced(form);
    }

    void failedTransferTakesTheFailurePath()
    {
        ScriptedReply reply;
        reply.body = "";   // an empty body is a failed string transfer
        // The body is empty, so the transfer counts as failed rather than as an answer that cannot
        // be read.
        run.svc.script("/engine/update.php", reply);
        TFormMain* form = run.start();
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes[0].text, QStringLiteral("Při dotazu na server došlo k chybě."));
        QCOMPARE(form->lbl_find->text(), QStringLiteral("Došlo k chybě"));
    }

    // An update check that is never answered ends at the stall limit in the failure path:
    // the loader has no other way out.
    void unansweredCheckTakesTheFailurePath()
    {
        // The stall limit is cut to one second, so the unanswered check fails quickly. It is set
        // back to 0 right after start, before any QVERIFY can return early.
        THTTPGet::SetStallLimitHook(std::chrono::milliseconds(1000));
        ScriptedReply silent;
        silent.body = "<u data=\"updater\" kid=\"5\"><n>1</n></u>";
        // A stall of -1 keeps the reply from ever being sent, so only the stall limit can end the
        // check.
        silent.stallMs = -1;
        run.svc.script("/engine/update.php", silent);
        // A guard, so that a loader that never closes fails the test instead of hanging it.
        bool guardFired = false;
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, this, [&guardFired] {
            guardFired = true;
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->done(QDialog::Rejected);   // the loader ignores reject()
        });
        // Thirty seconds is far above the one-second stall limit, so the guard fires only if the
        // loader never closes.
        guard.start(30000);
        TFormMain* form = run.start();
        THTTPGet::SetStallLimitHook(std::chrono::milliseconds(0));
        // If the guard fired, the loader was closed from outside, and the rest of the checks would
        // not prove the failure path.
        QVERIFY(!guardFired);
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes[0].text, QStringLiteral("Při dotazu na server došlo k chybě."));
        QCOMPARE(form->lbl_find->text(), QStringLiteral("Došlo k chybě"));
        QVERIFY(form->isVisible());
        verifyPlaced(form);
    }

    // The first and second child elements, whatever text stands before, between or after them.
    void messageOfTheService_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("elements only")
            << "<u data=\"updater\" kid=\"3\" jezprava=\"ano\"><n>2 000</n><m>Dobrý den &amp; vítejte</m></u>";
        QTest::newRow("text and CDATA between them")
            << "<u data=\"updater\" kid=\"3\" jezprava=\"ano\">Ahoj<n>2 000</n><![CDATA[5]]> a <m>Dobrý den &amp; "
               "vítejte</m>x<z>9</z></u>";
    }
    void messageOfTheService()
    {
        QFETCH(QString, answer);
        // The answer is sent in code page 1250, so the accented letters and the &amp; entity must
        // be decoded to match the expected text.
        scriptUpdate(Text::ToCp1250(answer));
        TFormMain* form = run.start();
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes[0].kind, Dialogs::BoxKind::Plain);
        // The second child element is the message, with &amp; turned into &. The text and CDATA
        // around it and the third element are skipped.
        QCOMPARE(run.boxes[0].text, QStringLiteral("Dobrý den & vítejte"));
        // The first child element's text, with its space, "2 000", goes into the database line
        // unchanged.
        QCOMPARE(form->FDatabaseInfo, QStringLiteral("V naší databázi je: 2 000 MP3"));
    }

    // The offer is made only when AAPouzivat is "1" and newver is exactly "ano"; a value that
    // differs only in case, "Ano", counts as no offer.
    void updateOffer_data()
    {
        QTest::addColumn<QString>("switchValue");
        QTest::addColumn<QString>("newver");
        QTest::addColumn<bool>("asked");
        QTest::newRow("offered") << "1" << "ano" << true;
        QTest::newRow("switched off") << "0" << "ano" << false;
        QTest::newRow("newver in other case") << "1" << "Ano" << false;
    }
    void updateOffer()
    {
        QFETCH(QString, switchValue);
        QFETCH(QString, newver);
        QFETCH(bool, asked);
        // The switch is set in the INI before start, because the loader reads it while it handles
        // the answer.
        run.writeIni("Hlavni", "AAPouzivat", switchValue);
        // A size of 1572864 bytes is 1.5 times 1048576, so the question shows "1", the locale's
        // decimal point and "5 MB".
        scriptUpdate(QStringLiteral("<u data=\"updater\" kid=\"8\" newver=\"%1\" verze=\"0.4b\" velikost=\"1572864\">"
                                    "<n>10</n></u>").arg(newver).toLatin1());
        // confirmAnswer is not set here, so an offer that is asked is declined.
        TFormMain* form = run.start();
        QCOMPARE(run.boxes.size(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(run.boxes[0].kind, Dialogs::BoxKind::Confirm);
            QCOMPARE(run.boxes[0].text,
                     QStringLiteral("Nová verze (0.4b) programu Melodrove Vizozi je k dispozici. "
                                    "Aktualizovat? (Velikost: 1")
                         + QLocale().decimalPoint() + QStringLiteral("5 MB)"));
        }
        // declined or not asked: the start-up goes on
        QVERIFY(run.updaterStarts.isEmpty());
        QVERIFY(!ApplicationTerminated());
        QVERIFY(form->isVisible());
        // The kid from the answer is taken whether or not the offer was asked.
        QCOMPARE(form->ClientID, 8);
    }

    void acceptedUpdateEndsWithoutTheCloseStep()
    {
        // Several settings are written and the INI is read back as raw bytes, so any write at
        // shutdown shows up as a byte difference.
        run.writeIni("Okno", "Top", "5");
        run.writeIni("Hlavni", "AAPouzivat", "1");
        run.writeIni("Hlavni", "PomatovatFind", "1");
        run.writeIni("Playlisty", "Pomatovat", "1");
        QFile before(run.iniPath());
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray settings = before.readAll();
        before.close();
        // The offer is accepted, so the updater is started from the update subfolder, with the
        // application folder as its working folder, and the application ends.
        run.confirmAnswer = true;
        scriptUpdate("<u data=\"updater\" kid=\"8\" newver=\"ano\" verze=\"1.0\" velikost=\"0\" jezprava=\"ano\">"
                     "<n>10</n><m>ahoj</m></u>");
        TFormMain* form = run.start();
        QCOMPARE(run.updaterStarts.size(), 1);
        const QString folder = QCoreApplication::applicationDirPath();
        QCOMPARE(run.updaterStarts[0].first, folder + QStringLiteral("/update"));
        QCOMPARE(run.updaterStarts[0].second, folder);
        QVERIFY(ApplicationTerminated());
        QVERIFY(!form->isVisible());
        QCOMPARE(run.boxes.size(), 1);   // only the question; the client is ending
        // A size of 0 bytes is shown as "0 MB", with no decimals.
        QVERIFY(run.boxes[0].text.contains(QStringLiteral("(Velikost: 0 MB)")));
        form->close();
        run.form.reset();
        QFile after(run.iniPath());
        QVERIFY(after.open(QIODevice::ReadOnly));
        // The settings file is byte for byte the same, because an accepted update skips the close
        // step that writes settings.
        QCOMPARE(after.readAll(), settings);
    }

    // Keys and close requests while the check runs leave the loader open; only the answer (or
    // the failure path) closes it, and only then is the main window placed.
    void onlyTheOutcomeClosesTheLoader_data()
    {
        // The "failure" row scripts an empty body, which reaches the failure path only after the
        // 1.5 second stall.
        QTest::addColumn<bool>("answered");
        QTest::newRow("answer") << true;
        QTest::newRow("failure") << false;
    }
    void onlyTheOutcomeClosesTheLoader()
    {
        QFETCH(bool, answered);
        ScriptedReply late;
        late.body = answered ? QByteArray("<u data=\"updater\" kid=\"4\"><n>31</n></u>") : QByteArray();
        late.stallMs = 1500;
        run.svc.script("/engine/update.php", late);
        bool stayedOpen = false;
        QPoint whileOpen;
        // At 200 ms, while the reply is still stalled, the timer sends ordinary keys, Alt+F4 and a
        // close request to the loader, then waits 100 ms and checks that it is still the modal
        // widget.
        QTimer::singleShot(200, [&] {
            auto* loader = qobject_cast<TFormLoader*>(QApplication::activeModalWidget());
            if (!loader)
                return;
            QWindow* window = loader->windowHandle();
            for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Space, Qt::Key_A})
                QTest::keyClick(window, key);
            QTest::keyClick(window, Qt::Key_F4, Qt::AltModifier);
            loader->close();
            QTest::qWait(100);
            stayedOpen = loader->isVisible() && QApplication::activeModalWidget() == loader;
            // The main window is read while the loader is open, to prove it is still at its
            // waiting place.
            whileOpen = run.form->pos();
        });
        TFormMain* form = run.start();
        QVERIFY(stayedOpen);
        QCOMPARE(whileOpen, QPoint(-1000, -1000));
        // None of the keys started a second check.
        QCOMPARE(run.updateChecks().size(), 1);
        QCOMPARE(form->lbl_find->text(), answered ? QStringLiteral("V naší databázi je: 31 MP3")
                                                  : QStringLiteral("Došlo k chybě"));
        // A usable answer with no message shows no box; the failure path shows exactly one.
        QCOMPARE(run.boxes.size(), answered ? 0 : 1);
        verifyPlaced(form);
        // After start returns, no modal widget is left open.
        QVERIFY(!QApplication::activeModalWidget());
    }

    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // The decimal point comes from the current locale, so the expected text matches whatever
        // locale runs the test.
        const QString dp = QLocale().decimalPoint();
        // The size is in units of 1048576 bytes, with at most one decimal: 1572864 gives 1.5, and
        // 12897485 gives 12.3. Just under one unit, 1048575, rounds to "1", and a whole number
        // drops its ".0".
        QTest::newRow("1.5") << qint64(1572864) << QStringLiteral("1") + dp + QStringLiteral("5");
        QTest::newRow("1") << qint64(1048576) << QStringLiteral("1");
        QTest::newRow("0") << qint64(0) << QStringLiteral("0");
        QTest::newRow("just under 1") << qint64(1048575) << QStringLiteral("1");
        QTest::newRow("12.3") << qint64(12897485) << QStringLiteral("12") + dp + QStringLiteral("3");
    }
    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(TFormLoader::FormatSizeMB(bytes), text);
    }

    void centring_data()
    {
        QTest::addColumn<int>("screen");
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("place");
        // The place is (screen − window) / 2, with a half rounded to even: (768 − 515) / 2 = 126.5
        // gives 126, (770 − 515) / 2 = 127.5 gives 128, and a window wider than the screen gets a
        // negative place, (600 − 700) / 2 = −50.
        QTest::newRow("whole") << 1024 << 640 << 192;
        QTest::newRow("half to even, down") << 768 << 515 << 126;
        QTest::newRow("half to even, up") << 770 << 515 << 128;
        QTest::newRow("larger than the screen") << 600 << 700 << -50;
    }
    void centring()
    {
        QFETCH(int, screen);
        QFETCH(int, window);
        QFETCH(int, place);
        QCOMPARE(TFormLoader::CentreCoordinate(screen, window), place);
    }

    void savedPlaceIsUsedPerCoordinate()
    {
        // Each coordinate is checked on its own: Top 0 is kept, while Left −5 is negative and so
        // is replaced by the centred x.
        run.writeIni("Okno", "Top", "0");
        run.writeIni("Okno", "Left", "-5");
        TFormMain* form = run.start();
        QCOMPARE(form->pos().y(), 0);
        QCOMPARE(form->pos().x(), TFormLoader::CentreCoordinate(QGuiApplication::primaryScreen()->size().width(),
                                                                form->size().width()));
    }
};

MELO_TEST_MAIN(TestLoader)
#include "test_loader.moc"
