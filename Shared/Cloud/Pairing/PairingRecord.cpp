// JSON coding of the backend's pairing record and its receipt.
#include "Shared/Cloud/Pairing/PairingRecord.h"

namespace tavrin {

namespace {

// A member that is found is decoded in full, so a malformed nested record throws instead of
// passing as absent.
template <typename T>
std::optional<T> optionalRecord(const json& o, const char* key)
{
    const json* m = Json::member(o, key);
    if (!m)
        return std::nullopt;
    return T::fromJson(*m);
}

// An empty optional writes no member at all, not a null.
template <typename T>
void putRecord(json& o, const char* key, const std::optional<T>& value)
{
    if (value)
        o[key] = value->toJson();
}

std::map<QString, bool> confirmationsFrom(const json& value)
{
    // Tested explicitly because items() also walks arrays, using the index as key: [true] would
    // otherwise read as a side named "0".
    if (!value.is_object())
        throw DecodeError("JSON value \"confirmations\" is not an object");
    std::map<QString, bool> result;
    for (const auto& [side, confirmed] : value.items()) {
        // No conversion is made: 1 or "true" is refused rather than taken as a confirmation.
        if (!confirmed.is_boolean())
            throw DecodeError("JSON value \"confirmations\" holds a value that is not a Boolean");
        result.emplace(Json::fromStd(side), confirmed.get<bool>());
    }
    return result;
}

} // namespace

// An empty object is a valid receipt with no field set, so users must test what they need, as
// CloudPairing::install() does with expiresAt.
PairingRecord::Receipt PairingRecord::Receipt::fromJson(const json& value)
{
    const json& o = Json::object(value);
    Receipt r;
    r.id = Json::optionalString(o, "id");
    r.ownerId = Json::optionalString(o, "ownerId");
    r.deviceId = Json::optionalString(o, "deviceId");
    r.expiresAt = Json::optionalInteger(o, "expiresAt");
    r.permanent = Json::optionalBoolean(o, "permanent");
    return r;
}

json PairingRecord::Receipt::toJson() const
{
    json o = json::object();
    Json::putOptional(o, "id", id);
    Json::putOptional(o, "ownerId", ownerId);
    Json::putOptional(o, "deviceId", deviceId);
    Json::putOptional(o, "expiresAt", expiresAt);
    Json::putOptional(o, "permanent", permanent);
    return o;
}

// Decodes the shape without judging it: an unknown state or a missing version passes here, and
// CloudPairing::readRecord() then checks version and environment.
PairingRecord PairingRecord::fromJson(const json& value)
{
    const json& o = Json::object(value);
    PairingRecord r;
    r.version = Json::optionalInteger(o, "version");
    r.revision = Json::optionalInteger(o, "revision");
    r.id = Json::string(o, "id");
    r.environment = Json::string(o, "environment");
    r.state = Json::string(o, "state");
    r.expiresAt = Json::integer(o, "expiresAt");
    // The desktop side must be there, while the phone and everything that depends on it may still
    // be missing. Readers of those optionals must test them first.
    r.desktop = PairingPeer::fromJson(Json::required(o, "desktop"));
    r.phone = optionalRecord<PairingPeer>(o, "phone");
    r.decision = optionalRecord<PairingDecision>(o, "decision");
    // The member is required even when nobody has confirmed; an empty object then gives an empty
    // map.
    r.confirmations = confirmationsFrom(Json::required(o, "confirmations"));
    r.hello = Json::optionalString(o, "hello");
    r.envelope = optionalRecord<PairingEnvelope>(o, "envelope");
    r.vault = optionalRecord<CipherEnvelope>(o, "vault");
    r.receipt = optionalRecord<Receipt>(o, "receipt");
    return r;
}

// Mirrors fromJson() name by name, so a field added to one must be added to the other.
json PairingRecord::toJson() const
{
    json o = json::object();
    Json::putOptional(o, "version", version);
    Json::putOptional(o, "revision", revision);
    o["id"] = Json::toStd(id);
    o["environment"] = Json::toStd(environment);
    o["state"] = Json::toStd(state);
    o["expiresAt"] = expiresAt;
    o["desktop"] = desktop.toJson();
    putRecord(o, "phone", phone);
    putRecord(o, "decision", decision);
    // Starts as an object on purpose: a default json is null, and with no confirmations that null
    // would be refused by confirmationsFrom() on reading back.
    json sides = json::object();
    for (const auto& [side, confirmed] : confirmations)
        sides[Json::toStd(side)] = confirmed;
    o["confirmations"] = std::move(sides);
    Json::putOptional(o, "hello", hello);
    putRecord(o, "envelope", envelope);
    putRecord(o, "vault", vault);
    putRecord(o, "receipt", receipt);
    return o;
}

} // namespace tavrin
