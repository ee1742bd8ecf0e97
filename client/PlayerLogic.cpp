/*
 * Stateless helpers for the player's display and controls: plain-letter titles and the scrolling
 * frame for the LED display, title, bitrate and time captions, progress bar widths, seek positions
 * and a test for stream addresses. LedTick changes its caller's title and marquee position, which
 * the caller keeps between ticks.
 */
#include "PlayerLogic.h"

#include <algorithm>
#include <cmath>

#include <QUrl>

#include "platform/text/Text.h"

namespace PlayerLogic {

namespace {

struct Replacement
{
    char16_t from;
    char16_t to;
};

// Small letters first, then the capitals; every capital becomes the small plain letter.
constexpr Replacement TranslitTable[] = {
    {u'ě', u'e'}, {u'š', u's'}, {u'č', u'c'}, {u'ř', u'r'}, {u'ž', u'z'},
    {u'ý', u'y'}, {u'á', u'a'}, {u'í', u'i'}, {u'é', u'e'}, {u'ň', u'n'},
    {u'ď', u'd'}, {u'ť', u't'}, {u'ů', u'u'}, {u'ú', u'u'}, {u'ó', u'o'},
    {u'Ě', u'e'}, {u'Š', u's'}, {u'Č', u'c'}, {u'Ř', u'r'}, {u'Ž', u'z'},
    {u'Ý', u'y'}, {u'Á', u'a'}, {u'Í', u'i'}, {u'É', u'e'}, {u'Ň', u'n'},
    {u'Ď', u'd'}, {u'Ť', u't'}, {u'Ů', u'u'}, {u'Ú', u'u'}, {u'Ó', u'o'},
};

} // namespace

void Transliterate(QString& title)
{
    // Every occurrence of each listed letter is replaced; no target letter is also a source, so
    // the order of the table does not change the result.
    for (const Replacement& r : TranslitTable)
        title.replace(QChar(r.from), QChar(r.to));
}

QString LedTick(QString& ledTitle, qint32& marqueePos)
{
    Transliterate(ledTitle);
    // The placeholder is written back to the caller's title as well.
    if (ledTitle.isEmpty())
        ledTitle = QStringLiteral("Vizozi");

    const qint32 len = static_cast<qint32>(ledTitle.size());
    if (len < LedWidth) {
        // Both sides get the same rounded count, so for an odd difference the result is not
        // exactly LedWidth characters long.
        const qint64 pad = Text::Round((LedWidth - len) / 2.0);
        const QString blanks(static_cast<qsizetype>(pad), QLatin1Char(' '));
        return blanks + ledTitle + blanks;
    }
    if (len == LedWidth)
        return ledTitle;

    // The frame reads the title twice with MarqueeGap blanks between. Example: with len 20 and a
    // gap of 5, positions 1 to 25 are shown and then 1 again; position 25 starts the second copy
    // and looks like position 0, so the loop has no jump.
    if (marqueePos == len + MarqueeGap + 1)
        marqueePos = 1;
    const QString text = ledTitle + QString(MarqueeGap, QLatin1Char(' ')) + ledTitle;
    // A position outside the text (never set so by the callers) shows from the start.
    const qsizetype from = (marqueePos >= 0 && marqueePos <= text.size()) ? marqueePos : 0;
    // From any position up to len + MarqueeGap at least len characters remain, which is more than
    // LedWidth here, so the frame is full.
    const QString frame = text.mid(from, LedWidth);
    ++marqueePos;
    return frame;
}

QString PlayTitle(const QString& artist, const QString& title, const QString& album)
{
    QString result = artist;
    // An empty artist drops the separator; the album always follows a blank, so an empty album
    // leaves a trailing blank.
    if (!artist.isEmpty())
        result += QStringLiteral(" - ");
    result += title;
    result += QLatin1Char(' ');
    result += album;
    return result;
}

QString BitrateText(quint32 kbitRate)
{
    const QString digits = QString::number(kbitRate);
    // Digits and blanks total 11 characters; a quint32 has at most 10 digits, so at least one
    // blank follows. Example: 128 gives "128 kb/s" and 8 blanks.
    const qsizetype blanks = digits.size() < 11 ? 11 - digits.size() : 0;
    return digits + QStringLiteral(" kb/s") + QString(blanks, QLatin1Char(' '));
}

QString MinSec(quint32 milliseconds)
{
    return Text::FormatMinSec(milliseconds);
}

QString NumbersCaption(const QString& bitrateText, const QString& elapsed, const QString& total)
{
    return bitrateText + elapsed + QLatin1Char('/') + total;
}

int DownloadedWidth(quint32 downloaded, int barScale, quint32 size, int current)
{
    // With size zero the bar keeps its current width instead of dividing by zero.
    if (size == 0)
        return current;
    const qint64 product = static_cast<qint64>(downloaded) * static_cast<qint64>(barScale);
    // Rounded and not clamped. Example: 512 of 1024 bytes on a scale of 200 gives 100; more than
    // size downloaded gives more than barScale.
    return static_cast<int>(Text::Round(static_cast<double>(product) / static_cast<double>(size)));
}

int PlayedWidth(quint32 position, int barScale, quint32 length, int current)
{
    if (length == 0)
        return current;
    const qint64 product = static_cast<qint64>(position) * static_cast<qint64>(barScale);
    // Truncated and clamped to barScale. Example: 30000 of 60000 ms on a scale of 300 gives 150;
    // the 64-bit product cannot overflow.
    return static_cast<int>(std::min<qint64>(product / static_cast<qint64>(length), std::max(barScale, 0)));
}

quint32 ShownPosition(quint32 position, quint32 length)
{
    return std::min(position, length);
}

quint32 SeekTarget(int x, quint32 length, int barScale)
{
    // A click at or left of the bar's start, or a bar with no width, seeks to the start.
    if (x <= 0 || barScale <= 0)
        return 0;
    const qint64 product = static_cast<qint64>(x) * static_cast<qint64>(length);
    const double target = std::trunc(static_cast<double>(product) / static_cast<double>(barScale));
    // Example: x 150 on a bar of 300 with length 60000 gives 30000; a result past the quint32
    // range saturates at its maximum.
    if (target >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<quint32>(target);
}

bool IsStreamAddress(const QString& address)
{
    const QUrl url(address);
    // Only an absolute address with a host passes; the scheme is compared in lower case, so HTTP
    // also counts.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace PlayerLogic
