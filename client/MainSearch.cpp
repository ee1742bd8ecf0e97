/*
 * Backs the main window's result list: row access over m_resultModel, the search request and its
 * answer, column sorting, and which menu entries appear for the focused list. StartSearch sends
 * the phrase on HTTPGetFind and empties the model, and HTTPGetFindDoneString appends the rows when
 * the answer arrives, or reports a failure. Sorting keeps SortColumn and SortDescending between
 * header clicks, and list_mp3Compare reads the same pair. The popup and main menus show entries by
 * the selected row and by whether its MayRate column holds the exact text "true".
 */
#include "Main.h"

#include <optional>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTreeView>

#include "service/Data.h"
#include "service/Keys.h"
#include "platform/http/HTTPGet.h"
#include "platform/text/Text.h"
#include "platform/ui/Dialogs.h"
#include "service/Answers.h"
#include "platform/xml/XmlDocument.h"

// ---------------------------------------------------------------- result list access

int TFormMain::SelectedResultRow() const
{
    // Only the first selected row counts; -1 means no selection, which every caller here checks
    // with row >= 0.
    const QModelIndexList rows = list_mp3->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TFormMain::SelectResultRow(int row)
{
    // Any row out of range, -1 included, clears the selection instead of setting an invalid index.
    if (row < 0 || row >= m_resultModel->rowCount()) {
        list_mp3->selectionModel()->clearSelection();
        return;
    }
    const QModelIndex i = m_resultModel->index(row, 0);
    // ClearAndSelect with Rows replaces the old selection by the whole row and makes it current,
    // so SelectedResultRow reads this row back.
    list_mp3->selectionModel()->setCurrentIndex(
        i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int TFormMain::ResultRowCount() const
{
    return m_resultModel->rowCount();
}

SearchResultRow TFormMain::ResultRow(int row) const
{
    return m_resultModel->row(row);
}

void TFormMain::SetResultSubItem(int row, int subItem, const QString& text)
{
    m_resultModel->setSubItem(row, subItem, text);
}

void TFormMain::SetResultImage(int row, int image)
{
    m_resultModel->setImageIndex(row, image);
}

// ---------------------------------------------------------------- search

void TFormMain::StartSearch()
{
    const QString phrase = edt_find->text();
    // An empty phrase sends nothing and leaves the list and the label as they were.
    if (phrase.isEmpty())
        return;
    Data::SendServiceRequest(HTTPGetFind, Data::FinderURL + QStringLiteral("?find=") + Data::PercentEncode(phrase));
    lbl_find->setText(QStringLiteral("Hledám..."));
    // The list empties as soon as the request goes out, so the answer's rows are appended to an
    // empty model.
    m_resultModel->clear();
}

void TFormMain::btn_findClick()
{
    StartSearch();
}

void TFormMain::edt_findKeyDown(int key, Qt::KeyboardModifiers)
{
    // Key code 13 is Enter; every other key only edits the phrase.
    if (key == 13)
        StartSearch();
}

void TFormMain::HTTPGetFindDoneString(const QByteArray& result)
{
    Answers::Result<Answers::Finder> answer = Answers::ReadFinder(result);
    // An answer of another kind is ignored silently; an answer of this kind without values counts
    // as a failed request.
    if (answer.outcome == Answers::Outcome::AnotherKind)
        return;
    if (!answer.HasValues()) {
        HTTPGetFindError();
        return;
    }
    TXmlRecords& rows = answer.values.rows;
    // n is taken before the rows are moved into the model, so the label still gets the count.
    const int n = rows.Count();
    // Only a non-empty answer resets the sort: header marks are cleared and SortColumn becomes -1,
    // so the next click on any column sorts ascending; with zero rows the old sort state stays.
    if (n > 0) {
        for (int col = ResultColumn::Title; col <= ResultColumn::Size; ++col)
            m_resultModel->setHeaderImage(col, -1);
        SortColumn = -1;
    }
    // the now-playing mark: the recording that plays from the result list, not from the playlist
    m_resultModel->appendRecords(std::move(rows), PlaylistMode ? std::nullopt : std::optional<QString>(CurrentID));
    lbl_find->setText(QStringLiteral("Nalezeno ") + QString::number(n) + QStringLiteral(" MP3"));
}

void TFormMain::HTTPGetFindError()
{
    Dialogs::ShowMessage(Keys::RequestFailedText);
    lbl_find->setText(QStringLiteral("Došlo k chybě"));
}

// ---------------------------------------------------------------- sorting

void TFormMain::list_mp3ColumnClick(int column)
{
    // A column outside ResultColumn::Count changes neither the sort state nor the header marks.
    if (column < 0 || column >= ResultColumn::Count)
        return;
    for (int col = ResultColumn::Title; col <= ResultColumn::Size; ++col)
        if (col != column)
            m_resultModel->setHeaderImage(col, -1);
    // Clicking the sorted column again flips the direction; another column starts ascending.
    // Example: Title clicked twice sorts ascending, then descending.
    if (column == SortColumn) {
        SortDescending = !SortDescending;
    } else {
        SortColumn = column;
        SortDescending = false;
    }
    // One key per row, computed once: the order is that of list_mp3Compare. The selected
    // row stays selected wherever the sort puts it.
    QList<QByteArray> keys;
    keys.reserve(ResultRowCount());
    for (int i = 0; i < ResultRowCount(); ++i)
        keys << m_resultModel->sortKey(i, SortColumn);
    // A negative result means no row was selected, and the selection is left alone.
    const int selected = m_resultModel->sortByKeys(std::move(keys), SortDescending, SelectedResultRow());
    if (selected >= 0)
        SelectResultRow(selected);
    // Image 0 marks a descending sort, 1 an ascending one.
    m_resultModel->setHeaderImage(column, SortDescending ? 0 : 1);
}

int TFormMain::list_mp3Compare(const SearchResultRow& item1, const SearchResultRow& item2) const
{
    int compare = 0;
    // Title compares Caption; a positive column n compares sub-item n-1, so column 1 is the first
    // sub-item, and a missing sub-item reads as empty through value(). Any other column, such as
    // -1 after a new search, leaves every pair equal.
    if (SortColumn == ResultColumn::Title)
        compare = Text::CompareText(item1.Caption, item2.Caption);
    else if (SortColumn > 0)
        compare = Text::CompareText(item1.SubItems.value(SortColumn - 1), item2.SubItems.value(SortColumn - 1));
    // Negating swaps the order of every unequal pair, so descending is ascending reversed.
    return SortDescending ? -compare : compare;
}

void TFormMain::list_mp3ColumnRightClick(int)
{
    if (SelectedResultRow() >= 0)
        list_mp3->selectionModel()->clearSelection();
}

// ---------------------------------------------------------------- menus

void TFormMain::pop_mp3Popup()
{
    // The order matters: indexes 0 to 3 are shown together and index 4, the rating submenu, is
    // decided apart.
    const QList<QAction*> items{Pehrt1, Sthnout1, N1, Pidatdoplaylistu1, Hodnocen1->menuAction()};
    for (QAction* a : items)
        a->setVisible(false);
    const int row = SelectedResultRow();
    if (row >= 0) {
        for (int i = 0; i < 4; ++i)
            items[i]->setVisible(true);
        items[4]->setVisible(m_resultModel->columnText(row, ResultColumn::MayRate) == QStringLiteral("true"));
    }
}

QWidget* TFormMain::MenuFocus() const
{
    QWidget* focus = QApplication::focusWidget();
    // While the menu bar or an open menu has focus, the widget focused before it decides which
    // entries apply.
    if (focus == main_menu || qobject_cast<QMenu*>(focus))
        return m_lastFocus;
    return focus;
}

void TFormMain::MP31Click()
{
    // Every entry is reset first: with neither list focused, Pehrt2 and Sthnout2 show but stay
    // disabled and all others are hidden.
    for (QAction* a : {Pehrt2, Sthnout2})
        a->setVisible(true);
    for (QAction* a : {Pehrt4, Sthnout4, Pidatdoplaylistu2, Odebratzplaylist1, Hodnocen2->menuAction()})
        a->setVisible(false);
    for (QAction* a : {Pehrt2, Sthnout2, Pehrt4, Sthnout4, Pidatdoplaylistu2, Odebratzplaylist1,
                       Hodnocen2->menuAction()})
        a->setEnabled(false);
    QWidget* focus = MenuFocus();
    const int row = SelectedResultRow();
    if (focus == list_mp3 && row >= 0) {
        for (QAction* a : {Pehrt2, Sthnout2, Pidatdoplaylistu2}) {
            a->setVisible(true);
            a->setEnabled(true);
        }
        Hodnocen2->menuAction()->setEnabled(true);
        // The rating submenu is enabled here but shown only when the row may still be rated.
        Hodnocen2->menuAction()->setVisible(m_resultModel->columnText(row, ResultColumn::MayRate) == QStringLiteral("true"));
    }
    const QModelIndex playCurrent = list_play->currentIndex();
    // The playlist counts only when its current row is also selected; its own play, download and
    // remove entries then replace the result list's pair.
    if (focus == list_play && playCurrent.isValid() && list_play->selectionModel()->isRowSelected(playCurrent.row())) {
        Pehrt2->setVisible(false);
        Sthnout2->setVisible(false);
        for (QAction* a : {Pehrt4, Sthnout4, Odebratzplaylist1}) {
            a->setVisible(true);
            a->setEnabled(true);
        }
    }
}
