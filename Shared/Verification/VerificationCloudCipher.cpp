// Content-key sealing and ECDH mail envelopes for the verification exchange.
#include "Shared/Verification/VerificationCloudCipher.h"

#include "BuildConstants.h"
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/CloudProtocol.h"

namespace tavrin::VerificationCloudCipher {

namespace {

QString fromView(std::string_view text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

} // namespace

QString aad(const QString& owner, const QString& kind, const QString& id)
{
    return fromView(BuildConstants::verificationLabel) + CloudProtocol::environment() + u'\n' + owner + u'\n' + kind
        + u'\n' + id;
}

QString seal(const QByteArray& data, const QByteArray& key, const QString& aad)
{
    return QString::fromUtf8(CipherEnvelope::seal(data, key, aad).toBytes());
}

QByteArray open(const QString& text, const QByteArray& key, const QString& aad)
{
    return CipherEnvelope::fromBytes(text.toUtf8()).open(key, aad);
}

QByteArray mailEnvelopeKey(const QByteArray& sharedSecret, const QString& aad)
{
    return Crypto::hkdfSha256(sharedSecret, QByteArray(BuildConstants::mailRecipientSalt.data(),
                                                       qsizetype(BuildConstants::mailRecipientSalt.size())),
                              aad.toUtf8(), 32);
}

QString mailEnvelopeWithEphemeral(const QByteArray& data, const QString& publicKey, const QString& aad,
                                  const P256PrivateKey& ephemeral)
{
    const auto recipient = Base64::decode(publicKey);
    if (!recipient)
        throw ClipboardFailure::unavailable(QStringLiteral("桌面公钥无效"));
    const QByteArray key = mailEnvelopeKey(ephemeral.sharedSecret(*recipient), aad);
    json object = json::object();
    object["publicKey"] = Json::toStd(Base64::encode(ephemeral.publicKeyX963()));
    object["envelope"] = Json::toStd(seal(data, key, aad));
    return QString::fromUtf8(Json::dump(object));
}

QString mailEnvelope(const QByteArray& data, const QString& publicKey, const QString& aad)
{
    // Refuse a key that is not Base64 before any key is made.
    if (!Base64::decode(publicKey))
        throw ClipboardFailure::unavailable(QStringLiteral("桌面公钥无效"));
    return mailEnvelopeWithEphemeral(data, publicKey, aad, P256PrivateKey::generate());
}

} // namespace tavrin::VerificationCloudCipher
