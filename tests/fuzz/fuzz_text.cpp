// Windows-1250 conversion, the text scrambler and the search phrase's percent-encoding.
// The first input byte is the scrambler key (0 taken as 1), the rest the Windows-1250 bytes.
// - The code page: bytes to text and back give the bytes again (bytes the code page leaves
//   undefined come back as '?'), and the UTF-8 form is the text's UTF-8.
// - The scrambler: two upper-case hex digits per byte; decoding gives the text back, the byte
//   255 as 0. Decoding any text fails exactly when a pair is no pair of hex digits, else gives
//   one byte per pair.
// - Percent-encoding: only unreserved characters and %XX; decoding it gives the bytes back.
// - A request line's address: only bytes that can stand there; encoding it again changes
//   nothing.

#include "service/Data.h"
#include "FuzzMain.h"
#include "platform/text/Text.h"

namespace {

bool IsHex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
}

bool IsUnreserved(char16_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const quint8 key = data[0] == 0 ? 1 : data[0];
    const QByteArray bytes = Fuzz::Bytes(data + 1, size - 1);

    // the code page
    const QString text = Text::FromCp1250(bytes);
    FUZZ_CHECK(text.size() == bytes.size());
    const QByteArray back = Text::ToCp1250(text);
    FUZZ_CHECK(back.size() == bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        FUZZ_CHECK(back[i] == bytes[i] || (back[i] == '?' && text[i] == u'?'));
    FUZZ_CHECK(Text::Cp1250ToUtf8(bytes) == text.toUtf8());
    // Text from outside the code page (the input read as UTF-16) still gives one byte per
    // character, a pair of surrogates counting as one.
    const QString wide = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    FUZZ_CHECK(Text::ToCp1250(wide).size() == QStringView(wide).toUcs4().size());

    // the scrambler
    const QString scrambled = Data::EncodeString(text, key);
    FUZZ_CHECK(scrambled.size() == 2 * back.size());
    for (QChar c : scrambled)
        FUZZ_CHECK(IsHex(c) && !c.isLower());
    const auto plain = Data::DecodeString(scrambled, key);
    FUZZ_CHECK(plain.has_value());
    QByteArray expected = back;
    expected.replace('\xFF', '\0');
    FUZZ_CHECK(Text::ToCp1250(*plain) == expected);

    const QString any = QString::fromLatin1(bytes);
    const auto decoded = Data::DecodeString(any, key);
    bool pairsHex = true;
    for (qsizetype i = 0; i + 1 < any.size(); i += 2)
        pairsHex = pairsHex && IsHex(any[i]) && IsHex(any[i + 1]);
    FUZZ_CHECK(decoded.has_value() == pairsHex);
    FUZZ_CHECK(!decoded || decoded->size() == any.size() / 2);

    // percent-encoding
    const QString encoded = Data::PercentEncode(text);
    QByteArray unescaped;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char16_t c = encoded[i].unicode();
        if (c == '%') {
            FUZZ_CHECK(i + 2 < encoded.size() && IsHex(encoded[i + 1]) && IsHex(encoded[i + 2]));
            FUZZ_CHECK(!encoded[i + 1].isLower() && !encoded[i + 2].isLower());
            unescaped.append(static_cast<char>(encoded.mid(i + 1, 2).toInt(nullptr, 16)));
            i += 2;
        } else {
            FUZZ_CHECK(IsUnreserved(c));
            unescaped.append(static_cast<char>(c));
        }
    }
    FUZZ_CHECK(unescaped == back);

    // the request line's address: only bytes that can stand in it, and an address that went
    // through once goes through again unchanged
    const QByteArray address = Text::AddressBytes(text);
    for (const char b : address) {
        const auto u = static_cast<unsigned char>(b);
        FUZZ_CHECK(u > 0x20 && u < 0x7F && u != '#');
    }
    FUZZ_CHECK(Text::AddressBytes(Text::FromCp1250(address)) == address);
    return 0;
}
