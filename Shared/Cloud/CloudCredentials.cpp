// Scope and JSON coding of the cloud session.
#include "Shared/Cloud/CloudCredentials.h"

#include "Shared/Model/Wire/CloudProtocol.h"

namespace tavrin {

QString CloudCredentials::scopedOwner() const
{
    QString scope = CloudProtocol::environment() + u':' + owner;
    if (temporary)
        scope += QStringLiteral(":temporary:") + temporary->id;
    return scope;
}

CloudCredentials CloudCredentials::fromJson(const json& value)
{
    const json& o = Json::object(value);
    CloudCredentials c;
    c.cookie = Json::string(o, "cookie");
    c.owner = Json::string(o, "owner");
    c.email = Json::string(o, "email");
    c.recoveryKey = Json::optionalString(o, "recoveryKey");
    c.enabled = Json::boolean(o, "enabled");
    if (const json* grant = Json::member(o, "temporary"))
        c.temporary = TemporaryCloudGrant::fromJson(*grant);
    return c;
}

json CloudCredentials::toJson() const
{
    json o = json::object();
    o["cookie"] = Json::toStd(cookie);
    o["owner"] = Json::toStd(owner);
    o["email"] = Json::toStd(email);
    Json::putOptional(o, "recoveryKey", recoveryKey);
    o["enabled"] = enabled;
    if (temporary)
        o["temporary"] = temporary->toJson();
    return o;
}

} // namespace tavrin
