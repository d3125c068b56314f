// Building the temporary-grant proof.
#include "Shared/Cloud/Pairing/TemporaryProof.h"

#include "Platform/Crypto/P256.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Model/Wire/CloudProtocol.h"

namespace tavrin::TemporaryProof {

// Tells whether a grant can still be used and builds its signed proof. make signs the id and token
// with the grant's own key, then wraps those bytes with time, nonce and signature. It tests
// neither version nor expiry, so callers ask usable first.
bool usable(const TemporaryCloudGrant& grant, std::int64_t nowMs)
{
    return grant.transportVersion == 2 && !grant.expired(nowMs);
}

QString make(const TemporaryCloudGrant& grant)
{
    const P256PrivateKey signing = P256PrivateKey::fromRaw(PairingWire::decode(grant.signingSecret, 32));
    json inner = json::object();
    inner["id"] = Json::toStd(grant.id);
    inner["token"] = Json::toStd(grant.token);
    // Serialized once, because the bytes signed and the bytes sent as p_raw must be identical.
    const QByteArray raw = PairingWire::json(inner);
    const auto signature = PairingWire::headers(QString::fromLatin1(path), CloudProtocol::environment(), raw, signing);

    json proof = json::object();
    proof["p_raw"] = std::string(raw.constData(), size_t(raw.size()));
    // The header value is text; the proof carries the time as a number.
    proof["p_time"] = signature.value(QString::fromLatin1(PairingWire::timeHeader)).toLongLong();
    proof["p_nonce"] = Json::toStd(signature.value(QString::fromLatin1(PairingWire::nonceHeader)));
    proof["p_mac"] = Json::toStd(signature.value(QString::fromLatin1(PairingWire::signatureHeader)));
    return PairingWire::encode(PairingWire::json(proof));
}

} // namespace tavrin::TemporaryProof
