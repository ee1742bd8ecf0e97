/*
 * Drives the main window headless against the local catalogue service for the window tests. setUp
 * prepares the temporary folder, the service on the built-in address and the hooks once; reset and
 * clearRecords then return the shared state between tests. TransferWatch spies on a channel's end
 * signals, and search, waitEnd and waitGet use it to wait for an answer, a failure or the timeout.
 * Settings and the registry store are read and written straight on disk for checks.
 */
#include "ClientRun.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include "platform/http/HTTPGet.h"
#include "platform/text/Text.h"

namespace QTest {
// Lets QCOMPARE print TransferEnd values by name; a value outside the enum prints "?".
template <>
char* toString(const TransferEnd& end)
{
    switch (end) {
    case TransferEnd::Nothing: return qstrdup("Nothing");
    case TransferEnd::Answer: return qstrdup("Answer");
    case TransferEnd::Failure: return qstrdup("Failure");
    }
    return qstrdup("?");
}
} // namespace QTest

bool ClientRun::setUp()
{
    if (!dir.isValid()) {
        qWarning("ClientRun: no temporary folder: %s", qPrintable(dir.errorString()));
        return false;
    }
    if (!svc.listenOnBuiltIn()) {
        qWarning("ClientRun: the built-in service address %s cannot be served", qPrintable(Data::BaseURL));
        return false;
    }
    // Pointing XDG_CONFIG_HOME into the temporary folder keeps the programs' configuration out of
    // the user's own.
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    TFormMain::SetSettingsFileHook(iniPath());
    // Each box is recorded; only a Confirm box is answered yes, and only when confirmAnswer is
    // set.
    Dialogs::SetBoxHook([this](const Dialogs::Box& box) {
        boxes << box;
        return box.kind == Dialogs::BoxKind::Confirm && confirmAnswer;
    });
    TFormLoader::SetUpdaterStartHook([this](const QString& program, const QString& folder) {
        updaterStarts << qMakePair(program, folder);
    });
    TFormMain::SetOpenUrlHook([](const QString&) {});
    reset();
    return true;
}

void ClientRun::reset()
{
    // The window is destroyed before its settings file and registry store are removed.
    form.reset();
    ResetApplicationTerminated();
    QFile::remove(iniPath());
    QDir(TRegistry::StoreFolder()).removeRecursively();
    updaterStarts.clear();
    clearRecords();
    // Default update answer: kid "12345", no new version, size "0", no message, catalogue size
    // "777".
    svc.setUpdateAnswer(QStringLiteral("12345"), false, QStringLiteral("0"), QString(), QStringLiteral("777"));
}

void ClientRun::clearRecords()
{
    boxes.clear();
    confirmAnswer = false;
    svc.clearScripts();
    svc.clearRequests();
}

TFormMain* ClientRun::create()
{
    form = std::make_unique<TFormMain>();
    return form.get();
}

TFormMain* ClientRun::start()
{
    create()->show();
    return form.get();
}

TFormMain* ClientRun::startActive()
{
    start();
    form->activateWindow();
    // Null when the window is not active within qWaitForWindowActive's default timeout.
    return QTest::qWaitForWindowActive(form.get()) ? form.get() : nullptr;
}

TransferWatch::TransferWatch(THTTPGet* channel)
    : m_done(channel, &THTTPGet::OnDoneString)
    , m_failed(channel, &THTTPGet::OnError)
{
}

TransferEnd TransferWatch::wait(int timeoutMs)
{
    // The outcome is read from the spies; the wait's own answer adds nothing.
    (void)QTest::qWaitFor([this] { return !m_done.isEmpty() || !m_failed.isEmpty(); }, timeoutMs);
    // When both signals fired, Answer is reported.
    return !m_done.isEmpty() ? TransferEnd::Answer : !m_failed.isEmpty() ? TransferEnd::Failure : TransferEnd::Nothing;
}

TransferEnd ClientRun::waitEnd(THTTPGet* channel, int timeoutMs)
{
    // The watch starts only here, so an end delivered before this call is missed.
    return TransferWatch(channel).wait(timeoutMs);
}

bool ClientRun::waitGet() const
{
    // Needs a running window; form must not be null.
    return waitEnd(form->HTTPGetGet) != TransferEnd::Nothing;
}

QByteArray ClientRun::finderAnswer(const QStringList& rows)
{
    return Text::ToCp1250(QStringLiteral("<r data=\"finder\">") + rows.join(QString()) + QStringLiteral("</r>"));
}

void ClientRun::scriptSearch(const QByteArray& answer)
{
    ScriptedReply reply;
    reply.body = answer;
    svc.script("/engine/finder.php", reply);
}

TransferEnd ClientRun::search(const QString& phrase, const QByteArray& answer)
{
    // A null answer leaves any earlier script on finder.php in place.
    if (!answer.isNull())
        scriptSearch(answer);
    // The watch is made before the click, so an end delivered while the click runs events still
    // counts.
    TransferWatch watch(form->HTTPGetFind);
    form->edt_find->setText(phrase);
    form->btn_find->click();
    return watch.wait(WaitMs);
}

TransferEnd ClientRun::searchRows(const QString& phrase, const QStringList& rows)
{
    return search(phrase, finderAnswer(rows));
}

void ClientRun::writeIni(const QString& section, const QString& key, const QString& value)
{
    TIniFile(iniPath()).WriteString(section, key, value);
}

QString ClientRun::readIni(const QString& section, const QString& key, const QString& def) const
{
    return TIniFile(iniPath()).ReadString(section, key, def);
}

void ClientRun::writeHashCode(const QString& value)
{
    TRegistry reg;
    // On failure QVERIFY fails the current test and returns without writing.
    QVERIFY(reg.OpenKey(TestRegistryKey, true));
    reg.WriteString(QStringLiteral("HashCode"), value);
}

QString ClientRun::readHashCode() const
{
    TRegistry reg;
    if (!reg.OpenKeyReadOnly(TestRegistryKey) || !reg.ValueExists(QStringLiteral("HashCode")))
        return QStringLiteral("<none>");
    return reg.ReadString(QStringLiteral("HashCode"));
}

QStringList ClientRun::boxTexts() const
{
    QStringList texts;
    for (const Dialogs::Box& b : boxes)
        texts << b.text;
    return texts;
}
