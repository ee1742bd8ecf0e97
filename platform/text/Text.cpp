#include "text/Text.h"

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
