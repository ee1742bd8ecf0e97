/*
 * Tests the settings-file layer (TIniFile over IniStore) and the registry store (TRegistry)
 * against the exact bytes they read and write, all inside a temporary folder. Data-driven rows
 * cover reading, writing and batched writes, and each row is traced through a real file.
 * LaterClock moves the store's clock forward, so tests can tell a just-written file, which is read
 * again at every look, from a settled one, whose text is reused. The registry tests point
 * XDG_CONFIG_HOME at a temporary folder and unset it at the end so later tests see no leftover
 * setting.
 */
#include "TestMain.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "TestFiles.h"
#include "platform/PlatformError.h"
#include "platform/ini/IniFile.h"
#include "platform/ini/IniStore.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"

namespace {

// The store's clock set two seconds and more ahead, until the end of the scope.
struct LaterClock
{
    // The hook returns milliseconds times 1,000,000, that is nanoseconds, plus 3,000,000,000 ns,
    // which puts the clock three seconds ahead.
    LaterClock() { IniStore::SetClockHook([] { return QDateTime::currentMSecsSinceEpoch() * 1000000 + 3000000000LL; }); }
    // An empty hook is set on leaving the scope so the offset does not carry over into later
    // tests.
    ~LaterClock() { IniStore::SetClockHook({}); }
};

} // namespace

// Every test writes under m_dir, so files from one test never meet another test's paths unless a
// name is reused on purpose.
class TestIni : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // The path joins the name onto the temporary folder; QTemporaryDir removes that folder with
    // the test object.
    QString Path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    // The rows expect any whole decimal number, blanks trimmed, to read as nonzero-is-true, and
    // anything that is not a whole number to give the default.
    void readBool_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("def");
        QTest::addColumn<bool>("read");
        QTest::newRow("1") << QByteArray("1") << false << true;
        QTest::newRow("0") << QByteArray("0") << true << false;
        QTest::newRow("other number") << QByteArray("-7") << false << true;
        QTest::newRow("blanks around") << QByteArray(" 2 ") << false << true;
        QTest::newRow("empty gives default true") << QByteArray("") << true << true;
        QTest::newRow("empty gives default false") << QByteArray("") << false << false;
        QTest::newRow("text gives default") << QByteArray("nevim") << true << true;
        // With the default false, these last three rows show that text, trailing letters and a
        // number too large for 32 bits are not read as true.
        QTest::newRow("true is no number") << QByteArray("true") << false << false;
        QTest::newRow("number and text") << QByteArray("1x") << false << false;
        QTest::newRow("beyond 32 bits") << QByteArray("4294967296") << false << false;
    }
    void readBool()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, def);
        QFETCH(bool, read);
        const QString file = Path("bool.ini");
        // CR LF line ends are used here so that parsing copes with them as well as with LF.
        WriteAll(file, "[Hlavni]\r\nAAPouzivat=" + stored + "\r\n");
        TIniFile ini(file);
        QCOMPARE(ini.ReadBool("Hlavni", "AAPouzivat", def), read);
        // A key that is absent from an existing section returns the caller's default unchanged.
        QCOMPARE(ini.ReadBool("Hlavni", "Missing", def), def);
    }

    // How lines are told apart, on the file's bytes (Windows-1250).
    void readsTheLinesAsWritten_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        // "-" is passed as the default, so a "-" result means no line matched.
        QTest::addColumn<QString>("read");   // "-": the default
        // Section and key names match regardless of letter case, and blanks are trimmed around the
        // name, inside the brackets and around the '='.
        QTest::newRow("blanks around and in the brackets") << QByteArray("  [ Okno ]  \n  Left = 5 \n") << "okno"
                                                            << "LEFT" << "5";
        QTest::newRow("no-break space is blank") << QByteArray("\xA0[Okno]\xA0\nLeft=5\n") << "Okno" << "Left" << "5";
        QTest::newRow("bracket not first is no header") << QByteArray("x[Okno]\nLeft=5\n") << "Okno" << "Left" << "-";
        QTest::newRow("no closing bracket") << QByteArray("[Okno\nLeft=5\n") << "Okno" << "Left" << "-";
        QTest::newRow("brackets in a value") << QByteArray("[A]\nk=[Okno]\n[Okno]\nLeft=3\n") << "Okno" << "Left"
                                             << "3";
        // Top exists only in the second, lower-case section, so the expected default shows that
        // only the first section with a given name is searched.
        QTest::newRow("first section of a name counts")
            << QByteArray("[Okno]\nLeft=1\n[okno]\nLeft=2\nTop=9\n") << "Okno" << "Top" << "-";
        QTest::newRow("first key counts") << QByteArray("[Okno]\nLeft=1\nleft=2\n") << "Okno" << "Left" << "1";
        QTest::newRow("comments are no keys") << QByteArray("[Okno]\n;Left=7\n # Left=8\nLeft=9\n") << "Okno"
                                              << "Left" << "9";
        // Left follows the [Cesty] header, so it belongs to Cesty and not to the empty Okno
        // section.
        QTest::newRow("a key ends at the next header") << QByteArray("[Okno]\n[Cesty]\nLeft=1\n") << "Okno"
                                                       << "Left" << "-";
        // The stored lower-case Windows-1250 bytes must match the upper-case query, so case
        // folding covers letters outside ASCII.
        QTest::newRow("letter case beyond ASCII") << QByteArray("[\xC8" "e\x9Atina]\nKl\xED\xE8=x\n") << "\u010DE\u0160TINA"
                                                  << "KL\u00CD\u010C" << "x";
        QTest::newRow("last line without a line end") << QByteArray("[Okno]\r\nLeft=4") << "Okno" << "Left" << "4";
        // The lone CR before the CR LF is treated as trailing blank and does not reach the value.
        QTest::newRow("CR LF and a lone CR") << QByteArray("[Okno]\r\nLeft=4\r\r\n") << "Okno" << "Left" << "4";
        // Only the first '=' splits the key from the value.
        QTest::newRow("value with equals signs") << QByteArray("[Okno]\nk = a=b\n") << "Okno" << "k" << "a=b";
    }
    void readsTheLinesAsWritten()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, read);
        const QString path = Path("lines.ini");
        WriteAll(path, file);
        QCOMPARE(TIniFile(path).ReadString(section, key, "-"), read);
    }

    // A write changes the bytes of its line (or adds one) and no other byte of the file.
    void writeTouchesOnlyItsLine_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("after");
        // Only the matched line is rewritten, as "Top=v" with the stored spelling of the key and
        // its blanks dropped; its LF, the other CR LF ends and the non-ASCII bytes stay as they
        // were.
        QTest::newRow("value replaced, key as written, other bytes kept")
            << QByteArray("[A]\r\n  Top = 5  \nX=\x81\x98\r\n") << "a" << "TOP"
            << QByteArray("[A]\r\nTop=v\nX=\x81\x98\r\n");
        // The new key goes after the section's last non-blank line, so the blank line before [B]
        // stays in place.
        QTest::newRow("key added after the last line of its section")
            << QByteArray("[A]\nk=1\n\n[B]\n") << "A" << "j" << QByteArray("[A]\nk=1\nj=v\n\n[B]\n");
        QTest::newRow("key added after a last line without a line end")
            << QByteArray("[A]\nk=1") << "A" << "j" << QByteArray("[A]\nk=1\nj=v\n");
        // The added lines take the CR LF of the file's existing line end, and the section and key
        // are trimmed before writing.
        QTest::newRow("section added after a last line without a line end")
            << QByteArray("[A]\r\nk=1") << " B " << " x " << QByteArray("[A]\r\nk=1\r\n[B]\r\nx=v\r\n");
        // The lone CR at the end is kept in place before the line end that is added.
        QTest::newRow("key added after a last line ending in a lone CR, which stays its byte")
            << QByteArray("[A]\nk=1\r") << "A" << "j" << QByteArray("[A]\nk=1\r\r\nj=v\n");
        // The value goes into the first [A], even though only the later [a] already holds j.
        QTest::newRow("key in the first of two sections of a name")
            << QByteArray("[A]\n[a]\nj=1\n") << "A" << "j" << QByteArray("[A]\nj=v\n[a]\nj=1\n");
    }
    void writeTouchesOnlyItsLine()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QByteArray, after);
        const QString path = Path("touch.ini");
        WriteAll(path, before);
        TIniFile(path).WriteString(section, key, "v");
        QCOMPARE(ReadAll(path), after);
    }

    // Several keys written as one give the bytes that the same writes one after the other
    // give; written once more, they leave the file untouched.
    void writeValuesAsTheWritesOneByOne_data()
    {
        QTest::addColumn<QByteArray>("before");
        // The flat list is read three entries at a time, as section, key and value.
        QTest::addColumn<QStringList>("writes");   // section, key, value, ...
        const QStringList closeStep{"Okno",   "Top",       "104", "Okno",  "Left", "-46", "Okno",  "Volume", "200",
                                    "Playlisty", "Posledni", "no", "Hlavni", "PosledniFind", "a b", "Cesty", "PLS", "",
                                    "Cesty",  "PLO",       "/x",  "Cesty", "MP3D", "/y"};
        QTest::newRow("no file") << QByteArray("<none>") << closeStep;
        QTest::newRow("replaced, added to sections, sections added, CR LF")
            << QByteArray("; c\r\n[okno]\r\n top = 5\r\n\r\n[Hlavni]\r\nPosledniFind=a b\r\n[Jine]\r\nk=1") << closeStep;
        QTest::newRow("added to the last section without a line end, then a section")
            << QByteArray("[Cesty]\nPLS=1") << QStringList{"Cesty", "PLO", "a", "Nova", "k", "b", "Cesty", "MP3D", "c"};
        QTest::newRow("blank lines before the next section, first of two sections of a name")
            << QByteArray("[A]\nk=1\n\n\n[a]\nj=1\n[B]\nx=1\n")
            << QStringList{"A", "j", "2", "B", "y", "3", "a", "k", "4", "B", "x", "1"};
        // "K" and "k " name the same key, so only one line results and it holds the last value, 3;
        // likewise X holds 6.
        QTest::newRow("one key twice in other letter cases: the last value")
            << QByteArray("[A]\nk=1\n") << QStringList{"A", "K", "2", "n", "x", "5", "a", "k ", "3", "N", "X", "6"};
    }
    void writeValuesAsTheWritesOneByOne()
    {
        QFETCH(QByteArray, before);
        QFETCH(QStringList, writes);
        const QString one = Path("one.ini");
        const QString all = Path("all.ini");
        // Both paths are reused by every row, so files left by the previous row are removed first.
        QFile::remove(one);
        QFile::remove(all);
        if (before != "<none>") {
            WriteAll(one, before);
            WriteAll(all, before);
        }
        QList<IniStore::Assignment> values;
        // The condition i + 2 < size drops any trailing incomplete triple.
        for (qsizetype i = 0; i + 2 < writes.size(); i += 3) {
            TIniFile(one).WriteString(writes[i], writes[i + 1], writes[i + 2]);
            values.append({writes[i], writes[i + 1], writes[i + 2]});
        }
        // A single batch call must give the same bytes as the separate WriteString calls made just
        // above.
        TIniFile(all).WriteValues(values);
        QCOMPARE(ReadAll(all), ReadAll(one));

        struct stat first {};
        struct stat again {};
        QCOMPARE(::stat(QFile::encodeName(all).constData(), &first), 0);
        // The 20 ms pause lets a rewrite show up as a different modification time.
        QTest::qWait(20);
        TIniFile(all).WriteValues(values);
        QCOMPARE(::stat(QFile::encodeName(all).constData(), &again), 0);
        // The same inode and the same nanosecond modification time show that the second, identical
        // batch neither replaced the file by rename nor wrote it.
        QCOMPARE(again.st_ino, first.st_ino);
        QCOMPARE(again.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
        QCOMPARE(ReadAll(all), ReadAll(one));
    }

    void writesAndReadsBack()
    {
        const QString file = Path("round.ini");
        TIniFile ini(file);
        QVERIFY(!QFile::exists(file));
        QCOMPARE(ini.ReadString("Playlisty", "Posledni", "no"), QStringLiteral("no"));
        // Reading a missing file must leave the file system as it was.
        QVERIFY(!QFile::exists(file));                 // reading creates nothing
        ini.WriteBool("Hlavni", "AAPouzivat", true);
        ini.WriteBool("Hlavni", "PomatovatFind", false);
        ini.WriteInteger("Okno", "Top", -1);
        ini.WriteString("Hlavni", "PosledniFind", QStringLiteral("Žluťoučký kůň"));
        QCOMPARE(ini.ReadInteger("Okno", "Top", 5), -1);
        QCOMPARE(ini.ReadString("hlavni", "posledniFIND", ""), QStringLiteral("Žluťoučký kůň"));
        QVERIFY(ini.ValueExists("HLAVNI", "aapouzivat"));
        QVERIFY(!ini.ValueExists("Okno", "AAPouzivat"));
        // The expected bytes show that a new file uses LF, booleans are stored as 1 and 0,
        // sections appear in the order of their first write, and text is stored as Windows-1250.
        QCOMPARE(ReadAll(file),
                 QByteArray("[Hlavni]\nAAPouzivat=1\nPomatovatFind=0\nPosledniFind=")
                     + Text::ToCp1250(QStringLiteral("Žluťoučký kůň")) + "\n[Okno]\nTop=-1\n");
    }

    void otherLinesKept()
    {
        const QString file = Path("kept.ini");
        const QByteArray before = "; comment\r\n[Hlavni]\r\nAAPouzivat=1\r\n\r\n[Cesty]\r\nPLS=/a\r\n";
        WriteAll(file, before);
        TIniFile ini(file);
        // "hlavni" matches [Hlavni], and the new key lands after AAPouzivat, before the blank
        // line.
        ini.WriteString("hlavni", "PosledniFind", "x");
        // The integer replaces the value of the PLS line, and the stored spelling "PLS" is kept
        // rather than "pls".
        ini.WriteInteger("Cesty", "pls", 3);
        QCOMPARE(ReadAll(file),
                 QByteArray("; comment\r\n[Hlavni]\r\nAAPouzivat=1\r\nPosledniFind=x\r\n\r\n[Cesty]\r\nPLS=3\r\n"));
    }

    // A value that one line cannot hold keeps its text with each line break as a space, in
    // the settings file and the registry store alike, and costs no other value of its write;
    // a section or key with a line break (never one of the program's) still fails whole.
    void lineBreaksInAValueBecomeSpaces()
    {
        const QString file = Path("breaks.ini");
        TIniFile ini(file);
        // The second value would otherwise forge a new [Hlavni] line; Left is still added to the
        // Okno section although it is written after other sections.
        ini.WriteValues({{"Okno", "Top", "5"},
                         {"Playlisty", "Posledni", "/a\n[Hlavni]\nAAPouzivat=0"},
                         {"Hlavni", "PosledniFind", "ab\r\ncd\ref\n"},
                         {"Okno", "Left", "7"}});
        // Each CR LF, lone CR and lone LF becomes one space, so "ab\r\ncd\ref\n" is stored as "ab
        // cd ef " with a trailing space.
        QCOMPARE(ReadAll(file), QByteArray("[Okno]\nTop=5\nLeft=7\n[Playlisty]\nPosledni=/a [Hlavni] AAPouzivat=0\n"
                                           "[Hlavni]\nPosledniFind=ab cd ef \n"));
        const QByteArray before = ReadAll(file);
        // A key containing '=' is also refused, and it raises EPlatformError.
        QVERIFY_THROWS_EXCEPTION(EPlatformError, ini.WriteString("Cesty", "a=b", "x"));
        // The line break in the section name fails the whole batch, so Top keeps 5 and is not set
        // to 6.
        QVERIFY_THROWS_EXCEPTION(EPlatformError, ini.WriteValues({{"Okno", "Top", "6"}, {"Cesty\n[Okno]", "k", "x"}}));
        QCOMPARE(ReadAll(file), before);

        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        TRegistry reg;
        QVERIFY(reg.OpenKey("\\Software\\MDRV\\InstallData\\English\\", true));
        // The line break in a registry value is turned into a space as well.
        reg.WriteString("HashCode", "41\n42");
        QCOMPARE(reg.ReadString("HashCode"), QStringLiteral("41 42"));
        qunsetenv("XDG_CONFIG_HOME");
    }

    // A file changed within the last two seconds is read again at every look, however it
    // looks (a file system that keeps times coarsely hides a second change in that time);
    // later, the text read is used again while the file looks the same. The store's clock is
    // set, rather than waited for.
    void justChangedFileIsReadAgain()
    {
        const QString file = Path("settle.ini");
        WriteAll(file, "[Okno]\nLeft=1\n");
        IniStore::Document first, second;
        // Both loads happen within two seconds of the write, so each must read the file again and
        // produce its own source.
        QVERIFY(IniStore::Load(file, first) && IniStore::Load(file, second));
        QVERIFY2(first.source != second.source, "a file written just now was not read again");
        // With the clock three seconds ahead, the file counts as settled and the second load
        // reuses the first load's text.
        const LaterClock later;
        QVERIFY(IniStore::Load(file, first) && IniStore::Load(file, second));
        QVERIFY2(first.source == second.source, "an unchanged file was read again");
    }

    // Two objects on one path must each see the other's writes without being reopened.
    void twoObjectsSeeEachOther()
    {
        const QString file = Path("shared.ini");
        TIniFile main(file);
        TIniFile loader(file);
        main.WriteInteger("Okno", "Left", 120);
        QCOMPARE(loader.ReadInteger("Okno", "Left", -1), 120);
        loader.WriteBool("Hlavni", "AAPouzivat", false);
        QCOMPARE(main.ReadBool("Hlavni", "AAPouzivat", true), false);
        main.WriteInteger("Okno", "Left", 7);
        QCOMPARE(loader.ReadInteger("Okno", "Left", -1), 7);
        QCOMPARE(loader.ReadBool("Hlavni", "AAPouzivat", true), false);
    }

    void changesByOtherProgramsAreSeen()
    {
        // Files from an earlier run, read once; then each is rewritten behind the reader's
        // back in a way that keeps its size: in place, in place with its old modification
        // time put back, and by a new file renamed over it with the old time put back.
        const QStringList ways{"in place", "in place, old time", "renamed, old time"};
        QStringList files;
        for (int i = 0; i < ways.size(); ++i) {
            files << Path(QStringLiteral("other%1.ini").arg(i));
            WriteAll(files[i], "[Okno]\nLeft=120\n");
        }
        // as it is two seconds on, once a file no longer counts as just written
        const LaterClock later;
        for (const QString& file : files)
            QCOMPARE(TIniFile(file).ReadInteger("Okno", "Left", -1), 120);
        for (int i = 0; i < ways.size(); ++i) {
            struct stat before {};
            QCOMPARE(::stat(QFile::encodeName(files[i]).constData(), &before), 0);
            // The third way writes to a sibling ".new" file and renames it over the original
            // later.
            const QString target = i == 2 ? files[i] + ".new" : files[i];
            QFile f(target);
            // ReadWrite opens without truncating; "Left=121" is as long as "Left=120", so the size
            // stays the same.
            QVERIFY(f.open(i == 2 ? QIODevice::WriteOnly : QIODevice::ReadWrite));
            f.write("[Okno]\nLeft=121\n");
            f.close();
            if (i > 0) {
                // The access and modification times taken before the write are put back on the
                // written file.
                const timespec times[2] = {before.st_atim, before.st_mtim};
                QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0), 0);
            }
            // The rename puts a different inode at the path, while the size and the restored times
            // still match.
            if (i == 2)
                QCOMPARE(::rename(QFile::encodeName(target).constData(), QFile::encodeName(files[i]).constData()), 0);
        }
        // Each way must read 121, so change detection cannot rest only on size and modification
        // time.
        for (int i = 0; i < ways.size(); ++i)
            QVERIFY2(TIniFile(files[i]).ReadInteger("Okno", "Left", -1) == 121, qPrintable(ways[i]));
    }

    void unwritableFolderRaises()
    {
        // The parent folder does not exist, so the write cannot create the file.
        const QString file = Path("no-such-folder/x.ini");
        TIniFile ini(file);
        try {
            ini.WriteBool("Hlavni", "AAPouzivat", true);
            QFAIL("no error raised");
        } catch (const EPlatformError& e) {
            // The message is "Unable to write to " followed by the path exactly as given.
            QCOMPARE(e.Message(), QStringLiteral("Unable to write to ") + file);
        }
        // After the failed write the value is not readable either; the default comes back.
        QCOMPARE(ini.ReadBool("Hlavni", "AAPouzivat", false), false);
    }

    void failedWriteLeavesFileWhole()
    {
        // A folder in the place of the file: the rename fails and nothing else is touched.
        const QString file = Path("taken.ini");
        // A folder with content now sits at the file's path, so the file cannot be put there.
        QVERIFY(QDir().mkpath(file + "/inner"));
        TIniFile ini(file);
        QVERIFY_THROWS_EXCEPTION(EPlatformError, ini.WriteString("A", "b", "c"));
        QVERIFY(QFileInfo(file + "/inner").isDir());
        // QDir::Files leaves out the folder itself, so an empty list means no temporary or partial
        // file named after taken.ini was left behind, hidden ones included.
        QCOMPARE(QDir(m_dir.path()).entryList({"taken.ini*"}, QDir::Files | QDir::Hidden), QStringList());
    }

    // The registry store under a temporary XDG_CONFIG_HOME.
    void registryReadNeverCreates()
    {
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        // The store folder is a fixed subfolder of XDG_CONFIG_HOME.
        QCOMPARE(TRegistry::StoreFolder(), config.path() + "/MeloVizozi");
        TRegistry reg;
        QVERIFY(!reg.OpenKeyReadOnly("\\Software\\MDRV\\InstallData\\English\\"));
        // Opening with creation turned off fails for a key that is missing.
        QVERIFY(!reg.OpenKey("\\Software\\MDRV\\InstallData\\English\\", false));
        QVERIFY(!reg.ValueExists("HashCode"));
        // With no key open, both reading and writing raise EPlatformError.
        QVERIFY_THROWS_EXCEPTION(EPlatformError, reg.ReadString("HashCode"));
        QVERIFY_THROWS_EXCEPTION(EPlatformError, reg.WriteString("HashCode", "x"));
        // After the failed opens and access, the config folder must still be completely empty.
        QCOMPARE(QDir(config.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        qunsetenv("XDG_CONFIG_HOME");
    }

    void registryRoundTrip()
    {
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        const QString key = "\\Software\\MDRV\\InstallData\\English\\";
        {
            TRegistry reg;
            QVERIFY(reg.OpenKey(key, true));
            reg.WriteString("HashCode", "4142");
            // The second write replaces the first, and the value's leading and trailing blanks are
            // stored as given.
            reg.WriteString("HashCode", " 4344 ");        // replaced, blanks kept
            reg.CloseKey();
        }
        TRegistry reg;
        QVERIFY(reg.OpenKeyReadOnly(key));
        QVERIFY(reg.ValueExists("HashCode"));
        QCOMPARE(reg.ReadString("HashCode"), QStringLiteral(" 4344 "));
        QVERIFY(!reg.ValueExists("Other"));
        QVERIFY_THROWS_EXCEPTION(EPlatformError, reg.WriteString("HashCode", "x"));   // read-only
        // Only the full key path was created, not its parent, so opening the parent fails.
        QVERIFY(!reg.OpenKeyReadOnly("\\Software\\MDRV\\"));                        // only the key made
        qunsetenv("XDG_CONFIG_HOME");
    }
};

MELO_TEST_MAIN(TestIni)
#include "test_ini.moc"
