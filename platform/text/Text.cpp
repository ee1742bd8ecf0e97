/*
 * Converts between QString and Windows-1250 bytes, UTF-8 and percent-encoded forms, and adds small
 * text helpers for rounding, comparing, time formatting, line folding, path splitting and strict
 * integer parsing. The code-page functions read one table set that Tables() builds on first use
 * from Qt's decoder, so no converter runs per call.
 */
#include "text/Text.h"

#include <algorithm>
#include <limits>

#include <cmath>

#include <QHash>
#include <QLocale>
#include <QStringDecoder>

namespace Text {

namespace {

// The code page as tables, made once from Qt's converter: every byte's character, its UTF-8
// form, and the byte of every character from U+0080 up that the code page holds.
struct Cp1250Tables
{
    char16_t toUnicode[256];
    QByteArray toUtf8[256];
    QHash<char16_t, char> fromUnicode;

    Cp1250Tables()
    {
        // Each byte is decoded alone by a stateless decoder, and a byte that does not give exactly
        // one UTF-16 unit maps to '?'. Only bytes from 0x80 whose character is also from U+0080
        // and not U+FFFD enter fromUnicode, so ToCp1250 copies ASCII directly and turns every
        // other unknown character into '?'.
        QStringDecoder decoder("windows-1250", QStringConverter::Flag::Stateless);
        for (int b = 0; b < 256; ++b) {
            const QString c = decoder.decode(QByteArray(1, static_cast<char>(b)));
            toUnicode[b] = c.size() == 1 ? c[0].unicode() : u'?';
            toUtf8[b] = QString(QChar(toUnicode[b])).toUtf8();
            if (b >= 0x80 && toUnicode[b] >= 0x80 && toUnicode[b] != 0xFFFD)
                fromUnicode.insert(toUnicode[b], static_cast<char>(b));
        }
    }
};

const Cp1250Tables& Tables()
{
    static const Cp1250Tables tables;
    return tables;
}

} // namespace

QByteArray ToCp1250(const QString& text)
{
    const Cp1250Tables& t = Tables();
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Each character gives one byte, except a surrogate pair, which gives one '?': i skips the
        // low half, and the high half is not in the table.
        if (c < 0x80) {
            out.append(static_cast<char>(c));
            continue;
        }
        // A pair of surrogates is one character, which the code page cannot hold.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        const auto found = t.fromUnicode.constFind(c);
        out.append(found == t.fromUnicode.constEnd() ? '?' : *found);
    }
    return out;
}

QString FromCp1250(const QByteArray& bytes)
{
    const Cp1250Tables& t = Tables();
    // One character per byte, so the string is sized once and filled through its buffer.
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        d[i] = t.toUnicode[static_cast<unsigned char>(bytes[i])];
    return out;
}

QByteArray Cp1250ToUtf8(const QByteArray& bytes)
{
    const Cp1250Tables& t = Tables();
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / 8);
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    while (p < end) {
        const char* run = p;
        // ASCII runs are copied in one append; each byte from 0x80 takes its precomputed UTF-8
        // form.
        while (p < end && static_cast<unsigned char>(*p) < 0x80)
            ++p;
        out.append(run, p - run);
        if (p < end)
            out.append(t.toUtf8[static_cast<unsigned char>(*p++)]);
    }
    return out;
}

QByteArray PercentEncode(const QString& text, bool (*escape)(unsigned char byte))
{
    static const char digits[] = "0123456789ABCDEF";
    const QByteArray bytes = ToCp1250(text);
    QByteArray out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Example: a space (0x20) becomes "%20"; the hex digits are upper case.
        if (escape(b)) {
            out.append('%');
            out.append(digits[b >> 4]);
            out.append(digits[b & 15]);
        } else {
            out.append(ch);
        }
    }
    return out;
}

QByteArray AddressBytes(const QString& address)
{
    // Escapes control bytes, space, '#' and every byte from 0x7F, after conversion to the code
    // page.
    return PercentEncode(address, [](unsigned char b) { return b <= 0x20 || b == '#' || b >= 0x7F; });
}

} // namespace Text

namespace Text {

qint64 Round(double value)
{
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 (floor -3, fraction 0.5)
    // gives -2 because -3 % 2 is -1.
    const double down = std::floor(value);
    const double fraction = value - down;
    if (fraction < 0.5)
        return static_cast<qint64>(down);
    if (fraction > 0.5)
        return static_cast<qint64>(down) + 1;
    // An exact half: the even one of the two neighbours.
    const qint64 low = static_cast<qint64>(down);
    return (low % 2 == 0) ? low : low + 1;
}

int CompareText(const QString& a, const QString& b)
{
    const QByteArray x = ToCp1250(a);
    const QByteArray y = ToCp1250(b);
    const qsizetype n = qMin(x.size(), y.size());
    auto upper = [](char c) {
        const int v = static_cast<unsigned char>(c);
        return (v >= 'a' && v <= 'z') ? v - ('a' - 'A') : v;
    };
    // Only ASCII a to z are folded; other bytes compare by their unsigned value. The result is the
    // first byte difference, or the length difference when one string is a prefix of the other, so
    // "ab" against "ABC" gives -1.
    for (qsizetype i = 0; i < n; ++i) {
        const int d = upper(x[i]) - upper(y[i]);
        if (d != 0)
            return d;
    }
    return static_cast<int>(x.size() - y.size());
}

QString TimeSeparator()
{
    // The characters between the hour and the minute fields of the locale's short time format.
    const QString format = QLocale().timeFormat(QLocale::ShortFormat);
    qsizetype i = 0;
    // For "HH:mm" this skips to the hour letters, passes them and gathers ':' up to the first 'm'.
    // Quotes and spaces are dropped, only the first gathered character is kept, and ":" is used
    // when nothing is gathered.
    while (i < format.size() && format[i] != u'h' && format[i] != u'H')
        ++i;
    while (i < format.size() && (format[i] == u'h' || format[i] == u'H'))
        ++i;
    QString separator;
    for (; i < format.size() && format[i] != u'm'; ++i) {
        if (format[i] != u'\'' && !format[i].isSpace())
            separator += format[i];
    }
    return separator.isEmpty() ? QStringLiteral(":") : separator.left(1);
}

QString OneLine(const QString& text)
{
    const auto isBreak = [](QChar c) {
        return c == u'\r' || c == u'\n' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    };
    if (std::none_of(text.cbegin(), text.cend(), isBreak))
        return text;
    QString line;
    line.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;   // CR LF is one break: its LF gives the blank
        line += isBreak(c) ? QChar(u' ') : c;
    }
    return line;
}

QString FormatMinSec(quint32 milliseconds)
{
    // Whole hours are dropped: 3,723,000 ms is 62 minutes 3 seconds, shown as "02:03" with a ':'
    // separator.
    const quint32 minutes = (milliseconds / 60000) % 60;
    const quint32 seconds = (milliseconds / 1000) % 60;
    return QStringLiteral("%1%2%3")
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(TimeSeparator())
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

namespace {
// Index where the file-name part of `path` starts.
qsizetype NameStart(const QString& path)
{
    // lastIndexOf gives -1 when there is no slash, so the name then starts at 0.
    return path.lastIndexOf(u'/') + 1;
}
// Index of the extension's dot in the file-name part, -1 when the name has none.
qsizetype ExtDot(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    // A dot before the last slash belongs to a folder: in "a.b/c" it is at 1, below the name start
    // 4, so there is no extension.
    return dot >= NameStart(path) ? dot : -1;
}
} // namespace

QString ExtractFileDir(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QString();
    // A file at the root keeps "/" as its folder; a path with no slash gives a null string.
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString ExtractFileExt(const QString& path)
{
    const qsizetype dot = ExtDot(path);
    return dot < 0 ? QString() : path.mid(dot);
}

QString ChangeFileExt(const QString& path, const QString& ext)
{
    const qsizetype dot = ExtDot(path);
    return (dot < 0 ? path : path.left(dot)) + ext;
}

std::optional<qint32> ParseInt32(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    if (i == text.size())
        return std::nullopt;
    // n is 64-bit and stops past 2147483648, the magnitude of the lowest value, so "-2147483648"
    // parses while "2147483648" fails the later check. A lone sign, an empty string or any
    // non-digit (spaces included) gives nothing.
    qint64 n = 0;
    for (; i < text.size(); ++i) {
        const char16_t ch = text[i].unicode();
        if (ch < u'0' || ch > u'9')
            return std::nullopt;
        n = n * 10 + (ch - u'0');
        if (n > qint64(std::numeric_limits<qint32>::max()) + 1)
            return std::nullopt;
    }
    n = negative ? -n : n;
    if (n > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(n);
}

} // namespace Text
