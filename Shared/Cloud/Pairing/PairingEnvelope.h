// A recovery key sealed by one side of a pairing for the other.
#pragma once

#include "Platform/Json/Json.h"

#include <QString>
#include <cstdint>

namespace tavrin {

struct PairingEnvelope {
    std::int64_t v = 0;
    // Base64url of the 12-byte AES-GCM nonce.
    QString nonce;
    // Base64url of the 32 sealed key bytes followed by the 16-byte tag.
    QString ciphertext;

    static PairingEnvelope fromJson(const json& value);
    json toJson() const;

    bool operator==(const PairingEnvelope&) const = default;
};

} // namespace tavrin
