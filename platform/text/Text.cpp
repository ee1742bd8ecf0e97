#include "text/Text.h"

#include <cmath>

#include <QLocale>
#include <QStringDecoder>
#include <QStringEncoder>

namespace Text {

QByteArray ToCp1250(const QString& text)
{
    QStringEncoder encoder("windows-1250", QStringConverter::Flag::Stateless);
    QByteArray out;
    out.reserve(text.size());
    // Encode character by character so that what the code page cannot hold becomes '?'.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() < 0x80) {
            out.append(static_cast<char>(c.unicode()));
            continue;
        }
        QString one(c);
        if (c.isHighSurrogate() && i + 1 < text.size()) {
            one += text[++i];
        }
        const QByteArray b = encoder.encode(one);
        if (encoder.hasError() || b.size() != 1) {
            out.append('?');
            encoder.resetState();
        } else {
            out.append(b);
        }
    }
    return out;
}

QString FromCp1250(const QByteArray& bytes)
{
    QStringDecoder decoder("windows-1250", QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

} // namespace Text

namespace Text {

qint64 Round(double value)
{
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

QString FormatMinSec(quint32 milliseconds)
{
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
    return path.lastIndexOf(u'/') + 1;
}
// Index of the extension's dot in the file-name part, -1 when the name has none.
qsizetype ExtDot(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot >= NameStart(path) ? dot : -1;
}
} // namespace

QString ExtractFileDir(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QString();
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

} // namespace Text
