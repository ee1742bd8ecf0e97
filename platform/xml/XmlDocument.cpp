#include "xml/XmlDocument.h"

#include <limits>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "text/Text.h"

// A node is a pugixml node together with shared ownership of the pugixml document that
// holds it. The list of a node's children (elements, text nodes and CDATA sections) is made
// on first use and kept, so walking the children by index costs one step each.
struct TXmlNode::Impl
{
    Impl(std::shared_ptr<pugi::xml_document> d, pugi::xml_node n) : doc(std::move(d)), node(n) {}

    std::shared_ptr<pugi::xml_document> doc;
    pugi::xml_node node;
    mutable bool listed = false;
    mutable std::vector<pugi::xml_node> children;

    const std::vector<pugi::xml_node>& Children() const
    {
        if (!listed) {
            for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
                const pugi::xml_node_type t = c.type();
                if (t == pugi::node_element || t == pugi::node_pcdata || t == pugi::node_cdata)
                    children.push_back(c);
            }
            listed = true;
        }
        return children;
    }
};

namespace {

QString Utf8(const pugi::char_t* text)
{
    return QString::fromUtf8(text);
}

// Calls itself once per level: the depth is bounded by MaxDepth, which LoadUtf8 enforces.
QString NodeText(pugi::xml_node node)
{
    switch (node.type()) {
    case pugi::node_pcdata:
        return Utf8(node.value());
    case pugi::node_cdata:
        return Utf8(node.value()).trimmed();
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

// The deepest nesting a readable document may have: the root element is level 1. Every
// answer and file these programs read is a few levels deep; the bound keeps the depth of any
// walk over a document independent of its input.
constexpr int MaxDepth = 256;

// How deep the elements under `top` go, counted without recursion (a walk along the parent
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

TXmlNode::TXmlNode() = default;

bool TXmlNode::IsNull() const
{
    return !m_impl || !m_impl->node;
}

QString TXmlNode::NodeName() const
{
    return IsElement() ? Utf8(m_impl->node.name()) : QString();
}

bool TXmlNode::IsElement() const
{
    return !IsNull() && m_impl->node.type() == pugi::node_element;
}

QString TXmlNode::Text() const
{
    return IsNull() ? QString() : NodeText(m_impl->node);
}

bool TXmlNode::HasAttr(const QString& name) const
{
    return IsElement() && m_impl->node.attribute(name.toUtf8().constData());
}

QString TXmlNode::GetAttr(const QString& name, const QString& def) const
{
    if (!IsElement())
        return def;
    const pugi::xml_attribute a = m_impl->node.attribute(name.toUtf8().constData());
    return a ? Utf8(a.value()) : def;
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
    child.m_impl = std::make_shared<Impl>(m_impl->doc, m_impl->Children()[static_cast<size_t>(index)]);
    return child;
}

TXmlNode TXmlNode::FindChild(const QString& name) const
{
    TXmlNode found;
    if (IsElement()) {
        const pugi::xml_node c = m_impl->node.child(name.toUtf8().constData());
        if (c)
            found.m_impl = std::make_shared<Impl>(m_impl->doc, c);
    }
    return found;
}

QString TXmlNode::GetChildText(const QString& name, const QString& def) const
{
    const TXmlNode c = FindChild(name);
    return c.IsNull() ? def : c.Text();
}

TXmlDocument::TXmlDocument() = default;
TXmlDocument::~TXmlDocument() = default;

void TXmlDocument::LoadXML(const QByteArray& cp1250Bytes)
{
    LoadUtf8(Text::Cp1250ToUtf8(cp1250Bytes));
}

void TXmlDocument::LoadXMLText(const QString& text)
{
    LoadUtf8(text.toUtf8());
}

void TXmlDocument::LoadUtf8(const QByteArray& utf8)
{
    m_doc.reset();
    auto doc = std::make_shared<pugi::xml_document>();
    const pugi::xml_parse_result result =
        doc->load_buffer(utf8.constData(), static_cast<size_t>(utf8.size()), pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
    if (!result)
        throw EXmlError(QStringLiteral("Invalid XML: %1 at offset %2")
                            .arg(QString::fromUtf8(result.description()))
                            .arg(result.offset));
    // Parsed as a fragment so that text outside the root stays visible to this check: one
    // root element and nothing else but white space, comments and declarations.
    int elements = 0;
    for (pugi::xml_node c = doc->first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element)
            ++elements;
        else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            elements = 2;
    }
    if (elements != 1)
        throw EXmlError(QStringLiteral("Invalid XML: the document needs one root element"));
    if (!NestedWithin(*doc, MaxDepth))
        throw EXmlError(QStringLiteral("Invalid XML: nested deeper than %1 levels").arg(MaxDepth));
    m_doc = std::make_shared<TXmlNode::Impl>(doc, doc->document_element());
}

TXmlNode TXmlDocument::DocumentElement() const
{
    TXmlNode root;
    root.m_impl = m_doc;
    return root;
}
