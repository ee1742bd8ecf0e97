#pragma once

// The main window against the local catalogue service, headless: a temporary settings file
// and registry store, the service on the programs' built-in address, message boxes recorded
// and answered, the updater's start captured, and the steps every window test takes (start,
// search, wait for a channel's end).
//
// A test program that includes this header serves the built-in service address (setUp
// listens there); tests/CMakeLists.txt keys the port's lock on this header's name.
//
// Threads: GUI thread only, like the window it drives.

#include <memory>

#include <QList>
#include <QPair>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "CatalogueService.h"
#include "service/Data.h"
#include "client/Loader.h"
#include "client/Main.h"
#include "platform/ini/IniFile.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialogs.h"

class THTTPGet;

inline const QString TestRegistryKey = QStringLiteral("\\Software\\MDRV\\InstallData\\English\\");

// How a channel's transfer ended: its answer (OnDoneString), its failure (OnError), or
// nothing before the wait's timeout.
enum class TransferEnd { Nothing, Answer, Failure };

namespace QTest {
template <>
char* toString(const TransferEnd& end);
} // namespace QTest

// Watches a channel from its construction on, so that an end delivered while the action that
// starts the transfer runs the event loop (a key sent to the window) is not missed.
class TransferWatch
{
public:
    explicit TransferWatch(THTTPGet* channel);
    // Waits until the channel has ended a transfer since the watch began.
    TransferEnd wait(int timeoutMs);

private:
    QSignalSpy m_done;
    QSignalSpy m_failed;
};

struct ClientRun
{
    // A guard for waits on the service: loopback answers take milliseconds, a shared
    // machine sometimes far longer; a test never waits this long when all is well.
    static constexpr int WaitMs = 15000;

    QTemporaryDir dir;
    CatalogueService svc;
    QList<Dialogs::Box> boxes;
    bool confirmAnswer = false;
    QList<QPair<QString, QString>> updaterStarts;
    std::unique_ptr<TFormMain> form;

    QString iniPath() const { return dir.filePath(QStringLiteral("MeloVizozi.ini")); }

    // Once per test program: the temporary folder, the service listening on the built-in
    // address, the settings and registry places and the hooks, then reset. False (with a
    // warning that names the step) when the folder or the port is not to be had.
    [[nodiscard]] bool setUp();

    // Before a test that starts its own window: no window, no settings, no registry,
    // default service answers, nothing recorded.
    void reset();
    // Between the tests of one window: the boxes, the confirm answer, the scripted answers
    // and the recorded requests forgotten.
    void clearRecords();

    // The creation step alone: the window is made (and sends what creation sends), not shown.
    TFormMain* create();
    // The start-up: creation, then the show step with its modal loader (returns when it closed).
    TFormMain* start();
    // start, then the window activated; null when it did not become active in time.
    TFormMain* startActive();

    // Waits until `channel` ends its current transfer (started by a call that runs no events).
    static TransferEnd waitEnd(THTTPGet* channel, int timeoutMs = WaitMs);
    // The get channel (play, download, add) of the running window ended, either way.
    [[nodiscard]] bool waitGet() const;

    // A "finder" answer holding `rows` (<m> elements), as the service sends it.
    static QByteArray finderAnswer(const QStringList& rows);
    // The service answers the next search with `answer`.
    void scriptSearch(const QByteArray& answer);
    // Enters `phrase` in the search field, clicks "Hledat" and waits for the search channel's
    // end; `answer`, when not null, is the finder answer the service sends for it.
    TransferEnd search(const QString& phrase, const QByteArray& answer = QByteArray());
    // search, answered with the `rows` (<m> elements).
    TransferEnd searchRows(const QString& phrase, const QStringList& rows);

    void writeIni(const QString& section, const QString& key, const QString& value);
    QString readIni(const QString& section, const QString& key, const QString& def = QStringLiteral("<none>")) const;
    void writeHashCode(const QString& value);
    QString readHashCode() const;

    QStringList boxTexts() const;
    QList<RecordedRequest> updateChecks() const { return svc.requestsTo("/engine/update.php"); }
    QList<RecordedRequest> searches() const { return svc.requestsTo("/engine/finder.php"); }
};
