// The updater's reading of its file list, fed any body as the list transfer would deliver it,
// to a window made for each input in an empty program folder (boxes answered at once).
// Properties: nothing raised escapes; the list either ends the program (another kind of
// answer), fails as a whole (its box, no rows), or gives one row per file entry, each with a
// plain file name, its size, icon, label and downloader; and reading it writes nothing in the
// program's folder but the temporary folder.
// Every listed file starts a transfer, so lists of more than a few dozen entries are left
// out: the bound on the list's length has a test of its own.

#include <algorithm>
#include <memory>

#include <QDir>

#include "FuzzMain.h"
#include "autoupdater/Updater.h"
#include "platform/ui/Dialogs.h"
#include "platform/xml/XmlDocument.h"

namespace {

constexpr int MaxEntries = 40;

bool Plain(const QString& name)
{
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") || name == QStringLiteral("update.tmp"))
        return false;
    return std::none_of(name.begin(), name.end(),
                        [](QChar c) { return c == u'/' || c == u'\\' || c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0); });
}

int ChildCount(const QByteArray& body)
{
    try {
        TXmlDocument doc;
        doc.LoadXML(body);
        return doc.DocumentElement().ChildCount();
    } catch (const EXmlError&) {
        return 0;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::App();
    static const QString folder = Fuzz::TempDir();
    static QList<Dialogs::Box> boxes;
    static const bool hooked = [] {
        Dialogs::SetBoxHook([](const Dialogs::Box& box) {
            boxes << box;
            return false;
        });
        return true;
    }();
    (void)hooked;
    const QByteArray body = Fuzz::Bytes(data, size);
    if (ChildCount(body) > MaxEntries)
        return 0;

    QDir program(folder);
    program.removeRecursively();
    program.mkpath(QStringLiteral("."));
    boxes.clear();
    {
        TFormUpdate window(folder, 022);   // nothing is installed here
        FUZZ_CHECK(boxes.isEmpty() && !window.Ended());
        window.InfoGetDoneString(body);
        const int n = window.FileCount;
        FUZZ_CHECK(window.FileNames.size() == n && window.FileSizes.size() == n && window.FileGetters.size() == n
                   && window.FileIcons.size() == n && window.FileLabels.size() == n);
        if (window.Ended() || !boxes.isEmpty())
            FUZZ_CHECK(n == 0);
        for (const QString& name : window.FileNames)
            FUZZ_CHECK(Plain(name));
    }
    FUZZ_CHECK(program.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
               == QStringList{QStringLiteral("update.tmp")});
    return 0;
}
