// JSON coding of a listed mailbox.
#include "Shared/Mail/MailConfigurationSummary.h"

namespace tavrin {

MailConfigurationSummary MailConfigurationSummary::fromJson(const json& value)
{
    const json& o = Json::object(value);
    return {Json::string(o, "id"), Json::string(o, "email"), Json::boolean(o, "connected")};
}

json MailConfigurationSummary::toJson() const
{
    return {{"id", Json::toStd(id)}, {"email", Json::toStd(email)}, {"connected", connected}};
}

} // namespace tavrin
