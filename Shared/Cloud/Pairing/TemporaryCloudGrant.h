// The time-limited access a phone keeps after a pairing that did not sign it in.
#pragma once

#include "Platform/Json/Json.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace tavrin {

struct TemporaryCloudGrant {
    QString id;
    QString token;
    // Base64url of the 32-byte raw P-256 signing key; a secret, never logged.
    QString signingSecret;
    std::int64_t expiresAt = 0;
    std::optional<std::int64_t> transportVersion;

    TemporaryCloudGrant() = default;
    TemporaryCloudGrant(QString id, QString token, QString signingSecret, std::int64_t expiresAt,
                        std::optional<std::int64_t> transportVersion);

    // Throws DecodeError for a missing, null or mistyped required field.
    static TemporaryCloudGrant fromJson(const json& value);
    json toJson() const;

    // The grant is over from its last millisecond on.
    bool expired(std::int64_t nowMs) const { return nowMs >= expiresAt; }

    bool operator==(const TemporaryCloudGrant&) const = default;
};

} // namespace tavrin
