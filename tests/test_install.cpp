// Putting an update's downloads in place, on real folders: the program's folder and its
// temporary folder on one file system, or on two (a small file system of its own).

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "ScratchDisk.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "autoupdater/Install.h"
#include "platform/file/SafeFile.h"

namespace {

constexpr mode_t Mask = 0027;

struct Stat
{
    bool exists = false;
    bool regular = false;
    bool link = false;
    int mode = 0;
    ino_t inode = 0;
    nlink_t links = 0;
};

Stat StatOf(const QString& path)
{
    struct stat st {};
    Stat s;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.regular = S_ISREG(st.st_mode);
    s.link = S_ISLNK(st.st_mode);
    s.mode = int(st.st_mode & 07777);
    s.inode = st.st_ino;
    s.links = st.st_nlink;
    return s;
}

QStringList Entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void WriteWithMode(const QString& path, const QByteArray& bytes, int mode)
{
    WriteAll(path, bytes);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

// What stands at the target's name before the download is put in place.
enum class Before { Nothing, File, Link, Folder };

} // namespace

Q_DECLARE_METATYPE(Before)

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void putInPlace_data()
    {
        QTest::addColumn<Before>("before");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("otherFileSystem");   // the temporary folder on another file system
        QTest::addColumn<bool>("placed");
        QTest::addColumn<int>("mode");               // the target's mode afterwards

        const QByteArray text = "new text\n";
        const QByteArray program = QByteArray("\x7f" "ELF\x02\x01", 6) + QByteArray(5000, 'p');
        for (const bool other : {false, true}) {
            const QString where = other ? QStringLiteral(", across file systems") : QString();
            auto row = [&](const char* tag) -> QTestData& { return QTest::newRow(qPrintable(QLatin1String(tag) + where)); };
            row("replaces a file, keeping its mode") << Before::File << text << other << true << 0604;
            row("adds a text file") << Before::Nothing << text << other << true << 0640;
            row("adds a program") << Before::Nothing << program << other << true << 0750;
            row("adds a script") << Before::Nothing << QByteArray("#!/bin/sh\n") << other << true << 0750;
            row("replaces a symbolic link itself") << Before::Link << text << other << true << 0640;
            row("a folder in the target's place") << Before::Folder << text << other << false << 0;
        }
    }

    void putInPlace()
    {
        QFETCH(Before, before);
        QFETCH(QByteArray, content);
        QFETCH(bool, otherFileSystem);
        QFETCH(bool, placed);
        QFETCH(int, mode);

        QTemporaryDir root;
        const QString app = root.filePath(QStringLiteral("app"));
        QVERIFY(QDir().mkdir(app));
        std::unique_ptr<ScratchDisk> disk;
        QString temp = root.filePath(QStringLiteral("temp"));
        if (otherFileSystem) {
            disk = std::make_unique<ScratchDisk>(1024 * 1024);
            SCRATCH_DISK_OR_SKIP(*disk);
            temp = disk->Path();
        } else {
            QVERIFY(QDir().mkdir(temp));
        }
        const QString download = QDir(temp).filePath(QStringLiteral("a.bin"));
        WriteWithMode(download, content, 0644);
        const QString target = QDir(app).filePath(QStringLiteral("a.bin"));
        const QString outside = root.filePath(QStringLiteral("outside.bin"));
        WriteAll(outside, "outside");
        switch (before) {
        case Before::Nothing:
            break;
        case Before::File:
            WriteWithMode(target, "old", 0604);
            break;
        case Before::Link:
            QVERIFY(QFile::link(outside, target));
            break;
        case Before::Folder:
            QVERIFY(QDir().mkpath(QDir(target).filePath(QStringLiteral("inside"))));
            break;
        }
        const Stat downloaded = StatOf(download);

        QCOMPARE(Install::PutInPlace(download, app, QStringLiteral("a.bin"), Mask), placed);
        QVERIFY(SafeFile::FlushFolder(app));

        QCOMPARE(ReadAll(outside), QByteArray("outside"));
        QCOMPARE(Entries(app), QStringList({"a.bin"}));   // no new file of its own left beside
        const Stat installed = StatOf(target);
        if (!placed) {
            QVERIFY(!installed.regular && !installed.link);
            QCOMPARE(Entries(target), QStringList({"inside"}));
            QCOMPARE(ReadAll(download), content);
            return;
        }
        QVERIFY(installed.regular);
        QCOMPARE(ReadAll(target), content);
        QCOMPARE(installed.mode, mode);
        QCOMPARE(installed.links, nlink_t(1));   // no other name shares its storage
        if (!otherFileSystem) {
            // The download itself, moved: nothing of it stays in the temporary folder.
            QCOMPARE(installed.inode, downloaded.inode);
            QVERIFY(!StatOf(download).exists);
        }
    }

    // Across file systems onto a full one: the call fails, the old file stays whole and no
    // new file of the call is left.
    void fullTargetFileSystem()
    {
        ScratchDisk disk(256 * 1024);
        SCRATCH_DISK_OR_SKIP(disk);
        QTemporaryDir temp;
        const QString download = temp.filePath(QStringLiteral("a.bin"));
        WriteAll(download, QByteArray(100000, 'n'));
        WriteWithMode(disk.FilePath(QStringLiteral("a.bin")), "old", 0640);
        QVERIFY(disk.Fill());
        QVERIFY(!Install::PutInPlace(download, disk.Path(), QStringLiteral("a.bin"), Mask));
        QCOMPARE(ReadAll(disk.FilePath(QStringLiteral("a.bin"))), QByteArray("old"));
        QCOMPARE(Entries(disk.Path()), QStringList({".filler", "a.bin"}));
        QCOMPARE(ReadAll(download), QByteArray(100000, 'n'));
    }

    // What an earlier run left under the listed names goes; everything else stays.
    void removeLeftovers()
    {
        QTemporaryDir root;
        const QString app = root.filePath(QStringLiteral("app"));
        const QString temp = QDir(app).filePath(QStringLiteral("update.tmp"));
        QVERIFY(QDir().mkpath(temp));
        for (const char* name : {"a.txt", "b.txt", "other.txt"})
            WriteAll(QDir(temp).filePath(QLatin1String(name)), "download");
        // Names of the safe write's temporary files: of a listed name, an interrupted copy's;
        // of another name or of another form, not this run's to remove.
        const QStringList kept = {".a.txt.0123456789ABCDEF.tmp", ".a.txt.0123456789abcde.tmp",
                                  ".a.txt.0123456789abcdef.new", ".c.txt.0123456789abcdef.tmp", "a.txt", "update.tmp"};
        for (const QString& name : kept + QStringList({".a.txt.0123456789abcdef.tmp", ".b.txt.fedcba9876543210.tmp"}))
            if (name != QLatin1String("update.tmp"))
                WriteAll(QDir(app).filePath(name), "file");

        Install::RemoveLeftovers(app, temp, {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("a.txt")});

        QCOMPARE(Entries(temp), QStringList({"other.txt"}));
        QCOMPARE(Entries(app), kept);
    }
};

MELO_TEST_MAIN(TestInstall)
#include "test_install.moc"
