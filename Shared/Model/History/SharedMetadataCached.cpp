// JSON form of a cached shared-metadata entity.
#include "Shared/Model/History/SharedMetadataCached.h"

namespace tavrin::CloudProtocol {

// The payload is nested in its own JSON form, and fromJson reads the same three keys.
json SharedMetadataCached::toJson() const
{
    return json{{"revision", revision}, {"operation", Json::toStd(operation)}, {"payload", payload.toJson()}};
}

SharedMetadataCached SharedMetadataCached::fromJson(const json& value)
{
    Json::object(value);
    SharedMetadataCached c;
    c.revision = Json::unsignedInteger(value, "revision");
    // Taken as plain text with no check against known operations, so whoever uses the entity must
    // judge the value.
    c.operation = Json::string(value, "operation");
    c.payload = SharedMetadataPayload::fromJson(Json::required(value, "payload"));
    return c;
}

} // namespace tavrin::CloudProtocol
