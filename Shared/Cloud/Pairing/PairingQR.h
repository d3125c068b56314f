// What a desktop client shows in its pairing QR code.
#pragma once

#include "Platform/Json/Json.h"

#include <QString>
#include <cstdint>

namespace tavrin {

struct PairingQR {
    std::int64_t v = 0;
    QString environment;
    // Base64url of 32 bytes.
    QString pairId;
    // Base64url of the desktop's 65-byte X9.63 key-agreement public key, kept as scanned.
    QString desktopPublicKey;
    // Base64url of the pairing's 32-byte shared secret.
    QString bootstrap;
    std::int64_t expiresAt = 0;

    // Every field is required; throws DecodeError otherwise.
    static PairingQR fromJson(const json& value);
    json toJson() const;

    bool operator==(const PairingQR&) const = default;
};

} // namespace tavrin
