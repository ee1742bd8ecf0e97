#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>

#include "platform/xml/XmlDocument.h"

// One reader per kind of service answer. Each takes the answer's bytes as they came and
// returns a plain result: the values, "another kind" (a well-formed answer whose root names
// another kind of answer, or an action the reader does not know) or "unreadable" (malformed,
// or missing a part the kind needs). The readers have no effect; the handlers of both
// programs read first, then apply. GUI thread, as the XML reader; the results are plain
// values (the finder's rows are records that keep the answer's bytes, not its document).
namespace Answers {

enum class Outcome { Values, AnotherKind, Unreadable };

template <class T>
struct Result
{
    Outcome outcome = Outcome::Unreadable;
    T values{};

    bool HasValues() const { return outcome == Outcome::Values; }
};

// The root's first child element, whatever its name; a null node when it has none.
TXmlNode FirstElement(const TXmlNode& root);

// ---- "update": the client's start-up answer
struct Update
{
    QString kidText;                // the attribute as sent (stored scrambled)
    qint32 kid = -1;
    QString catalogueSize;          // the first child element's text
    bool hasMessage = false;        // "jezprava" is "ano": the second child element's text
    QString message;
    bool newVersion = false;        // "newver" is "ano"
    QString version;                // "verze"
    // "velikost" in bytes; nullopt when missing or not a number (read only with a new version)
    std::optional<int> size;
};
// The children are the root's child elements by position; text and CDATA between them do not
// count. Unreadable: no "kid" or one that is no number, no child element, or a message
// announced without a second child element.
Result<Update> ReadUpdate(const QByteArray& answer);

// ---- "finder": the search answer
struct Finder
{
    // The root's child elements in order, one per recording, with one field per column of the
    // result list (FinderFields).
    TXmlRecords rows;
};
// The field of each result list column in a row element: attributes, and the element's text
// ("") for the record id.
extern const QList<QByteArray> FinderFields;
// Unreadable: no root element.
Result<Finder> ReadFinder(const QByteArray& answer);

// ---- "getmp3": the answer to a play, download or add request
enum class GetAction { Play, Down, Add };
struct GetRecord
{
    QString address;                // the record's text
    QString jmeno, interpret, album, cas, id;
};
struct GetMp3
{
    GetAction action = GetAction::Play;
    GetRecord record;               // the root's first child element
    int kam = -1;                   // "add" only: the playlist row asked for; -1 when not given
};
// Another kind also when the root is missing or the action is none of "play", "down", "add".
// Unreadable: no record, or an "add" whose "kam" is no number.
Result<GetMp3> ReadGetMp3(const QByteArray& answer);

// ---- "hodnot": the rating answer
struct Hodnot
{
    QString rating;                 // the first child element's text
};
// Unreadable: no root element, or no child element.
Result<Hodnot> ReadHodnot(const QByteArray& answer);

// ---- "updata": the updater's file list
struct UpDataFile
{
    QString name;
    qint32 size = 0;
};
struct UpData
{
    QString folder;                 // "slozka"
    QList<UpDataFile> files;        // every child but the last
    QString news;                   // the text of the first "news" child ("" without one)
};
// The most file entries a readable list holds. Each entry is a row of the updater's window,
// 24 pixels high, and a transfer of its own; a list with more entries than this could not be
// shown or run sensibly. The bound is checked before any entry is read.
constexpr int MaxUpDataFiles = 10000;
// A plain file name: no folder part, not "." or "..", not empty, no control character (a
// line break, a tab, DEL, C1), not the updater's temporary folder. Blanks are part of a name.
bool IsPlainFileName(const QString& name);
// Unreadable: no child, more than MaxUpDataFiles entries, a size that is no number, or a
// listed name that is not a plain file name.
Result<UpData> ReadUpData(const QByteArray& answer);

} // namespace Answers
