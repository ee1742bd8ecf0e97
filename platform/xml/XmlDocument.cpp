#include "xml/XmlDocument.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <QHash>

#include <pugixml.hpp>

#include "text/Text.h"

namespace {

// The deepest nesting a readable document may have: the root element is level 1. Every
// answer and file these programs read is a few levels deep; the bound keeps the depth of any
// walk over a document independent of its input.
constexpr int MaxDepth = 256;

// Windows-1250 as tables: every byte's character, and which bytes a value cannot be taken
// as it is for (the start of a reference, and bytes that do not come back as themselves
// from their character, such as the code page's unassigned ones).
struct Cp1250
{
    char16_t toUnicode[256];
    bool special[256];

    Cp1250()
    {
        for (int b = 0; b < 256; ++b) {
            const QByteArray byte(1, static_cast<char>(b));
            const QString c = Text::FromCp1250(byte);
            toUnicode[b] = c[0].unicode();
            special[b] = b == '&' || Text::ToCp1250(c) != byte;
        }
    }
};

const Cp1250& Code()
{
    static const Cp1250 code;
    return code;
}

// The character of a reference after "&#" or "&#x" (digits up to ';'), as the parser's own
// reading of references gives it; 0 when the reference is malformed. A value outside
// Unicode, or a surrogate, reads as U+FFFD.
char32_t ReferenceAt(const char* s, const char* end, const char*& after)
{
    const bool hex = s < end && *s == 'x';
    if (hex)
        ++s;
    const char* digits = s;
    char32_t value = 0;
    for (; s < end && *s != ';'; ++s) {
        int d;
        if (*s >= '0' && *s <= '9')
            d = *s - '0';
        else if (hex && (*s | 0x20) >= 'a' && (*s | 0x20) <= 'f')
            d = (*s | 0x20) - 'a' + 10;
        else
            return 0;
        value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + char32_t(d);
    }
    if (s == end || s == digits)
        return 0;
    after = s + 1;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0xFFFD;
    return value;
}

// Windows-1250 bytes to text; with `references`, the five named entities and character
// references are decoded as well (anything else after '&' stays as written).
QString DecodeCp1250(const char* s, size_t n, bool references)
{
    const Cp1250& code = Code();
    QString out(static_cast<qsizetype>(n), Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data());
    char16_t* d = begin;
    const char* const end = s + n;
    while (s < end) {
        const unsigned char b = static_cast<unsigned char>(*s);
        if (b != '&' || !references) {
            *d++ = code.toUnicode[b];
            ++s;
            continue;
        }
        static const struct { const char* name; size_t size; char16_t c; } named[] = {
            {"lt;", 3, u'<'}, {"gt;", 3, u'>'}, {"amp;", 4, u'&'}, {"quot;", 5, u'"'}, {"apos;", 5, u'\''},
        };
        const char* after = nullptr;
        char32_t c = 0;
        if (s + 1 < end && s[1] == '#') {
            c = ReferenceAt(s + 2, end, after);
        } else {
            for (const auto& e : named)
                if (size_t(end - s - 1) >= e.size && std::memcmp(s + 1, e.name, e.size) == 0) {
                    c = e.c;
                    after = s + 1 + e.size;
                    break;
                }
        }
        if (c == 0) {
            *d++ = u'&';
            ++s;
            continue;
        }
        // A reference is never shorter than the one or two units it stands for.
        if (c > 0xFFFF) {
            *d++ = QChar::highSurrogate(c);
            *d++ = QChar::lowSurrogate(c);
        } else {
            *d++ = char16_t(c);
        }
        s = after;
    }
    out.truncate(d - begin);
    return out;
}

// Whether a value's bytes can be taken as they are (no reference, nothing that changes on
// the way to text and back).
bool Plain(const char* s, size_t n)
{
    const Cp1250& code = Code();
    for (size_t i = 0; i < n; ++i)
        if (code.special[static_cast<unsigned char>(s[i])])
            return false;
    return true;
}

// How deep the nodes under `top` go, counted without recursion (a walk along the parent
// links), stopping as soon as the bound is passed.
bool NestedWithin(pugi::xml_node top, int limit)
{
    int depth = 0;
    pugi::xml_node n = top;
    while (n) {
        if (n.first_child()) {
            n = n.first_child();
            if (++depth > limit)
                return false;
            continue;
        }
        while (n && n != top && !n.next_sibling()) {
            n = n.parent();
            --depth;
        }
        if (!n || n == top)
            break;
        n = n.next_sibling();
    }
    return true;
}

bool ParseDecimal(const QString& text, int& value)
{
    const auto n = Text::ParseInt32(text);
    if (n)
        value = *n;
    return n.has_value();
}

} // namespace

// A parsed document and how its bytes read: Windows-1250 with references still as written,
// or UTF-8 with references decoded by the parser.
struct TXmlTree
{
    QByteArray source;          // the bytes, parsed where they lie: names and values point into them
    pugi::xml_document doc;
    bool cp1250 = true;
    qsizetype sourceSize = 0;   // the document's bytes: no value or run of values is longer

    QString Decode(const char* value, bool references = true) const
    {
        return cp1250 ? DecodeCp1250(value, std::strlen(value), references) : QString::fromUtf8(value);
    }
    QByteArray Name(const QString& name) const { return cp1250 ? Text::ToCp1250(name) : name.toUtf8(); }

    // Calls itself once per level: the depth is bounded by MaxDepth, which loading enforces.
    QString NodeText(pugi::xml_node node) const
    {
        switch (node.type()) {
        case pugi::node_pcdata:
            return Decode(node.value());
        case pugi::node_cdata:
            return Decode(node.value(), false).trimmed();
        case pugi::node_element: {
            QString joined;
            for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
                const QString part = NodeText(c);
                if (part.isEmpty())
                    continue;
                if (!joined.isEmpty())
                    joined += u' ';
                joined += part;
            }
            return joined;
        }
        default:
            return QString();
        }
    }
};

// The nodes that count as children: elements, text nodes and CDATA sections.
bool IsChild(pugi::xml_node node)
{
    const pugi::xml_node_type t = node.type();
    return t == pugi::node_element || t == pugi::node_pcdata || t == pugi::node_cdata;
}

// A node is a pugixml node together with shared ownership of the tree that holds it. The
// list of a node's children (elements, text nodes and CDATA sections) is made on first use
// and kept, so walking the children by index costs one step each.
struct TXmlNode::Impl
{
    Impl(std::shared_ptr<TXmlTree> t, pugi::xml_node n) : tree(std::move(t)), node(n) {}

    std::shared_ptr<TXmlTree> tree;
    pugi::xml_node node;
    mutable bool listed = false;
    mutable std::vector<pugi::xml_node> children;

    const std::vector<pugi::xml_node>& Children() const
    {
        if (!listed) {
            for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
                if (IsChild(c))
                    children.push_back(c);
            listed = true;
        }
        return children;
    }
};

// The values of all records, field after field, in one block of bytes. `ends` holds where
// each value ends in `bytes` (its start is the previous value's end), with two flags in its
// top bits. A value whose text is not one run of bytes (an element text of several parts or
// of a CDATA section) is kept decoded in `texts`.
struct TXmlRecords::Data
{
    static constexpr quint32 NeedsDecoding = 0x80000000u;
    static constexpr quint32 Decoded = 0x40000000u;
    static constexpr quint32 EndMask = 0x3FFFFFFFu;

    int fieldCount = 0;
    bool cp1250 = true;
    QByteArray bytes;
    std::vector<quint32> ends;
    QHash<quint32, QString> texts;

    quint32 Start(size_t i) const { return i == 0 ? 0 : ends[i - 1] & EndMask; }

    // One value where it is kept; index -1 (and no bytes) out of range.
    struct Span
    {
        qsizetype index = -1;
        const char* bytes = "";
        size_t size = 0;
        quint32 flags = 0;
        bool cp1250 = true;
        // The bytes as they are give the value (Windows-1250, nothing to decode).
        bool Plain() const { return cp1250 && !(flags & (Decoded | NeedsDecoding)); }
    };
    Span At(int record, int field) const
    {
        if (fieldCount <= 0 || record < 0 || field < 0 || field >= fieldCount
            || size_t(record) >= ends.size() / size_t(fieldCount))
            return Span();
        const size_t i = size_t(record) * size_t(fieldCount) + size_t(field);
        const quint32 start = Start(i);
        return {qsizetype(i), bytes.constData() + start, (ends[i] & EndMask) - start, ends[i] & ~EndMask, cp1250};
    }
};

// ---------------------------------------------------------------- TXmlNode

TXmlNode::TXmlNode() = default;

bool TXmlNode::IsNull() const
{
    return !m_impl || !m_impl->node;
}

QString TXmlNode::NodeName() const
{
    return IsElement() ? m_impl->tree->Decode(m_impl->node.name(), false) : QString();
}

bool TXmlNode::IsElement() const
{
    return !IsNull() && m_impl->node.type() == pugi::node_element;
}

QString TXmlNode::Text() const
{
    return IsNull() ? QString() : m_impl->tree->NodeText(m_impl->node);
}

bool TXmlNode::HasAttr(const QString& name) const
{
    return IsElement() && m_impl->node.attribute(m_impl->tree->Name(name).constData());
}

QString TXmlNode::GetAttr(const QString& name, const QString& def) const
{
    if (!IsElement())
        return def;
    const pugi::xml_attribute a = m_impl->node.attribute(m_impl->tree->Name(name).constData());
    return a ? m_impl->tree->Decode(a.value()) : def;
}

int TXmlNode::GetIntAttr(const QString& name, int def) const
{
    if (!HasAttr(name))
        return def;
    const QString text = GetAttr(name);
    int value = 0;
    if (!ParseDecimal(text, value))
        throw EXmlError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

int TXmlNode::ChildCount() const
{
    return IsNull() ? 0 : static_cast<int>(m_impl->Children().size());
}

TXmlNode TXmlNode::Child(int index) const
{
    if (index < 0 || index >= ChildCount())
        throw EXmlError(QStringLiteral("List index out of bounds (%1)").arg(index));
    TXmlNode child;
    child.m_impl = std::make_shared<Impl>(m_impl->tree, m_impl->Children()[static_cast<size_t>(index)]);
    return child;
}

void TXmlNode::ForEachChild(const std::function<void(const TXmlNode&)>& visit) const
{
    if (IsNull())
        return;
    TXmlNode child;
    child.m_impl = std::make_shared<Impl>(m_impl->tree, pugi::xml_node());
    for (pugi::xml_node c = m_impl->node.first_child(); c; c = c.next_sibling()) {
        if (!IsChild(c))
            continue;
        Impl& impl = *child.m_impl;
        impl.node = c;
        impl.listed = false;
        impl.children.clear();
        visit(child);
    }
}

TXmlNode TXmlNode::FindChild(const QString& name) const
{
    TXmlNode found;
    if (IsElement()) {
        const pugi::xml_node c = m_impl->node.child(m_impl->tree->Name(name).constData());
        if (c)
            found.m_impl = std::make_shared<Impl>(m_impl->tree, c);
    }
    return found;
}

QString TXmlNode::GetChildText(const QString& name, const QString& def) const
{
    const TXmlNode c = FindChild(name);
    return c.IsNull() ? def : c.Text();
}

TXmlRecords TXmlNode::ChildRecords(const QList<QByteArray>& fields) const
{
    using Data = TXmlRecords::Data;
    auto data = std::make_shared<Data>();
    data->fieldCount = static_cast<int>(fields.size());
    TXmlRecords records;
    if (!IsElement() || fields.isEmpty()) {
        records.m_data = std::move(data);
        return records;
    }
    const TXmlTree& tree = *m_impl->tree;
    data->cp1250 = tree.cp1250;
    const size_t nf = static_cast<size_t>(fields.size());
    const QList<QByteArray>& names = fields;   // plain ASCII: the same bytes in either encoding
    std::vector<const char*> values(nf);
    std::vector<size_t> sizes(nf);

    // The values are parts of the document's bytes, so together they fit in as many.
    if (tree.sourceSize > qsizetype(Data::EndMask))
        throw EXmlError(QStringLiteral("Invalid XML: the document is too large"));
    QByteArray& bytes = data->bytes;
    bytes.resize(tree.sourceSize);
    qsizetype used = 0;
    auto append = [&](const char* v, size_t n, quint32 flags) {
        if (used + qsizetype(n) > bytes.size())
            bytes.resize(std::max(used + qsizetype(n), bytes.size() * 2));
        std::memcpy(bytes.data() + used, v, n);
        used += qsizetype(n);
        data->ends.push_back(quint32(used) | flags);
    };

    size_t count = 0;
    for (pugi::xml_node c = m_impl->node.first_child(); c; c = c.next_sibling())
        count += c.type() == pugi::node_element;
    data->ends.reserve(count * nf);
    for (pugi::xml_node c = m_impl->node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        // The attributes in one walk: each is compared first with the field after the last
        // one found, which is where answers put it.
        std::fill(values.begin(), values.end(), nullptr);
        size_t hint = 0;
        for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
            const char* name = a.name();
            for (size_t k = 0; k < nf; ++k) {
                const size_t f = (hint + k) % nf;
                if (values[f] || names[f].isEmpty() || std::strcmp(name, names[f].constData()) != 0)
                    continue;
                values[f] = a.value();
                hint = f + 1;
                break;
            }
        }
        for (size_t f = 0; f < nf; ++f) {
            const char* v = values[f];
            if (names[f].isEmpty()) {
                const pugi::xml_node t = c.first_child();
                if (!t) {
                    v = "";
                } else if (t.type() == pugi::node_pcdata && !t.next_sibling()) {
                    v = t.value();
                } else {
                    data->texts.insert(quint32(data->ends.size()), tree.NodeText(c));
                    append("", 0, Data::Decoded);
                    continue;
                }
            } else if (!v) {
                v = "";
            }
            const size_t n = std::strlen(v);
            append(v, n, !tree.cp1250 || Plain(v, n) ? 0 : Data::NeedsDecoding);
        }
    }
    bytes.truncate(used);
    bytes.squeeze();
    data->ends.shrink_to_fit();
    records.m_data = std::move(data);
    return records;
}

// ---------------------------------------------------------------- TXmlRecords

TXmlRecords::Key::Key(const QString& text)
    : m_text(text), m_bytes(Text::ToCp1250(text)), m_exact(Text::FromCp1250(m_bytes) == text)
{
}

TXmlRecords::TXmlRecords() = default;

int TXmlRecords::Count() const
{
    return m_data && m_data->fieldCount > 0 ? static_cast<int>(m_data->ends.size()) / m_data->fieldCount : 0;
}

int TXmlRecords::FieldCount() const
{
    return m_data ? m_data->fieldCount : 0;
}

QString TXmlRecords::Value(int record, int field) const
{
    const Data::Span v = m_data ? m_data->At(record, field) : Data::Span();
    if (v.index < 0)
        return QString();
    if (v.flags & Data::Decoded)
        return m_data->texts.value(quint32(v.index));
    return m_data->cp1250 ? DecodeCp1250(v.bytes, v.size, (v.flags & Data::NeedsDecoding) != 0)
                          : QString::fromUtf8(v.bytes, qsizetype(v.size));
}

QByteArray TXmlRecords::Cp1250Value(int record, int field) const
{
    const Data::Span v = m_data ? m_data->At(record, field) : Data::Span();
    if (v.index >= 0 && !v.Plain())
        return Text::ToCp1250(Value(record, field));
    return QByteArray(v.bytes, qsizetype(v.size));
}

bool TXmlRecords::ValueEquals(int record, int field, const Key& key) const
{
    const Data::Span v = m_data ? m_data->At(record, field) : Data::Span();
    if (v.index >= 0 && !v.Plain())
        return Value(record, field) == key.m_text;
    // Plain bytes decode one to one, so they equal the text exactly when they are its bytes.
    return key.m_exact && size_t(key.m_bytes.size()) == v.size
        && std::memcmp(key.m_bytes.constData(), v.bytes, v.size) == 0;
}

// ---------------------------------------------------------------- TXmlDocument

TXmlDocument::TXmlDocument() = default;
TXmlDocument::~TXmlDocument() = default;

void TXmlDocument::LoadXML(QByteArray cp1250Bytes)
{
    Load(std::move(cp1250Bytes), true);
}

void TXmlDocument::LoadXMLText(const QString& text)
{
    Load(text.toUtf8(), false);
}

void TXmlDocument::Load(QByteArray bytes, bool cp1250)
{
    m_doc.reset();
    auto tree = std::make_shared<TXmlTree>();
    tree->cp1250 = cp1250;
    tree->sourceSize = bytes.size();
    tree->source = std::move(bytes);
    // The parser writes into its buffer and takes the buffer's last byte for the end of the
    // text; it gets the bytes together with the NUL that a byte array keeps after them. The
    // bytes are parsed where they lie when they are the tree's alone (passed by move); data()
    // first makes them its own when they are shared or not owned (a caller's copy, raw data).
    // No bytes at all are no buffer: an empty array's data may be shared and read-only.
    char none = '\0';
    char* const buffer = tree->sourceSize > 0 ? tree->source.data() : &none;
    buffer[tree->sourceSize] = '\0';
    // Windows-1250 bytes go to the parser as they are: its syntax is all ASCII, and it passes
    // other bytes through. References are left as written and decoded with the values.
    const unsigned options = pugi::parse_fragment
        | (cp1250 ? pugi::parse_default & ~pugi::parse_escapes : pugi::parse_default);
    const pugi::xml_parse_result result = tree->doc.load_buffer_inplace(
        buffer, tree->sourceSize > 0 ? static_cast<size_t>(tree->sourceSize) + 1 : 0, options, pugi::encoding_utf8);
    if (!result)
        throw EXmlError(QStringLiteral("Invalid XML: %1 at offset %2")
                            .arg(QString::fromUtf8(result.description()))
                            .arg(result.offset));
    // Parsed as a fragment so that text outside the root stays visible to this check: one
    // root element and nothing else but white space, comments and declarations.
    int elements = 0;
    for (pugi::xml_node c = tree->doc.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element)
            ++elements;
        else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            elements = 2;
    }
    if (elements != 1)
        throw EXmlError(QStringLiteral("Invalid XML: the document needs one root element"));
    if (!NestedWithin(tree->doc, MaxDepth))
        throw EXmlError(QStringLiteral("Invalid XML: nested deeper than %1 levels").arg(MaxDepth));
    const pugi::xml_node root = tree->doc.document_element();
    m_doc = std::make_shared<TXmlNode::Impl>(std::move(tree), root);
}

TXmlNode TXmlDocument::DocumentElement() const
{
    TXmlNode root;
    root.m_impl = m_doc;
    return root;
}
