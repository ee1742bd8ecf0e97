/*
 * When the program runs as root, runs the current test row again as the user nobody and reports
 * how it went. RanAsOrdinaryUser starts this same test program through setpriv, naming only that
 * function and row, and turns the child's exit code and log into a failure or skip here. The
 * parent marks the child's environment, so in the child RunningAsOrdinaryUser is true and
 * RanAsOrdinaryUser returns false, which lets the body run there.
 */
#include "OrdinaryUser.h"

#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Only whether this variable is set matters, not its value.
const char* const ChildMark = "MELO_ORDINARY_USER_CHILD";

} // namespace

bool RunningAsOrdinaryUser()
{
    return qEnvironmentVariableIsSet(ChildMark);
}

bool RanAsOrdinaryUser(const char* file, int line)
{
    // Permission bits already stop any user but root, so the body runs in this process.
    if (::geteuid() != 0)
        return false;
    const passwd* nobody = ::getpwnam("nobody");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (!nobody || setpriv.isEmpty()) {
        QTest::qSkip("running as root, and there is no user nobody or no setpriv to run as another user", file, line);
        return true;
    }
    QTemporaryDir home;
    // The folder is made as root and handed to nobody so the child can write in it. QTemporaryDir
    // removes it when this function returns, after the child has ended.
    if (!home.isValid() || ::chown(QFile::encodeName(home.path()).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
        QTest::qFail("cannot make a home for the user nobody", file, line);
        return true;
    }
    // QTest accepts "function:tag" on its command line and runs only that function and data row.
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* tag = QTest::currentDataTag())
        function += u':' + QString::fromUtf8(tag);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("TMPDIR"), home.path());
    // These are dropped so the child does not use root's runtime and configuration folders.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.insert(QString::fromLatin1(ChildMark), QStringLiteral("1"));
    const QStringList asNobody{QStringLiteral("--reuid=%1").arg(nobody->pw_uid), QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                               QStringLiteral("--clear-groups"), QStringLiteral("--")};
    // A test program in a folder closed to other users (a build under /root) cannot run so.
    if (QProcess::execute(setpriv, asNobody + QStringList{QStringLiteral("test"), QStringLiteral("-x"),
                                                          QCoreApplication::applicationFilePath()})
        != 0) {
        QTest::qSkip("running as root, and the user nobody may not run this test program", file, line);
        return true;
    }
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setWorkingDirectory(home.path());
    child.start(setpriv, asNobody + QStringList{QCoreApplication::applicationFilePath(), function});
    // The child gets two minutes; after that it is killed and given five seconds to end.
    const bool ended = child.waitForFinished(120000);
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    const QByteArray output = child.readAll();
    // The log holds stdout and stderr together, so a failure report shows all of the child's
    // output. A clean exit whose log has QTest's skip line counts as a skip.
    if (!ended || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        QTest::qFail(qPrintable(QStringLiteral("as the user nobody, %1:\n%2")
                                    .arg(ended ? QStringLiteral("the test failed") : QStringLiteral("the test hung"),
                                         QString::fromLocal8Bit(output))),
                     file, line);
    else if (output.contains("SKIP   :"))
        QTest::qSkip(qPrintable(QStringLiteral("as the user nobody:\n") + QString::fromLocal8Bit(output)), file, line);
    return true;
}
