#include "ini/IniStore.h"

#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <time.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "PlatformError.h"
#include "file/SafeFile.h"
#include "text/Text.h"

namespace IniStore {

// The sections of a document's lines: each name (case-folded) with its first header line,
// and per header line the keys below it, made when a key of that section is first looked for.
struct Index
{
    QHash<QString, qsizetype> sections;
    QHash<qsizetype, QHash<QString, qsizetype>> keys;
};

namespace {

// The section name of a header line ("[name]"); false for other lines.
bool HeaderView(QStringView line, QStringView& name)
{
    const QStringView t = line.trimmed();
    if (!t.startsWith(u'['))
        return false;
    const qsizetype close = t.indexOf(u']');
    if (close < 0)
        return false;
    name = t.mid(1, close - 1).trimmed();
    return true;
}

bool IsHeader(QStringView line)
{
    QStringView name;
    return HeaderView(line, name);
}

// The key of a "key=value" line; false for other lines (comments and headers included).
bool KeyView(QStringView line, QStringView& key)
{
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return false;
    const QStringView t = line.left(eq).trimmed();
    if (t.startsWith(u';') || t.startsWith(u'#') || IsHeader(line))
        return false;
    key = t;
    return true;
}

QString Folded(QStringView name)
{
    return name.toString().toCaseFolded();
}

// Whether a line as read may be a header: its first byte that is not a blank (the bytes
// whose characters QString::trimmed drops: ASCII white space and the no-break space 0xA0)
// is '['. Saves decoding every other line.
bool MayBeHeader(const char* p, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == ' ' || (c >= '\t' && c <= '\r') || c == 0xA0)
            continue;
        return c == '[';
    }
    return false;
}

std::shared_ptr<Index> SectionIndex(const Document& text, const QList<qsizetype>& mayBeHeaders)
{
    auto index = std::make_shared<Index>();
    QStringView name;
    for (const qsizetype i : mayBeHeaders) {
        const QString line = Line(text, i);
        if (HeaderView(line, name)) {
            const QString folded = Folded(name);
            if (!index->sections.contains(folded))   // the first header of a name counts
                index->sections.insert(folded, i);
        }
    }
    return index;
}

// Calls `visit`(key, line) for each key line of the section whose header is at
// `sectionLine`, in order, until it returns true; that line, or -1.
template <typename Visit>
qsizetype VisitKeys(const Document& text, qsizetype sectionLine, Visit visit)
{
    QStringView key;
    const qsizetype count = LineCount(text);
    for (qsizetype i = sectionLine + 1; i < count; ++i) {
        const QString line = Line(text, i);
        if (IsHeader(line))
            break;
        if (KeyView(line, key) && visit(key, i))
            return i;
    }
    return -1;
}

const QHash<QString, qsizetype>& KeysOf(const Document& text, qsizetype sectionLine)
{
    auto found = text.index->keys.constFind(sectionLine);
    if (found != text.index->keys.cend())
        return *found;
    QHash<QString, qsizetype> keys;
    VisitKeys(text, sectionLine, [&keys](QStringView key, qsizetype line) {
        const QString folded = Folded(key);
        if (!keys.contains(folded))   // the first line of a key counts
            keys.insert(folded, line);
        return false;
    });
    return *text.index->keys.insert(sectionLine, std::move(keys));
}

// What tells one state of a file from another without reading it.
struct Stamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    qint64 modified = 0;   // nanoseconds
    qint64 changed = 0;

    bool operator==(const Stamp&) const = default;
};

qint64 Nanoseconds(const timespec& t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

Stamp StampOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino, st.st_size, Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

// A file whose last change lies two seconds back or more: a later change gives it a newer
// time even where the file system keeps times in whole seconds.
bool Settled(const Stamp& stamp)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 limit = Nanoseconds(now) - 2000000000LL;
    return stamp.modified < limit && stamp.changed < limit;
}

struct CachedFile
{
    Stamp stamp;
    Document text;
};

// The files read last (the settings file and the registry store), by name. GUI thread only.
QHash<QString, CachedFile>& Cache()
{
    static QHash<QString, CachedFile> files;
    return files;
}

// Splits the bytes into line spans in one pass, noting the lines that may be headers.
void Parse(const QByteArray& bytes, Document& text, QList<qsizetype>& mayBeHeaders)
{
    text.source = bytes;
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    bool crlf = false;
    for (qsizetype start = 0; start < size;) {
        const void* found = std::memchr(data + start, '\n', size_t(size - start));
        qsizetype end = found ? static_cast<const char*>(found) - data : size;
        const qsizetype next = found ? end + 1 : size;   // a last line may have no line end
        if (end > start && data[end - 1] == '\r') {
            --end;
            crlf = crlf || found;
        }
        if (MayBeHeader(data + start, end - start))
            mayBeHeaders.append(text.spans.size());
        text.spans.append({start, end - start});
        start = next;
    }
    if (crlf)
        text.eol = QStringLiteral("\r\n");
}

// Makes the lines the document's own, so that they can change.
void Own(Document& text)
{
    text.index.reset();
    if (text.changed)
        return;
    text.owned.reserve(text.spans.size());
    for (qsizetype i = 0; i < text.spans.size(); ++i)
        text.owned.append(Line(text, i));
    text.spans.clear();
    text.source.clear();
    text.changed = true;
}

} // namespace

bool Load(const QString& fileName, Document& text)
{
    text = Document();
    QHash<QString, CachedFile>& cache = Cache();
    struct stat st {};
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0) {
        cache.remove(fileName);
        return false;
    }
    const auto cached = cache.constFind(fileName);
    if (cached != cache.cend() && cached->stamp == StampOf(st)) {
        text = cached->text;
        return true;
    }
    cache.remove(fileName);

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    struct stat before {};
    struct stat after {};
    const bool stamped = ::fstat(file.handle(), &before) == 0;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    QList<qsizetype> mayBeHeaders;
    Parse(bytes, text, mayBeHeaders);
    text.index = SectionIndex(text, mayBeHeaders);
    // Kept only when nothing changed the file while it was read.
    if (stamped && ::fstat(file.handle(), &after) == 0 && StampOf(before) == StampOf(after)
        && Settled(StampOf(after))) {
        if (cache.size() >= 4)
            cache.clear();
        cache.insert(fileName, {StampOf(after), text});
    }
    return true;
}

[[noreturn]] static void RaiseWriteError(const QString& fileName)
{
    throw EPlatformError(QStringLiteral("Unable to write to %1").arg(fileName));
}

void LoadForWrite(const QString& fileName, Document& text)
{
    if (!Load(fileName, text) && QFileInfo::exists(fileName))
        RaiseWriteError(fileName);
}

void Save(const QString& fileName, const Document& text)
{
    QByteArray bytes;
    const QByteArray eol = Text::ToCp1250(text.eol);
    const qsizetype count = LineCount(text);
    for (qsizetype i = 0; i < count; ++i)
        bytes += Text::ToCp1250(Line(text, i)) + eol;
    Cache().remove(fileName);
    if (!SafeFile::Write(fileName, bytes))
        RaiseWriteError(fileName);
}

qsizetype FindSection(const Document& text, const QString& section)
{
    if (text.index)
        return text.index->sections.value(Folded(QStringView(section).trimmed()), -1);
    QStringView name;
    const qsizetype count = LineCount(text);
    for (qsizetype i = 0; i < count; ++i) {
        const QString line = Line(text, i);
        if (HeaderView(line, name) && name.compare(QStringView(section).trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype FindKey(const Document& text, qsizetype sectionLine, const QString& key)
{
    const QStringView wanted = QStringView(key).trimmed();
    if (text.index)
        return KeysOf(text, sectionLine).value(Folded(wanted), -1);
    return VisitKeys(text, sectionLine, [wanted](QStringView name, qsizetype) {
        return name.compare(wanted, Qt::CaseInsensitive) == 0;
    });
}

qsizetype Find(const Document& text, const QString& section, const QString& key)
{
    const qsizetype s = FindSection(text, section);
    return s < 0 ? -1 : FindKey(text, s, key);
}

qsizetype LineCount(const Document& text)
{
    return text.changed ? text.owned.size() : text.spans.size();
}

QString Line(const Document& text, qsizetype line)
{
    if (text.changed)
        return text.owned[line];
    const auto [start, length] = text.spans[line];
    return Text::FromCp1250(QByteArray::fromRawData(text.source.constData() + start, length));
}

QString Value(const Document& text, qsizetype line)
{
    const QString l = Line(text, line);
    return l.mid(l.indexOf(u'=') + 1);
}

qsizetype EnsureSection(Document& text, const QString& section)
{
    const qsizetype s = FindSection(text, section);
    if (s >= 0)
        return s;
    Own(text);
    text.owned.append(QStringLiteral("[%1]").arg(section.trimmed()));
    return text.owned.size() - 1;
}

void SetValue(Document& text, const QString& section, const QString& key, const QString& value)
{
    const qsizetype s = EnsureSection(text, section);
    const qsizetype k = FindKey(text, s, key);
    Own(text);
    QStringList& lines = text.owned;
    if (k >= 0) {
        QStringView name;
        KeyView(lines[k], name);
        lines[k] = name.toString() + u'=' + value;
        return;
    }
    // After the section's last line that is not blank, so a blank line before the next
    // section stays where it is.
    qsizetype at = s + 1;
    for (qsizetype i = s + 1; i < lines.size() && !IsHeader(lines[i]); ++i) {
        if (!lines[i].trimmed().isEmpty())
            at = i + 1;
    }
    lines.insert(at, key.trimmed() + u'=' + value);
}

bool ParseInt(const QString& text, int& value)
{
    const auto n = Text::ParseInt32(text);
    if (n)
        value = *n;
    return n.has_value();
}

} // namespace IniStore
