// The client and the updater built with an https:// service address, against the local
// catalogue service answering over TLS: with a certificate the transfers trust everything
// works as over http; with one they must not trust (unknown authority, another host name, or
// only the system's store to check against) every transfer takes its failure path before a
// request is sent, and the updater puts nothing in place.

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>

#include "ClientRun.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "TestTls.h"
#include "autoupdater/Updater.h"
#include "platform/audio/BASSPlayer.h"
#include "platform/http/HTTPGet.h"

namespace {

// Milliseconds each QTRY wait in this file allows.
constexpr int Timeout = 15000;

// What the service's certificate is and what the transfers check it against.
enum class Trust { Trusted, UnknownAuthority, OtherHost, SystemStoreOnly };

} // namespace

// Registers Trust so it can be a QTest data column.
Q_DECLARE_METATYPE(Trust)

class TestTls : public QObject
{
    Q_OBJECT
    TestCertificates certs;
    // Shared by all tests; init resets it and puts back the trusted certificate before each one.
    ClientRun run;

    // Sets both sides of the check: the test authority is installed for the transfers, or nothing
    // at all for SystemStoreOnly, and the service presents the self-signed identity, the other
    // host's, or otherwise the trusted one. SystemStoreOnly thus shows the good certificate and
    // fails only because the system store lacks its authority.
    void use(Trust trust)
    {
        TrustTestAuthority(trust == Trust::SystemStoreOnly ? QString() : certs.authorityFile);
        const TlsIdentity& identity = trust == Trust::UnknownAuthority ? certs.selfSigned
                                    : trust == Trust::OtherHost        ? certs.otherHost
                                                                       : certs.trusted;
        // QVERIFY inside a helper returns only from the helper; the calling test carries on after
        // a failure here.
        QVERIFY(run.svc.setTls(identity));
    }

    // Rows for every Trust value.
    static void trustRows()
    {
        QTest::addColumn<Trust>("trust");
        QTest::newRow("trusted") << Trust::Trusted;
        QTest::newRow("unknown authority") << Trust::UnknownAuthority;
        QTest::newRow("other host name") << Trust::OtherHost;
        QTest::newRow("system store only") << Trust::SystemStoreOnly;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Data::BaseURL.startsWith(QLatin1String("https://")));
        QVERIFY(certs.make());
        QVERIFY(run.setUp());
    }
    void init()
    {
        // Each test starts trusted, so an identity set by a row or a later switch from setTlsAfter
        // does not carry over.
        run.reset();
        use(Trust::Trusted);
    }
    // Drops the main form so the next start builds a fresh one.
    void cleanup() { run.form.reset(); }
    // Leaves no test authority installed once the tests end.
    void cleanupTestCase() { TrustTestAuthority(QString()); }

    void updateCheckAndSearch_data() { trustRows(); }
    void updateCheckAndSearch()
    {
        QFETCH(Trust, trust);
        use(trust);
        const bool trusted = trust == Trust::Trusted;

        // Starting the form makes its start-up requests; trusted, there is one update check whose
        // answer fills the database line and ClientID, otherwise one error box.
        TFormMain* form = run.start();
        if (trusted) {
            QVERIFY(run.boxes.isEmpty());
            QCOMPARE(run.updateChecks().size(), 1);
            QCOMPARE(form->FDatabaseInfo, QStringLiteral("V naší databázi je: 777 MP3"));
            QCOMPARE(form->ClientID, 12345);
        } else {
            QCOMPARE(run.boxTexts(), QStringList{QStringLiteral("Při dotazu na server došlo k chybě.")});
            QCOMPARE(form->lbl_find->text(), QStringLiteral("Došlo k chybě"));
            QVERIFY(form->FDatabaseInfo.isEmpty());
        }

        // Cleared so the search's boxes are compared alone.
        run.boxes.clear();
        QCOMPARE(run.search(QStringLiteral("řece")), trusted ? TransferEnd::Answer : TransferEnd::Failure);
        if (trusted) {
            QVERIFY(run.boxes.isEmpty());
            QCOMPARE(run.searches().size(), 1);
            // ř goes out as the Windows-1250 byte F8, percent-encoded.
            QCOMPARE(run.searches()[0].target, QByteArray("/engine/finder.php?find=%F8ece"));
            QCOMPARE(form->lbl_find->text(), QStringLiteral("Nalezeno 1 MP3"));
            QCOMPARE(form->ResultRow(0).Caption, QStringLiteral("Píseň o řece"));
        } else {
            // Unlike the start-up box, this text ends in a blank, and the comparison is exact.
            QCOMPARE(run.boxTexts(), QStringList{QStringLiteral("Při dotazu na server došlo k chybě. ")});
            QCOMPARE(form->lbl_find->text(), QStringLiteral("Došlo k chybě"));
            QCOMPARE(form->ResultRowCount(), 0);
            // The connection ended in the handshake: not one request reached the service.
            QVERIFY(run.svc.requests().isEmpty());
        }
    }

    // The address to play comes over a trusted connection; the stream's own connection
    // then meets the certificate of the row.
    void stream_data()
    {
        QTest::addColumn<Trust>("trust");
        QTest::newRow("trusted") << Trust::Trusted;
        QTest::newRow("unknown authority") << Trust::UnknownAuthority;
    }
    // The search and the play request are answered under the trusted identity; setTlsAfter
    // switches to the self-signed one after getmp3.php, so only the player's fetch of the media
    // address meets it.
    void stream()
    {
        QFETCH(Trust, trust);
        TFormMain* form = run.start();
        QCOMPARE(run.search(QStringLiteral("řece")), TransferEnd::Answer);
        QCOMPARE(form->ResultRowCount(), 1);
        if (trust == Trust::UnknownAuthority)
            QVERIFY(run.svc.setTlsAfter("/engine/getmp3.php", certs.selfSigned));
        run.boxes.clear();

        form->SelectResultRow(0);
        form->Pehrt1->trigger();
        const QString address = run.svc.baseUrl() + QStringLiteral("media/1001.mp3");
        QVERIFY(address.startsWith(QLatin1String("https://")));
        if (trust == Trust::Trusted) {
            QTRY_COMPARE_WITH_TIMEOUT(form->Player->Mode(), plmPlaying, Timeout);
            QCOMPARE(run.svc.requestsTo("/media/1001.mp3").size(), 1);
            QVERIFY(run.boxes.isEmpty());
        } else {
            // The box names the full address the player was given.
            QTRY_COMPARE_WITH_TIMEOUT(run.boxTexts(),
                                      QStringList{QStringLiteral("Nelze přehrát tuto MP3:\n") + address}, Timeout);
            QCOMPARE(run.boxes[0].title, QStringLiteral("Chyba"));
            QVERIFY(form->Player->Mode() != plmPlaying);
            // The handshake failed, so no media request reached the service.
            QVERIFY(run.svc.requestsTo("/media/1001.mp3").isEmpty());
        }
    }

    void updaterRun_data()
    {
        QTest::addColumn<Trust>("listTrust");
        QTest::addColumn<Trust>("fileTrust");
        QTest::newRow("trusted") << Trust::Trusted << Trust::Trusted;
        QTest::newRow("list: unknown authority") << Trust::UnknownAuthority << Trust::UnknownAuthority;
        QTest::newRow("files: unknown authority") << Trust::Trusted << Trust::UnknownAuthority;
    }
    void updaterRun()
    {
        QFETCH(Trust, listTrust);
        QFETCH(Trust, fileTrust);
        // Two files whose contents are compared after a successful run; the old program written
        // below shows whether a failed run replaced it.
        const QList<UpdaterFile> files = {
            {QStringLiteral("MeloVizozi"), QByteArray(70000, 'P'), {}},
            {QStringLiteral("readme.txt"), QByteArray(3000, 'R'), {}},
        };
        run.svc.setUpdaterFiles(QStringLiteral("v2"), files, QStringLiteral("novinky"));
        use(listTrust);
        // Only the files row: the list is answered trusted and the file downloads meet the
        // self-signed certificate.
        if (fileTrust != listTrust)
            QVERIFY(run.svc.setTlsAfter("/engine/up_data.php", certs.selfSigned));

        QTemporaryDir root;
        const QString install = root.filePath(QStringLiteral("app"));
        QVERIFY(QDir().mkdir(install));
        const QByteArray oldProgram = "the old program";
        {
            QFile old(QDir(install).filePath(QStringLiteral("MeloVizozi")));
            QVERIFY(old.open(QIODevice::WriteOnly));
            QVERIFY(old.write(oldProgram) == oldProgram.size());
        }

        TFormUpdate form(install, ProcessUmask());
        // Showing the form is all it takes; the update then runs on its own until Aktual shows its
        // result.
        form.show();
        if (fileTrust == Trust::Trusted) {
            QTRY_COMPARE_WITH_TIMEOUT(form.Aktual->text(), QStringLiteral("Aktualizace proběhla úspěšně ..."), Timeout);
            for (const UpdaterFile& f : files)
                QCOMPARE(ReadAll(QDir(install).filePath(f.name)), f.content);
            QVERIFY(run.boxes.isEmpty());
            return;
        }

        const QString error = QStringLiteral("Došlo k chybě aktualizace nemůže být dokončena.");
        QTRY_COMPARE_WITH_TIMEOUT(form.Aktual->text(), error, Timeout);
        if (listTrust == Trust::Trusted) {
            // Every download has ended, each with its box.
            QTRY_VERIFY_WITH_TIMEOUT(std::none_of(form.FileGetters.begin(), form.FileGetters.end(),
                                                  [](THTTPGet* g) { return g->Busy(); }), Timeout);
            // Boxes are read only after every getter stopped, since each arrives as its download
            // ends.
            QVERIFY(!run.boxes.isEmpty());
            for (const QString& text : run.boxTexts())
                QVERIFY2(text.startsWith(QStringLiteral("Nelze stáhnout soubor ")), qPrintable(text));
            QCOMPARE(run.svc.requests().size(), 1);   // the list only
        } else {
            // With the list refused there is one box and no request at all.
            QCOMPARE(run.boxTexts(), QStringList{QStringLiteral("Nelze zjistit informace o aktualizaci.")});
            QVERIFY(run.svc.requests().isEmpty());
        }
        // Nothing was put in place, and nothing of a file arrived in the temporary folder.
        QCOMPARE(QDir(install).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                 QStringList({"MeloVizozi", "update.tmp"}));
        QCOMPARE(ReadAll(QDir(install).filePath(QStringLiteral("MeloVizozi"))), oldProgram);
        const QDir temp(QDir(install).filePath(QStringLiteral("update.tmp")));
        // Files the downloads opened in update.tmp, if any, hold no bytes.
        for (const QFileInfo& f : temp.entryInfoList(QDir::Files | QDir::Hidden))
            QCOMPARE(f.size(), 0);
    }
};

MELO_TEST_MAIN(TestTls)
#include "test_tls.moc"
