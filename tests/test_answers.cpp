/*
 * Runs each answer reader in Answers on hand-made answers and checks what it returns. Every *_data
 * slot fills the same three columns through columns(). Its test slot hands one reader to check(),
 * which fetches the current row, runs the reader and compares the outcome. Only when the outcome
 * is Values does it also compare the describe() overload picked by the type of the values. Rows
 * with Czech letters are built through cp1250, so the reader is given Windows-1250 bytes and must
 * turn them back into the expected UTF-8 text.
 */
#include "TestMain.h"

#include "service/Answers.h"
#include "platform/text/Text.h"

// The answer readers on raw answer bytes: no window, no service. Each table row gives the
// bytes, the outcome and, for values, the values written out as text.

using Answers::Outcome;

namespace QTest {
// QCOMPARE calls this to print both outcomes when they differ. The text is allocated with qstrdup
// because QTest frees it with delete[]. "?" covers an int cast that matches no enumerator.
template <>
char* toString(const Outcome& outcome)
{
    switch (outcome) {
    case Outcome::Values: return qstrdup("Values");
    case Outcome::AnotherKind: return qstrdup("AnotherKind");
    case Outcome::Unreadable: return qstrdup("Unreadable");
    }
    return qstrdup("?");
}
} // namespace QTest

namespace {

// Converts a UTF-8 source literal into Windows-1250 bytes through Text::ToCp1250.
QByteArray cp1250(const char* utf8)
{
    return Text::ToCp1250(QString::fromUtf8(utf8));
}

QString describe(const Answers::Update& u)
{
    // Both kidText and kid are shown, so a row can prove that the sent text is kept while the
    // number is parsed: "007" gives "007(7)". The bytes part shows "none" when the size holds no
    // value.
    QString s = QStringLiteral("kid=%1(%2) size=%3").arg(u.kidText).arg(u.kid).arg(u.catalogueSize);
    if (u.hasMessage)
        s += QStringLiteral(" message=") + u.message;
    if (u.newVersion)
        s += QStringLiteral(" new=") + u.version + QStringLiteral(" bytes=")
           + (u.size ? QString::number(*u.size) : QStringLiteral("none"));
    return s;
}

// Shows columns 0 and 9 of each row. By the first finder row, these carry the element's jmeno
// attribute and its text ("Řeka/r1").
QString describe(const Answers::Finder& f)
{
    QStringList rows;
    for (int i = 0; i < f.rows.Count(); ++i)
        rows << f.rows.Value(i, 0) + QLatin1Char('/') + f.rows.Value(i, 9);
    return QString::number(f.rows.Count()) + QStringLiteral(" rows: ") + rows.join(QLatin1Char(','));
}

QString describe(const Answers::GetMp3& g)
{
    // The names are indexed by the int value of g.action, so they must follow the order of the
    // action enumerators.
    static const char* const actions[] = {"play", "down", "add"};
    const Answers::GetRecord& r = g.record;
    // The record's fields appear between bars in a fixed order, so a missing attribute shows as an
    // empty gap, as in "[u|||||9]".
    return QStringLiteral("%1 kam=%2 [%3|%4|%5|%6|%7|%8]")
        .arg(QLatin1String(actions[int(g.action)])).arg(g.kam)
        .arg(r.address, r.jmeno, r.interpret, r.album, r.cas, r.id);
}

QString describe(const Answers::Hodnot& h)
{
    return h.rating;
}

QString describe(const Answers::UpData& u)
{
    QStringList files;
    for (const Answers::UpDataFile& f : u.files)
        files << f.name + QLatin1Char('=') + QString::number(f.size);
    return QStringLiteral("folder=%1 files=%2 news=%3").arg(u.folder, files.join(QLatin1Char(',')), u.news);
}

// Gives the expected files text for count files named f0, f1, … each of size 1, in the same order
// in which the "as many files as may be" row builds them.
QString filesText(int count)
{
    QStringList files;
    for (int i = 0; i < count; ++i)
        files << QStringLiteral("f%1=1").arg(i);
    return files.join(QLatin1Char(','));
}

void columns()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("values");
}

// Works with any reader whose result has outcome and values members. Rows whose outcome is not
// Values give "" for values, and that text is never compared.
template <class Reader>
void check(Reader read)
{
    QFETCH(QByteArray, answer);
    QFETCH(Outcome, outcome);
    QFETCH(QString, values);
    const auto result = read(answer);
    QCOMPARE(result.outcome, outcome);
    if (outcome == Outcome::Values)
        QCOMPARE(describe(result.values), values);
}

} // namespace

class TestAnswers : public QObject
{
    Q_OBJECT
private slots:
    void update_data()
    {
        columns();
        // jezprava="ano" announces the message element, and newver="ano" makes verze and velikost
        // count. The count "1 234" is kept as text, blank included.
        QTest::newRow("everything") << cp1250("<odpoved data=\"updater\" kid=\"42\" jezprava=\"ano\" newver=\"ano\" "
                                              "verze=\"0.4\" velikost=\"2097152\"><pocet>1 234</pocet>"
                                              "<zprava>Žluťoučký kůň</zprava></odpoved>")
                                    << Outcome::Values
                                    << "kid=42(42) size=1 234 message=Žluťoučký kůň new=0.4 bytes=2097152";
        QTest::newRow("plain") << QByteArray("<odpoved data=\"updater\" kid=\"-7\"><pocet>9</pocet></odpoved>")
                               << Outcome::Values << "kid=-7(-7) size=9";
        // From here the count sits in an element named p, and size=9 shows that the element's name
        // is not checked.
        QTest::newRow("kid as sent") << QByteArray("<odpoved data=\"updater\" kid=\"007\"><p>9</p></odpoved>")
                                     << Outcome::Values << "kid=007(7) size=9";
        QTest::newRow("new version without size")
            << QByteArray("<odpoved data=\"updater\" kid=\"1\" newver=\"ano\" verze=\"2\"><p>9</p></odpoved>")
            << Outcome::Values << "kid=1(1) size=9 new=2 bytes=none";
        // A velikost that is not a number leaves the byte size empty instead of making the answer
        // unreadable, and the missing verze gives an empty version.
        QTest::newRow("new version, size no number")
            << QByteArray("<odpoved data=\"updater\" kid=\"1\" newver=\"ano\" velikost=\"9 MB\"><p>9</p></odpoved>")
            << Outcome::Values << "kid=1(1) size=9 new= bytes=none";
        // With newver other than "ano" the size is not read at all, so "x" does no harm.
        QTest::newRow("size unread without new version")
            << QByteArray("<odpoved data=\"updater\" kid=\"1\" newver=\"ne\" velikost=\"x\"><p>9</p></odpoved>")
            << Outcome::Values << "kid=1(1) size=9";
        QTest::newRow("no kid") << QByteArray("<odpoved data=\"updater\"><p>9</p></odpoved>") << Outcome::Unreadable << "";
        // kid must be a whole number, and "4x" makes the whole answer unreadable.
        QTest::newRow("kid no number") << QByteArray("<odpoved data=\"updater\" kid=\"4x\"><p>9</p></odpoved>")
                                       << Outcome::Unreadable << "";
        QTest::newRow("no child") << QByteArray("<odpoved data=\"updater\" kid=\"1\"/>") << Outcome::Unreadable << "";
        // Announcing a message with jezprava="ano" but sending no message element is unreadable.
        QTest::newRow("message announced, missing")
            << QByteArray("<odpoved data=\"updater\" kid=\"1\" jezprava=\"ano\"><p>9</p></odpoved>")
            << Outcome::Unreadable << "";
        QTest::newRow("another kind") << QByteArray("<odpoved data=\"finder\" kid=\"1\"><p>9</p></odpoved>")
                                      << Outcome::AnotherKind << "";
        QTest::newRow("malformed") << QByteArray("<odpoved data=\"updater\" kid=\"1\"><p>9</odpoved>")
                                   << Outcome::Unreadable << "";
        // No bytes at all count as unreadable, not as another kind.
        QTest::newRow("empty") << QByteArray() << Outcome::Unreadable << "";
    }
    void update() { check(Answers::ReadUpdate); }

    void finder_data()
    {
        columns();
        // Every element child becomes a row, whatever its name. Text and CDATA between elements
        // are skipped, &amp; is decoded, and an empty element gives an empty text.
        QTest::newRow("rows in order, text between skipped")
            << cp1250("<odpoved data=\"finder\"><mp3 jmeno=\"Řeka\">r1</mp3>text<x jmeno=\"B\">r&amp;2</x>"
                      "<![CDATA[c]]><mp3 jmeno=\"C\"/></odpoved>")
            << Outcome::Values << "3 rows: Řeka/r1,B/r&2,C/";
        QTest::newRow("nothing found") << QByteArray("<odpoved data=\"finder\"/>") << Outcome::Values << "0 rows: ";
        QTest::newRow("another kind") << QByteArray("<odpoved data=\"hodnot\"><mp3/></odpoved>")
                                      << Outcome::AnotherKind << "";
        // An answer without a data attribute, like an HTML error page, is another kind, not
        // unreadable.
        QTest::newRow("no data") << QByteArray("<odpoved><mp3/></odpoved>") << Outcome::AnotherKind << "";
        QTest::newRow("malformed") << QByteArray("<odpoved data=\"finder\"><mp3></odpoved>") << Outcome::Unreadable << "";
        QTest::newRow("error page") << QByteArray("<html><body>404</body></html>") << Outcome::AnotherKind << "";
    }
    void finder() { check(Answers::ReadFinder); }

    void getmp3_data()
    {
        columns();
        QTest::newRow("play") << cp1250("<odpoved data=\"getmp3\" action=\"play\"><mp3 jmeno=\"Píseň\" interpret=\"I\" "
                                        "album=\"A\" cas=\"3:05\" id=\"r&amp;1\">http://h/x.mp3</mp3></odpoved>")
                              << Outcome::Values << "play kam=-1 [http://h/x.mp3|Píseň|I|A|3:05|r&1]";
        // The record is the first element child, whatever its name. Text before it is skipped and
        // later elements are ignored.
        QTest::newRow("down: first element whatever its name")
            << QByteArray("<odpoved data=\"getmp3\" action=\"down\">nic<zaznam jmeno=\"J\">http://h/d</zaznam><mp3/></odpoved>")
            << Outcome::Values << "down kam=-1 [http://h/d|J||||]";
        QTest::newRow("add with kam") << QByteArray("<odpoved data=\"getmp3\" action=\"add\" kam=\"3\"><mp3 id=\"9\">u</mp3></odpoved>")
                                      << Outcome::Values << "add kam=3 [u|||||9]";
        // An empty kam reads as -1, as when it is absent. A kam that is not a number makes an add
        // answer unreadable, while play does not read kam at all.
        QTest::newRow("add, empty kam") << QByteArray("<odpoved data=\"getmp3\" action=\"add\" kam=\"\"><mp3>u</mp3></odpoved>")
                                        << Outcome::Values << "add kam=-1 [u|||||]";
        QTest::newRow("add, kam no number") << QByteArray("<odpoved data=\"getmp3\" action=\"add\" kam=\"x\"><mp3>u</mp3></odpoved>")
                                            << Outcome::Unreadable << "";
        QTest::newRow("play ignores kam") << QByteArray("<odpoved data=\"getmp3\" action=\"play\" kam=\"x\"><mp3>u</mp3></odpoved>")
                                          << Outcome::Values << "play kam=-1 [u|||||]";
        QTest::newRow("no record") << QByteArray("<odpoved data=\"getmp3\" action=\"down\">nic</odpoved>")
                                   << Outcome::Unreadable << "";
        // An action other than play, down or add makes the answer another kind.
        QTest::newRow("unknown action") << QByteArray("<odpoved data=\"getmp3\" action=\"stop\"><mp3>u</mp3></odpoved>")
                                        << Outcome::AnotherKind << "";
        QTest::newRow("another kind") << QByteArray("<odpoved data=\"finder\" action=\"play\"><mp3>u</mp3></odpoved>")
                                      << Outcome::AnotherKind << "";
        QTest::newRow("malformed") << QByteArray("<odpoved data=\"getmp3\" action=\"play\"><mp3>u</mp4></odpoved>")
                                   << Outcome::Unreadable << "";
    }
    void getmp3() { check(Answers::ReadGetMp3); }

    void hodnot_data()
    {
        columns();
        // The rating is the element's text exactly as sent, blanks included.
        QTest::newRow("rating") << QByteArray("<odpoved data=\"hodnot\"> <h> 4,5 </h></odpoved>") << Outcome::Values << " 4,5 ";
        QTest::newRow("text before the element") << QByteArray("<odpoved data=\"hodnot\">x<h>3</h></odpoved>")
                                                 << Outcome::Values << "3";
        QTest::newRow("no element") << QByteArray("<odpoved data=\"hodnot\">3</odpoved>") << Outcome::Unreadable << "";
        QTest::newRow("another kind") << QByteArray("<odpoved data=\"getmp3\"><h>3</h></odpoved>")
                                      << Outcome::AnotherKind << "";
        QTest::newRow("malformed") << QByteArray("<odpoved data=\"hodnot\"><h>3</odpoved>") << Outcome::Unreadable << "";
    }
    void hodnot() { check(Answers::ReadHodnot); }

    void updata_data()
    {
        columns();
        QTest::newRow("files and news")
            << cp1250("<odpoved data=\"updata\" slozka=\"v4\"><f velikost=\"10\">MeloVizozi</f>"
                      "<f velikost=\"0\">a.txt</f><news>Nové/nvěci</news></odpoved>")
            << Outcome::Values << QStringLiteral("folder=v4 files=MeloVizozi=10,a.txt=0 news=Nové/nvěci");
        // The last child is taken as the news and never listed as a file, even when it is an f
        // element. Here b is dropped and news stays empty.
        QTest::newRow("last child is never a file")
            << QByteArray("<odpoved data=\"updata\"><f velikost=\"1\">a</f><f velikost=\"2\">b</f></odpoved>")
            << Outcome::Values << "folder= files=a=1 news=";
        QTest::newRow("only the news") << QByteArray("<odpoved data=\"updata\"><news>n</news></odpoved>")
                                       << Outcome::Values << "folder= files= news=n";
        QTest::newRow("no child") << QByteArray("<odpoved data=\"updata\"/>") << Outcome::Unreadable << "";
        // Each of these names makes the whole answer unreadable: path separators, dot names, an
        // empty name, control characters (the entities decode to line feed and carriage return),
        // tab, DEL and exactly "update.tmp".
        for (const char* name : {"../a", "a/b", "a\\b", "..", ".", "", "a&#10;b", "a\tb", "a&#13;", "a\x7f", "update.tmp"})
            QTest::newRow(qPrintable(QStringLiteral("name '%1'").arg(QLatin1String(name))))
                << QByteArray("<odpoved data=\"updata\"><f velikost=\"1\">") + name + "</f><news/></odpoved>"
                << Outcome::Unreadable << "";
        // Blanks around and inside a name are kept, and only the exact name update.tmp is refused.
        QTest::newRow("blanks are part of a name")
            << QByteArray("<odpoved data=\"updata\"><f velikost=\"1\"> a b </f><f velikost=\"1\">update.tmp.old</f><news/></odpoved>")
            << Outcome::Values << "folder= files= a b =1,update.tmp.old=1 news=";
        // Builds MaxUpDataFiles file elements. With the closing news element this is the most
        // allowed, and one more file makes the answer unreadable.
        QByteArray most("<odpoved data=\"updata\">");
        for (int i = 0; i < Answers::MaxUpDataFiles; ++i)
            most += "<f velikost=\"1\">f" + QByteArray::number(i) + "</f>";
        QTest::newRow("as many files as may be") << most + "<news/></odpoved>" << Outcome::Values
                                                 << QStringLiteral("folder= files=%1 news=").arg(filesText(Answers::MaxUpDataFiles));
        QTest::newRow("one file too many") << most + "<f velikost=\"1\">x</f><news/></odpoved>" << Outcome::Unreadable << "";
        // velikost must be a whole number, and "1k" makes the answer unreadable.
        QTest::newRow("size no number") << QByteArray("<odpoved data=\"updata\"><f velikost=\"1k\">a</f><news/></odpoved>")
                                        << Outcome::Unreadable << "";
        QTest::newRow("another kind") << QByteArray("<odpoved data=\"updater\"><f>a</f><news/></odpoved>")
                                      << Outcome::AnotherKind << "";
        // An answer whose root element is never closed is malformed, so the reader returns
        // Unreadable.
        QTest::newRow("malformed") << QByteArray("<odpoved data=\"updata\"><f>a</f>") << Outcome::Unreadable << "";
    }
    void updata() { check(Answers::ReadUpData); }
};

MELO_TEST_MAIN(TestAnswers)
#include "test_answers.moc"
