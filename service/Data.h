#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "service/Addresses.h"

class THTTPGet;

// The service constants of both programs and the text scrambler of the client.
namespace Data {

inline const QString AppVersion = QStringLiteral("0.3");
inline const QString BaseURL = QString::fromUtf8(Addresses::ServiceURL);
inline const QString FinderURL = BaseURL + QStringLiteral("engine/finder.php");
inline const QString GetMp3URL = BaseURL + QStringLiteral("engine/getmp3.php");
inline const QString HodnotURL = BaseURL + QStringLiteral("engine/hodnot.php");
inline const QString UpdateURL = BaseURL + QStringLiteral("engine/update.php");
inline const QString UpDataURL = BaseURL + QStringLiteral("engine/up_data.php");

// The product's web page (not the service).
inline const QString WebPageURL = QString::fromUtf8(Addresses::WebURL);

// Scrambler keys: one for the registry copy of the client ID, one for playlist files.
constexpr quint8 RegistryCodecKey = 0x5B;
constexpr quint8 PlaylistCodecKey = 0xA7;

// Each Windows-1250 byte b of `text` as two upper-case hex digits of b + key (less 255 past 255).
QString EncodeString(const QString& text, quint8 key);
// The plain text of a scrambled text; nullopt when a pair is not two hex digits (either case).
// An odd trailing digit is ignored.
std::optional<QString> DecodeString(const QString& text, quint8 key);
// The same for scrambled text as bytes (a file's line): the plain Windows-1250 bytes.
std::optional<QByteArray> DecodeBytes(const QByteArray& digits, quint8 key);
// The scrambler on bytes, appending to `out` (a text scrambled piece by piece is the text
// scrambled whole). AppendDecoded takes the pairs of `size` digits (an odd last one ignored)
// and returns false at a pair that is not two hex digits; `out` is then left with unspecified
// bytes past its old end.
void AppendEncoded(QByteArray& out, const char* bytes, qsizetype size, quint8 key);
bool AppendDecoded(QByteArray& out, const char* digits, qsizetype size, quint8 key);

// The search phrase for "?find=": its Windows-1250 bytes, RFC 3986 unreserved bytes kept,
// every other byte as %XX in upper case.
QString PercentEncode(const QString& phrase);

// Sends one request on a channel: abort its running transfer (which then reports nothing),
// set the address, start a string transfer. The channel's PostQuery decides GET or POST.
void SendServiceRequest(THTTPGet* channel, const QString& address);

// Sets the common settings of a service channel: the agent Keys::UserAgent, accept "*/*", no cache.
void SetupServiceChannel(THTTPGet* channel);

} // namespace Data
