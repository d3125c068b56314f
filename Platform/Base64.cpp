// Strict Base64 codecs: Qt's decoder is lenient, so the text is checked first.
#include "Platform/Base64.h"

namespace tavrin::Base64 {

namespace {

bool isStandard(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/';
}

bool isUrl(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

std::optional<QByteArray> decodeChecked(QStringView text, QByteArray::Base64Options options)
{
    auto result = QByteArray::fromBase64Encoding(text.toLatin1(), options | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    return std::move(result.decoded);
}

} // namespace

QString encode(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<QByteArray> decode(QStringView text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    while (padding < 2 && padding < text.size() && text.at(text.size() - 1 - padding) == u'=')
        ++padding;
    for (qsizetype i = 0; i < text.size() - padding; ++i)
        if (!isStandard(text.at(i)))
            return std::nullopt;
    return decodeChecked(text, QByteArray::Base64Encoding);
}

QString encodeUrl(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> decodeUrl(QStringView text)
{
    if (text.size() % 4 == 1)
        return std::nullopt;
    for (QChar c : text)
        if (!isUrl(c))
            return std::nullopt;
    return decodeChecked(text, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace tavrin::Base64
