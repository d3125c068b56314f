// The backend's pairing record: both sides, its decision, confirmations, key in transit and receipt.
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/Cloud/Pairing/PairingDecision.h"
#include "Shared/Cloud/Pairing/PairingEnvelope.h"
#include "Shared/Cloud/Pairing/PairingPeer.h"
#include "Shared/Model/Wire/CipherEnvelope.h"

#include <QString>
#include <cstdint>
#include <map>
#include <optional>

namespace tavrin {

struct PairingRecord {
    // What the backend granted once the pairing is consumed; every field optional.
    struct Receipt {
        std::optional<QString> id;
        std::optional<QString> ownerId;
        std::optional<QString> deviceId;
        std::optional<std::int64_t> expiresAt;
        std::optional<bool> permanent;

        static Receipt fromJson(const json& value);
        json toJson() const;

        bool operator==(const Receipt&) const = default;
    };

    std::optional<std::int64_t> version;
    // Absent counts as 0.
    std::optional<std::int64_t> revision;
    QString id;
    QString environment;
    // "pending", "consumed", "cancelled".
    QString state;
    std::int64_t expiresAt = 0;
    PairingPeer desktop;
    std::optional<PairingPeer> phone;
    std::optional<PairingDecision> decision;
    // Side name ("desktop", "phone") to whether that side confirmed.
    std::map<QString, bool> confirmations;
    std::optional<QString> hello;
    std::optional<PairingEnvelope> envelope;
    // The account's vault check.
    std::optional<CipherEnvelope> vault;
    std::optional<Receipt> receipt;

    // Throws DecodeError for a missing, null or mistyped required field, here or in a nested record.
    static PairingRecord fromJson(const json& value);
    json toJson() const;

    bool operator==(const PairingRecord&) const = default;
};

} // namespace tavrin
