// Where a piece of content was first captured, sealed apart from the content and cached in the history.
#pragma once

#include "Platform/Json/Json.h"

#include <QString>
#include <cstdint>

namespace tavrin::CloudProtocol {

struct CaptureOriginPayload {
    std::int64_t version = 1;
    QString fingerprint;
    // Milliseconds since 1970.
    std::int64_t capturedAt = 0;
    QString deviceId;
    QString device;
    QString source;
    QString sourceId;

    json toJson() const;
    // Every key is required; throws DecodeError.
    static CaptureOriginPayload fromJson(const json& value);

    bool operator==(const CaptureOriginPayload&) const = default;
};

} // namespace tavrin::CloudProtocol
