// The client's service answer handlers, fed any body as the transfer would deliver it. The
// first input byte chooses the handler (search, get, rating, update check), the rest is the
// body. The main window is made once and never shown; boxes are answered at once; the player
// is left out, so a play answer ends before opening a stream, and the save dialog of a
// download answer is cancelled.
// Properties: each handler keeps its errors inside (nothing raised escapes), and what it
// leaves is one of the outcomes its answer kind allows:
// - search: the error path (one box, "Došlo k chybě", no rows), an answer of another kind
//   (nothing changes), or "Nalezeno N MP3" with N rows of ten sub-items, each row's texts the
//   same whether read one column at a time or as a whole row;
// - get: at most one playlist row more, with three sub-items; none after an error box;
// - rating: only sub-items 4 and 9 of the rated row change, and only without an error box;
// - update check: the failure path (its box, "Došlo k chybě") or an accepted answer whose
//   client ID is the one stored, scrambled, in the registry.

#include <memory>

#include <QDir>
#include <QLabel>

#include "service/Data.h"
#include "client/Down.h"
#include "FuzzMain.h"
#include "client/Loader.h"
#include "client/Main.h"
#include "client/PlaylistModel.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/FileDialog.h"

namespace {

const QString RegistryKey = QStringLiteral("\\Software\\MDRV\\InstallData\\English\\");

struct Client
{
    QDir dir{Fuzz::TempDir()};
    QList<Dialogs::Box> boxes;
    TFormMain* form = nullptr;

    Client()
    {
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        TFormMain::SetSettingsFileHook(dir.filePath(QStringLiteral("MeloVizozi.ini")));
        Dialogs::SetBoxHook([this](const Dialogs::Box& box) {
            boxes << box;
            return false;
        });
        TFormLoader::SetUpdaterStartHook([](const QString&, const QString&) {});
        TFormMain::SetOpenUrlHook([](const QString&) {});
        Dialogs::SetFileDialogHook([](const TFileDialog&) { return QString(); });
        form = new TFormMain;
        form->Player = nullptr;
    }
};

SearchResultRow Row(const QString& id)
{
    SearchResultRow row;
    row.Caption = QStringLiteral("Jaro");
    row.SubItems = {QStringLiteral("Kapela"), QStringLiteral("Alba"), QStringLiteral("Rock"), QStringLiteral("3:25"),
                    QStringLiteral("4.5"), QStringLiteral("1"), QStringLiteral("128"), QStringLiteral("3287040"), id,
                    QStringLiteral("true")};
    return row;
}

void Search(Client& c, const QByteArray& body)
{
    TFormMain& f = *c.form;
    f.m_resultModel->clear();
    f.lbl_find->setText(QStringLiteral("Hledám..."));
    f.HTTPGetFindDoneString(body);
    const int rows = f.m_resultModel->rowCount();
    const QString label = f.lbl_find->text();
    if (!c.boxes.isEmpty()) {
        FUZZ_CHECK(c.boxes.size() == 1 && label == QStringLiteral("Došlo k chybě") && rows == 0);
        return;
    }
    if (label == QStringLiteral("Hledám...")) {
        FUZZ_CHECK(rows == 0);
        return;
    }
    FUZZ_CHECK(label == QStringLiteral("Nalezeno %1 MP3").arg(rows));
    for (int r = 0; r < rows && r < 100; ++r) {
        QStringList columns;
        for (int col = 0; col <= 10; ++col)
            columns << f.m_resultModel->columnText(r, col);
        const SearchResultRow& row = f.m_resultModel->row(r);
        FUZZ_CHECK(row.SubItems.size() == 10);
        FUZZ_CHECK(columns == QStringList{row.Caption} + row.SubItems);
    }
}

void Get(Client& c, const QByteArray& body)
{
    TFormMain& f = *c.form;
    if (f.PlaylistRowCount() > 100)
        f.m_playlistModel->setRows({});
    const int before = f.PlaylistRowCount();
    f.HTTPGetGetDoneString(body);
    const int after = f.PlaylistRowCount();
    FUZZ_CHECK(after == before || (after == before + 1 && c.boxes.isEmpty()));
    for (int r = 0; r < after; ++r)
        FUZZ_CHECK(f.PlaylistSubItems(r).size() == 3);
}

void Rating(Client& c, const QByteArray& body)
{
    TFormMain& f = *c.form;
    f.m_resultModel->clear();
    f.m_resultModel->append({Row(QStringLiteral("a")), Row(QStringLiteral("b"))});
    f.RatedIndex = 1;
    f.m_ratedID = QStringLiteral("b");
    f.HTTPGetHodDoneString(body);
    FUZZ_CHECK(f.ResultRowCount() == 2);
    const SearchResultRow& other = f.ResultRow(0);
    const SearchResultRow& rated = f.ResultRow(1);
    FUZZ_CHECK(other.Caption == Row(QString()).Caption && other.SubItems == Row(QStringLiteral("a")).SubItems);
    QStringList expected = Row(QStringLiteral("b")).SubItems;
    if (rated.SubItems != expected) {
        FUZZ_CHECK(c.boxes.isEmpty());
        expected[4] = rated.SubItems.value(4);
        expected[9] = QStringLiteral("false");
        FUZZ_CHECK(rated.SubItems == expected);
    }
}

void UpdateCheck(Client& c, const QByteArray& body)
{
    TFormMain& f = *c.form;
    QDir(TRegistry::StoreFolder()).removeRecursively();
    f.ClientID = -1;
    f.lbl_find->setText(QString());
    {
        TFormLoader loader;
        loader.HTTPGetUppDoneString(body);
    }
    TRegistry reg;
    const bool stored = reg.OpenKeyReadOnly(RegistryKey) && reg.ValueExists(QStringLiteral("HashCode"));
    if (f.lbl_find->text() == QStringLiteral("Došlo k chybě")) {
        FUZZ_CHECK(!stored && f.ClientID == -1);
        FUZZ_CHECK(c.boxes.size() == 1 && c.boxes[0].text == QStringLiteral("Při dotazu na server došlo k chybě."));
        return;
    }
    FUZZ_CHECK(f.lbl_find->text().startsWith(QStringLiteral("V naší databázi je: ")));
    FUZZ_CHECK(stored);
    const auto kid = Data::DecodeString(reg.ReadString(QStringLiteral("HashCode")), Data::RegistryCodecKey);
    FUZZ_CHECK(kid && Text::ParseInt32(*kid) == f.ClientID);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Fuzz::App();
    static Client client;
    client.boxes.clear();
    ResetApplicationTerminated();
    const QByteArray body = Fuzz::Bytes(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: Search(client, body); break;
    case 1: Get(client, body); break;
    case 2: Rating(client, body); break;
    default: UpdateCheck(client, body); break;
    }
    return 0;
}
