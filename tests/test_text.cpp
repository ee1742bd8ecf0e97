/*
 * Table-driven tests of the Text helpers: conversion between QString and Windows-1250 bytes, the
 * byte form of addresses, rounding, a comparison by code-page bytes, minute-and-second formatting
 * with its locale separator, and splitting of paths. Each test reads its rows from its _data twin
 * through QFETCH, so a new case is one more newRow line. The default QLocale is process-wide, so
 * the two tests that format times set it to C, and the one that switches to Finnish sets it back
 * to C when done.
 */
#include "TestMain.h"

#include <QLocale>

#include "platform/text/Text.h"

class TestText : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives a text, its Windows-1250 bytes and what those bytes decode back to;
    // characters outside the code page become '?' and do not come back.
    void codePage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("back");
        QTest::newRow("Czech") << QStringLiteral("Čaj ů€") << QByteArray("\xC8" "aj \xF9\x80") << QStringLiteral("Čaj ů€");
        QTest::newRow("not in code page") << QStringLiteral("a日b") << QByteArray("a?b") << "a?b";
        // A surrogate pair counts as one character, so it gives a single '?', not two.
        QTest::newRow("surrogate pair is one character") << QStringLiteral("x😀y") << QByteArray("x?y") << "x?y";
        // An unpaired high surrogate becomes '?' as well.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArray("?") << "?";
    }
    void codePage()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, back);
        QCOMPARE(Text::ToCp1250(text), bytes);
        QCOMPARE(Text::FromCp1250(bytes), back);
        // Cp1250ToUtf8 must equal decoding the bytes and then encoding the result as UTF-8.
        QCOMPARE(Text::Cp1250ToUtf8(bytes), back.toUtf8());
    }

    // Rows show that AddressBytes keeps printable ASCII address characters, percent-encodes
    // blanks, '#', control characters and DEL, writes Czech letters as percent-encoded
    // Windows-1250 bytes, and passes existing %xx sequences unchanged.
    void addressBytes_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("plain address stays") << QStringLiteral("http://h:8/a/b.php?x=1&y=-_.~!$'()*+,;=:@/?")
                                             << QByteArray("http://h:8/a/b.php?x=1&y=-_.~!$'()*+,;=:@/?");
        QTest::newRow("Czech letters as Windows-1250") << QStringLiteral("/č/ň?id=Ř1") << QByteArray("/%E8/%F2?id=%D81");
        QTest::newRow("blank and hash") << QStringLiteral("?id=a b#c") << QByteArray("?id=a%20b%23c");
        QTest::newRow("controls and DEL") << QStringLiteral("a\tb\r\nc\x7F") << QByteArray("a%09b%0D%0Ac%7F");
        QTest::newRow("already encoded passes") << QStringLiteral("?find=a%20%E8") << QByteArray("?find=a%20%E8");
        // A character outside the code page becomes a bare '?', not a percent sequence.
        QTest::newRow("not in code page") << QStringLiteral("?id=日") << QByteArray("?id=?");
    }
    void addressBytes()
    {
        QFETCH(QString, address);
        QFETCH(QByteArray, wire);
        QCOMPARE(Text::AddressBytes(address), wire);
    }

    // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4, -4.5 gives -4 and 0.5 gives 0;
    // values just off the half by 1e-7 round to the nearer whole number.
    void round_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("rounded");
        QTest::newRow("2.5 to even") << 2.5 << qint64(2);
        QTest::newRow("3.5 to even") << 3.5 << qint64(4);
        QTest::newRow("-4.5 to even") << -4.5 << qint64(-4);
        QTest::newRow("-3.5 to even") << -3.5 << qint64(-4);
        QTest::newRow("0.5") << 0.5 << qint64(0);
        QTest::newRow("below half") << 2.4999999 << qint64(2);
        QTest::newRow("above half") << 2.5000001 << qint64(3);
        QTest::newRow("negative near half") << -7.4999987 << qint64(-7);
        QTest::newRow("whole") << 416.0 << qint64(416);
    }
    void round()
    {
        QFETCH(double, value);
        QFETCH(qint64, rounded);
        QCOMPARE(Text::Round(value), rounded);
    }

    // Rows show that the result is the difference of the first pair of characters that differ,
    // with ASCII letters folded to upper case ("ABD" against "abb" gives 'D' - 'B' = 2), and -1 or
    // 1 when one text is a prefix of the other.
    void compareText_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("result");
        QTest::newRow("equal") << "Abc" << "Abc" << 0;
        QTest::newRow("ASCII case ignored") << "abc" << "ABC" << 0;
        QTest::newRow("difference of first pair") << "ABD" << "abb" << 2;
        // Characters are compared one by one, not as numbers, so "10" comes before "9" by '1' -
        // '9'.
        QTest::newRow("10 before 9") << "10" << "9" << ('1' - '9');
        QTest::newRow("10:02 before 3:45") << "10:02" << "3:45" << ('1' - '3');
        QTest::newRow("shorter first") << "Ab" << "abc" << -1;
        QTest::newRow("longer after") << "abc" << "Ab" << 1;
        QTest::newRow("empty first") << "" << "a" << -1;
        // Accented letters count by their Windows-1250 byte, not folded: č E8, Č C8.
        QTest::newRow("accented case kept") << QStringLiteral("č") << QStringLiteral("Č") << (0xE8 - 0xC8);
        QTest::newRow("accented after ASCII") << QStringLiteral("šum") << QStringLiteral("zum") << (0x9A - 'Z');
        // 'a' is folded to 'A' before the subtraction, so '_', whose code is higher, comes after
        // every letter.
        QTest::newRow("underscore after letters") << "_" << "a" << ('_' - 'A');
    }
    void compareText()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, result);
        QCOMPARE(Text::CompareText(a, b), result);
    }

    // Milliseconds are cut to whole seconds and only the minutes within the hour and the seconds
    // are shown: 3723000 ms is 1 h 2 min 3 s, giving "02:03", and the largest quint32, 4294967295
    // ms, is 1193 h 2 min 47 s, giving "02:47".
    void formatMinSec_data()
    {
        QTest::addColumn<quint32>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint32(0) << "00:00";
        QTest::newRow("seconds cut off") << quint32(225999) << "03:45";
        QTest::newRow("hours dropped") << quint32(3723000) << "02:03";
        // One day plus 61 s leaves 1 min 1 s, giving "01:01".
        QTest::newRow("days dropped") << quint32(86400000 + 61000) << "01:01";
        QTest::newRow("largest") << quint32(4294967295u) << "02:47";
    }
    void formatMinSec()
    {
        QFETCH(quint32, ms);
        QFETCH(QString, text);
        // The C locale makes the separator ':' whatever locale the machine runs in.
        QLocale::setDefault(QLocale::c());
        QCOMPARE(Text::FormatMinSec(ms), text);
    }

    void timeSeparatorFollowsLocale()
    {
        QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));
        // The Finnish short format is read first to learn whether this Qt uses '.' there, then the
        // default goes back to C for the ':' check.
        const QString fi = QLocale().timeFormat(QLocale::ShortFormat);
        QLocale::setDefault(QLocale::c());
        QCOMPARE(Text::TimeSeparator(), QStringLiteral(":"));
        // The skip leaves the default at C, since it was reset just before.
        if (!fi.contains(u'.'))
            QSKIP("this Qt gives Finnish no '.' time separator");
        QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));
        QCOMPARE(Text::TimeSeparator(), QStringLiteral("."));
        QCOMPARE(Text::FormatMinSec(225999), QStringLiteral("03.45"));
        // Reset so that later tests format times with ':'.
        QLocale::setDefault(QLocale::c());
    }

    // Rows show that the folder drops the trailing slash except at the root, that the extension
    // runs from the last dot of the last path part (dot included, empty without one), and that
    // ChangeFileExt replaces that extension or appends the new one.
    void fileNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("asMp3");
        QTest::newRow("plain") << "/home/u/song.wav" << "/home/u" << ".wav" << "/home/u/song.mp3";
        QTest::newRow("no extension") << "/home/u/song" << "/home/u" << "" << "/home/u/song.mp3";
        QTest::newRow("dot in folder") << "/home/u.v/song" << "/home/u.v" << "" << "/home/u.v/song.mp3";
        QTest::newRow("last dot counts") << "/a/b.c.d" << "/a" << ".d" << "/a/b.c.mp3";
        QTest::newRow("trailing dot") << "/a/b." << "/a" << "." << "/a/b.mp3";
        // A dot file's whole name counts as its extension, so ".kpl" becomes ".mp3".
        QTest::newRow("dot file") << "/a/.kpl" << "/a" << ".kpl" << "/a/.mp3";
        QTest::newRow("no folder") << "song.MP3" << "" << ".MP3" << "song.mp3";
        QTest::newRow("root") << "/song" << "/" << "" << "/song.mp3";
        // A path ending in a slash has an empty name, so the new extension is appended after the
        // slash.
        QTest::newRow("folder only") << "/a/b/" << "/a/b" << "" << "/a/b/.mp3";
    }
    void fileNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, dir);
        QFETCH(QString, ext);
        QFETCH(QString, asMp3);
        QCOMPARE(Text::ExtractFileDir(path), dir);
        QCOMPARE(Text::ExtractFileExt(path), ext);
        QCOMPARE(Text::ChangeFileExt(path, QStringLiteral(".mp3")), asMp3);
    }
};

MELO_TEST_MAIN(TestText)
#include "test_text.moc"
