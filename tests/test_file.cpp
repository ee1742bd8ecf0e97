#include "TestMain.h"

#include <functional>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/PlatformError.h"
#include "ScratchDisk.h"
#include "TestFiles.h"
#include "platform/file/SafeFile.h"
#include "platform/ini/IniFile.h"
#include "platform/registry/Registry.h"

namespace {

// The names in a folder, hidden ones included, without the scratch disk's filler.
QStringList Entries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral(".filler"));
    return names;
}

int Mode(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// One way of replacing a file: writes `bytes` to the file `path`; returns the error's text,
// or "" when it reports success.
using Writer = std::function<QString(const QString& path, const QByteArray& bytes)>;

const QByteArray OldSettings = "[Hlavni]\nAAPouzivat=1\nPosledniFind=old phrase\n[Okno]\nTop=40\nLeft=30\n";

} // namespace

Q_DECLARE_METATYPE(Writer)

class TestFile : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // Every writer of user data, on a full disk and on a read-only disk: the old file stays
    // byte for byte, nothing is left beside it, and the failure is reported in the writer's words.
    void failedWriteKeepsTheOldFile_data()
    {
        QTest::addColumn<Writer>("writer");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expected");   // the report, with %1 for the file's path
        QTest::addColumn<bool>("full");          // a full disk, else a read-only one

        const Writer plain = [](const QString& path, const QByteArray& bytes) {
            QString error;
            return SafeFile::Write(path, bytes, &error) ? QString() : error;
        };
        const Writer ini = [](const QString& path, const QByteArray&) {
            try {
                TIniFile(path).WriteString("Hlavni", "PosledniFind", QString(3000, u'x'));
            } catch (const EPlatformError& e) {
                return e.Message();
            }
            return QString();
        };
        const Writer registry = [](const QString& path, const QByteArray&) {
            qputenv("XDG_CONFIG_HOME", QFileInfo(QFileInfo(path).absolutePath()).absolutePath().toUtf8());
            try {
                TRegistry reg;
                if (!reg.OpenKey("\\Software\\MDRV\\InstallData\\English\\", true))
                    return QStringLiteral("<no key>");
                reg.WriteString("HashCode", QString(3000, u'4'));
            } catch (const EPlatformError& e) {
                return e.Message();
            }
            return QString();
        };
        for (const bool full : {true, false}) {
            const char* disk = full ? "full" : "read-only";
            const QString failure = full ? "No space left on device" : "Read-only file system";
            QTest::addRow("%s disk, plain write", disk) << plain << "a.txt" << failure << full;
            QTest::addRow("%s disk, settings file", disk) << ini << "MeloVizozi.ini" << "Unable to write to %1" << full;
            QTest::addRow("%s disk, registry store", disk) << registry << "MeloVizozi/registry.ini"
                                                           << "Unable to write to %1" << full;
        }
    }
    void failedWriteKeepsTheOldFile()
    {
        QFETCH(Writer, writer);
        QFETCH(QString, fileName);
        QFETCH(QString, expected);
        QFETCH(bool, full);
        ScratchDisk disk;
        SCRATCH_DISK_OR_SKIP(disk);
        const QString path = disk.FilePath(fileName);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QByteArray old = fileName.endsWith("registry.ini")
                                   ? QByteArray("[Software\\MDRV\\InstallData\\English]\nHashCode=4142\n")
                                   : OldSettings;
        WriteAll(path, old);
        if (full)
            QVERIFY(disk.Fill());
        else
            QVERIFY(disk.SetReadOnly(true));

        QCOMPARE(writer(path, QByteArray(3000, 'n')), QString(expected).replace("%1", path));
        QCOMPARE(ReadAll(path), old);
        QCOMPARE(Entries(QFileInfo(path).absolutePath()), QStringList({QFileInfo(path).fileName()}));

        // with room again the same write goes through whole
        disk.SetReadOnly(false);
        disk.Unfill();
        QCOMPARE(writer(path, QByteArray(3000, 'n')), QString());
        QVERIFY(ReadAll(path).size() >= 3000);
        QCOMPARE(Entries(QFileInfo(path).absolutePath()), QStringList({QFileInfo(path).fileName()}));
        qunsetenv("XDG_CONFIG_HOME");
    }

    void replacedFileKeepsItsModeAndLinks()
    {
        const QString target = m_dir.filePath("tool");
        WriteAll(target, "old");
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0750) == 0);
        QVERIFY(SafeFile::Write(target, "new"));
        QCOMPARE(ReadAll(target), QByteArray("new"));
        QCOMPARE(Mode(target), 0750);

        // a new file gets 0666 less the umask
        const mode_t mask = ::umask(022);
        QVERIFY(SafeFile::Write(m_dir.filePath("fresh"), "x"));
        ::umask(mask);
        QCOMPARE(Mode(m_dir.filePath("fresh")), 0644);

        // a link is followed: the file it points to is replaced, the link stays a link
        const QString link = m_dir.filePath("link");
        QVERIFY(QFile::link(target, link));
        QVERIFY(SafeFile::Write(link, "through the link"));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(ReadAll(target), QByteArray("through the link"));

        // a folder in the target's place is not replaced
        QVERIFY(QDir().mkdir(m_dir.filePath("folder")));
        QString error;
        QVERIFY(!SafeFile::Write(m_dir.filePath("folder"), "x", &error));
        QCOMPARE(error, QStringLiteral("Is a directory"));
        QVERIFY(QFileInfo(m_dir.filePath("folder")).isDir());
    }

    void putInPlace()
    {
        QTemporaryDir install;
        QVERIFY(QDir().mkdir(install.filePath("update.tmp")));
        const QString written = install.filePath("update.tmp/a.txt");
        const QString target = install.filePath("a.txt");
        WriteAll(target, "old");
        WriteAll(written, "new contents");
        QVERIFY(SafeFile::PutInPlace(written, target));
        QCOMPARE(ReadAll(target), QByteArray("new contents"));
        QVERIFY(!QFileInfo::exists(written));

        // a file written on another file system is not put in place, and both stay
        ScratchDisk disk;
        SCRATCH_DISK_OR_SKIP(disk);
        const QString elsewhere = disk.FilePath("a.txt");
        WriteAll(elsewhere, "from elsewhere");
        QString error;
        QVERIFY(!SafeFile::PutInPlace(elsewhere, target, &error));
        QCOMPARE(error, QStringLiteral("Invalid cross-device link"));
        QCOMPARE(ReadAll(target), QByteArray("new contents"));
        QCOMPARE(ReadAll(elsewhere), QByteArray("from elsewhere"));
    }
};

MELO_TEST_MAIN(TestFile)
#include "test_file.moc"
