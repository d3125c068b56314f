// Construction and JSON form of a queued shared-metadata change.
#include "Shared/Model/History/SharedMetadataPending.h"

#include "Platform/Core/Uuid.h"

namespace tavrin::CloudProtocol {

// Parameters taken by value are moved into the change, while owner is copied. The argument of
// value_or is evaluated in any case, so a UUID is drawn even when id is given.
SharedMetadataPending SharedMetadataPending::make(const QString& owner, std::uint64_t base,
                                                  SharedMetadataPayload payload, std::optional<Date> due,
                                                  std::optional<QString> id, std::optional<CipherEnvelope> envelope)
{
    SharedMetadataPending p;
    p.id = id.value_or(Uuid::lowerText(Uuid::random()));
    p.owner = owner;
    p.base = base;
    p.payload = std::move(payload);
    p.due = due.value_or(Date::now());
    p.envelope = std::move(envelope);
    return p;
}

json SharedMetadataPending::toJson() const
{
    json j{
        {"id", Json::toStd(id)},
        {"owner", Json::toStd(owner)},
        {"base", base},
        {"payload", payload.toJson()},
        {"due", due.referenceSeconds()},
    };
    // A change not yet sealed has no "envelope" key, which is how fromJson tells it from a sealed
    // one.
    if (envelope)
        j["envelope"] = envelope->toJson();
    return j;
}

// Does not go through make, so a reloaded change keeps its stored id and due time and is not given
// new ones.
SharedMetadataPending SharedMetadataPending::fromJson(const json& value)
{
    Json::object(value);
    SharedMetadataPending p;
    p.id = Json::string(value, "id");
    p.owner = Json::string(value, "owner");
    p.base = Json::unsignedInteger(value, "base");
    p.payload = SharedMetadataPayload::fromJson(Json::required(value, "payload"));
    p.due = Json::date(value, "due");
    if (const json* envelope = Json::member(value, "envelope"))
        p.envelope = CipherEnvelope::fromJson(*envelope);
    return p;
}

} // namespace tavrin::CloudProtocol
