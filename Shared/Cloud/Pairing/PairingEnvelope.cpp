// JSON coding of the pairing key envelope.
#include "Shared/Cloud/Pairing/PairingEnvelope.h"

namespace tavrin {

// Checks presence and type only. PairingWire::open() later refuses a `v` other than 1 and a nonce
// or ciphertext of the wrong length.
PairingEnvelope PairingEnvelope::fromJson(const json& value)
{
    const json& o = Json::object(value);
    PairingEnvelope e;
    e.v = Json::integer(o, "v");
    e.nonce = Json::string(o, "nonce");
    e.ciphertext = Json::string(o, "ciphertext");
    return e;
}

json PairingEnvelope::toJson() const
{
    json o = json::object();
    o["v"] = v;
    o["nonce"] = Json::toStd(nonce);
    o["ciphertext"] = Json::toStd(ciphertext);
    return o;
}

} // namespace tavrin
