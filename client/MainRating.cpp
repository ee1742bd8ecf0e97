#include "Main.h"

#include <QAction>
#include <QLabel>
#include <QList>
#include <QPointer>

#include "About.h"
#include "service/Data.h"
#include "service/Keys.h"
#include "Nast.h"
#include "platform/http/HTTPGet.h"
#include "platform/ui/Dialogs.h"
#include "service/Answers.h"

namespace {

// The settings and About windows that the main window opened: hidden once closed, they stay
// until the main window goes (at the program's end, or a test's) and are freed with it.
class KeptWindows : public QObject
{
public:
    using QObject::QObject;
    ~KeptWindows() override
    {
        for (const QPointer<QWidget>& w : m_windows)
            delete w.data();
    }
    void Keep(QWidget* window) { m_windows << window; }

private:
    QList<QPointer<QWidget>> m_windows;
};

template <typename Window>
Window* ApplicationWindow(TFormMain& owner, Window* window)
{
    KeptWindows* kept = nullptr;
    for (QObject* child : owner.children()) {
        if ((kept = dynamic_cast<KeptWindows*>(child)))
            break;
    }
    if (!kept)
        kept = new KeptWindows(&owner);
    kept->Keep(window);
    return window;
}

} // namespace

void TFormMain::ConnectRatingHandlers()
{
    const std::pair<QAction*, void (TFormMain::*)()> items[] = {
        {N1hvzdika1, &TFormMain::N1hvzdika1Click},   {N2hvzdky1, &TFormMain::N2hvzdky1Click},
        {N3hvzdiky1, &TFormMain::N3hvzdiky1Click},   {N4hvzdiky1, &TFormMain::N4hvzdiky1Click},
        {N5hvzdiek1, &TFormMain::N5hvzdiek1Click},   {N12hvzdika2, &TFormMain::N12hvzdika2Click},
        {N22hvzdiky1, &TFormMain::N22hvzdiky1Click}, {N32hvzdiky2, &TFormMain::N32hvzdiky2Click},
        {N42hvzdiky2, &TFormMain::N42hvzdiky2Click}, {N52hvzdiek2, &TFormMain::N52hvzdiek2Click},
        {Nastaven1, &TFormMain::Nastaven1Click},     {Oprogramu1, &TFormMain::Oprogramu1Click},
    };
    for (const auto& [action, handler] : items)
        connect(action, &QAction::triggered, this, handler);
    connect(HTTPGetHod, &THTTPGet::OnDoneString, this, &TFormMain::HTTPGetHodDoneString);
    connect(HTTPGetHod, &THTTPGet::OnError, this, &TFormMain::HTTPGetHodError);
}

// ---------------------------------------------------------------- ratings

namespace {

// The rating request for the selected result row; nothing without a selected row. A rating
// still running on HTTPGetHod is abandoned, so only the last one's answer is applied.
void RateSelected(TFormMain& form, int stars)
{
    const int row = form.SelectedResultRow();
    if (row < 0)
        return;
    form.RatedIndex = row;
    form.m_ratedID = form.m_resultModel->columnText(row, ResultColumn::RecordID);
    form.m_ratedList = form.m_resultModel->generation();
    Data::SendServiceRequest(form.HTTPGetHod, Data::HodnotURL + QStringLiteral("?body=")
                                                  + QString::number(stars) + QStringLiteral("&id=")
                                                  + form.m_ratedID);
}

} // namespace

void TFormMain::N1hvzdika1Click() { RateSelected(*this, 1); }
void TFormMain::N2hvzdky1Click() { RateSelected(*this, 2); }
void TFormMain::N3hvzdiky1Click() { RateSelected(*this, 3); }
void TFormMain::N4hvzdiky1Click() { RateSelected(*this, 4); }
void TFormMain::N5hvzdiek1Click() { RateSelected(*this, 5); }
void TFormMain::N12hvzdika2Click() { RateSelected(*this, 1); }
void TFormMain::N22hvzdiky1Click() { RateSelected(*this, 2); }
void TFormMain::N32hvzdiky2Click() { RateSelected(*this, 3); }
void TFormMain::N42hvzdiky2Click() { RateSelected(*this, 4); }
void TFormMain::N52hvzdiek2Click() { RateSelected(*this, 5); }

void TFormMain::HTTPGetHodDoneString(const QByteArray& result)
{
    const Answers::Result<Answers::Hodnot> answer = Answers::ReadHodnot(result);
    if (answer.outcome == Answers::Outcome::AnotherKind)
        return;
    if (!answer.HasValues()) {
        HTTPGetHodError();
        return;
    }
    const QString& rating = answer.values.rating;

    // The answer belongs to the recording that was rated, in the list it was rated in: the
    // row at RatedIndex while it still holds that recording, else the first row that does
    // (the list may have been sorted since). After a new search it changes nothing.
    if (m_ratedList != m_resultModel->generation())
        return;
    int row = -1;
    if (m_resultModel->holds(RatedIndex, ResultColumn::RecordID, m_ratedID)) {
        row = RatedIndex;
    } else {
        const std::vector<int> rows = m_resultModel->rowsHolding(ResultColumn::RecordID, m_ratedID);
        if (rows.empty())
            return;
        row = rows.front();
    }
    SetResultSubItem(row, 4, rating);
    SetResultSubItem(row, 9, QStringLiteral("false"));
}

void TFormMain::HTTPGetHodError()
{
    Dialogs::ShowMessage(Keys::RequestFailedText);
}

// ---------------------------------------------------------------- settings and About windows

void TFormMain::Nastaven1Click()
{
    auto* window = ApplicationWindow(*this, new TFormNast(MainIni.get()));
    window->exec();
}

void TFormMain::Oprogramu1Click()
{
    auto* window = ApplicationWindow(*this, new TFormAbout);
    window->lbl_pocet->setText(FDatabaseInfo);
    window->exec();
}
