// JSON coding of a mailbox authorisation.
#include "Shared/Mail/MailCollectionAuthorization.h"

namespace tavrin {

MailCollectionAuthorization MailCollectionAuthorization::fromJson(const json& value)
{
    const json& o = Json::object(value);
    return {Json::string(o, "id"), Json::string(o, "email"), Json::string(o, "authorizationCode")};
}

json MailCollectionAuthorization::toJson() const
{
    return {{"id", Json::toStd(id)}, {"email", Json::toStd(email)}, {"authorizationCode", Json::toStd(authorizationCode)}};
}

} // namespace tavrin
