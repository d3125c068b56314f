// One side of a pairing as the backend records it.
#pragma once

#include "Platform/Json/Json.h"

#include <QString>
#include <optional>

namespace tavrin {

struct PairingPeer {
    QString deviceId;
    std::optional<QString> ownerId;
    // Base64url X9.63 public keys (65 bytes): key agreement, then request signing.
    QString publicKey;
    QString signingKey;
    // Lowercase hex SHA-256 of the side's pairing token.
    QString tokenHash;

    static PairingPeer fromJson(const json& value);
    json toJson() const;

    bool operator==(const PairingPeer&) const = default;
};

} // namespace tavrin
