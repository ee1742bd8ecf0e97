#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QList>
#include <QString>

#include "platform/PlatformError.h"

// The XML document reader for service answers and playlist files.
//
// - Loading takes the bytes as they come and raises EXmlError on malformed input. No
//   declaration is needed. Windows-1250 bytes (service answers) are parsed as they are; each
//   name and value is decoded to text when it is asked for. A character reference names a
//   Unicode character whatever the document's bytes are ("&#269;" is "č"). A document nested
//   deeper than 256 levels (the root element is level 1, text counts as a level) is
//   unreadable too: no input decides how deep a walk over it goes.
// - A node's children are its elements (white-space-only text between elements forms no
//   node; other text nodes and CDATA sections do count as children), taken by position.
// - Text of a text node: its characters as written, entities and character references
//   decoded, blanks at both ends kept. Text of a CDATA section: trimmed. Text of an element:
//   the texts of its children (elements, text nodes, CDATA) joined with single blanks,
//   empty ones skipped.
// - An attribute reads as text ("" or the default when missing) or as a decimal 32-bit whole
//   number with a default; a present value that is no such number raises EXmlError.
// - An index out of range raises EXmlError.
// Nodes and record lists share ownership of what they read, so they stay valid after the
// document object is gone. GUI thread only.
class EXmlError : public EPlatformError
{
public:
    using EPlatformError::EPlatformError;
};

class TXmlRecords;

class TXmlNode
{
public:
    TXmlNode();

    bool IsNull() const;
    QString NodeName() const;          // "" for text and CDATA nodes
    bool IsElement() const;

    QString Text() const;
    QString GetAttr(const QString& name, const QString& def = QString()) const;
    int GetIntAttr(const QString& name, int def) const;
    bool HasAttr(const QString& name) const;

    int ChildCount() const;
    TXmlNode Child(int index) const;    // raises EXmlError when out of range
    // Calls `visit` with each child in order: one node object takes each child in turn, so a
    // long list of children costs no allocation per child; `visit` copies what it keeps but
    // not the node.
    void ForEachChild(const std::function<void(const TXmlNode&)>& visit) const;
    // The first child element with this name (null node when there is none).
    TXmlNode FindChild(const QString& name) const;
    // The text of the first child element with this name ("" when there is none).
    QString GetChildText(const QString& name, const QString& def = QString()) const;

    // One record per child element, in document order, with one value per field: the
    // attribute of that name (the first one; "" when missing), or the element's text for an
    // empty name. The records keep the values' bytes, not the document.
    TXmlRecords ChildRecords(const QList<QByteArray>& fields) const;

private:
    friend class TXmlDocument;
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

// Values of records as TXmlNode::ChildRecords reads them, held as the document's bytes and
// decoded each time one is asked for (nothing is kept decoded). Copies share the values.
class TXmlRecords
{
public:
    // A text prepared for comparing with many values.
    class Key
    {
    public:
        explicit Key(const QString& text);
        const QString& Text() const { return m_text; }

    private:
        friend class TXmlRecords;
        QString m_text;
        QByteArray m_bytes;     // the text as Windows-1250 bytes
        bool m_exact;           // those bytes decode back to the text
    };

    TXmlRecords();

    int Count() const;
    int FieldCount() const;
    // The value's text; "" out of range.
    QString Value(int record, int field) const;
    // The value's text as Windows-1250 bytes (Text::ToCp1250 of Value), taken from the bytes
    // as they came when they need no decoding.
    QByteArray Cp1250Value(int record, int field) const;
    // Value(record, field) == key's text, mostly without decoding the value.
    bool ValueEquals(int record, int field, const Key& key) const;

private:
    friend class TXmlNode;
    struct Data;
    std::shared_ptr<const Data> m_data;
};

class TXmlDocument
{
public:
    TXmlDocument();
    ~TXmlDocument();

    // Windows-1250 bytes (a service answer or a decoded playlist text). The document is parsed
    // where the bytes lie and keeps them: bytes passed by move are not copied.
    void LoadXML(QByteArray cp1250Bytes);
    // Text already decoded.
    void LoadXMLText(const QString& text);

    TXmlNode DocumentElement() const;

private:
    void Load(QByteArray bytes, bool cp1250);

    std::shared_ptr<TXmlNode::Impl> m_doc;
};
