// JSON coding of a mailbox login.
#include "Shared/Verification/MailCollectionAuthorization.h"

#include "Platform/Uuid.h"

namespace tavrin {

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

} // namespace tavrin
