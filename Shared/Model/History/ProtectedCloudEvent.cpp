// JSON form and dictionary view of a content event descriptor.
#include "Shared/Model/History/ProtectedCloudEvent.h"

namespace tavrin::CloudProtocol {

// The map drops the difference between an unset historyOnly and false, and fromJson has no part in
// reading it. toJson and fromJson are the pair that gives back an equal event.
QVariantMap ProtectedCloudEvent::object() const
{
    // parts is cast because std::int64_t may be long, for which QVariant has no constructor of its
    // own.
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("device"), device},
        {QStringLiteral("cursor"), cursor},
        {QStringLiteral("parts"), qlonglong(parts)},
        {QStringLiteral("historyOnly"), historyOnly.value_or(false)},
        {QStringLiteral("_metadataBackfill"), true},
    };
}

json ProtectedCloudEvent::toJson() const
{
    json j{
        {"id", Json::toStd(id)},
        {"device", Json::toStd(device)},
        {"cursor", Json::toStd(cursor)},
        {"parts", parts},
    };
    // The key is written only when a value is set, so false and unset stay distinct after a
    // reload.
    if (historyOnly)
        j["historyOnly"] = *historyOnly;
    return j;
}

ProtectedCloudEvent ProtectedCloudEvent::fromJson(const json& value)
{
    Json::object(value);
    ProtectedCloudEvent e;
    e.id = Json::string(value, "id");
    e.device = Json::string(value, "device");
    e.cursor = Json::string(value, "cursor");
    e.parts = Json::integer(value, "parts");
    e.historyOnly = Json::optionalBoolean(value, "historyOnly");
    return e;
}

} // namespace tavrin::CloudProtocol
