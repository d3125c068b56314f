// The backend's verdict on a pairing once both sides are known.
#pragma once

#include "Platform/Json/Json.h"

#include <QString>
#include <optional>

namespace tavrin {

struct PairingDecision {
    // "blocked", "noop", "temporary", "permanent-key", "choose-source"; other values still decode.
    QString kind;
    // "desktop" or "phone".
    std::optional<QString> source;
    std::optional<QString> target;
    std::optional<QString> ownerId;
    std::optional<QString> sourceDeviceId;
    std::optional<QString> targetDeviceId;
    std::optional<QString> targetOwnerId;

    static PairingDecision fromJson(const json& value);
    json toJson() const;

    bool operator==(const PairingDecision&) const = default;
};

} // namespace tavrin
