// Sealing and opening of the envelope, with its format checks before the cipher runs.
#include "Shared/Model/CipherEnvelope.h"

#include "Platform/Base64.h"
#include "Platform/Crypto.h"
#include "Shared/Model/ClipboardFailure.h"

namespace tavrin {

namespace {

constexpr qsizetype keySize = 32;

[[noreturn]] void invalidFormat()
{
    throw ClipboardFailure::unavailable(QStringLiteral("加密内容格式无效"));
}

} // namespace

CipherEnvelope::CipherEnvelope(std::int64_t v, QString nonce, QString ciphertext)
    : v(v), nonce(std::move(nonce)), ciphertext(std::move(ciphertext))
{
}

CipherEnvelope CipherEnvelope::seal(const QByteArray& plaintext, const QByteArray& key, const QString& aad)
{
    if (key.size() != keySize)
        throw ClipboardFailure::unavailable(QStringLiteral("密钥长度无效"));
    const QByteArray nonceBytes = Crypto::randomBytes(Crypto::aesGcmNonceSize);
    const Crypto::GcmSealed sealed = Crypto::aesGcmSeal(key, nonceBytes, plaintext, aad.toUtf8());
    return CipherEnvelope(version, Base64::encode(nonceBytes), Base64::encode(sealed.ciphertext + sealed.tag));
}

QByteArray CipherEnvelope::open(const QByteArray& key, const QString& aad) const
{
    if (v != version || key.size() != keySize)
        invalidFormat();
    const auto nonceBytes = Base64::decode(nonce);
    if (!nonceBytes || nonceBytes->size() != Crypto::aesGcmNonceSize)
        invalidFormat();
    // Refuse oversized text before decoding it: padded Base64 of the bound is this long.
    constexpr qsizetype maximumText = (maximumSealedSize + 2) / 3 * 4;
    if (ciphertext.size() > maximumText)
        invalidFormat();
    const auto sealed = Base64::decode(ciphertext);
    if (!sealed || sealed->size() < Crypto::aesGcmTagSize || sealed->size() > maximumSealedSize)
        invalidFormat();
    // Split off the tag in place: the body can be up to 128 MiB and is not copied again.
    QByteArray body = std::move(*sealed);
    const QByteArray tag = body.right(Crypto::aesGcmTagSize);
    body.truncate(body.size() - Crypto::aesGcmTagSize);
    return Crypto::aesGcmOpen(key, *nonceBytes, body, tag, aad.toUtf8());
}

CipherEnvelope CipherEnvelope::fromJson(const json& value)
{
    const json& o = Json::object(value);
    return CipherEnvelope(Json::integer(o, "v"), Json::string(o, "nonce"), Json::string(o, "ciphertext"));
}

json CipherEnvelope::toJson() const
{
    return json{{"v", v}, {"nonce", Json::toStd(nonce)}, {"ciphertext", Json::toStd(ciphertext)}};
}

CipherEnvelope CipherEnvelope::fromBytes(const QByteArray& bytes)
{
    return fromJson(Json::parse(bytes));
}

QByteArray CipherEnvelope::toBytes() const
{
    return Json::dump(toJson());
}

} // namespace tavrin
