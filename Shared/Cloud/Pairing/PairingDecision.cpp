// JSON coding of a pairing decision.
#include "Shared/Cloud/Pairing/PairingDecision.h"

namespace tavrin {

// Only `kind` must be present. Code that needs another field has to test it first, as
// PairingWire::context() does for the source, owner and device ids and CloudPairing::install() for
// the target.
PairingDecision PairingDecision::fromJson(const json& value)
{
    const json& o = Json::object(value);
    PairingDecision d;
    d.kind = Json::string(o, "kind");
    d.source = Json::optionalString(o, "source");
    d.target = Json::optionalString(o, "target");
    d.ownerId = Json::optionalString(o, "ownerId");
    d.sourceDeviceId = Json::optionalString(o, "sourceDeviceId");
    d.targetDeviceId = Json::optionalString(o, "targetDeviceId");
    d.targetOwnerId = Json::optionalString(o, "targetOwnerId");
    return d;
}

// Member names must stay equal to those in fromJson(), or a written decision no longer reads back.
json PairingDecision::toJson() const
{
    json o = json::object();
    o["kind"] = Json::toStd(kind);
    Json::putOptional(o, "source", source);
    Json::putOptional(o, "target", target);
    Json::putOptional(o, "ownerId", ownerId);
    Json::putOptional(o, "sourceDeviceId", sourceDeviceId);
    Json::putOptional(o, "targetDeviceId", targetDeviceId);
    Json::putOptional(o, "targetOwnerId", targetOwnerId);
    return o;
}

} // namespace tavrin
