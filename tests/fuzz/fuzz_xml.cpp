// The XML reader over service answers: the bytes load or raise EXmlError, and a loaded tree
// answers consistently: every child index in range gives a node, the ends of the range raise
// EXmlError, an element's text is its children's non-empty texts joined by blanks, a number
// attribute reads as the shared decimal parser reads its text, and the Windows-1250 bytes and
// their decoded text give the same tree. The records of a node's children hold, field by
// field, what the child's attribute or text gives, also as bytes and against a key.

#include <vector>

#include "FuzzMain.h"
#include "platform/text/Text.h"
#include "platform/xml/XmlDocument.h"

namespace {

const QString AttrNames[] = {QStringLiteral("data"), QStringLiteral("id"), QStringLiteral("size"),
                             QStringLiteral("action"), QStringLiteral("a")};

bool Raises(const TXmlNode& node, int index)
{
    try {
        node.Child(index);
    } catch (const EXmlError&) {
        return true;
    }
    return false;
}

void CheckNode(const TXmlNode& node, bool checkText)
{
    FUZZ_CHECK(!node.IsNull());
    FUZZ_CHECK(node.IsElement() == !node.NodeName().isEmpty());
    const int count = node.ChildCount();
    FUZZ_CHECK(count >= 0);
    FUZZ_CHECK(node.IsElement() || count == 0);
    FUZZ_CHECK(Raises(node, -1));
    FUZZ_CHECK(Raises(node, count));

    for (const QString& name : AttrNames) {
        const QString text = node.GetAttr(name, QStringLiteral("\x01"));
        FUZZ_CHECK(node.HasAttr(name) == (text != QStringLiteral("\x01")));
        const auto parsed = Text::ParseInt32(text);
        try {
            const int value = node.GetIntAttr(name, -7);
            FUZZ_CHECK(node.HasAttr(name) ? parsed && *parsed == value : value == -7);
        } catch (const EXmlError&) {
            FUZZ_CHECK(node.HasAttr(name) && !parsed);
        }
    }

    if (checkText && node.IsElement()) {
        QString joined;
        for (int i = 0; i < count; ++i) {
            const QString part = node.Child(i).Text();
            if (part.isEmpty())
                continue;
            if (!joined.isEmpty())
                joined += u' ';
            joined += part;
        }
        FUZZ_CHECK(node.Text() == joined);
    }
    for (int i = 0; i < count; ++i) {
        const TXmlNode child = node.Child(i);
        if (child.IsElement()) {
            const TXmlNode found = node.FindChild(child.NodeName());
            FUZZ_CHECK(found.IsElement() && found.NodeName() == child.NodeName());
            break;
        }
    }
}

// The tree as one text, breadth first, at most `limit` nodes.
QString Shape(const TXmlNode& root, int limit)
{
    QString shape;
    std::vector<TXmlNode> queue{root};
    for (size_t at = 0; at < queue.size() && int(at) < limit; ++at) {
        const TXmlNode n = queue[at];
        shape += n.NodeName() + u'(' + QString::number(n.ChildCount()) + u')' + n.GetAttr(QStringLiteral("id")) + u'|';
        for (int i = 0; i < n.ChildCount() && int(queue.size()) < limit; ++i)
            queue.push_back(n.Child(i));
    }
    return shape;
}

// The records of the children of `node` against the children themselves.
void CheckRecords(const TXmlNode& node)
{
    static const QList<QByteArray> fields = {"jmeno", "id", "", "cislo", "a"};
    const TXmlRecords records = node.ChildRecords(fields);
    FUZZ_CHECK(records.FieldCount() == int(fields.size()));
    int record = 0;
    for (int i = 0; i < node.ChildCount() && record < 300; ++i) {
        const TXmlNode child = node.Child(i);
        if (!child.IsElement())
            continue;
        for (int f = 0; f < records.FieldCount(); ++f) {
            const QString value = records.Value(record, f);
            FUZZ_CHECK(value == (fields[f].isEmpty() ? child.Text() : child.GetAttr(QString::fromLatin1(fields[f]))));
            FUZZ_CHECK(records.Cp1250Value(record, f) == Text::ToCp1250(value));
            FUZZ_CHECK(records.ValueEquals(record, f, TXmlRecords::Key(value)));
            FUZZ_CHECK(!records.ValueEquals(record, f, TXmlRecords::Key(value + u'x')));
        }
        ++record;
    }
    if (record < 300) {
        FUZZ_CHECK(records.Count() == record);
        FUZZ_CHECK(records.Value(record, 0).isEmpty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The input's own bytes, without the terminating NUL a copy would get: a read past
    // their end is a read past libFuzzer's buffer, which the address sanitizer reports.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    TXmlDocument doc;
    bool loaded = true;
    try {
        doc.LoadXML(bytes);
    } catch (const EXmlError&) {
        loaded = false;
    }
    TXmlDocument fromText;
    bool loadedText = true;
    try {
        fromText.LoadXMLText(Text::FromCp1250(bytes));
    } catch (const EXmlError&) {
        loadedText = false;
    }
    FUZZ_CHECK(loaded == loadedText);
    if (!loaded)
        return 0;

    const TXmlNode root = doc.DocumentElement();
    FUZZ_CHECK(root.IsElement());
    FUZZ_CHECK(Shape(root, 2000) == Shape(fromText.DocumentElement(), 2000));
    FUZZ_CHECK(root.Text() == fromText.DocumentElement().Text());
    CheckRecords(root);

    // Every node of the first few hundred; the joined text only near the root, where the
    // nodes below are few enough to stay linear.
    std::vector<TXmlNode> queue{root};
    for (size_t at = 0; at < queue.size() && at < 300; ++at) {
        const TXmlNode n = queue[at];
        CheckNode(n, at < 20);
        for (int i = 0; i < n.ChildCount() && queue.size() < 300; ++i)
            queue.push_back(n.Child(i));
    }
    return 0;
}
