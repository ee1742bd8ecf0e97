// Search and the result list: the "finder" answer into rows, failures, a newer search silencing
// an older one, sorting as text, and the menus' states by focus and selection.

#include <QAbstractItemModelTester>
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>

#include "ClientRun.h"
#include "TestMain.h"
#include "TextFit.h"
#include "platform/http/HTTPGet.h"

class TestSearch : public QObject
{
    Q_OBJECT
    ClientRun run;
    // Set once by initTestCase and shared by every test function below, so rows, sort state, focus
    // and menus carry over from one test to the next unless a test sets them itself.
    TFormMain* form = nullptr;

    // Collects one view column top to bottom: column 0 is the caption, and column n is SubItems[n
    // - 1]. For example, column 4 is SubItems[3], the "cas" text, and column 5 is SubItems[4], the
    // rating.
    QStringList column(int col)
    {
        QStringList texts;
        for (int i = 0; i < form->ResultRowCount(); ++i)
            texts << (col == 0 ? form->ResultRow(i).Caption : form->ResultRow(i).SubItems[col - 1]);
        return texts;
    }

    // Keeps the visible actions in their given order; with enabledToo, only those that are also
    // enabled. Two calls on the same list give the "shown" and "enabled" name lists that the menu
    // tests compare.
    QList<QAction*> shown(const QList<QAction*>& items, bool enabledToo)
    {
        QList<QAction*> result;
        for (QAction* a : items)
            if (a->isVisible() && (!enabledToo || a->isEnabled()))
                result << a;
        return result;
    }

private slots:
    // startActive must return a window that has become active, because later tests depend on real
    // focus and window-delivered clicks.
    void initTestCase()
    {
        QVERIFY(run.setUp());
        // A null form would crash every later test, so the next line stops the run here.
        form = run.startActive();
        QVERIFY2(form, "the main window did not become active");
        // every change of the rows below is checked for a consistent model
        new QAbstractItemModelTester(form->m_resultModel, QAbstractItemModelTester::FailureReportingMode::QtTest, this);
    }
    // Resets the playing id and playlist mode that answerBecomesRows sets, so a data row cannot
    // leave a play mark or mode behind for the next test.
    void init()
    {
        run.clearRecords();
        form->CurrentID.clear();
        form->PlaylistMode = false;
    }
    void cleanupTestCase() { run.form.reset(); }

    // With the result list playing, the row whose id equals CurrentID gets image 2. With the
    // playlist playing, no result row is marked (-1).
    void answerBecomesRows_data()
    {
        QTest::addColumn<bool>("playlistMode");
        QTest::addColumn<int>("markOfPlaying");
        QTest::newRow("result list plays") << false << 2;
        QTest::newRow("playlist plays") << true << -1;
    }
    void answerBecomesRows()
    {
        QFETCH(bool, playlistMode);
        QFETCH(int, markOfPlaying);
        form->CurrentID = QStringLiteral("id3");
        form->PlaylistMode = playlistMode;
        // The first row carries every known attribute, an escaped ampersand, an unknown attribute
        // "jine" and an id padded with spaces. The other two rows differ from CurrentID "id3" only
        // in case.
        QCOMPARE(run.searchRows(QStringLiteral("píseň"),
                                {QStringLiteral("<m jmeno=\"Píseň &amp; tanec\" interpret=\"Čechomor\" album=\"Alb\" "
                                                "zanr=\"folk\" cas=\"3:45\" hodnoceni=\"4\" cislo=\"7\" bitrate=\"128\" "
                                                "velikost=\"3 600\" hodmuzu=\"true\" jine=\"x\"> id-1 </m>"),
                                      QStringLiteral("<m jmeno=\"B\">id3</m>"),
                                      QStringLiteral("<m jmeno=\"C\">ID3</m>")}), TransferEnd::Answer);
        QCOMPARE(run.searches().size(), 1);
        // Each non-ASCII letter of the query goes out as a single percent-escaped byte, not as a
        // UTF-8 pair, and the ASCII letters go as they are.
        QCOMPARE(run.searches()[0].target, QByteArray("/engine/finder.php?find=p%EDse%F2"));
        QCOMPARE(form->lbl_find->text(), QStringLiteral("Nalezeno 3 MP3"));
        QCOMPARE(form->ResultRowCount(), 3);
        const SearchResultRow& first = form->ResultRow(0);
        QCOMPARE(first.Caption, QStringLiteral("Píseň & tanec"));
        // Sub-items follow a fixed attribute order, and "jine" has no place in it. The id keeps
        // its surrounding spaces, because the answer text is not trimmed.
        QCOMPARE(first.SubItems,
                 QStringList({"Čechomor", "Alb", "folk", "3:45", "4", "7", "128", "3 600", " id-1 ", "true"}));
        QCOMPARE(first.ImageIndex, -1);
        // A row without attributes still has all ten sub-items, as empty strings, with the id at
        // index 8.
        QCOMPARE(form->ResultRow(1).SubItems, QStringList({"", "", "", "", "", "", "", "", "id3", ""}));
        QCOMPARE(form->ResultRow(1).ImageIndex, markOfPlaying);
        QCOMPARE(form->ResultRow(2).ImageIndex, -1);   // ids compare case-sensitively
        // A fresh answer leaves the list unsorted.
        QCOMPARE(form->SortColumn, -1);
        QVERIFY(run.boxes.isEmpty());
        // the view shows the eleven columns with the two data columns hidden
        QCOMPARE(form->list_mp3->model()->columnCount(), 11);
        // Columns 9 and 10 hold the id and the rating flag (SubItems[8] and [9]), so they exist in
        // the model but are not shown.
        QVERIFY(form->list_mp3->header()->isSectionHidden(9));
        QVERIFY(form->list_mp3->header()->isSectionHidden(10));
        QVERIFY(!(form->list_mp3->model()->flags(form->list_mp3->model()->index(0, 0)) & Qt::ItemIsEditable));
    }

    // Loads one row first so the test can show that neither Return nor the button replaces the
    // label or the rows while the field is empty.
    void emptyFieldSendsNothing()
    {
        QCOMPARE(run.searchRows(QStringLiteral("x"), {QStringLiteral("<m jmeno=\"A\">1</m>")}), TransferEnd::Answer);
        run.svc.clearRequests();
        form->edt_find->clear();
        // Return and the button click both go through the same check, and neither may start a
        // transfer.
        QTest::keyClick(form->edt_find, Qt::Key_Return);
        form->btn_find->click();
        QVERIFY(!form->HTTPGetFind->Busy());
        QCOMPARE(form->lbl_find->text(), QStringLiteral("Nalezeno 1 MP3"));
        QCOMPARE(form->ResultRowCount(), 1);
    }

    // Blanks count as text: "  " is sent unchanged as %20%20, and Shift does not stop Return from
    // searching.
    void enterSearchesAndBlanksAreSent()
    {
        run.scriptSearch(ClientRun::finderAnswer({}));
        TransferWatch search(form->HTTPGetFind);
        form->edt_find->setText(QStringLiteral("  "));
        form->edt_find->setFocus();
        QTest::keyClick(form->edt_find, Qt::Key_Return, Qt::ShiftModifier);
        // The waiting label is set at once, before any answer arrives.
        QCOMPARE(form->lbl_find->text(), QStringLiteral("Hledám..."));
        QCOMPARE(search.wait(ClientRun::WaitMs), TransferEnd::Answer);
        QCOMPARE(run.searches()[0].target, QByteArray("/engine/finder.php?find=%20%20"));
    }

    // Enter on the focused "Hledat" clicks it, like the space bar.
    void enterOnTheButtonSearches_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("space") << int(Qt::Key_Space);
    }
    void enterOnTheButtonSearches()
    {
        QFETCH(int, key);
        run.scriptSearch(ClientRun::finderAnswer({}));
        TransferWatch search(form->HTTPGetFind);
        form->edt_find->setText(QStringLiteral("tlačítko"));
        form->btn_find->setFocus();
        // Focus changes arrive asynchronously, so the key is sent only after the button really
        // holds the focus. Sending it to the window handle lets the application deliver it to the
        // focused widget.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(form->btn_find), 2000);
        QTest::keyClick(form->windowHandle(), Qt::Key(key));
        QCOMPARE(search.wait(ClientRun::WaitMs), TransferEnd::Answer);
        QCOMPARE(run.searches().size(), 1);
    }

    // The "MP3" menu opened from the menu bar while nothing can be done: its two greyed items
    // and the separator under them, which stays visible though nothing follows it.
    void greyedMenuKeepsItsSeparator()
    {
        form->edt_find->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(form->edt_find), 2000);
        // Clicks the menu-bar entry at its centre, mapped into form coordinates, just as the
        // window would receive a user's click.
        const QPoint item = form->main_menu->actionGeometry(form->MP31->menuAction()).center();
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, form->main_menu->mapTo(form, item));
        QTRY_VERIFY_WITH_TIMEOUT(form->MP31->isVisible(), 2000);
        QVERIFY(!form->Pehrt2->isEnabled());
        QVERIFY(!form->Sthnout2->isEnabled());
        QVERIFY(!form->MP31->actionGeometry(form->Pehrt2).isEmpty());
        const QRect separator = form->MP31->actionGeometry(form->N2);
        QVERIFY(!separator.isEmpty());
        // The separator must lie below the last greyed item, not be collapsed into it.
        QVERIFY(separator.top() >= form->MP31->actionGeometry(form->Sthnout2).bottom());
        form->MP31->hide();
        QTRY_VERIFY_WITH_TIMEOUT(!form->MP31->isVisible(), 2000);
    }

    // Header image 1 is the ascending mark, 0 the descending one, and -1 none, as sortingAsText
    // shows.
    void zeroRowsKeepTheArrow()
    {
        QCOMPARE(run.searchRows(QStringLiteral("x"), {QStringLiteral("<m jmeno=\"A\" cas=\"1\">1</m>"),
                                                      QStringLiteral("<m jmeno=\"B\" cas=\"2\">2</m>")}),
                 TransferEnd::Answer);
        form->list_mp3ColumnClick(4);
        QCOMPARE(form->m_resultModel->headerImage(4), 1);
        // An answer with no rows keeps both the sort column and its arrow, while the label still
        // reports the zero count.
        QCOMPARE(run.searchRows(QStringLiteral("y"), {}), TransferEnd::Answer);
        QCOMPARE(form->lbl_find->text(), QStringLiteral("Nalezeno 0 MP3"));
        QCOMPARE(form->ResultRowCount(), 0);
        QCOMPARE(form->m_resultModel->headerImage(4), 1);
        QCOMPARE(form->SortColumn, 4);
        // the next answer with rows shows them in answer order, without an arrow
        QCOMPARE(run.searchRows(QStringLiteral("z"), {QStringLiteral("<m jmeno=\"B\">2</m>"),
                                                      QStringLiteral("<m jmeno=\"A\">1</m>")}),
                 TransferEnd::Answer);
        QCOMPARE(form->m_resultModel->headerImage(4), -1);
        QCOMPARE(column(0), QStringList({"B", "A"}));
    }

    // A root whose data differs only in case ("Finder") counts as another kind, the same as a
    // missing data attribute. Both leave "Hledám..." and show no box, while unparsable bodies,
    // including one nested 60,000 levels deep, show the error label and the box.
    void answersThatFillNothing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("box");
        QTest::newRow("another kind") << QByteArray("<r data=\"Finder\"><m>1</m></r>") << "Hledám..." << false;
        QTest::newRow("no kind") << QByteArray("<r><m>1</m></r>") << "Hledám..." << false;
        QTest::newRow("not XML") << QByteArray("<html>Not Found") << "Došlo k chybě" << true;
        QTest::newRow("text only") << QByteArray("Not Found") << "Došlo k chybě" << true;
        QTest::newRow("nested 60,000 levels")
            << "<r data=\"finder\"><m jmeno=\"A\">" + CatalogueService::nestedXml(60000, "1") + "</m></r>"
            << "Došlo k chybě" << true;
    }
    void answersThatFillNothing()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, label);
        QFETCH(bool, box);
        // Starts with one row so that each case shows the list is still emptied when the second
        // answer fills nothing.
        QCOMPARE(run.searchRows(QStringLiteral("a"), {QStringLiteral("<m jmeno=\"A\">1</m>")}), TransferEnd::Answer);
        QCOMPARE(run.search(QStringLiteral("b"), body), TransferEnd::Answer);
        QCOMPARE(form->lbl_find->text(), label);
        QCOMPARE(form->ResultRowCount(), 0);
        QCOMPARE(run.boxes.size(), box ? 1 : 0);
        if (box) {
            QCOMPARE(run.boxes[0].kind, Dialogs::BoxKind::Plain);
            QCOMPARE(run.boxes[0].text, QStringLiteral("Při dotazu na server došlo k chybě. "));
        }
    }

    void failedTransferShowsTheBox_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty body") << QByteArray("200 OK") << QByteArray();
        // Well-formed XHTML, which the envelope check alone would take for another kind.
        QTest::newRow("XHTML error page") << QByteArray("404 Not Found")
            << QByteArray("<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
                          "<title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>");
    }
    // Both scripted replies are served as XHTML. A 200 reply with an empty body and a 404 error
    // page must each end the transfer as a Failure rather than as an answer.
    void failedTransferShowsTheBox()
    {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, body);
        ScriptedReply reply;
        reply.status = status;
        reply.contentType = "application/xhtml+xml";
        reply.body = body;
        run.svc.script("/engine/finder.php", reply);
        QCOMPARE(run.search(QStringLiteral("a")), TransferEnd::Failure);
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes[0].text, QStringLiteral("Při dotazu na server došlo k chybě. "));
        QCOMPARE(form->lbl_find->text(), QStringLiteral("Došlo k chybě"));
    }

    // The first answer is held for 600 ms. The second search is started only after the first
    // request has reached the service, so two transfers really overlap.
    void newerSearchSilencesTheOlder()
    {
        ScriptedReply slow;
        slow.body = ClientRun::finderAnswer({QStringLiteral("<m jmeno=\"old\">1</m>")});
        slow.stallMs = 600;
        run.svc.script("/engine/finder.php", slow);
        form->edt_find->setText(QStringLiteral("first"));
        form->btn_find->click();
        QTRY_COMPARE_WITH_TIMEOUT(run.searches().size(), 1, 5000);
        QCOMPARE(run.searchRows(QStringLiteral("second"), {QStringLiteral("<m jmeno=\"new\">2</m>"),
                                                           QStringLiteral("<m jmeno=\"newer\">3</m>")}),
                 TransferEnd::Answer);
        // 900 ms is longer than the 600 ms stall, so the held-back answer has had time to arrive
        // and must have been dropped.
        QTest::qWait(900);
        QCOMPARE(column(0), QStringList({"new", "newer"}));
        QCOMPARE(form->lbl_find->text(), QStringLiteral("Nalezeno 2 MP3"));
        QVERIFY(run.boxes.isEmpty());
    }

    // Values sort as text, not as times: "10:02" comes before "3:45" because "1" is less than "3".
    void sortingAsText()
    {
        QCOMPARE(run.searchRows(QStringLiteral("s"), {QStringLiteral("<m jmeno=\"zebra\" album=\"b\" cas=\"3:45\">1</m>"),
                                                      QStringLiteral("<m jmeno=\"čaj\" album=\"C\" cas=\"10:02\">2</m>"),
                                                      QStringLiteral("<m jmeno=\"Abc\" album=\"a\" cas=\"9:00\">3</m>")}),
                 TransferEnd::Answer);
        form->list_mp3ColumnClick(4);
        QCOMPARE(column(4), QStringList({"10:02", "3:45", "9:00"}));
        QCOMPARE(form->m_resultModel->headerImage(4), 1);
        form->list_mp3ColumnClick(4);
        QCOMPARE(column(4), QStringList({"9:00", "3:45", "10:02"}));
        QCOMPARE(form->m_resultModel->headerImage(4), 0);
        form->list_mp3ColumnClick(2);
        // "a", "b", "C" shows that letter case is ignored here; plain byte order would put "C"
        // (0x43) before "a" (0x61).
        QCOMPARE(column(2), QStringList({"a", "b", "C"}));
        QCOMPARE(form->m_resultModel->headerImage(4), -1);
        QCOMPARE(form->m_resultModel->headerImage(2), 1);
        form->list_mp3ColumnClick(0);
        QCOMPARE(column(0), QStringList({"Abc", "zebra", "čaj"}));   // č is byte E8, after every ASCII letter
        // The comparator must agree with the displayed order, with every adjacent pair comparing
        // as zero or less.
        for (int i = 0; i + 1 < form->ResultRowCount(); ++i)
            QVERIFY(form->list_mp3Compare(form->ResultRow(i), form->ResultRow(i + 1)) <= 0);
        // a changed text (a new rating) sorts by its new value
        form->SetResultSubItem(0, 4, QStringLiteral("9"));
        form->SetResultSubItem(2, 4, QStringLiteral("1"));
        form->list_mp3ColumnClick(5);
        // An empty rating sorts before any digit.
        QCOMPARE(column(5), QStringList({"", "1", "9"}));
        form->list_mp3ColumnClick(0);
        // the selected row stays selected where it went
        form->SelectResultRow(2);
        // After 483 sorted ascending by caption (Abc, zebra, čaj), this second click sorts
        // descending, which moves "čaj" from row 2 to row 0. The selection must move with it.
        form->list_mp3ColumnClick(0);
        QCOMPARE(form->ResultRow(form->SelectedResultRow()).Caption, QStringLiteral("čaj"));
    }

    // A click on a header section, as the window delivers it, sorts and shows the mark; the
    // header keeps its height, so the rows stay where they were, also when the next answer
    // takes the mark away again.
    void sortMarkKeepsTheHeaderAndRowsInPlace()
    {
        QCOMPARE(run.searchRows(QStringLiteral("h"), {QStringLiteral("<m jmeno=\"b\" hodnoceni=\"2\">1</m>"),
                                                      QStringLiteral("<m jmeno=\"a\" hodnoceni=\"1\">2</m>")}),
                 TransferEnd::Answer);
        QHeaderView* header = form->list_mp3->header();
        QWidget* rows = form->list_mp3->viewport();
        // Lets pending layout settle before measuring, so the reference height and positions are
        // the final ones.
        QCoreApplication::processEvents();
        const int height = header->height();
        const QPoint rowsAt = rows->mapTo(form, QPoint(0, 0));
        const QRect firstRow = form->list_mp3->visualRect(form->m_resultModel->index(0, 0));
        QCOMPARE(header->sizeHint().height(), height);

        // The centre of the rating section, in header-viewport coordinates; section 5 is the
        // "hodnoceni" column.
        const QPoint rating(header->sectionViewportPosition(5) + header->sectionSize(5) / 2, height / 2);
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, header->viewport()->mapTo(form, rating));
        QTRY_COMPARE_WITH_TIMEOUT(form->m_resultModel->headerImage(5), 1, 2000);
        QCOMPARE(column(5), QStringList({"1", "2"}));
        QCoreApplication::processEvents();
        // Showing the mark must not change the header's size hint, or the view would relayout and
        // move the rows.
        QCOMPARE(header->sizeHint().height(), height);
        QCOMPARE(header->height(), height);
        QCOMPARE(rows->mapTo(form, QPoint(0, 0)), rowsAt);
        QCOMPARE(form->list_mp3->visualRect(form->m_resultModel->index(0, 0)), firstRow);

        QCOMPARE(run.searchRows(QStringLiteral("h"), {QStringLiteral("<m jmeno=\"c\">3</m>")}), TransferEnd::Answer);
        // The new answer clears the mark, yet the header height and the row area stay where they
        // were.
        QCOMPARE(form->m_resultModel->headerImage(5), -1);
        QCoreApplication::processEvents();
        QCOMPARE(header->height(), height);
        QCOMPARE(rows->mapTo(form, QPoint(0, 0)), rowsAt);
    }

    // Every size of seven digits shows whole in the size column, as the list paints it.
    void sizesShowWhole()
    {
        // One real size plus the ten repeated-digit values from 0000000 to 9999999, which covers
        // the widest digit in every position.
        QStringList rows{QStringLiteral("<m jmeno=\"a\" velikost=\"1393248\">id</m>")};
        for (char digit = '0'; digit <= '9'; ++digit)
            rows << QStringLiteral("<m jmeno=\"%1\" velikost=\"%2\">id%1</m>").arg(digit).arg(QString(7, QLatin1Char(digit)));
        QCOMPARE(run.searchRows(QStringLiteral("v"), rows), TransferEnd::Answer);
        QCoreApplication::processEvents();
        // Lists each size cell whose painted text was cut; the joined list becomes the failure
        // message.
        const QStringList cut = CutPaintedCellTexts(form->list_mp3, ResultColumn::Size);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
    }

    // Every caption shows whole in its column's width, in the font the header draws with.
    void headerCaptionsShowWhole()
    {
        // Checks both lists' headers, the result list and the playlist.
        const QStringList cut = CutHeaderTexts(form->list_mp3->header()) + CutHeaderTexts(form->list_play->header());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
    }

    // A caption stays whole beside its column's sort mark, in either direction, painted in the
    // header's one font as without the mark.
    void captionsShowWholeBesideTheSortMark()
    {
        QCOMPARE(run.searchRows(QStringLiteral("h"), {QStringLiteral("<m jmeno=\"b\" hodnoceni=\"2\">1</m>"),
                                                      QStringLiteral("<m jmeno=\"a\" hodnoceni=\"1\">2</m>")}),
                 TransferEnd::Answer);
        QHeaderView* header = form->list_mp3->header();
        QStringList cut = CutPaintedHeaderTexts(header);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
        // Hidden or zero-width sections cannot be clicked, so they are skipped. Each of the others
        // is clicked twice: first for ascending (1), then for descending (0).
        for (int section = 0; section < header->count(); ++section) {
            if (header->isSectionHidden(section) || header->sectionSize(section) == 0)
                continue;
            const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                            header->height() / 2);
            for (int image : {1, 0}) {
                QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, header->viewport()->mapTo(form, at));
                QTRY_COMPARE_WITH_TIMEOUT(form->m_resultModel->headerImage(section), image, 2000);
                cut = CutPaintedHeaderTexts(header);
                QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
                // the mark itself is painted, inside its section
                const QRectF box(header->sectionViewportPosition(section), 0, header->sectionSize(section),
                                 header->height());
                int marks = 0;
                for (const QRectF& picture : PaintedPictures(header))
                    marks += box.contains(picture) && picture.width() < box.width();
                QCOMPARE(marks, 1);
            }
        }
    }

    void headerRightClickDeselectsOnly()
    {
        QCOMPARE(run.searchRows(QStringLiteral("r"), {QStringLiteral("<m jmeno=\"b\">1</m>"),
                                                      QStringLiteral("<m jmeno=\"a\">2</m>")}),
                 TransferEnd::Answer);
        form->SelectResultRow(1);
        QHeaderView* header = form->list_mp3->header();
        // Emits the header's context-menu signal directly, 3 pixels into section 0, in place of a
        // real right click.
        emit header->customContextMenuRequested(QPoint(header->sectionPosition(0) + 3, 3));
        QCOMPARE(form->SelectedResultRow(), -1);
        // Neither the row order nor the sort mark changes; only the selection is cleared.
        QCOMPARE(column(0), QStringList({"b", "a"}));
        QCOMPARE(form->m_resultModel->headerImage(0), -1);
    }

    // Rating shows only for the exact flag text "true"; "True" hides it. Pehrt4, Sthnout4 and
    // Odebratzplaylist1 appear in no expected list, so in every row here they must stay hidden.
    void menusFollowFocusAndSelection_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("select");
        QTest::addColumn<QString>("flag");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("enabled");
        QTest::newRow("search field") << "edt_find" << true << "true" << QStringList({"Pehrt2", "Sthnout2"})
                                      << QStringList();
        QTest::newRow("list without row") << "list_mp3" << false << "true" << QStringList({"Pehrt2", "Sthnout2"})
                                          << QStringList();
        QTest::newRow("list with rateable row")
            << "list_mp3" << true << "true"
            << QStringList({"Pehrt2", "Sthnout2", "Pidatdoplaylistu2", "Hodnocen2"})
            << QStringList({"Pehrt2", "Sthnout2", "Pidatdoplaylistu2", "Hodnocen2"});
        QTest::newRow("flag with a capital") << "list_mp3" << true << "True"
                                             << QStringList({"Pehrt2", "Sthnout2", "Pidatdoplaylistu2"})
                                             << QStringList({"Pehrt2", "Sthnout2", "Pidatdoplaylistu2"});
    }
    void menusFollowFocusAndSelection()
    {
        QFETCH(QString, focus);
        QFETCH(bool, select);
        QFETCH(QString, flag);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, enabled);
        QCOMPARE(run.searchRows(QStringLiteral("m"), {QStringLiteral("<m jmeno=\"a\" hodmuzu=\"%1\">1</m>").arg(flag)}),
                 TransferEnd::Answer);
        // Row 0 is the only row, and -1 clears the selection.
        form->SelectResultRow(select ? 0 : -1);
        (focus == QStringLiteral("edt_find") ? static_cast<QWidget*>(form->edt_find) : form->list_mp3)->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget()->objectName(), focus, 2000);

        // Sets the menu states as opening the "MP3" menu would, with the focus where the row put
        // it.
        form->MP31Click();
        const QList<QAction*> items{form->Pehrt2, form->Sthnout2, form->Pehrt4, form->Sthnout4,
                                    form->Pidatdoplaylistu2, form->Odebratzplaylist1, form->Hodnocen2->menuAction()};
        auto names = [](const QList<QAction*>& actions) {
            QStringList n;
            for (QAction* a : actions)
                n << a->objectName();
            return n;
        };
        // With the focus in the search field, play and download are shown but greyed even when a
        // row is selected.
        QCOMPARE(names(this->shown(items, false)), shown);
        QCOMPARE(names(this->shown(items, true)), enabled);
        // The separator stays visible in every case, even when only greyed items precede it.
        QVERIFY(form->N2->isVisible());
        // opened from the keyboard, the menu bar holds the focus: the states stay those of the control
        form->main_menu->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(form->main_menu), 2000);
        // Opens the menu again, now with the menu bar holding the focus; the states computed must
        // match the first opening.
        form->MP31Click();
        QCOMPARE(names(this->shown(items, true)), enabled);
        (focus == QStringLiteral("edt_find") ? static_cast<QWidget*>(form->edt_find) : form->list_mp3)->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget()->objectName(), focus, 2000);

        form->pop_mp3Popup();
        const QList<QAction*> popup{form->Pehrt1, form->Sthnout1, form->N1, form->Pidatdoplaylistu1,
                                    form->Hodnocen1->menuAction()};
        // The popup follows the selection, not the focus: a selected rateable row shows all 5
        // items even when the search field has the focus, "True" drops the rating submenu to 4,
        // and no selection shows none.
        QCOMPARE(this->shown(popup, false).size(), select ? (flag == QStringLiteral("true") ? 5 : 4) : 0);

        // Ctrl+A adds only while the list has the focus and a row
        QSignalSpy added(form->Pidatdoplaylistu2, &QAction::triggered);
        // The shortcut is sent to whatever widget has the focus. It must trigger the add action
        // exactly when that action was enabled, which happens only for the list with a row.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(added.size(), enabled.contains(QStringLiteral("Pidatdoplaylistu2")) ? 1 : 0);
    }
};

MELO_TEST_MAIN(TestSearch)
#include "test_search.moc"
