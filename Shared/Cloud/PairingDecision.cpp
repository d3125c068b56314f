// JSON coding of a pairing decision.
#include "Shared/Cloud/PairingDecision.h"

namespace tavrin {

namespace {

// Converts a pairing decision to and from JSON, where kind alone is required. put leaves out the
// key of an empty optional instead of writing null.
void put(json& o, const char* key, const std::optional<QString>& value)
{
    if (value)
        o[key] = Json::toStd(*value);
}

} // namespace

PairingDecision PairingDecision::fromJson(const json& value)
{
    const json& o = Json::object(value);
    PairingDecision d;
    // Any text is accepted here; PhonePairing::advance singles out "blocked" and "noop" and lets
    // other kinds go on to its later checks.
    d.kind = Json::string(o, "kind");
    d.source = Json::optionalString(o, "source");
    d.target = Json::optionalString(o, "target");
    d.ownerId = Json::optionalString(o, "ownerId");
    d.sourceDeviceId = Json::optionalString(o, "sourceDeviceId");
    d.targetDeviceId = Json::optionalString(o, "targetDeviceId");
    d.targetOwnerId = Json::optionalString(o, "targetOwnerId");
    return d;
}

json PairingDecision::toJson() const
{
    json o = json::object();
    o["kind"] = Json::toStd(kind);
    // A present but empty string is still written, since put tests the optional and not the text.
    put(o, "source", source);
    put(o, "target", target);
    put(o, "ownerId", ownerId);
    put(o, "sourceDeviceId", sourceDeviceId);
    put(o, "targetDeviceId", targetDeviceId);
    put(o, "targetOwnerId", targetOwnerId);
    return o;
}

} // namespace tavrin
