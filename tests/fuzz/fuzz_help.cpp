// The help mark-up renderer over any page text (the input as UTF-8). A page renders, or
// raises EXmlError exactly when it is no well-formed XML, or EConvertError exactly when a
// run's size is no decimal whole number or its colour no hexadecimal number of at most eight
// digits. A rendered page shows the texts of its runs in order, "/p" as "<" and "/n" as a
// line break (compared without white space, which line breaks turn into separators).

#include <memory>

#include <QTextDocument>

#include "client/Cont.h"
#include "FuzzMain.h"
#include "platform/text/Text.h"
#include "platform/xml/XmlDocument.h"

namespace {

QString WithoutSpace(const QString& text)
{
    QString out;
    for (QChar c : text) {
        if (!c.isSpace() && c != QChar::ObjectReplacementCharacter)
            out += c;
    }
    return out;
}

bool BadColour(const QString& col)
{
    if (col.size() > 8)
        return true;
    for (QChar c : col) {
        if (!QStringLiteral("0123456789abcdefABCDEF").contains(c))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::App();
    const QString page = QString::fromUtf8(Fuzz::Bytes(data, size));

    TXmlDocument doc;
    try {
        doc.LoadXMLText(page);
    } catch (const EXmlError&) {
        bool raised = false;
        try {
            RenderHelpPage(page);
        } catch (const EXmlError&) {
            raised = true;
        }
        FUZZ_CHECK(raised);
        return 0;
    }

    const TXmlNode root = doc.DocumentElement();
    QString expected;
    bool bad = false;
    for (int i = 0; i < root.ChildCount() && !bad; ++i) {
        const TXmlNode run = root.Child(i);
        bad = BadColour(run.GetAttr(QStringLiteral("col"))) || !Text::ParseInt32(run.GetAttr(QStringLiteral("vel")));
        QString text = run.Text();
        text.replace(QLatin1String("/n"), QLatin1String("\n"));
        text.replace(QLatin1String("/p"), QLatin1String("<"));
        if (!bad)
            expected += text;
    }

    std::unique_ptr<QTextDocument> rendered;
    try {
        rendered = RenderHelpPage(page);
    } catch (const EConvertError&) {
        FUZZ_CHECK(bad);
        return 0;
    }
    FUZZ_CHECK(!bad);
    FUZZ_CHECK(WithoutSpace(rendered->toPlainText()) == WithoutSpace(expected));
    return 0;
}
