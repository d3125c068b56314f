// JSON coding of the pairing QR payload.
#include "Shared/Cloud/Pairing/PairingQR.h"

namespace tavrin {

// Neither the version nor the expiry is judged here. The strings are kept exactly as scanned
// because PairingWire::context() feeds them into the key derivation, where a changed character
// gives a different key.
PairingQR PairingQR::fromJson(const json& value)
{
    const json& o = Json::object(value);
    PairingQR qr;
    qr.v = Json::integer(o, "v");
    qr.environment = Json::string(o, "environment");
    qr.pairId = Json::string(o, "pairId");
    qr.desktopPublicKey = Json::string(o, "desktopPublicKey");
    qr.bootstrap = Json::string(o, "bootstrap");
    qr.expiresAt = Json::integer(o, "expiresAt");
    return qr;
}

json PairingQR::toJson() const
{
    json o = json::object();
    o["v"] = v;
    o["environment"] = Json::toStd(environment);
    o["pairId"] = Json::toStd(pairId);
    o["desktopPublicKey"] = Json::toStd(desktopPublicKey);
    o["bootstrap"] = Json::toStd(bootstrap);
    o["expiresAt"] = expiresAt;
    return o;
}

} // namespace tavrin
