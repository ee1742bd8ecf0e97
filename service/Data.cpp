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

static int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    return -1;
}

std::optional<QString> DecodeString(const QString& text, quint8 key)
{
    QByteArray out;
    out.reserve(text.size() / 2);
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        int d = hi * 16 + lo - key;
        if (d < 0)
            d += 255;
        out.append(static_cast<char>(d));
    }
    return Text::FromCp1250(out);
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
