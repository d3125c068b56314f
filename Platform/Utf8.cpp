// Decodes UTF-8 text character for character, a leading byte-order mark included.
#include "Platform/Utf8.h"

#include <QStringDecoder>

namespace tavrin::Utf8 {

QString decode(QByteArrayView bytes)
{
    // Only text that starts with the mark takes the slower decoder.
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

} // namespace tavrin::Utf8
