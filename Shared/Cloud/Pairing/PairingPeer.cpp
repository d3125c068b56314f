// JSON coding of a pairing side.
#include "Shared/Cloud/Pairing/PairingPeer.h"

namespace tavrin {

// Keys stay as the text received and are not decoded here. CloudPairing::install() compares
// `signingKey` as text and PairingWire::context() includes `publicKey` as text, so rewriting
// either in another base64 form would break a match.
PairingPeer PairingPeer::fromJson(const json& value)
{
    const json& o = Json::object(value);
    PairingPeer peer;
    peer.deviceId = Json::string(o, "deviceId");
    peer.ownerId = Json::optionalString(o, "ownerId");
    peer.publicKey = Json::string(o, "publicKey");
    peer.signingKey = Json::string(o, "signingKey");
    peer.tokenHash = Json::string(o, "tokenHash");
    return peer;
}

json PairingPeer::toJson() const
{
    json o = json::object();
    o["deviceId"] = Json::toStd(deviceId);
    Json::putOptional(o, "ownerId", ownerId);
    o["publicKey"] = Json::toStd(publicKey);
    o["signingKey"] = Json::toStd(signingKey);
    o["tokenHash"] = Json::toStd(tokenHash);
    return o;
}

} // namespace tavrin
