// The signed-in session of this device, as the "cloud-session" keychain item holds it.
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/Cloud/Pairing/TemporaryCloudGrant.h"

#include <QString>
#include <optional>

namespace tavrin {

struct CloudCredentials {
    // "name=value", ready for a Cookie header; empty when signed out.
    QString cookie;
    // The account's user id; empty means signed out.
    QString owner;
    QString email;
    std::optional<QString> recoveryKey;
    bool enabled = false;
    std::optional<TemporaryCloudGrant> temporary;

    // The signed-out state.
    CloudCredentials() = default;

    // Keys everything that belongs to one account scope: environment ":" owner, plus
    // ":temporary:" and the grant id while a temporary grant is held.
    QString scopedOwner() const;

    // "cookie", "owner", "email" and "enabled" are required; throws DecodeError otherwise.
    static CloudCredentials fromJson(const json& value);
    json toJson() const;

    bool operator==(const CloudCredentials&) const = default;
};

} // namespace tavrin
