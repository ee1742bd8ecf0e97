#include "TestMain.h"

#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/PlatformError.h"
#include "OrdinaryUser.h"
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

// The writers of user data: a plain safe write, the settings file, the registry store.
struct WriterSet
{
    Writer plain;
    Writer ini;
    Writer registry;
};
WriterSet Writers()
{
    WriterSet w;
    w.plain = [](const QString& path, const QByteArray& bytes) {
        QString error;
        return SafeFile::Write(path, bytes, &error) ? QString() : error;
    };
    w.ini = [](const QString& path, const QByteArray&) {
        try {
            TIniFile(path).WriteString("Hlavni", "PosledniFind", QString(3000, u'x'));
        } catch (const EPlatformError& e) {
            return e.Message();
        }
        return QString();
    };
    w.registry = [](const QString& path, const QByteArray&) {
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
    return w;
}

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

        const WriterSet w = Writers();
        for (const bool full : {true, false}) {
            const char* disk = full ? "full" : "read-only";
            const QString failure = full ? "No space left on device" : "Read-only file system";
            QTest::addRow("%s disk, plain write", disk) << w.plain << "a.txt" << failure << full;
            QTest::addRow("%s disk, settings file", disk) << w.ini << "MeloVizozi.ini" << "Unable to write to %1" << full;
            QTest::addRow("%s disk, registry store", disk) << w.registry << "MeloVizozi/registry.ini"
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

    // A file its user may not write, in a folder the user may write (so a rename would go
    // through): every writer refuses in its own words and changes nothing, not even the stale
    // temporary file beside it. Run as a user whom permission bits stop.
    void protectedFileIsNotReplaced_data()
    {
        QTest::addColumn<Writer>("writer");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expected");
        const WriterSet w = Writers();
        QTest::newRow("plain write") << w.plain << "a.txt" << "Permission denied";
        QTest::newRow("settings file") << w.ini << "MeloVizozi.ini" << "Unable to write to %1";
        QTest::newRow("registry store") << w.registry << "MeloVizozi/registry.ini" << "Unable to write to %1";
    }
    void protectedFileIsNotReplaced()
    {
        RUN_AS_ORDINARY_USER();
        QFETCH(Writer, writer);
        QFETCH(QString, fileName);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(fileName);
        const QString folder = QFileInfo(path).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        const QByteArray old = fileName.endsWith("registry.ini")
                                   ? QByteArray("[Software\\MDRV\\InstallData\\English]\nHashCode=4142\n")
                                   : OldSettings;
        WriteAll(path, old);
        const QString stale = "." + QFileInfo(path).fileName() + ".0123456789abcdef.tmp";
        WriteAll(folder + "/" + stale, "left by a write that was killed");
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);

        QCOMPARE(writer(path, QByteArray(3000, 'n')), QString(expected).replace("%1", path));
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(Mode(path), 0444);
        QCOMPARE(ReadAll(path), old);
        QStringList expectedEntries{QFileInfo(path).fileName(), stale};
        expectedEntries.sort();
        QCOMPARE(Entries(folder), expectedEntries);
        qunsetenv("XDG_CONFIG_HOME");
    }

    // What a write removes beside its target: only a temporary file of the form its own
    // writes make, of that target, that no writer holds; every other name stays.
    void writeRemovesOnlyStaleTemporaries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");   // file, held (a writer holds it), folder, link
        QTest::addColumn<bool>("removed");
        const QString random = "0123456789abcdef";
        QTest::newRow("stale temporary") << ".a.ini." + random + ".tmp" << "file" << true;
        QTest::newRow("held by a writer") << ".a.ini." + random + ".tmp" << "held" << false;
        QTest::newRow("a user's look-alike") << ".a.ini.backup.tmp" << "file" << false;
        QTest::newRow("random part one short") << ".a.ini." + random.left(15) + ".tmp" << "file" << false;
        QTest::newRow("random part one long") << ".a.ini." + random + "0.tmp" << "file" << false;
        QTest::newRow("not hexadecimal") << ".a.ini.0123456789abcdeg.tmp" << "file" << false;
        QTest::newRow("upper case") << ".a.ini." + random.toUpper() + ".tmp" << "file" << false;
        QTest::newRow("another target's") << ".b.ini." + random + ".tmp" << "file" << false;
        QTest::newRow("a longer name's") << ".a.ini.x." + random + ".tmp" << "file" << false;
        QTest::newRow("without the dot") << "a.ini." + random + ".tmp" << "file" << false;
        QTest::newRow("a folder") << ".a.ini." + random + ".tmp" << "folder" << false;
        QTest::newRow("a link") << ".a.ini." + random + ".tmp" << "link" << false;
    }
    void writeRemovesOnlyStaleTemporaries()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        const QString entry = dir.filePath(name);
        WriteAll(dir.filePath("a.ini"), "old");
        WriteAll(dir.filePath("elsewhere"), "a file a link points to");
        if (kind == "folder")
            QVERIFY(QDir().mkdir(entry));
        else if (kind == "link")
            QVERIFY(QFile::link(dir.filePath("elsewhere"), entry));
        else
            WriteAll(entry, "half written");
        const int held = kind == "held" ? ::open(QFile::encodeName(entry).constData(), O_RDONLY | O_CLOEXEC) : -1;
        if (kind == "held")
            QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);

        QVERIFY(SafeFile::Write(dir.filePath("a.ini"), "new"));
        if (held >= 0)
            ::close(held);
        QCOMPARE(ReadAll(dir.filePath("a.ini")), QByteArray("new"));
        QStringList expected{"a.ini", "elsewhere"};
        if (!removed)
            expected << name;
        expected.sort();
        QCOMPARE(Entries(dir.path()), expected);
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
};

MELO_TEST_MAIN(TestFile)
#include "test_file.moc"
