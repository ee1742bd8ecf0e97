// The help pages' mark-up, the built-in pages and the help window, headless.

#include "TestMain.h"
#include "TextFit.h"

#include <memory>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeWidget>
#include <QWindow>

#include "client/Cont.h"
#include "client/Help.h"
#include "client/Main.h"
#include "platform/text/Text.h"
#include "platform/ui/Dialogs.h"
#include "platform/xml/XmlDocument.h"

namespace {

// One run with every attribute; the face is kept short in the tables.
QString run(const QString& text, const QString& col = "000000", const QString& vel = "10",
            const QString& b = "ne", const QString& i = "ne", const QString& u = "ne",
            const QString& pos = "l", const QString& font = "F")
{
    // Substitutes all eight values in one pass, in attribute order col, vel, b, i, u, pos, font,
    // then the text, so a percent sign in the text is never taken for a placeholder. The text goes
    // in as written, unescaped: callers write entities such as "&amp;" themselves, and "/n" and
    // "/p" reach the renderer untouched.
    return QStringLiteral("<text col=\"%1\" vel=\"%2\" b=\"%3\" i=\"%4\" u=\"%5\" pos=\"%6\" font=\"%7\">%8</text>")
        .arg(col, vel, b, i, u, pos, font, text);
}

// Adds nothing between the runs, so any white space between elements is the caller's own, as in
// the row that checks that blanks between runs form no run.
QString page(const QString& runs)
{
    return QStringLiteral("<help>") + runs + QStringLiteral("</help>");
}

// Each alignment is a separate bit, tested centre first. A block whose alignment holds none of
// these three bits, for example a justified one, gives "-".
QString alignmentLetter(Qt::Alignment a)
{
    if (a & Qt::AlignHCenter)
        return QStringLiteral("c");
    if (a & Qt::AlignRight)
        return QStringLiteral("r");
    if (a & Qt::AlignLeft)
        return QStringLiteral("l");
    return QStringLiteral("-");
}

// A document as "align[text|flags colour size face]..." per paragraph, paragraphs joined by " / ".
QString describe(const QTextDocument& doc)
{
    // QTextFragment groups adjacent text of identical format, so two runs with equal attributes
    // appear as one bracket. Example: a centred paragraph of bold black 10-point "ab" in face F
    // gives "c[ab|B #000000 10 F]". QColor::name() writes lower-case hex, and a point size of 10.0
    // prints as "10".
    QStringList blocks;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QString out = alignmentLetter(block.blockFormat().alignment());
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat c = f.charFormat();
            QString flags;
            // Counts any weight from bold upwards as bold.
            if (c.fontWeight() >= QFont::Bold)
                flags += u'B';
            if (c.fontItalic())
                flags += u'I';
            if (c.fontUnderline())
                flags += u'U';
            // A run without a face has an empty family list, so value(0) gives "" and the entry
            // ends in a blank before the bracket, as in "9 ]".
            const QStringList families = c.fontFamilies().toStringList();
            out += u'[' + f.text() + u'|' + flags + u' ' + c.foreground().color().name() + u' '
                + QString::number(c.fontPointSize()) + u' ' + families.value(0) + u']';
        }
        blocks << out;
    }
    return blocks.join(QStringLiteral(" / "));
}

// Renders the mark-up and describes the resulting document in one step, for the data-driven rows.
QString describePage(const QString& text)
{
    return describe(*RenderHelpPage(text));
}

// The texts of the fragments that carry a given style, in reading order, line breaks cut off.
QStringList styledTexts(const QString& text, const QColor& colour, qreal size, bool bold, bool underline)
{
    // Compares colour and point size exactly and ignores italics: only foreground, size, boldness
    // and underline select a fragment.
    const auto doc = RenderHelpPage(text);
    QStringList found;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat c = it.fragment().charFormat();
            if (c.foreground().color() == colour && c.fontPointSize() == size
                && (c.fontWeight() >= QFont::Bold) == bold && c.fontUnderline() == underline)
                found << it.fragment().text();
        }
    return found;
}

QTreeWidgetItem* node(QTreeWidget* tree, const QString& text)
{
    // Searches every level for the first exact match in tree order, returning nullptr when none
    // matches. Callers pass the result straight on, so a misspelt title fails in the use, not
    // here.
    const auto items = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return items.isEmpty() ? nullptr : items.first();
}

void pressEnter(QWidget* w)
{
    // Sends Return, not the keypad's Enter, as one press and release to the given widget.
    QTest::keyClick(w, Qt::Key_Return);
}

// Opens both folders of the topic tree with Enter.
void openFolders(QTreeWidget* tree)
{
    // The names hold non-ASCII letters, hence fromUtf8. Both are top-level folders, so opening the
    // first leaves the second visible in the tree.
    for (const char* folder : {"O programu", "Ovládání programu"}) {
        tree->setCurrentItem(node(tree, QString::fromUtf8(folder)));
        pressEnter(tree);
    }
}

} // namespace

// Window tests keep their form in m_form so cleanup destroys it after every test function. The
// mark-up tests build documents or their own widgets instead.
class TestHelp : public QObject
{
    Q_OBJECT

    std::unique_ptr<TFormHelp> m_form;

    // Assigning a new form destroys any earlier one. On a two-second activation timeout the form
    // is still held by m_form and freed at cleanup; only nullptr is returned, which every caller
    // checks with QVERIFY.
    TFormHelp* openForm()
    {
        m_form = std::make_unique<TFormHelp>();
        m_form->show();
        m_form->activateWindow();
        if (!QTest::qWaitForWindowActive(m_form.get(), 2000))
            return nullptr;
        return m_form.get();
    }

private slots:
    // QtTest runs this after each test function, so no help window from one test is left for the
    // next.
    void cleanup() { m_form.reset(); }

    // ---- the mark-up ----

    void markup_data()
    {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QString>("shown");

        // An empty page still yields one empty paragraph, reported as left-aligned with no
        // fragments.
        QTest::newRow("no runs") << "<help/>" << "l";
        // The blanks between elements add no text, and the two equally formatted runs merge into
        // one fragment "ab".
        QTest::newRow("white space between runs forms no run")
            << page("\n  " + run("a") + "\n  " + run("b") + "  ") << "l[ab| #000000 10 F]";
        // "ano" in b and u gives bold and underline; the trailing "/n" ends the paragraph, so the
        // next run starts a new one in its own format.
        QTest::newRow("runs continue one paragraph, each in its format")
            << page(run("Verze 0.1:/n", "808080", "15", "ano", "ne", "ano", "l", "Trebuchet MS") + run("   - x"))
            << "l[Verze 0.1:|BU #808080 15 Trebuchet MS] / l[   - x| #000000 10 F]";
        // Both paragraphs produced by the break inside one run carry that run's centre alignment.
        QTest::newRow("line break starts a paragraph keeping the alignment")
            << page(run("a/nb", "000000", "10", "ne", "ne", "ne", "c"))
            << "c[a| #000000 10 F] / c[b| #000000 10 F]";
        // Trace: "a/nb" makes block one "a" (left) and starts block two with "b". Run "c" with pos
        // r right-aligns block two, "b" included. "/nd" with the unknown letter x opens block
        // three, which keeps r.
        QTest::newRow("a run aligns the paragraph it begins in, earlier text included")
            << page(run("a/nb") + run("c", "000000", "10", "ne", "ne", "ne", "r") + run("/nd", "000000", "10", "ne", "ne", "ne", "x"))
            << "l[a| #000000 10 F] / r[bc| #000000 10 F] / r[d| #000000 10 F]";
        // Only "/p" is turned into "<"; a literal ">" passes as written, and the XML parser
        // decodes the entities.
        QTest::newRow("escapes: /p is <, > stands as written, entities decoded")
            << page(run("kbs/p128 kbs>128 a&amp;b &lt;")) << "l[kbs<128 kbs>128 a&b <| #000000 10 F]";
        // Leading and trailing blanks survive inside runs that hold other text.
        QTest::newRow("blanks at both ends are kept")
            << page(run("   - a ") + run("b ", "000000", "10", "ano")) << "l[   - a | #000000 10 F][b |B #000000 10 F]";
        // The all-blank centred run inserts nothing but still sets centre. The empty run and the
        // run with "?" leave alignment untouched, so x shows centred.
        QTest::newRow("blank and empty runs insert nothing but still align")
            << page(run("   ", "000000", "10", "ne", "ne", "ne", "c") + run("", "0000FF", "12", "ano", "ano", "ano", "?") + run("x", "000000", "10", "ne", "ne", "ne", "?"))
            << "c[x| #000000 10 F]";
        // Only the exact lower-case "ano" switches a flag and only lower-case letters align, so
        // "Ano", "ANO", "ano " and "C" change nothing and the second paragraph stays
        // right-aligned.
        QTest::newRow("values compare exactly")
            << page(run("a/nb", "000000", "10", "ne", "ne", "ne", "r") + run("c", "000000", "10", "Ano", "ANO", "ano ", "C"))
            << "r[a| #000000 10 F] / r[bc| #000000 10 F]";
        QTest::newRow("italic and underline")
            << page(run("a", "000000", "10", "ne", "ano", "ano")) << "l[a|IU #000000 10 F]";
        // The hex value is read with blue highest and red lowest: "0000FF" gives red #ff0000, and
        // the short "1" fills only the red byte, giving #010000.
        QTest::newRow("colour digits read BBGGRR")
            << page(run("r", "0000FF") + run("g", "00ff00") + run("b", "FF0000") + run("k", "1"))
            << "l[r| #ff0000 10 F][g| #00ff00 10 F][b| #0000ff 10 F][k| #010000 10 F]";
        // The second element has only a size: it comes out black, plain and without a face, at
        // size 9, and keeps the centre alignment the previous paragraph had.
        QTest::newRow("missing attributes: no face, black, alignment kept, plain")
            << page(run("x", "808080", "15", "ano", "ano", "ano", "c") + "<text vel=\"9\">/ny</text>")
            << "c[x|BIU #808080 15 F] / c[y| #000000 9 ]";
        // Only attributes and text are read, so any root and element names render the same.
        QTest::newRow("names of root and runs are not examined")
            << "<root><run col=\"000000\" vel=\"10\" pos=\"r\">a</run></root>" << "r[a| #000000 10 ]";
    }
    void markup()
    {
        QFETCH(QString, markup);
        QFETCH(QString, shown);
        QCOMPARE(describePage(markup), shown);
    }

    void renderingErrors_data()
    {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<bool>("xmlError");
        QTest::addColumn<QString>("kept");   // plain text left in the rich edit

        // Malformed XML is rejected before anything is shown, so the edit keeps its earlier "old"
        // text.
        QTest::newRow("malformed XML") << page(run("a") + "<text>") << true << "old";
        // A conversion error comes after the earlier run is inserted, so the edit is left holding
        // the partial page "ab".
        QTest::newRow("size missing") << page(run("ab") + "<text col=\"000000\">c</text>") << false << "ab";
        QTest::newRow("size not decimal") << page(run("ab") + run("c", "000000", "1x")) << false << "ab";
        QTest::newRow("colour not hexadecimal") << page(run("ab") + run("c", "00G000")) << false << "ab";
    }
    void renderingErrors()
    {
        QFETCH(QString, markup);
        QFETCH(bool, xmlError);
        QFETCH(QString, kept);

        // A shown and active window is needed so focus can be checked; the edit and tree belong to
        // it and go with it at scope end.
        QWidget window;
        auto* edit = new QTextEdit(&window);
        auto* tree = new QTreeWidget(&window);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window, 2000));
        // Focusing the edit first lets the failing calls show that an error leaves focus where it
        // was.
        edit->setPlainText(QStringLiteral("old"));
        edit->setFocus();
        QCOMPARE(QApplication::focusWidget(), edit);

        if (xmlError)
            QVERIFY_THROWS_EXCEPTION(EXmlError, ShowHelpPage(edit, tree, markup));
        else
            QVERIFY_THROWS_EXCEPTION(EConvertError, ShowHelpPage(edit, tree, markup));
        QCOMPARE(edit->toPlainText(), kept);
        // After a conversion error the caret sits at the end of the partial text, e.g. position 2
        // for "ab"; after an XML error the caret is not checked.
        if (!xmlError)
            QCOMPARE(edit->textCursor().position(), kept.size());
        QCOMPARE(QApplication::focusWidget(), edit);

        // A good page afterwards: caret at its start, nothing selected, focus on the tree.
        ShowHelpPage(edit, tree, page(run("x/ny/nz")));
        QCOMPARE(edit->toPlainText(), QStringLiteral("x\ny\nz"));
        QCOMPARE(edit->textCursor().position(), 0);
        QVERIFY(!edit->textCursor().hasSelection());
        QCOMPARE(QApplication::focusWidget(), tree);
    }

    // ---- the built-in pages ----

    // Every page node, double-clicked in the tree as the window delivers it, shows its own
    // page (a phrase only that page holds) under its own title, in the tree's order.
    void pagesShownFromTheTree()
    {
        // Listed in the order the tree must show its page nodes; each phrase occurs on its own
        // page only.
        const QList<QPair<QString, QString>> pages{
            {"Úvod", "Minimální požadavky"},
            {"Novinky", "Verze 0.1:"},
            {"Informace o Melodrove", "Kdo za projektem stojí"},
            {"Rozhraní programu", "Okno stahování"},
            {"Vyhledávání MP3", "Operátor kbs"},
            {"Playlisty", "Uložení playlistu"},
            {"Přehrávání", "Přehrání playlistu"},
            {"Stahování", "Jak stahovat?"},
            {"Nastavení", "Nastavení programu najdete v menu Program"},
            {"Automatická aktualizace", "Co je automatická aktualizce?"},
        };
        TFormHelp* form = openForm();
        QVERIFY(form);
        // Throughout these tests an image index of 0 marks a page node, 1 a closed folder and 2 an
        // open one.
        THelpTree* tree = form->Menu;
        // The folders are opened so their page nodes have visible rectangles to double-click
        // below.
        openFolders(tree);
        QStringList order;
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if (TFormHelp::ImageIndex(*it) == 0)
                order << (*it)->text(0);
        QStringList titles;
        for (const auto& [title, phrase] : pages)
            titles << title;
        QCOMPARE(order, titles);

        // Events go to the QWindow so they pass through the window's own delivery to the viewport.
        // The form is top-level, so form coordinates are window coordinates.
        QWindow* window = form->windowHandle();
        for (const auto& [title, phrase] : pages) {
            QTreeWidgetItem* item = node(tree, title);
            const QPoint at = tree->viewport()->mapTo(form, tree->visualItemRect(item).center());
            QTest::mouseDClick(window, Qt::LeftButton, {}, at);
            QCOMPARE(form->lbl_content->text(), title);
            const QString shown = form->re_content->toPlainText();
            // Each phrase must be present exactly when it belongs to the shown title, so a page
            // showing another's text fails with the title and phrase named.
            for (const auto& [other, otherPhrase] : pages)
                QVERIFY2(shown.contains(otherPhrase) == (other == title), qPrintable(title + u'/' + otherPhrase));
            // held in the Windows-1250 code page: nothing gets lost there; lines break by "/n" alone
            QCOMPARE(Text::FromCp1250(Text::ToCp1250(shown)), shown);
            // The stored page text uses only "/n" for breaks, never a real newline.
            QVERIFY(!FindHelpPage(title)->contains(u'\n'));
        }
    }

    void pageHeadings_data()
    {
        // Headings are the runs in grey 0x808080 at 15 points, bold and underlined.
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("headings");
        QTest::newRow("Úvod") << "Úvod" << QStringList();
        QTest::newRow("Novinky") << "Novinky" << QStringList({"Verze 0.1:", "Verze 0.2:", "Verze 0.3:"});
        QTest::newRow("Informace") << "Informace o Melodrove" << QStringList({"O projektu Melodrove", "Kdo za projektem stojí"});
        QTest::newRow("Rozhraní") << "Rozhraní programu"
                                  << QStringList({"Hlavní okno", "Okno stahování", "Okno nápovědy", "Okno o programu"});
        QTest::newRow("Vyhledávání") << "Vyhledávání MP3" << QStringList({"Vyhledávání", "Operátor kbs"});
        QTest::newRow("Playlisty") << "Playlisty"
                                   << QStringList({"Co jsou playlisty?", "Vytvoření playlistu", "Uspořádání playlistu",
                                                   "Odstranění položky playlistu", "Uložení playlistu", "Otevření playlistu"});
        QTest::newRow("Přehrávání") << "Přehrávání"
                                    << QStringList({"Co je přehrávání?", "Ovládání přehrávání", "Přehrání skladby", "Přehrání playlistu"});
        QTest::newRow("Stahování") << "Stahování" << QStringList({"Co je stahování?", "Jak stahovat?"});
        QTest::newRow("Nastavení") << "Nastavení" << QStringList({"Nastavení"});
        QTest::newRow("Aktualizace") << "Automatická aktualizace" << QStringList({"Co je automatická aktualizce?"});
    }
    void pageHeadings()
    {
        QFETCH(QString, title);
        QFETCH(QStringList, headings);
        const QString* text = FindHelpPage(title);
        QVERIFY(text);
        QCOMPARE(styledTexts(*text, QColor(0x80, 0x80, 0x80), 15, true, true), headings);
        // every run in the face of the pages, never italic
        const auto doc = RenderHelpPage(*text);
        // Checks each fragment of the rendered page, blank ones included.
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                QCOMPARE(it.fragment().charFormat().fontFamilies().toStringList(), QStringList({"Trebuchet MS"}));
                QVERIFY(!it.fragment().charFormat().fontItalic());
            }
    }

    void pageDetails()
    {
        const QColor black(0, 0, 0);
        // "Úvod": centred title and sub-heading, right-aligned signature of body + emphasis
        const auto uvod = RenderHelpPage(HelpUvod);
        QCOMPARE(uvod->begin().text(), QStringLiteral("Melodrove Vizozi"));
        // Masks off vertical bits so only horizontal alignment is compared.
        QCOMPARE(uvod->begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        QCOMPARE(styledTexts(HelpUvod, QColor(0x80, 0x80, 0x80), 22, true, false), QStringList({"Melodrove Vizozi"}));
        QCOMPARE(styledTexts(HelpUvod, black, 10, true, true), QStringList({"Minimální požadavky"}));
        const QTextBlock last = uvod->lastBlock();
        QCOMPARE(last.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        // Exactly one bold, non-underlined black 10-point fragment exists, and the last,
        // right-aligned paragraph ends with it.
        QCOMPARE(styledTexts(HelpUvod, black, 10, true, false).size(), 1);
        QVERIFY(last.text().endsWith(styledTexts(HelpUvod, black, 10, true, false).first()));

        // "Vyhledávání MP3": the three operators as emphasis
        QCOMPARE(styledTexts(HelpVyhledavani, black, 10, true, false), QStringList({"kbs:128", "kbs>128", "kbs<128"}));

        // "Novinky": every change line begins with three blanks and "- "
        const auto novinky = RenderHelpPage(HelpNovinky);
        // Counts non-empty paragraphs other than version headings; each must start with three
        // blanks and "- ", and there must be at least three.
        int lines = 0;
        for (QTextBlock block = novinky->begin(); block.isValid(); block = block.next())
            if (!block.text().isEmpty() && !block.text().startsWith(QStringLiteral("Verze "))) {
                QVERIFY2(block.text().startsWith(QStringLiteral("   - ")), qPrintable(block.text()));
                ++lines;
            }
        QVERIFY(lines >= 3);
    }

    // ---- the window ----

    void newWindow()
    {
        TFormHelp* form = openForm();
        QVERIFY(form);
        QVERIFY(form->isWindow());
        QVERIFY(!form->parentWidget());
        QCOMPARE(form->windowTitle(), QStringLiteral("Nápověda - Melodrove Vizozi"));
        QCOMPARE(form->lbl_content->text(), QStringLiteral("Úvod"));
        QCOMPARE(form->re_content->toPlainText(), RenderHelpPage(HelpUvod)->toPlainText());
        QCOMPARE(form->re_content->textCursor().position(), 0);
        QVERIFY(form->re_content->isReadOnly());
        // On opening, focus is on the topic tree, not on the page.
        QCOMPARE(QApplication::focusWidget(), form->Menu);

        QStringList top;
        for (int i = 0; i < form->Menu->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = form->Menu->topLevelItem(i);
            // Encodes each top-level node as "text(image:children)"; e.g. the "O programu" folder,
            // closed, with two pages gives "O programu(1:2)".
            top << QStringLiteral("%1(%2:%3)").arg(item->text(0)).arg(TFormHelp::ImageIndex(item)).arg(item->childCount());
            QVERIFY(!item->isExpanded());
        }
        QCOMPARE(top, QStringList({"Úvod(0:0)", "O programu(1:2)", "Ovládání programu(1:7)"}));
        QTreeWidgetItem* about = node(form->Menu, "O programu");
        QCOMPARE(about->child(0)->text(0), QStringLiteral("Novinky"));
        QCOMPARE(about->child(1)->text(0), QStringLiteral("Informace o Melodrove"));
        // every page node names a page, and every page has a node
        int pages = 0;
        for (QTreeWidgetItemIterator it(form->Menu); *it; ++it)
            if (TFormHelp::ImageIndex(*it) == 0) {
                QVERIFY2(FindHelpPage((*it)->text(0)), qPrintable((*it)->text(0)));
                ++pages;
            }
        // The node count must equal the number of built-in pages, and every node found a page
        // above.
        QCOMPARE(pages, HelpPages().size());
    }

    void enterShowsTopicsAndTogglesFolders()
    {
        TFormHelp* form = openForm();
        QVERIFY(form);
        THelpTree* tree = form->Menu;
        const QString uvodText = form->re_content->toPlainText();

        // nothing selected: Enter does nothing
        QVERIFY(tree->selectedItems().isEmpty());
        // With no selection, Enter changes neither title, page nor folders.
        pressEnter(tree);
        QCOMPARE(form->lbl_content->text(), QStringLiteral("Úvod"));
        QVERIFY(!node(tree, "O programu")->isExpanded());

        // a folder: Enter expands it, shows the open picture, leaves title and page
        QTreeWidgetItem* about = node(tree, "O programu");
        tree->setCurrentItem(about);
        pressEnter(tree);
        QVERIFY(about->isExpanded());
        // Expanding by Enter switches the folder to the open picture without showing any page.
        QCOMPARE(TFormHelp::ImageIndex(about), 2);
        QCOMPARE(form->lbl_content->text(), QStringLiteral("Úvod"));
        QCOMPARE(form->re_content->toPlainText(), uvodText);

        // arrow keys only select; Enter shows the page
        QTest::keyClick(tree, Qt::Key_Down);
        QCOMPARE(tree->selectedItems(), QList<QTreeWidgetItem*>({about->child(0)}));
        QCOMPARE(form->lbl_content->text(), QStringLiteral("Úvod"));
        QCOMPARE(form->re_content->toPlainText(), uvodText);
        pressEnter(tree);
        QCOMPARE(form->lbl_content->text(), QStringLiteral("Novinky"));
        QCOMPARE(form->re_content->toPlainText(), RenderHelpPage(HelpNovinky)->toPlainText());
        QCOMPARE(QApplication::focusWidget(), tree);

        // the page already shown again: from its top
        QTextCursor end = form->re_content->textCursor();
        end.movePosition(QTextCursor::End);
        form->re_content->setTextCursor(end);
        pressEnter(tree);
        QCOMPARE(form->re_content->textCursor().position(), 0);

        // a collapse by the keyboard shows the closed picture; Enter on the folder toggles back
        tree->setCurrentItem(about);
        // Collapsing by keyboard must also update the picture, to 1.
        QTest::keyClick(tree, Qt::Key_Left);
        QVERIFY(!about->isExpanded());
        QCOMPARE(TFormHelp::ImageIndex(about), 1);
        // Two Enters toggle open and closed again, ending collapsed with the closed picture and
        // the title still "Novinky".
        pressEnter(tree);
        pressEnter(tree);
        QVERIFY(!about->isExpanded());
        QCOMPARE(TFormHelp::ImageIndex(about), 1);
        QCOMPARE(form->lbl_content->text(), QStringLiteral("Novinky"));
    }

    // Double-clicks and presses as the window delivers them (press, release, press, release at a
    // point of the window, the tree's viewport taking what lies over it).
    void doubleClicks()
    {
        TFormHelp* form = openForm();
        QVERIFY(form);
        THelpTree* tree = form->Menu;
        QWindow* window = form->windowHandle();
        // Maps a point in the viewport into form, and so window, coordinates for the window-level
        // events.
        const auto at = [&](const QPoint& p) { return tree->viewport()->mapTo(form, p); };
        QTreeWidgetItem* use = node(tree, "Ovládání programu");

        // on a folder: toggled exactly once
        QTest::mouseDClick(window, Qt::LeftButton, {}, at(tree->visualItemRect(use).center()));
        QVERIFY(use->isExpanded());
        QCOMPARE(TFormHelp::ImageIndex(use), 2);

        // on a page node
        QTreeWidgetItem* search = node(tree, "Vyhledávání MP3");
        QTest::mouseDClick(window, Qt::LeftButton, {}, at(tree->visualItemRect(search).center()));
        QCOMPARE(form->lbl_content->text(), QStringLiteral("Vyhledávání MP3"));
        QVERIFY(form->re_content->toPlainText().contains(QStringLiteral("kbs<128")));

        // below the nodes: acts on the selected node (its page again, from the top)
        QTextCursor end = form->re_content->textCursor();
        end.movePosition(QTextCursor::End);
        form->re_content->setTextCursor(end);
        // Three pixels above the viewport's bottom, assumed empty and checked on the next line.
        const QPoint below(10, tree->viewport()->height() - 3);
        QVERIFY(!tree->itemAt(below));
        QTest::mouseDClick(window, Qt::LeftButton, {}, at(below));
        QCOMPARE(tree->selectedItems(), QList<QTreeWidgetItem*>({search}));
        QCOMPARE(form->re_content->textCursor().position(), 0);
        QCOMPARE(form->lbl_content->text(), QStringLiteral("Vyhledávání MP3"));

        // a click below the nodes keeps the selection too, so Enter still shows it; below a
        // folder the double-click toggles that folder
        form->re_content->setTextCursor(end);
        // A single click on empty space keeps the selection and focus, so Enter afterwards still
        // shows the selected page from the top.
        QTest::mouseClick(window, Qt::LeftButton, {}, at(below));
        QCOMPARE(tree->selectedItems(), QList<QTreeWidgetItem*>({search}));
        QCOMPARE(QApplication::focusWidget(), tree);
        pressEnter(tree);
        QCOMPARE(form->re_content->textCursor().position(), 0);
        // "Ovládání programu" is open from the first double-click, so a double-click below
        // collapses it and shows the closed picture.
        tree->setCurrentItem(use);
        QTest::mouseDClick(window, Qt::LeftButton, {}, at(below));
        QVERIFY(!use->isExpanded());
        QCOMPARE(TFormHelp::ImageIndex(use), 1);
    }

    void pageNeverKeepsFocusAndNodesAreNotEdited()
    {
        TFormHelp* form = openForm();
        QVERIFY(form);
        // A click into the page hands focus back to the tree.
        QTest::mouseClick(form->re_content->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(QApplication::focusWidget(), form->Menu);
        form->re_content->setFocus();
        // Even after focus is forced onto the page, a Shift+Down selects nothing and focus returns
        // to the tree.
        QTest::keyClick(form->re_content, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), form->Menu);
        QVERIFY(!form->re_content->textCursor().hasSelection());

        QTreeWidgetItem* uvod = node(form->Menu, "Úvod");
        // No line editor appears and the text stays, so nodes cannot be renamed.
        form->Menu->editItem(uvod);
        QVERIFY(form->Menu->findChildren<QLineEdit*>().isEmpty());
        QCOMPARE(uvod->text(0), QStringLiteral("Úvod"));
    }

    // With both folders open every node shows its whole text in the tree's design width, and
    // every page's title shows whole above the page.
    void textsShowWhole()
    {
        TFormHelp* form = openForm();
        QVERIFY(form);
        THelpTree* tree = form->Menu;
        openFolders(tree);
        // 211 is the tree's width as designed; the fit checks are made at that width.
        QCOMPARE(tree->width(), 211);
        QStringList cut = CutTreeTexts(tree);
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            if (TFormHelp::ImageIndex(*it) != 0)
                continue;
            // Shows each page by Enter so the title label holds its title when the form is
            // checked; all findings are joined by newlines in the failure message.
            tree->setCurrentItem(*it);
            pressEnter(tree);
            QCOMPARE(form->lbl_content->text(), (*it)->text(0));
            cut << CutTexts(form);
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
    }

    void resizingStretchesPageNotTree()
    {
        TFormHelp* form = openForm();
        QVERIFY(form);
        const QSize page = form->re_content->size();
        const QSize tree = form->Menu->size();
        const QSize frame = form->OkrajHlavniho->size();
        // All the growth goes to the page and its frame; the tree gains only height. QTRY waits
        // because the layout applies the new size later.
        form->resize(form->size() + QSize(100, 60));
        QTRY_COMPARE_WITH_TIMEOUT(form->re_content->size(), page + QSize(100, 60), 2000);
        QCOMPARE(form->Menu->size(), tree + QSize(0, 60));
        QCOMPARE(form->OkrajHlavniho->size(), frame + QSize(100, 60));
        // 481 is the label's width before the resize.
        QCOMPARE(form->lbl_content->width(), 481 + 100);
    }

    void menuItemOpensAnewEachTime()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Settings and configuration are redirected into the temporary folder, and each dialog box
        // is answered false by a hook, so the main window can be built here.
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        TFormMain::SetSettingsFileHook(dir.filePath(QStringLiteral("MeloVizozi.ini")));
        Dialogs::SetBoxHook([](const Dialogs::Box&) { return false; });
        TFormMain main;
        QCOMPARE(main.Npovdaprogramu1->text(), QStringLiteral("Nápověda programu"));
        QCOMPARE(main.Npovdaprogramu1->shortcut(), QKeySequence(Qt::Key_F1));

        // QPointer lets a window deleted elsewhere show up as null. After each trigger every
        // top-level help window not yet seen is added, and the count must grow by exactly one,
        // proving a new window each time.
        QList<QPointer<TFormHelp>> opened;
        for (int i = 0; i < 3; ++i) {
            main.Npovdaprogramu1->trigger();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* help = qobject_cast<TFormHelp*>(w); help && !opened.contains(help))
                    opened << help;
            QCOMPARE(opened.size(), i + 1);
        }
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        for (const QPointer<TFormHelp>& help : opened) {
            QVERIFY(help->isVisible());
            QVERIFY(!help->parentWidget());
            // Each window is centred on the primary screen for a 745×522 size; e.g. a 1920×1080
            // screen gives (587, 279).
            QCOMPARE(help->pos(), QPoint((screen.width() - 745) / 2, (screen.height() - 522) / 2));
            QCOMPARE(help->lbl_content->text(), QStringLiteral("Úvod"));
        }

        // closing hides; the window stays until the application ends
        opened[0]->close();
        QCoreApplication::processEvents();
        QVERIFY(opened[0]);
        QVERIFY(!opened[0]->isVisible());
        QVERIFY(opened[1]->isVisible());
        // The windows are deleted by hand, and both hooks reset, so later tests start without
        // them.
        for (const QPointer<TFormHelp>& help : opened)
            delete help.data();
        TFormMain::SetSettingsFileHook(QString());
        Dialogs::SetBoxHook(nullptr);
    }
};

MELO_TEST_MAIN(TestHelp)
#include "test_help.moc"
