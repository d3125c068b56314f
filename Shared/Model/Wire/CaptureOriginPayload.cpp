// JSON form of a capture origin.
#include "Shared/Model/Wire/CaptureOriginPayload.h"

namespace tavrin::CloudProtocol {

// Maps a capture origin to a JSON object and back under the same seven keys, so a key renamed in
// one direction must be renamed in the other.
json CaptureOriginPayload::toJson() const
{
    return json{
        {"version", version},
        {"fingerprint", Json::toStd(fingerprint)},
        {"capturedAt", capturedAt},
        {"deviceId", Json::toStd(deviceId)},
        {"device", Json::toStd(device)},
        {"source", Json::toStd(source)},
        {"sourceId", Json::toStd(sourceId)},
    };
}

CaptureOriginPayload CaptureOriginPayload::fromJson(const json& value)
{
    // Called for its check alone: a value that is not an object is refused before any key is read.
    Json::object(value);
    CaptureOriginPayload o;
    o.version = Json::integer(value, "version");
    o.fingerprint = Json::string(value, "fingerprint");
    o.capturedAt = Json::integer(value, "capturedAt");
    o.deviceId = Json::string(value, "deviceId");
    o.device = Json::string(value, "device");
    o.source = Json::string(value, "source");
    o.sourceId = Json::string(value, "sourceId");
    return o;
}

} // namespace tavrin::CloudProtocol
