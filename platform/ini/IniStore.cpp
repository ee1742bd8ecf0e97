#include "ini/IniStore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "PlatformError.h"
#include "file/MappedFile.h"
#include "file/SafeFile.h"
#include "text/Text.h"

namespace IniStore {

namespace {

// A name's hash (of its case-folded characters) and where it stands.
using Entry = std::pair<size_t, qsizetype>;

} // namespace

// The bytes of a document and the headers found in them. Shared by the copies of a document
// and the cache; what is made later (the keys of a section, the mark that the bytes vanished)
// only adds to it. GUI thread only.
struct Source
{
    TMappedFile mapped;   // the file as read, or
    QByteArray own;      // bytes of the document's own
    const char* data = nullptr;
    qsizetype size = 0;
    QByteArray eol = "\n";
    std::vector<qsizetype> headers;   // where each header line starts, in the file's order
    std::vector<Entry> sections;      // (name hash, index into headers), sorted
    // Per index into headers: (key hash, line start) of the section's keys, sorted; made when a
    // key of that section is first looked for.
    mutable QHash<qsizetype, std::vector<Entry>> keys;
    // The mapped bytes were shortened under a read: nothing more is read from them.
    mutable bool vanished = false;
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

// What follows reads raw bytes and runs inside TMappedFile::Read: plain loops only.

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

// End of the raw byte readers.

// Runs `read` on the source's bytes; false once they have vanished.
template <typename F>
bool ReadBytes(const Source& s, F&& read)
{
    if (s.vanished)
        return false;
    if (!TMappedFile::Read(std::forward<F>(read))) {
        s.vanished = true;
        return false;
    }
    return true;
}

// One pass over the bytes for the header lines and their names' hashes, and one for a line
// end "\r\n". Only the lines whose first byte that is not blank is '[' are looked at (memchr
// finds each '['); nothing is decoded. False when the bytes vanished under it.
bool Scan(Source& s)
{
    bool crlf = false;
    const bool read = ReadBytes(s, [&s, &crlf] {
        const char* d = s.data;
        const bool* blank = Tables().blank;
        for (qsizetype at = 0; at < s.size;) {
            const void* found = std::memchr(d + at, '[', size_t(s.size - at));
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
            const Line line = LineAt(d, s.size, start);
            qsizetype nb = 0;
            qsizetype ne = 0;
            if (HeaderName(d, line.start, line.end, nb, ne)) {
                s.sections.push_back({HashOf(d, nb, ne), qsizetype(s.headers.size())});
                s.headers.push_back(line.start);
            }
            at = line.next;
        }
        for (qsizetype at = 0; at < s.size && !crlf;) {
            const void* found = std::memchr(d + at, '\r', size_t(s.size - at));
            if (!found)
                break;
            at = static_cast<const char*>(found) - d + 1;
            crlf = at < s.size && d[at] == '\n';
        }
    });
    std::sort(s.sections.begin(), s.sections.end());
    s.eol = crlf ? QByteArray("\r\n") : QByteArray("\n");
    return read;
}

const std::vector<Entry>* KeysOf(const Source& s, qsizetype header)
{
    const auto found = s.keys.constFind(header);
    if (found != s.keys.cend())
        return &*found;
    const qsizetype to = header + 1 < qsizetype(s.headers.size()) ? s.headers[size_t(header + 1)] : s.size;
    std::vector<Entry> keys;
    const bool read = ReadBytes(s, [&s, &keys, header, to] {
        const char* d = s.data;
        for (qsizetype at = LineAt(d, s.size, s.headers[size_t(header)]).next; at < to;) {
            const Line line = LineAt(d, s.size, at);
            qsizetype kb = 0;
            qsizetype ke = 0;
            if (KeyName(d, line.start, line.end, kb, ke))
                keys.push_back({HashOf(d, kb, ke), line.start});
            at = line.next;
        }
    });
    if (!read)
        return nullptr;
    std::sort(keys.begin(), keys.end());
    return &*s.keys.insert(header, std::move(keys));
}

// Candidates of a name in `entries`, in the file's order.
std::pair<std::vector<Entry>::const_iterator, std::vector<Entry>::const_iterator>
Candidates(const std::vector<Entry>& entries, size_t hash)
{
    return std::equal_range(entries.cbegin(), entries.cend(), Entry{hash, 0},
                            [](const Entry& a, const Entry& b) { return a.first < b.first; });
}

// What ends the document's last line before a line is added after it: nothing when it ends in
// LF, else the document's line end; a last line ending in CR gets CR LF, so that its CR stays
// its own byte rather than turning into half of a line end.
QByteArray Closing(const Source& s)
{
    char last = '\n';
    ReadBytes(s, [&s, &last] {
        if (s.size > 0)
            last = s.data[s.size - 1];
    });
    if (last == '\n')
        return QByteArray();
    return last == '\r' ? QByteArray("\r\n") : s.eol;
}

// The document with `removed` bytes at `at` replaced by `insert`, as bytes of its own.
void Splice(Document& text, qsizetype at, qsizetype removed, const QByteArray& insert)
{
    const Source* old = text.source.get();
    const qsizetype oldSize = old ? old->size : 0;
    auto s = std::make_shared<Source>();
    if (old && old->vanished) {
        s->vanished = true;
        s->eol = old->eol;
        text.source = std::move(s);
        return;
    }
    s->own = QByteArray(oldSize - removed + insert.size(), Qt::Uninitialized);
    char* out = s->own.data();
    if (old && oldSize > 0) {
        const bool read = ReadBytes(*old, [old, out, at, removed, oldSize, &insert] {
            std::memcpy(out, old->data, size_t(at));
            std::memcpy(out + at + insert.size(), old->data + at + removed, size_t(oldSize - at - removed));
        });
        s->vanished = !read;
    }
    std::memcpy(out + at, insert.constData(), size_t(insert.size()));
    s->data = s->own.constData();
    s->size = s->own.size();
    if (s->vanished)
        s->eol = old->eol;
    else
        Scan(*s);
    text.source = std::move(s);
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
    std::shared_ptr<const Source> source;
};

// The files read last (the settings file and the registry store), by name. GUI thread only.
QHash<QString, CachedFile>& Cache()
{
    static QHash<QString, CachedFile> files;
    return files;
}

// The open file's bytes into `s`: a regular file mapped, anything else (or a file the system
// will not map) read.
bool ReadFile(int fd, const struct stat& st, Source& s)
{
    if (S_ISREG(st.st_mode) && s.mapped.Map(fd, qsizetype(st.st_size))) {
        s.data = s.mapped.Data();
        s.size = s.mapped.Size();
        return true;
    }
    QByteArray bytes;
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        bytes.append(block, n);
    }
    s.own = bytes;
    s.data = s.own.constData();
    s.size = s.own.size();
    return true;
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
    const QByteArray name = QFile::encodeName(fileName);
    // A file shortened in place while it is scanned is read again as it is then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        if (::stat(name.constData(), &st) != 0) {
            cache.remove(fileName);
            return false;
        }
        const auto cached = cache.constFind(fileName);
        if (cached != cache.cend() && cached->stamp == StampOf(st) && !cached->source->vanished) {
            text.source = cached->source;
            return true;
        }
        cache.remove(fileName);

        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat before {};
        struct stat after {};
        auto source = std::make_shared<Source>();
        if (::fstat(fd, &before) != 0 || !ReadFile(fd, before, *source)) {
            ::close(fd);
            return false;
        }
        if (!Scan(*source)) {
            ::close(fd);
            continue;
        }
        // Kept only when nothing changed the file while it was read.
        if (::fstat(fd, &after) == 0 && StampOf(before) == StampOf(after) && Settled(StampOf(after))) {
            if (cache.size() >= 4)
                cache.clear();
            cache.insert(fileName, {StampOf(after), source});
        }
        ::close(fd);
        text.source = std::move(source);
        return true;
    }
    return false;
}

void LoadForWrite(const QString& fileName, Document& text)
{
    if (!Load(fileName, text) && QFileInfo::exists(fileName))
        RaiseWriteError(fileName);
}

void Save(const QString& fileName, const Document& text)
{
    QByteArray bytes;
    if (const Source* s = text.source.get()) {
        if (s->data == s->own.constData() || s->size == 0) {
            bytes = s->own;
        } else {
            bytes = QByteArray(s->size, Qt::Uninitialized);
            char* out = bytes.data();
            ReadBytes(*s, [s, out] { std::memcpy(out, s->data, size_t(s->size)); });
        }
        // Bytes that vanished under a read are not known: nothing is written.
        if (s->vanished)
            RaiseWriteError(fileName);
    }
    Cache().remove(fileName);
    if (!SafeFile::Write(fileName, bytes))
        RaiseWriteError(fileName);
}

qsizetype FindSection(const Document& text, const QString& section)
{
    const Source* s = text.source.get();
    if (!s)
        return -1;
    const Wanted wanted(section);
    const auto [from, to] = Candidates(s->sections, wanted.hash);
    qsizetype found = -1;
    if (from != to) {
        ReadBytes(*s, [s, &wanted, &found, from = from, to = to] {
            for (auto it = from; it != to && found < 0; ++it) {
                const qsizetype start = s->headers[size_t(it->second)];
                const Line line = LineAt(s->data, s->size, start);
                qsizetype nb = 0;
                qsizetype ne = 0;
                if (HeaderName(s->data, line.start, line.end, nb, ne) && Same(s->data, nb, ne, wanted))
                    found = start;
            }
        });
    }
    return s->vanished ? -1 : found;
}

qsizetype FindKey(const Document& text, qsizetype sectionLine, const QString& key)
{
    const Source* s = text.source.get();
    if (!s || sectionLine < 0)
        return -1;
    const auto header = std::lower_bound(s->headers.cbegin(), s->headers.cend(), sectionLine);
    if (header == s->headers.cend() || *header != sectionLine)
        return -1;
    const std::vector<Entry>* keys = KeysOf(*s, header - s->headers.cbegin());
    if (!keys)
        return -1;
    const Wanted wanted(key);
    const auto [from, to] = Candidates(*keys, wanted.hash);
    qsizetype found = -1;
    if (from != to) {
        ReadBytes(*s, [s, &wanted, &found, from = from, to = to] {
            for (auto it = from; it != to && found < 0; ++it) {
                const Line line = LineAt(s->data, s->size, it->second);
                qsizetype kb = 0;
                qsizetype ke = 0;
                if (KeyName(s->data, line.start, line.end, kb, ke) && Same(s->data, kb, ke, wanted))
                    found = it->second;
            }
        });
    }
    return s->vanished ? -1 : found;
}

qsizetype Find(const Document& text, const QString& section, const QString& key)
{
    const qsizetype s = FindSection(text, section);
    return s < 0 ? -1 : FindKey(text, s, key);
}

QString Value(const Document& text, qsizetype line)
{
    const Source* s = text.source.get();
    if (!s || line < 0 || line >= s->size)
        return QString();
    qsizetype from = 0;
    qsizetype to = 0;
    if (!ReadBytes(*s, [s, line, &from, &to] {
            const Line l = LineAt(s->data, s->size, line);
            const void* eq = std::memchr(s->data + l.start, '=', size_t(l.end - l.start));
            from = eq ? static_cast<const char*>(eq) - s->data + 1 : l.start;
            to = l.end;
        }))
        return QString();
    QByteArray raw(to - from, Qt::Uninitialized);
    char* out = raw.data();
    if (!ReadBytes(*s, [s, out, from, to] { std::memcpy(out, s->data + from, size_t(to - from)); }))
        return QString();
    return Text::FromCp1250(raw);
}

qsizetype EnsureSection(Document& text, const QString& section)
{
    const qsizetype found = FindSection(text, section);
    if (found >= 0)
        return found;
    const qsizetype size = text.source ? text.source->size : 0;
    const QByteArray eol = text.source ? text.source->eol : QByteArray("\n");
    const QByteArray before = text.source ? Closing(*text.source) : QByteArray();
    Splice(text, size, 0, before + Text::ToCp1250(u'[' + section.trimmed() + u']') + eol);
    return size + before.size();
}

void SetValue(Document& text, const QString& section, const QString& key, const QString& value)
{
    const qsizetype s = EnsureSection(text, section);
    const qsizetype k = FindKey(text, s, key);
    const Source& src = *text.source;
    const QByteArray valueBytes = Text::ToCp1250(value);
    if (k >= 0) {
        // The key as it is written in the file, its new value after it.
        qsizetype kb = 0;
        qsizetype ke = 0;
        qsizetype end = k;
        ReadBytes(src, [&src, k, &kb, &ke, &end] {
            const Line line = LineAt(src.data, src.size, k);
            KeyName(src.data, line.start, line.end, kb, ke);
            end = line.end;
        });
        QByteArray written(ke - kb + 1 + valueBytes.size(), Qt::Uninitialized);
        char* out = written.data();
        ReadBytes(src, [&src, out, kb, ke] { std::memcpy(out, src.data + kb, size_t(ke - kb)); });
        written[ke - kb] = '=';
        std::memcpy(out + (ke - kb) + 1, valueBytes.constData(), size_t(valueBytes.size()));
        Splice(text, k, end - k, written);
        return;
    }
    // After the section's last line that is not blank, so a blank line before the next
    // section stays where it is.
    qsizetype at = s;
    if (s >= 0) {
        ReadBytes(src, [&src, s, &at] {
            const auto next = std::upper_bound(src.headers.cbegin(), src.headers.cend(), s);
            const qsizetype to = next == src.headers.cend() ? src.size : *next;
            at = LineAt(src.data, src.size, s).next;
            for (qsizetype p = at; p < to;) {
                const Line line = LineAt(src.data, src.size, p);
                if (!Blank(src.data, line.start, line.end))
                    at = line.next;
                p = line.next;
            }
        });
    }
    const QByteArray line = (at == src.size ? Closing(src) : QByteArray()) + Text::ToCp1250(key.trimmed() + u'=')
                          + valueBytes + src.eol;
    Splice(text, std::max<qsizetype>(at, 0), 0, line);
}

bool ParseInt(const QString& text, int& value)
{
    const auto n = Text::ParseInt32(text);
    if (n)
        value = *n;
    return n.has_value();
}

} // namespace IniStore
