/*
 * Turns the bytes of service answers into typed results. Every reader goes through ReadKind, which
 * loads the bytes, compares the root's "data" attribute with the reader's kind and then runs the
 * reader's own body on the root. Any EXmlError raised while loading or inside the body becomes
 * Unreadable. Bodies pick child elements by position with ElementAt, which skips text and CDATA
 * children. They build failures with Outcomes, whose values stay default, and successes with
 * WithValues.
 */
#include "service/Answers.h"

#include "platform/text/Text.h"
#include "service/Keys.h"

namespace Answers {

namespace {

template <class T>
Result<T> Outcomes(Outcome outcome)
{
    return Result<T>{outcome, T{}};
}

template <class T>
Result<T> WithValues(T values)
{
    return Result<T>{Outcome::Values, std::move(values)};
}

// The steps every reader shares: load the bytes, check the root's "data" names `kind`, then
// read the root with `body`. The loader raises EXmlError on malformed bytes and on a
// document without a root element; any EXmlError makes the answer unreadable.
template <class T, class Body>
Result<T> ReadKind(const QByteArray& answer, QLatin1String kind, Body body)
{
    // The try also covers `body`, so a GetIntAttr or Child call that raises inside a reader makes
    // the whole answer Unreadable.
    try {
        TXmlDocument doc;
        doc.LoadXML(answer);
        const TXmlNode root = doc.DocumentElement();
        // A missing "data" attribute reads as "", which matches no kind, so such an answer counts
        // as AnotherKind.
        if (root.GetAttr(QStringLiteral("data")) != kind)
            return Outcomes<T>(Outcome::AnotherKind);
        return body(root);
    } catch (const EXmlError&) {
        return Outcomes<T>(Outcome::Unreadable);
    }
}

// The root's child element at `index` (0 the first) among its child elements alone; a null
// node when it has no more.
TXmlNode ElementAt(const TXmlNode& root, int index)
{
    // `index` drops only on element children. With children [text, A, B] and index 1, the text is
    // skipped, A brings index to 0 and B is returned.
    for (int i = 0; i < root.ChildCount(); ++i) {
        TXmlNode child = root.Child(i);
        if (child.IsElement() && index-- == 0)
            return child;
    }
    return TXmlNode();
}

} // namespace

TXmlNode FirstElement(const TXmlNode& root)
{
    return ElementAt(root, 0);
}

Result<Update> ReadUpdate(const QByteArray& answer)
{
    return ReadKind<Update>(answer, QLatin1String("updater"), [](const TXmlNode& root) {
        const TXmlNode first = ElementAt(root, 0);
        // HasAttr is needed because GetIntAttr returns -1 for a missing "kid" without raising. A
        // present "kid" that is no number raises and becomes Unreadable through ReadKind.
        if (!root.HasAttr(QStringLiteral("kid")) || first.IsNull())
            return Outcomes<Update>(Outcome::Unreadable);
        Update u;
        u.kidText = root.GetAttr(QStringLiteral("kid"));
        u.kid = root.GetIntAttr(QStringLiteral("kid"), -1);
        u.catalogueSize = first.Text();
        // Only the exact value "ano" counts; any other value or a missing attribute leaves
        // hasMessage false.
        if (root.GetAttr(QStringLiteral("jezprava")) == QLatin1String("ano")) {
            const TXmlNode second = ElementAt(root, 1);
            if (second.IsNull())
                return Outcomes<Update>(Outcome::Unreadable);
            u.hasMessage = true;
            u.message = second.Text();
        }
        if (root.GetAttr(QStringLiteral("newver")) == QLatin1String("ano")) {
            u.newVersion = true;
            u.version = root.GetAttr(QStringLiteral("verze"));
            // A size that is no number reads as none: it matters only where a version is offered.
            if (root.HasAttr(QStringLiteral("velikost")))
                if (const std::optional<qint32> size = Text::ParseInt32(root.GetAttr(QStringLiteral("velikost"))))
                    u.size = *size;
        }
        return WithValues(std::move(u));
    });
}

// The fields are in result-list column order, 11 of them. The empty name at index 9 takes the
// element's text, so inserting a field shifts every later column index.
const QList<QByteArray> FinderFields = {"jmeno", "interpret", "album", "zanr", "cas", "hodnoceni",
                                        "cislo", "bitrate", "velikost", "", "hodmuzu"};

Result<Finder> ReadFinder(const QByteArray& answer)
{
    return ReadKind<Finder>(answer, QLatin1String("finder"), [](const TXmlNode& root) {
        // The records keep the answer's bytes rather than the document, so they stay valid after
        // ReadKind's local document is gone.
        return WithValues(Finder{root.ChildRecords(FinderFields)});
    });
}

Result<GetMp3> ReadGetMp3(const QByteArray& answer)
{
    return ReadKind<GetMp3>(answer, QLatin1String("getmp3"), [](const TXmlNode& root) {
        GetMp3 g;
        const QString action = root.GetAttr(QStringLiteral("action"));
        // The comparisons are case-sensitive, and an unknown action counts as AnotherKind, not
        // Unreadable.
        if (action == QLatin1String("play"))
            g.action = GetAction::Play;
        else if (action == QLatin1String("down"))
            g.action = GetAction::Down;
        else if (action == QLatin1String("add"))
            g.action = GetAction::Add;
        else
            return Outcomes<GetMp3>(Outcome::AnotherKind);
        const TXmlNode record = FirstElement(root);
        if (record.IsNull())
            return Outcomes<GetMp3>(Outcome::Unreadable);
        g.record.address = record.Text();
        g.record.jmeno = record.GetAttr(QStringLiteral("jmeno"));
        g.record.interpret = record.GetAttr(QStringLiteral("interpret"));
        g.record.album = record.GetAttr(QStringLiteral("album"));
        g.record.cas = record.GetAttr(QStringLiteral("cas"));
        g.record.id = record.GetAttr(QStringLiteral("id"));
        // "kam" is read only for "add" with a non-empty value: "3" gives 3, while a value that is
        // no number raises and becomes Unreadable.
        if (g.action == GetAction::Add && !root.GetAttr(QStringLiteral("kam")).isEmpty())
            g.kam = root.GetIntAttr(QStringLiteral("kam"), -1);
        return WithValues(std::move(g));
    });
}

Result<Hodnot> ReadHodnot(const QByteArray& answer)
{
    return ReadKind<Hodnot>(answer, QLatin1String("hodnot"), [](const TXmlNode& root) {
        const TXmlNode first = FirstElement(root);
        if (first.IsNull())
            return Outcomes<Hodnot>(Outcome::Unreadable);
        return WithValues(Hodnot{first.Text()});
    });
}

bool IsPlainFileName(const QString& name)
{
    // The comparison with the temporary folder name is exact and case-sensitive.
    // QChar::Other_Control covers the C0 controls, DEL and C1, so "a\tb" and "x/y" are rejected
    // and "my file.txt" passes.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name == Keys::UpdateTempFolder)
        return false;
    for (const QChar c : name)
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
            return false;
    return true;
}

Result<UpData> ReadUpData(const QByteArray& answer)
{
    return ReadKind<UpData>(answer, QLatin1String("updata"), [](const TXmlNode& root) {
        // ChildCount counts text and CDATA children too, and the last child is never a file: 3
        // children give files 0 and 1. A lone child gives an empty list.
        const int children = root.ChildCount();
        if (children == 0 || children - 1 > MaxUpDataFiles)
            return Outcomes<UpData>(Outcome::Unreadable);
        UpData u;
        u.folder = root.GetAttr(QStringLiteral("slozka"));
        for (int i = 0; i < children - 1; ++i) {
            const TXmlNode child = root.Child(i);
            // A missing "velikost" gives 0. A present one that is no number raises.
            UpDataFile file{child.Text(), child.GetIntAttr(QStringLiteral("velikost"), 0)};
            if (!IsPlainFileName(file.name))
                return Outcomes<UpData>(Outcome::Unreadable);
            u.files.append(file);
        }
        // FindChild searches all children on its own, apart from the file loop above.
        const TXmlNode news = root.FindChild(QStringLiteral("news"));
        if (!news.IsNull())
            u.news = news.Text();
        return WithValues(std::move(u));
    });
}

} // namespace Answers
