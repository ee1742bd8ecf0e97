#include "ini/IniStore.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <time.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "PlatformError.h"
#include "file/ReadFile.h"
#include "file/SafeFile.h"
#include "text/Text.h"

namespace IniStore {

namespace {

// A name's hash (of its case-folded characters) and where it stands.
using Entry = std::pair<size_t, qsizetype>;

} // namespace

// The bytes of a document and the headers found in them. Shared by the copies of a document
// and the cache; what is made later (the keys of a section) only adds to it. GUI thread only.
struct Source
{
    QByteArray bytes;
    QByteArray eol = "\n";
    std::vector<qsizetype> headers;   // where each header line starts, in the file's order
    std::vector<Entry> sections;      // (name hash, index into headers), sorted
    // Per index into headers: (key hash, line start) of the section's keys, sorted; made when a
    // key of that section is first looked for.
    mutable QHash<qsizetype, std::vector<Entry>> keys;

    const char* data() const { return bytes.constData(); }
    qsizetype size() const { return bytes.size(); }
};

namespace {

// Per byte of the code page: its character case-folded, and whether QString::trimmed drops it.
struct ByteTables
{
    char16_t folded[256];
    bool blank[256];

    ByteTables()
    {
        QByteArray all(256, Qt::Uninitialized);
        for (int b = 0; b < 256; ++b)
            all[b] = static_cast<char>(b);
        const QString chars = Text::FromCp1250(all);
        for (int b = 0; b < 256; ++b) {
            folded[b] = chars[b].toCaseFolded().unicode();
            blank[b] = chars[b].isSpace();
        }
    }
};

const ByteTables& Tables()
{
    static const ByteTables tables;
    return tables;
}

constexpr size_t HashStart = 14695981039346656037ULL;

size_t Mix(size_t hash, char16_t c)
{
    return (hash ^ c) * 1099511628211ULL;
}

// A name looked for: trimmed and case-folded, and its hash.
struct Wanted
{
    QString folded;
    size_t hash = HashStart;

    explicit Wanted(const QString& name) : folded(QStringView(name).trimmed().toString())
    {
        for (QChar& c : folded) {
            c = c.toCaseFolded();
            hash = Mix(hash, c.unicode());
        }
    }
};

// A line: its text [start, end) without the line end, and where the next line starts.
struct Line
{
    qsizetype start;
    qsizetype end;
    qsizetype next;
};

// A line ends in LF or CR LF; a last line without LF keeps all its bytes (a lone CR is text).
Line LineAt(const char* d, qsizetype size, qsizetype start)
{
    const void* found = std::memchr(d + start, '\n', size_t(size - start));
    if (!found)
        return {start, size, size};
    const qsizetype lf = static_cast<const char*>(found) - d;
    const qsizetype end = lf > start && d[lf - 1] == '\r' ? lf - 1 : lf;
    return {start, end, lf + 1};
}

void Trim(const char* d, qsizetype& b, qsizetype& e)
{
    const bool* blank = Tables().blank;
    while (b < e && blank[static_cast<unsigned char>(d[b])])
        ++b;
    while (e > b && blank[static_cast<unsigned char>(d[e - 1])])
        --e;
}

bool Blank(const char* d, qsizetype b, qsizetype e)
{
    Trim(d, b, e);
    return b == e;
}

// The trimmed name [nb, ne) of a header line "[name]"; false for other lines.
bool HeaderName(const char* d, qsizetype b, qsizetype e, qsizetype& nb, qsizetype& ne)
{
    Trim(d, b, e);
    if (b == e || d[b] != '[')
        return false;
    const void* close = std::memchr(d + b + 1, ']', size_t(e - b - 1));
    if (!close)
        return false;
    nb = b + 1;
    ne = static_cast<const char*>(close) - d;
    Trim(d, nb, ne);
    return true;
}

// The trimmed key [kb, ke) of a "key=value" line; false for other lines (comments and
// headers included).
bool KeyName(const char* d, qsizetype b, qsizetype e, qsizetype& kb, qsizetype& ke)
{
    const void* eq = std::memchr(d + b, '=', size_t(e - b));
    if (!eq)
        return false;
    kb = b;
    ke = static_cast<const char*>(eq) - d;
    Trim(d, kb, ke);
    if (kb < ke && (d[kb] == ';' || d[kb] == '#'))
        return false;
    qsizetype nb = 0;
    qsizetype ne = 0;
    return !HeaderName(d, b, e, nb, ne);
}

size_t HashOf(const char* d, qsizetype b, qsizetype e)
{
    const char16_t* folded = Tables().folded;
    size_t hash = HashStart;
    for (qsizetype i = b; i < e; ++i)
        hash = Mix(hash, folded[static_cast<unsigned char>(d[i])]);
    return hash;
}

// Every byte is one character of the code page, so a name of n bytes is n characters.
bool Same(const char* d, qsizetype b, qsizetype e, const Wanted& wanted)
{
    if (e - b != wanted.folded.size())
        return false;
    const char16_t* folded = Tables().folded;
    const QChar* w = wanted.folded.constData();
    for (qsizetype i = 0; i < e - b; ++i) {
        if (folded[static_cast<unsigned char>(d[b + i])] != w[i].unicode())
            return false;
    }
    return true;
}

// One pass over the bytes for the header lines and their names' hashes, and one for a line
// end "\r\n". Only the lines whose first byte that is not blank is '[' are looked at (memchr
// finds each '['); nothing is decoded.
void Scan(Source& s)
{
    const char* d = s.data();
    const qsizetype size = s.size();
    const bool* blank = Tables().blank;
    for (qsizetype at = 0; at < size;) {
        const void* found = std::memchr(d + at, '[', size_t(size - at));
        if (!found)
            break;
        const qsizetype bracket = static_cast<const char*>(found) - d;
        qsizetype start = bracket;
        while (start > 0 && d[start - 1] != '\n' && blank[static_cast<unsigned char>(d[start - 1])])
            --start;
        if (start > 0 && d[start - 1] != '\n') {   // not the line's first byte that is not blank
            at = bracket + 1;
            continue;
        }
        const Line line = LineAt(d, size, start);
        qsizetype nb = 0;
        qsizetype ne = 0;
        if (HeaderName(d, line.start, line.end, nb, ne)) {
            s.sections.push_back({HashOf(d, nb, ne), qsizetype(s.headers.size())});
            s.headers.push_back(line.start);
        }
        at = line.next;
    }
    bool crlf = false;
    for (qsizetype at = 0; at < size && !crlf;) {
        const void* found = std::memchr(d + at, '\r', size_t(size - at));
        if (!found)
            break;
        at = static_cast<const char*>(found) - d + 1;
        crlf = at < size && d[at] == '\n';
    }
    std::sort(s.sections.begin(), s.sections.end());
    s.eol = crlf ? QByteArray("\r\n") : QByteArray("\n");
}

const std::vector<Entry>& KeysOf(const Source& s, qsizetype header)
{
    const auto found = s.keys.constFind(header);
    if (found != s.keys.cend())
        return *found;
    const char* d = s.data();
    const qsizetype to = header + 1 < qsizetype(s.headers.size()) ? s.headers[size_t(header + 1)] : s.size();
    std::vector<Entry> keys;
    for (qsizetype at = LineAt(d, s.size(), s.headers[size_t(header)]).next; at < to;) {
        const Line line = LineAt(d, s.size(), at);
        qsizetype kb = 0;
        qsizetype ke = 0;
        if (KeyName(d, line.start, line.end, kb, ke))
            keys.push_back({HashOf(d, kb, ke), line.start});
        at = line.next;
    }
    std::sort(keys.begin(), keys.end());
    return *s.keys.insert(header, std::move(keys));
}

// Candidates of a name in `entries`, in the file's order.
std::pair<std::vector<Entry>::const_iterator, std::vector<Entry>::const_iterator>
Candidates(const std::vector<Entry>& entries, size_t hash)
{
    return std::equal_range(entries.cbegin(), entries.cend(), Entry{hash, 0},
                            [](const Entry& a, const Entry& b) { return a.first < b.first; });
}

// What ends the last line, whose last byte is `last` (none: -1), before a line is added after
// it: nothing when it ends in LF (or there is none), else the line end `eol`; a last line
// ending in CR gets CR LF, so that its CR stays its own byte rather than turning into half of
// a line end.
QByteArray Closing(int last, const QByteArray& eol)
{
    if (last < 0 || last == '\n')
        return QByteArray();
    return last == '\r' ? QByteArray("\r\n") : eol;
}

int LastByte(const Source* s)
{
    return s && s->size() > 0 ? static_cast<unsigned char>(s->bytes.back()) : -1;
}

// `removed` bytes at `at` replaced by `insert`.
struct Edit
{
    qsizetype at;
    qsizetype removed;
    QByteArray insert;
};

// The document with every edit made, as bytes of its own, in one copy. `edits` are in the
// order of their positions and do not overlap; edits at one position go in their order.
void Rebuild(Document& text, const std::vector<Edit>& edits)
{
    const Source* old = text.source.get();
    const char* d = old ? old->data() : nullptr;
    const qsizetype oldSize = old ? old->size() : 0;
    qsizetype size = oldSize;
    for (const Edit& e : edits)
        size += e.insert.size() - e.removed;
    auto s = std::make_shared<Source>();
    s->bytes = QByteArray(size, Qt::Uninitialized);
    char* out = s->bytes.data();
    qsizetype from = 0;
    for (const Edit& e : edits) {
        if (e.at > from)
            std::memcpy(out, d + from, size_t(e.at - from));
        out += e.at - from;
        std::memcpy(out, e.insert.constData(), size_t(e.insert.size()));
        out += e.insert.size();
        from = e.at + e.removed;
    }
    if (oldSize > from)
        std::memcpy(out, d + from, size_t(oldSize - from));
    Scan(*s);
    text.source = std::move(s);
}

// Where a key added to the section whose header is at `sectionLine` goes: after the section's
// last line that is not blank, so a blank line before the next section stays where it is.
qsizetype AddedKeyPlace(const Source& s, qsizetype sectionLine)
{
    const char* d = s.data();
    const auto next = std::upper_bound(s.headers.cbegin(), s.headers.cend(), sectionLine);
    const qsizetype to = next == s.headers.cend() ? s.size() : *next;
    qsizetype at = LineAt(d, s.size(), sectionLine).next;
    for (qsizetype p = at; p < to;) {
        const Line line = LineAt(d, s.size(), p);
        if (!Blank(d, line.start, line.end))
            at = line.next;
        p = line.next;
    }
    return at;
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

// The clock of Settled that a test set; none: the system's.
std::function<qint64()>& ClockHook()
{
    static std::function<qint64()> hook;
    return hook;
}

// A file whose last change lies two seconds back or more: a later change gives it a newer
// time even where the file system keeps times in whole seconds.
bool Settled(const Stamp& stamp)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const qint64 limit = (ClockHook() ? ClockHook()() : Nanoseconds(now)) - 2000000000LL;
    return stamp.modified < limit && stamp.changed < limit;
}

struct CachedFile
{
    Stamp stamp;
    std::shared_ptr<const Source> source;
};

// The files read last (the settings file and the registry store), by name. GUI thread only.
QHash<QString, CachedFile>& Cache()
{
    static QHash<QString, CachedFile> files;
    return files;
}

[[noreturn]] void RaiseWriteError(const QString& fileName)
{
    throw EPlatformError(QStringLiteral("Unable to write to %1").arg(fileName));
}

} // namespace

bool Load(const QString& fileName, Document& text)
{
    text = Document();
    QHash<QString, CachedFile>& cache = Cache();
    struct stat st {};
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        cache.remove(fileName);
        return false;
    }
    const auto cached = cache.constFind(fileName);
    if (cached != cache.cend() && cached->stamp == StampOf(st)) {
        text.source = cached->source;
        return true;
    }
    cache.remove(fileName);

    TReadFile file(fileName);
    auto source = std::make_shared<Source>();
    if (!file.Open() || !file.ReadAll(source->bytes))
        return false;
    Scan(*source);
    // Kept only when nothing changed the file while it was read.
    struct stat after {};
    if (file.StatusNow(after) && StampOf(file.Status()) == StampOf(after) && Settled(StampOf(after))) {
        if (cache.size() >= 4)
            cache.clear();
        cache.insert(fileName, {StampOf(after), source});
    }
    text.source = std::move(source);
    return true;
}

void SetClockHook(std::function<qint64()> now)
{
    ClockHook() = std::move(now);
}

void LoadForWrite(const QString& fileName, Document& text)
{
    if (!Load(fileName, text) && QFileInfo::exists(fileName))
        RaiseWriteError(fileName);
}

void Save(const QString& fileName, const Document& text)
{
    Cache().remove(fileName);
    if (!SafeFile::Write(fileName, text.source ? text.source->bytes : QByteArray()))
        RaiseWriteError(fileName);
}

qsizetype FindSection(const Document& text, const QString& section)
{
    const Source* s = text.source.get();
    if (!s)
        return -1;
    const Wanted wanted(section);
    const auto [from, to] = Candidates(s->sections, wanted.hash);
    for (auto it = from; it != to; ++it) {
        const qsizetype start = s->headers[size_t(it->second)];
        const Line line = LineAt(s->data(), s->size(), start);
        qsizetype nb = 0;
        qsizetype ne = 0;
        if (HeaderName(s->data(), line.start, line.end, nb, ne) && Same(s->data(), nb, ne, wanted))
            return start;
    }
    return -1;
}

qsizetype FindKey(const Document& text, qsizetype sectionLine, const QString& key)
{
    const Source* s = text.source.get();
    if (!s || sectionLine < 0)
        return -1;
    const auto header = std::lower_bound(s->headers.cbegin(), s->headers.cend(), sectionLine);
    if (header == s->headers.cend() || *header != sectionLine)
        return -1;
    const std::vector<Entry>& keys = KeysOf(*s, header - s->headers.cbegin());
    const Wanted wanted(key);
    const auto [from, to] = Candidates(keys, wanted.hash);
    for (auto it = from; it != to; ++it) {
        const Line line = LineAt(s->data(), s->size(), it->second);
        qsizetype kb = 0;
        qsizetype ke = 0;
        if (KeyName(s->data(), line.start, line.end, kb, ke) && Same(s->data(), kb, ke, wanted))
            return it->second;
    }
    return -1;
}

qsizetype Find(const Document& text, const QString& section, const QString& key)
{
    const qsizetype s = FindSection(text, section);
    return s < 0 ? -1 : FindKey(text, s, key);
}

namespace {

// The value bytes of the key line at `line`: everything after its first '=', as written.
QByteArrayView RawValue(const Source& s, qsizetype line)
{
    const Line l = LineAt(s.data(), s.size(), line);
    const void* eq = std::memchr(s.data() + l.start, '=', size_t(l.end - l.start));
    const qsizetype from = eq ? static_cast<const char*>(eq) - s.data() + 1 : l.start;
    return QByteArrayView(s.data() + from, l.end - from);
}

} // namespace

QString Value(const Document& text, qsizetype line)
{
    const Source* s = text.source.get();
    if (!s || line < 0 || line >= s->size())
        return QString();
    return Text::FromCp1250(RawValue(*s, line).toByteArray());
}

qsizetype EnsureSection(Document& text, const QString& section)
{
    const qsizetype found = FindSection(text, section);
    if (found >= 0)
        return found;
    const Source* s = text.source.get();
    const qsizetype size = s ? s->size() : 0;
    const QByteArray before = Closing(LastByte(s), s ? s->eol : QByteArray("\n"));
    Rebuild(text, {{size, 0, before + Text::ToCp1250(u'[' + section.trimmed() + u']') + (s ? s->eol : "\n")}});
    return size + before.size();
}

void SetValue(Document& text, const QString& section, const QString& key, const QString& value)
{
    SetValues(text, {{section, key, value}});
}

bool SetValues(Document& text, const QList<Assignment>& values)
{
    // Each key once, named as first written, with its last value, in the order of its first
    // assignment.
    struct Pending
    {
        Wanted section;
        Wanted key;
        const Assignment* first;
        const QString* value;
    };
    std::vector<Pending> wanted;
    for (const Assignment& a : values) {
        Wanted section(a.section);
        Wanted key(a.key);
        const auto same = std::find_if(wanted.begin(), wanted.end(), [&](const Pending& w) {
            return w.section.folded == section.folded && w.key.folded == key.folded;
        });
        if (same != wanted.end())
            same->value = &a.value;
        else
            wanted.push_back({std::move(section), std::move(key), &a, &a.value});
    }

    const Source* s = text.source.get();
    const QByteArray eol = s ? s->eol : QByteArray("\n");
    std::vector<Edit> edits;
    QHash<qsizetype, size_t> added;   // section header -> its edit of added keys
    QList<QPair<QString, QByteArray>> newSections;   // (folded name, its lines), added at the end
    for (const Pending& w : wanted) {
        const Assignment& a = *w.first;
        const QByteArray valueBytes = Text::ToCp1250(Text::OneLine(*w.value));
        const QByteArray line = Text::ToCp1250(a.key.trimmed() + u'=') + valueBytes + eol;
        const qsizetype section = FindSection(text, a.section);
        if (section < 0) {
            const auto known = std::find_if(newSections.begin(), newSections.end(),
                                            [&](const auto& n) { return n.first == w.section.folded; });
            if (known != newSections.end())
                known->second += line;
            else
                newSections.append({w.section.folded, Text::ToCp1250(u'[' + a.section.trimmed() + u']') + eol + line});
            continue;
        }
        const qsizetype k = FindKey(text, section, a.key);
        if (k >= 0) {
            if (RawValue(*s, k) == QByteArrayView(valueBytes))
                continue;
            // The key as it is written in the file, its new value after it.
            const Line l = LineAt(s->data(), s->size(), k);
            qsizetype kb = 0;
            qsizetype ke = 0;
            KeyName(s->data(), l.start, l.end, kb, ke);
            edits.push_back({k, l.end - k, QByteArray(s->data() + kb, ke - kb) + '=' + valueBytes});
            continue;
        }
        const auto place = added.constFind(section);
        if (place != added.cend()) {
            edits[*place].insert += line;
        } else {
            added.insert(section, edits.size());
            edits.push_back({AddedKeyPlace(*s, section), 0, line});
        }
    }
    const qsizetype size = s ? s->size() : 0;
    if (!newSections.isEmpty()) {
        QByteArray tail;
        for (const auto& n : newSections)
            tail += n.second;
        edits.push_back({size, 0, tail});
    }
    if (edits.empty())
        return false;
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& x, const Edit& y) { return x.at < y.at; });
    // What is added at the end follows the last line as the edits leave it.
    const auto atEnd = std::find_if(edits.begin(), edits.end(), [size](const Edit& e) { return e.at == size; });
    if (atEnd != edits.end()) {
        int last = LastByte(s);
        if (atEnd != edits.begin() && std::prev(atEnd)->at + std::prev(atEnd)->removed == size)
            last = static_cast<unsigned char>(std::prev(atEnd)->insert.back());
        atEnd->insert.prepend(Closing(last, eol));
    }
    Rebuild(text, edits);
    return true;
}

bool ParseInt(const QString& text, int& value)
{
    const auto n = Text::ParseInt32(text);
    if (n)
        value = *n;
    return n.has_value();
}

} // namespace IniStore
