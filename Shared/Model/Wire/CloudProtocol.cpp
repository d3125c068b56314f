// Recovery keys are unpadded base64url; content tokens are keyed by the content key itself.
#include "Shared/Model/Wire/CloudProtocol.h"

#include "BuildConstants.h"
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Shared/Model/ClipboardFailure.h"

namespace tavrin::CloudProtocol {

namespace {

// Derives the texts and keys that tie sealed content to its owner and environment. The environment
// goes into both the associated data and the content token, so equal inputs give different results
// in another environment. newKey and key are inverses: 32 random bytes leave as 43 characters and
// come back as the same 32 bytes.
constexpr int recoveryKeyLength = 43;
constexpr int contentKeySize = 32;

bool isKeyCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

QString fromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString environment()
{
    return fromView(BuildConstants::environment);
}

QString aad(const QString& owner, const QString& event)
{
    // Environment "dev", owner "u1" and event "e1" give "dev:u1:e1"; opening needs the same three
    // parts as sealing.
    return environment() + u':' + owner + u':' + event;
}

QString originAad(const QString& owner, const QString& digest)
{
    static const QString label =
        QString::fromLatin1(BuildConstants::originLabel.data(), qsizetype(BuildConstants::originLabel.size()));
    return aad(owner, label + digest);
}

QByteArray key(const QString& text)
{
    const auto invalid = [] { return ClipboardFailure::unavailable("请输入首次设备保存的 43 位恢复密钥"); };
    // QString::trimmed strips the Unicode white-space set, line breaks included.
    QString trimmed = text.trimmed();
    if (trimmed.size() != recoveryKeyLength)
        throw invalid();
    // Checked before the swap below, so the '+' and '/' of ordinary Base64 are refused.
    for (QChar c : trimmed)
        if (!isKeyCharacter(c))
            throw invalid();
    trimmed.replace(u'-', u'+').replace(u'_', u'/');
    // 32 bytes encode to 44 Base64 characters, the last being padding, so 43 characters need
    // exactly one '=' back.
    trimmed.append(u'=');
    const auto bytes = Base64::decode(trimmed);
    if (!bytes || bytes->size() != contentKeySize)
        throw invalid();
    return *bytes;
}

QString newKey()
{
    QString text = Base64::encode(Crypto::randomBytes(contentKeySize));
    text.replace(u'+', u'-').replace(u'/', u'_');
    text.remove(u'=');
    return text;
}

QString contentToken(const QByteArray& key, const QString& owner, const QString& fingerprint)
{
    QByteArray message;
    message.append(BuildConstants::contentTokenLabel.data(), static_cast<qsizetype>(BuildConstants::contentTokenLabel.size()));
    // The zero byte keeps neighbouring fields apart: without it, "ab" then "c" would hash like "a"
    // then "bc".
    message.append('\0');
    message.append(environment().toUtf8());
    message.append('\0');
    message.append(owner.toUtf8());
    message.append('\0');
    message.append(fingerprint.toUtf8());
    return QString::fromLatin1(Crypto::hmacSha256(key, message).toHex());
}

} // namespace tavrin::CloudProtocol
