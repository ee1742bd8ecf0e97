#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

#include "PlatformError.h"

// The XML document reader for service answers and playlist files.
//
// - Loading takes the bytes as they come (Windows-1250 service answers are decoded to text
//   first) and raises EXmlError on malformed input. No declaration is needed. A document
//   nested deeper than 256 levels (the root element is level 1, text counts as a level) is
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
// Nodes share ownership of their document, so a node stays valid after the document object
// is gone. GUI thread only.
class EXmlError : public EPlatformError
{
public:
    using EPlatformError::EPlatformError;
};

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
    // The first child element with this name (null node when there is none).
    TXmlNode FindChild(const QString& name) const;
    // The text of the first child element with this name ("" when there is none).
    QString GetChildText(const QString& name, const QString& def = QString()) const;

private:
    friend class TXmlDocument;
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

class TXmlDocument
{
public:
    TXmlDocument();
    ~TXmlDocument();

    // Windows-1250 bytes (a service answer or a decoded playlist text).
    void LoadXML(const QByteArray& cp1250Bytes);
    // Text already decoded.
    void LoadXMLText(const QString& text);

    TXmlNode DocumentElement() const;

private:
    void LoadUtf8(const QByteArray& utf8);

    std::shared_ptr<TXmlNode::Impl> m_doc;
};
