/*
 * Holds the help topics and draws them as rich text. Each topic is one markup string whose root
 * holds a row of child elements, and each child carries its font, colour, size, weight, italic,
 * underline and alignment as attributes. HelpPages pairs every topic title with its string, and
 * FindHelpPage looks a string up by title. To draw a page, the renderer parses it, then InsertRuns
 * walks the root's children in order. For each child it turns the attributes into a character and
 * block format at a QTextCursor, then inserts the text, split into paragraphs at each /n marker.
 * RenderHelpPage draws into a new document; ShowHelpPage draws into a visible edit.
 */
#include "Cont.h"

#include <QColor>
#include <QFont>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

#include "platform/text/Text.h"
#include "platform/xml/XmlDocument.h"

// ---- the pages ----
//
// Each page is one string; the styles below open a run with all seven attributes.

#define RUN(col, vel, b, u, pos) \
    "<text col=\"" col "\" vel=\"" vel "\" b=\"" b "\" i=\"ne\" u=\"" u "\" pos=\"" pos "\" font=\"Trebuchet MS\">"
#define END "</text>"

// Each style is adjacent string literals pasted into RUN at compile time, and every style has i
// set to ne, so none is italic. Example: TITLE's col 808080 is read by RunColour as red, green and
// blue all 0x80, a mid grey, at 22 points, bold and centred.
#define TITLE RUN("808080", "22", "ano", "ne", "c")
#define HEADING RUN("808080", "15", "ano", "ano", "l")
#define BODY RUN("000000", "10", "ne", "ne", "l")
#define BODY_C RUN("000000", "10", "ne", "ne", "c")
#define BODY_R RUN("000000", "10", "ne", "ne", "r")
#define EMPH RUN("000000", "10", "ano", "ne", "l")
#define EMPH_R RUN("000000", "10", "ano", "ne", "r")
#define SUBHEADING RUN("000000", "10", "ano", "ano", "c")

// The closing BODY_R and EMPH_R runs share one right-aligned paragraph: a regular part followed by
// a bold one.
const QString HelpUvod = QString::fromUtf8(
    "<help>"
    TITLE "Melodrove Vizozi/n/n" END
    BODY_C "Aplikace Melodrove Vizozi slouží k pohodlnému procházení databáze MP3 služby Melodrove. "
           "Program je stále ve vývoji, a proto se v něm mohou objevit chyby. "
           "Pokud na nějakou narazíte, nahlaste nám ji prosím pomocí kontaktního formuláře "
           "na webových stránkách Melodrove. Děkujeme./n/n" END
    SUBHEADING "Minimální požadavky/n" END
    BODY_C "počítač se zvukovou kartou a reproduktory nebo sluchátky/n"
           "připojení k internetu/n/n/n" END
    BODY_R "Příjemný poslech přeje " END
    EMPH_R "tým Melodrove" END
    "</help>");

// A leading /n, as in the later headings, breaks the paragraph before the heading text. Because
// the previous list already ended with /n, this leaves one blank paragraph between them.
const QString HelpNovinky = QString::fromUtf8(
    "<help>"
    HEADING "Verze 0.1:/n" END
    BODY "   - první verze programu/n"
         "   - vyhledávání MP3 v databázi Melodrove/n"
         "   - přehrávání skladeb přímo z internetu/n"
         "   - stahování skladeb na disk/n" END
    HEADING "/nVerze 0.2:/n" END
    BODY "   - playlisty a jejich ukládání do souborů .kpl/n"
         "   - hodnocení skladeb/n"
         "   - LED displej s názvem skladby a časem/n"
         "   - řazení seznamu MP3 podle sloupců/n" END
    HEADING "/nVerze 0.3:/n" END
    BODY "   - automatická aktualizace programu/n"
         "   - okno nastavení/n"
         "   - otočný knoflík hlasitosti/n"
         "   - nápověda programu" END
    "</help>");

const QString HelpInformace = QString::fromUtf8(
    "<help>"
    HEADING "O projektu Melodrove/n" END
    BODY "Melodrove je internetový katalog hudby ve formátu MP3. Projekt vznikl proto, aby posluchači "
         "měli jednoduchý přístup k rozsáhlé databázi skladeb, které si mohou přehrát přímo z internetu "
         "nebo stáhnout do svého počítače. Program Melodrove Vizozi je klientem této služby: hledá "
         "v databázi, přehrává, stahuje a spravuje vaše playlisty./n/n" END
    HEADING "Kdo za projektem stojí/n" END
    EMPH "Program Melodrove Vizozi: " END
    BODY "vývojový tým Melodrove/n" END
    EMPH "Databáze a server: " END
    BODY "správci služby Melodrove" END
    "</help>");

const QString HelpRozhrani = QString::fromUtf8(
    "<help>"
    HEADING "Hlavní okno/n" END
    BODY "Hlavní okno se skládá z několika částí. Vpravo nahoře je vyhledávací pole a pod ním seznam "
         "nalezených MP3. Vedle loga je přehrávač: tlačítka Play, Pause a Stop, knoflík hlasitosti, "
         "LED displej a ukazatel průběhu. Vlevo pod logem je playlist./n/n" END
    HEADING "Okno stahování/n" END
    BODY "Každá stahovaná skladba má vlastní okno stahování, které ukazuje průběh stahování. "
         "Okno má vlastní tlačítko na hlavním panelu./n/n" END
    HEADING "Okno nápovědy/n" END
    BODY "Okno nápovědy otevřete z menu Nápověda nebo klávesou F1. Vlevo je seznam témat; téma "
         "zobrazíte dvojklikem nebo klávesou Enter./n/n" END
    HEADING "Okno o programu/n" END
    BODY "Okno o programu otevřete z menu Nápověda nebo klávesou F12. Najdete v něm verzi programu "
         "a počet MP3 v databázi." END
    "</help>");

// A raw '<' cannot appear inside the markup, so /p stands for it: InsertRuns turns kbs/p128 into
// kbs<128.
const QString HelpVyhledavani = QString::fromUtf8(
    "<help>"
    HEADING "Vyhledávání/n" END
    BODY "Do vyhledávacího pole napište celý název nebo jeho část: název skladby, alba nebo jméno "
         "interpreta. Hledání spustíte tlačítkem Hledat nebo klávesou Enter. Nalezené MP3 se "
         "zobrazí v seznamu pod vyhledávacím polem./n/n" END
    HEADING "Operátor kbs/n" END
    EMPH "kbs:128" END
    BODY " - najde jen skladby s datovým tokem 128 kb/s/n" END
    EMPH "kbs>128" END
    BODY " - najde skladby s datovým tokem 128 kb/s a vyšším/n" END
    EMPH "kbs/p128" END
    BODY " - najde skladby s datovým tokem 128 kb/s a nižším/n/n"
         "Operátor napište do vyhledávacího pole za hledaný text, oddělený mezerou." END
    "</help>");

const QString HelpPlaylisty = QString::fromUtf8(
    "<help>"
    HEADING "Co jsou playlisty?/n" END
    BODY "Playlist je seznam skladeb, které můžete přehrávat přímo z internetu, aniž byste je museli "
         "stahovat. Playlisty se ukládají do vlastních souborů programu s příponou .kpl./n/n" END
    HEADING "Vytvoření playlistu/n" END
    BODY "Skladbu přidáte do playlistu příkazem Přidat do playlistu z místní nabídky seznamu MP3 "
         "nebo z menu MP3 (Ctrl+A). Skladbu můžete také myší přetáhnout ze seznamu MP3 do playlistu./n/n" END
    HEADING "Uspořádání playlistu/n" END
    BODY "Pořadí položek změníte přetažením myší. Položku přejmenujete přímo v playlistu: klepněte "
         "na vybranou položku a napište nový název./n/n" END
    HEADING "Odstranění položky playlistu/n" END
    BODY "Položku odstraníte příkazem Odebrat z playlistu z místní nabídky playlistu nebo z menu "
         "MP3 (Ctrl+D), případně ji myší přetáhněte z playlistu ven./n/n" END
    HEADING "Uložení playlistu/n" END
    BODY "Playlist uložíte příkazem Uložit playlist nebo Uložit playlist jako ... z menu Playlist./n/n" END
    HEADING "Otevření playlistu/n" END
    BODY "Uložený playlist otevřete příkazem Otevřít playlist ... z menu Playlist." END
    "</help>");

const QString HelpPrehravani = QString::fromUtf8(
    "<help>"
    HEADING "Co je přehrávání?/n" END
    BODY "Program přehrává skladby přímo z internetu (stream), skladbu tedy není třeba nejprve "
         "stahovat. Přehrávání začne, jakmile se načte první část skladby./n/n" END
    HEADING "Ovládání přehrávání/n" END
    BODY "Přehrávání ovládáte tlačítky Play, Pause a Stop vedle loga nebo z menu Přehrávač. "
         "Hlasitost nastavíte otočným knoflíkem. LED displej ukazuje název skladby, čas a datový tok. "
         "Ukazatel průběhu pod displejem ukazuje světle zelenou barvou již staženou část skladby "
         "a tmavší zelenou místo, které se právě přehrává; klepnutím do ukazatele přeskočíte "
         "na zvolené místo./n/n" END
    HEADING "Přehrání skladby/n" END
    BODY "Skladbu přehrajete dvojklikem v seznamu MP3 nebo příkazem Přehrát z místní nabídky "
         "či z menu MP3./n/n" END
    HEADING "Přehrání playlistu/n" END
    BODY "Dvojklikem na položku playlistu spustíte přehrávání playlistu; po skončení skladby "
         "se přehraje další položka. Na předchozí nebo další položku přejdete příkazy Předchozí "
         "a Další z menu Přehrávač." END
    "</help>");

const QString HelpStahovani = QString::fromUtf8(
    "<help>"
    HEADING "Co je stahování?/n" END
    BODY "Stahováním uložíte skladbu jako soubor MP3 na disk svého počítače a můžete ji pak "
         "poslouchat i bez připojení k internetu./n/n" END
    HEADING "Jak stahovat?/n" END
    BODY "Vyberte skladbu v seznamu MP3 a zvolte příkaz Stáhnout ... z místní nabídky nebo z menu MP3. "
         "V dialogu pro uložení zvolte složku a název souboru. Průběh ukazuje okno stahování, které "
         "má vlastní tlačítko na hlavním panelu, takže můžete stahovat několik skladeb najednou "
         "a přitom dál hledat a poslouchat." END
    "</help>");

const QString HelpNastaveni = QString::fromUtf8(
    "<help>"
    HEADING "Nastavení/n" END
    BODY "Nastavení programu najdete v menu Program. Můžete v něm zapnout nebo vypnout některé "
         "funkce programu, například automatickou aktualizaci, zapamatování posledního hledání "
         "nebo otevření posledního playlistu při spuštění." END
    "</help>");

const QString HelpAktualizace = QString::fromUtf8(
    "<help>"
    HEADING "Co je automatická aktualizce?/n" END
    BODY "Při každém spuštění program zjistí, zda je k dispozici jeho nová verze, a pokud ano, "
         "nabídne vám ji. Když nabídku přijmete, program se ukončí a spustí se aktualizační program, "
         "který stáhne a nainstaluje nové soubory. Po dokončení aktualizace program znovu spusťte." END
    "</help>");

#undef RUN
#undef END
#undef TITLE
#undef HEADING
#undef BODY
#undef BODY_C
#undef BODY_R
#undef EMPH
#undef EMPH_R
#undef SUBHEADING

// The list is built on the first call and kept. Each Text points at one of the page strings above,
// and those strings live for the whole run.
const QList<THelpPage>& HelpPages()
{
    static const QList<THelpPage> pages = {
        {QStringLiteral("Úvod"), &HelpUvod},
        {QStringLiteral("Novinky"), &HelpNovinky},
        {QStringLiteral("Informace o Melodrove"), &HelpInformace},
        {QStringLiteral("Rozhraní programu"), &HelpRozhrani},
        {QStringLiteral("Vyhledávání MP3"), &HelpVyhledavani},
        {QStringLiteral("Playlisty"), &HelpPlaylisty},
        {QStringLiteral("Přehrávání"), &HelpPrehravani},
        {QStringLiteral("Stahování"), &HelpStahovani},
        {QStringLiteral("Nastavení"), &HelpNastaveni},
        {QStringLiteral("Automatická aktualizace"), &HelpAktualizace},
    };
    return pages;
}

// A linear, case-sensitive, exact match on the title; the first match wins, and an unknown title
// gives nullptr.
const QString* FindHelpPage(const QString& title)
{
    for (const THelpPage& page : HelpPages())
        if (page.Title == title)
            return page.Text;
    return nullptr;
}

// ---- the renderer ----

namespace {

QString NotAnInteger(const QString& text)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

// `col`: a hexadecimal number whose lowest byte is red, the next green, the next blue;
// absent (or empty) reads as 0.
QColor RunColour(const QString& text)
{
    // Example: 0000ff gives 0xFF, so red 255, green 0 and blue 0. ff000000 fits in eight digits,
    // but its top byte is dropped, giving black. Nine or more digits could overflow 32 bits, so
    // they throw.
    quint32 value = 0;
    if (text.size() > 8)
        throw EConvertError(NotAnInteger(QLatin1Char('$') + text));
    for (const QChar c : text) {
        // Upper- and lower-case hex digits both count. Any other character, including a 0x prefix
        // or a sign, throws EConvertError.
        const int digit = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
        if (digit < 0)
            throw EConvertError(NotAnInteger(QLatin1Char('$') + text));
        value = value * 16 + quint32(digit);
    }
    return QColor(int(value & 0xFF), int((value >> 8) & 0xFF), int((value >> 16) & 0xFF));
}

void InsertRuns(const TXmlNode& root, QTextCursor& cursor)
{
    // One format is reused for every run, starting from the cursor's current character format.
    // Each run resets family, colour, weight, italic and underline, and sets or clears the point
    // size. So only properties that none of them touch carry over between runs.
    QTextCharFormat format = cursor.charFormat();
    const int n = root.ChildCount();
    for (int i = 0; i < n; ++i) {
        const TXmlNode run = root.Child(i);

        format.setFontFamilies({run.GetAttr(QStringLiteral("font"))});
        format.setForeground(RunColour(run.GetAttr(QStringLiteral("col"))));
        const QString vel = run.GetAttr(QStringLiteral("vel"));
        // vel must parse as a 32-bit integer; otherwise the insertion stops with EConvertError,
        // and the runs before it stay in place.
        const auto size = Text::ParseInt32(vel);
        if (!size)
            throw EConvertError(NotAnInteger(vel));
        if (*size > 0)
            format.setFontPointSize(*size);
        else
            format.clearProperty(QTextFormat::FontPointSize);   // the edit's own size

        const QString pos = run.GetAttr(QStringLiteral("pos"));
        Qt::Alignment alignment;
        // Any other pos value leaves alignment empty, so the paragraph keeps whatever alignment it
        // already had.
        if (pos == QLatin1String("l"))
            alignment = Qt::AlignLeft;
        else if (pos == QLatin1String("r"))
            alignment = Qt::AlignRight;
        else if (pos == QLatin1String("c"))
            alignment = Qt::AlignHCenter;
        if (alignment) {
            // The alignment goes to the cursor's current paragraph, which may already hold the
            // previous run's text. When runs share a paragraph, the last one's pos is the one that
            // holds for all of it.
            QTextBlockFormat block;
            block.setAlignment(alignment);
            cursor.mergeBlockFormat(block);
        }

        format.setFontWeight(run.GetAttr(QStringLiteral("b")) == QLatin1String("ano") ? QFont::Bold : QFont::Normal);
        format.setFontItalic(run.GetAttr(QStringLiteral("i")) == QLatin1String("ano"));
        format.setFontUnderline(run.GetAttr(QStringLiteral("u")) == QLatin1String("ano"));
        // Setting the cursor's format means paragraphs that insertBlock opens below start with
        // this run's character format.
        cursor.setCharFormat(format);

        QString text = run.Text();
        // Each /n becomes CR LF and the text is then split on CR LF, so a raw CR LF inside a run
        // breaks the line just as /n does.
        text.replace(QLatin1String("/n"), QLatin1String("\r\n"));
        text.replace(QLatin1String("/p"), QLatin1String("<"));
        // Each line break starts a new paragraph that keeps the alignment in force.
        const QStringList lines = text.split(QLatin1String("\r\n"));
        // Example: Verze 0.1:/n splits into Verze 0.1: and an empty string. The text goes in, then
        // insertBlock opens an empty paragraph where the next run starts. Empty pieces insert
        // nothing.
        for (int l = 0; l < lines.size(); ++l) {
            if (l > 0)
                cursor.insertBlock();
            if (!lines[l].isEmpty())
                cursor.insertText(lines[l], format);
        }
    }
}

TXmlNode ParsePage(const QString& page)
{
    TXmlDocument document;
    document.LoadXMLText(page);
    return document.DocumentElement();
}

} // namespace

// Inserts at the caller's cursor wherever it stands and leaves it after the last text. An
// exception from a bad run propagates with the earlier runs already inserted.
void InsertHelpRuns(const QString& page, QTextCursor& cursor)
{
    const TXmlNode root = ParsePage(page);
    InsertRuns(root, cursor);
}

// The caller owns the returned document; if rendering throws, the unique_ptr frees it.
std::unique_ptr<QTextDocument> RenderHelpPage(const QString& page)
{
    auto document = std::make_unique<QTextDocument>();
    QTextCursor cursor(document.get());
    InsertHelpRuns(page, cursor);
    return document;
}

void ShowHelpPage(QTextEdit* richEdit, QWidget* tree, const QString& page)
{
    // Parsing comes before clear(), so anything ParsePage raises leaves the edit's previous page
    // in place.
    const TXmlNode root = ParsePage(page);
    richEdit->clear();
    QTextCursor cursor(richEdit->document());
    try {
        InsertRuns(root, cursor);
    } catch (...) {
        // On failure, the edit's cursor is placed where insertion stopped before the exception
        // goes on. The runs already inserted stay, and focus is not moved.
        richEdit->setTextCursor(cursor);
        throw;
    }
    // On success the cursor returns to position 0, so the page shows from its top, and focus goes
    // back to tree.
    cursor.setPosition(0);
    richEdit->setTextCursor(cursor);
    tree->setFocus();
}
