// JSON coding of a mailbox login and opening the envelope it travels in.
#include "Shared/Mail/MailCollectionAuthorization.h"

#include "Platform/Core/Base64.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Verification/VerificationCloudCipher.h"

namespace tavrin {

namespace {

[[noreturn]] void invalidEnvelope()
{
    throw ClipboardFailure::unavailable(QStringLiteral("邮箱授权信封无效"));
}

} // namespace

MailCollectionAuthorization::MailCollectionAuthorization(QString id, QString email, QString authorizationCode)
    : id(std::move(id)), email(std::move(email)), authorizationCode(std::move(authorizationCode))
{
}

bool MailCollectionAuthorization::isMailboxID(const QString& id)
{
    return Uuid::parse(id).has_value();
}

MailCollectionAuthorization MailCollectionAuthorization::fromJson(const json& value)
{
    const json& o = Json::object(value);
    MailCollectionAuthorization a(Json::string(o, "id"), Json::string(o, "email"), Json::string(o, "authorizationCode"));
    if (!isMailboxID(a.id))
        throw DecodeError("JSON value \"id\" is not a mailbox identifier");
    return a;
}

json MailCollectionAuthorization::toJson() const
{
    return json{{"id", Json::toStd(id)}, {"email", Json::toStd(email)}, {"authorizationCode", Json::toStd(authorizationCode)}};
}

MailCollectionAuthorization MailCollectionAuthorization::openEnvelope(const QString& text,
                                                                     const P256PrivateKey& privateKey, const QString& aad)
{
    const json value = Json::parse(text.toUtf8());
    if (!value.is_object())
        invalidEnvelope();
    for (const auto& member : value.items()) {
        if (!member.value().is_string())
            invalidEnvelope();
    }
    const json* publicKey = Json::member(value, "publicKey");
    const json* envelope = Json::member(value, "envelope");
    if (!publicKey || !envelope)
        invalidEnvelope();
    const auto ephemeral = Base64::decode(Json::asString(*publicKey));
    if (!ephemeral)
        invalidEnvelope();
    const QByteArray key = VerificationCloudCipher::mailEnvelopeKey(privateKey.sharedSecret(*ephemeral), aad);
    return fromJson(Json::parse(VerificationCloudCipher::open(Json::asString(*envelope), key, aad)));
}

} // namespace tavrin
