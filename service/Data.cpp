#include "service/Data.h"

#include "platform/http/HTTPGet.h"
#include "platform/text/Text.h"
#include "service/Keys.h"

namespace Data {

QString EncodeString(const QString& text, quint8 key)
{
    static const char digits[] = "0123456789ABCDEF";
    const QByteArray bytes = Text::ToCp1250(text);
    QString out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const int s = static_cast<quint8>(c) + key;
        const int v = s > 255 ? s - 255 : s;
        out += QLatin1Char(digits[v >> 4]);
        out += QLatin1Char(digits[v & 15]);
    }
    return out;
}

static int HexValue(char16_t u)
{
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    return -1;
}

template <typename Digits>
static std::optional<QByteArray> DecodeDigits(const Digits& text, qsizetype size, quint8 key)
{
    QByteArray out(size / 2, Qt::Uninitialized);
    char* d = out.data();
    for (qsizetype i = 0; i + 1 < size; i += 2) {
        const int hi = HexValue(char16_t(text[i]));
        const int lo = HexValue(char16_t(text[i + 1]));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        int v = hi * 16 + lo - key;
        if (v < 0)
            v += 255;
        *d++ = static_cast<char>(v);
    }
    return out;
}

std::optional<QString> DecodeString(const QString& text, quint8 key)
{
    const std::optional<QByteArray> bytes = DecodeDigits(text.utf16(), text.size(), key);
    if (!bytes)
        return std::nullopt;
    return Text::FromCp1250(*bytes);
}

std::optional<QByteArray> DecodeBytes(const QByteArray& digits, quint8 key)
{
    const auto* p = reinterpret_cast<const unsigned char*>(digits.constData());
    return DecodeDigits(p, digits.size(), key);
}

QString PercentEncode(const QString& phrase)
{
    return QString::fromLatin1(Text::PercentEncode(phrase, [](unsigned char b) {
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')
            || b == '-' || b == '.' || b == '_' || b == '~';
        return !unreserved;
    }));
}

void SendServiceRequest(THTTPGet* channel, const QString& address)
{
    channel->AbortFetch();
    channel->setURL(address);
    channel->FetchString();
}

void SetupServiceChannel(THTTPGet* channel)
{
    channel->setAgent(Keys::UserAgent);
    channel->setAcceptTypes(QStringLiteral("*/*"));
    channel->setUseCache(false);
}

} // namespace Data
