// JSON coding of the temporary grant.
#include "Shared/Cloud/Pairing/TemporaryCloudGrant.h"

namespace tavrin {

// Converts a temporary grant to and from a JSON object with the same keys both ways. fromJson
// reads the fields as constructor arguments, so a bad one throws before any grant exists.
TemporaryCloudGrant::TemporaryCloudGrant(QString id, QString token, QString signingSecret, std::int64_t expiresAt,
                                         std::optional<std::int64_t> transportVersion)
    : id(std::move(id))
    , token(std::move(token))
    , signingSecret(std::move(signingSecret))
    , expiresAt(expiresAt)
    , transportVersion(transportVersion)
{
}

TemporaryCloudGrant TemporaryCloudGrant::fromJson(const json& value)
{
    const json& o = Json::object(value);
    // A grant without transportVersion still loads, but TemporaryProof::usable then turns it down,
    // as it accepts only 2.
    return TemporaryCloudGrant(Json::string(o, "id"), Json::string(o, "token"), Json::string(o, "signingSecret"),
                               Json::integer(o, "expiresAt"), Json::optionalInteger(o, "transportVersion"));
}

json TemporaryCloudGrant::toJson() const
{
    json o = json::object();
    o["id"] = Json::toStd(id);
    // Written in clear, like signingSecret below, so the JSON is as secret as the grant.
    o["token"] = Json::toStd(token);
    o["signingSecret"] = Json::toStd(signingSecret);
    o["expiresAt"] = expiresAt;
    Json::putOptional(o, "transportVersion", transportVersion);
    return o;
}

} // namespace tavrin
