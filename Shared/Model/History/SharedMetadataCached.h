// The last known server state of one shared-metadata entity.
#pragma once

#include "Shared/Model/Wire/SharedMetadataPayload.h"

#include <cstdint>

namespace tavrin::CloudProtocol {

struct SharedMetadataCached {
    std::uint64_t revision = 0;
    // The server's operation text of that revision, as received.
    QString operation;
    SharedMetadataPayload payload;

    json toJson() const;
    static SharedMetadataCached fromJson(const json& value);

    bool operator==(const SharedMetadataCached&) const = default;
};

} // namespace tavrin::CloudProtocol
