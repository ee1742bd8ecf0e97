/*
 * Scrambles text as hex digit pairs (each byte shifted up by a key) and unscrambles it,
 * percent-encodes search phrases, and prepares and sends requests on service channels. Encoding
 * writes two digits per byte from a fixed alphabet, and decoding reads them back through one
 * shared digit table. String variants convert through Windows-1250 at the edges.
 */
#include "service/Data.h"

#include "platform/http/HTTPGet.h"
#include "platform/text/Text.h"
#include "service/Keys.h"

namespace Data {

namespace {

// The value of each byte as a hexadecimal digit (either case); -1 for any other byte.
struct HexDigits
{
    signed char value[256];
    HexDigits()
    {
        for (int b = 0; b < 256; ++b)
            value[b] = b >= '0' && b <= '9' ? b - '0'
                : b >= 'A' && b <= 'F'     ? b - 'A' + 10
                : b >= 'a' && b <= 'f'     ? b - 'a' + 10
                                           : -1;
    }
};

// Built once during static initialisation; HexValue is its only reader.
const HexDigits g_hex;

int HexValue(char16_t u)
{
    // Keeps the table index in range, since no character at or above 256 is a hex digit.
    return u < 256 ? g_hex.value[u] : -1;
}

// Writes the plain byte of each pair of `size` digits (a trailing single one ignored) to `out`,
// which has room for size / 2 bytes; false at the first pair that is not two hex digits.
template <typename Digits>
bool DecodeDigits(const Digits& text, qsizetype size, quint8 key, char* out)
{
    // The `i + 1 < size` test drops an odd trailing digit, so exactly size / 2 bytes are written
    // on success.
    for (qsizetype i = 0; i + 1 < size; i += 2) {
        const int hi = HexValue(char16_t(text[i]));
        const int lo = HexValue(char16_t(text[i + 1]));
        if (hi < 0 || lo < 0)
            return false;
        // With key 0x5B, "24" gives 36 - 91 = -55, plus 255 is 200.
        int v = hi * 16 + lo - key;
        if (v < 0)
            v += 255;
        *out++ = static_cast<char>(v);
    }
    return true;
}

} // namespace

void AppendEncoded(QByteArray& out, const char* bytes, qsizetype size, quint8 key)
{
    static const char digits[] = "0123456789ABCDEF";
    const qsizetype at = out.size();
    // Resizes before writing through the raw pointer, two digits per input byte.
    out.resize(at + 2 * size);
    char* d = out.data() + at;
    for (qsizetype i = 0; i < size; ++i) {
        const int s = static_cast<quint8>(bytes[i]) + key;
        // Byte 200 with key 0x5B gives 291, less 255 is 36, written as "24".
        const int v = s > 255 ? s - 255 : s;
        *d++ = digits[v >> 4];
        *d++ = digits[v & 15];
    }
}

QString EncodeString(const QString& text, quint8 key)
{
    const QByteArray bytes = Text::ToCp1250(text);
    QByteArray out;
    AppendEncoded(out, bytes.constData(), bytes.size(), key);
    return QString::fromLatin1(out);
}

std::optional<QString> DecodeString(const QString& text, quint8 key)
{
    // Left uninitialised because DecodeDigits either fills every byte or the result is discarded.
    QByteArray bytes(text.size() / 2, Qt::Uninitialized);
    if (!DecodeDigits(text.utf16(), text.size(), key, bytes.data()))
        return std::nullopt;
    return Text::FromCp1250(bytes);
}

bool AppendDecoded(QByteArray& out, const char* digits, qsizetype size, quint8 key)
{
    const qsizetype at = out.size();
    out.resize(at + size / 2);
    // Read as unsigned so bytes above 127 are not sign-extended when converted to char16_t.
    const auto* p = reinterpret_cast<const unsigned char*>(digits);
    return DecodeDigits(p, size, key, out.data() + at);
}

std::optional<QByteArray> DecodeBytes(const QByteArray& digits, quint8 key)
{
    QByteArray out;
    if (!AppendDecoded(out, digits.constData(), digits.size(), key))
        return std::nullopt;
    return out;
}

QString PercentEncode(const QString& phrase)
{
    // The callback returns true for each byte that must become %XX.
    return QString::fromLatin1(Text::PercentEncode(phrase, [](unsigned char b) {
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')
            || b == '-' || b == '.' || b == '_' || b == '~';
        return !unreserved;
    }));
}

void SendServiceRequest(THTTPGet* channel, const QString& address)
{
    // Aborts first so an earlier transfer cannot report after the new address is set.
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
