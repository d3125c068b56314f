// One queued local shared-metadata change, waiting in the history's outbox.
#pragma once

#include "Platform/Core/Date.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/Wire/SharedMetadataPayload.h"

#include <cstdint>
#include <optional>

namespace tavrin::CloudProtocol {

struct SharedMetadataPending {
    QString id;
    QString owner;
    // The server revision of the entity this change builds on.
    std::uint64_t base = 0;
    SharedMetadataPayload payload;
    // Not sent before this time.
    Date due;
    // Set by the sync engine once it has sealed the payload.
    std::optional<CipherEnvelope> envelope;

    // id defaults to a new lower-case UUID, due to the current time.
    static SharedMetadataPending make(const QString& owner, std::uint64_t base, SharedMetadataPayload payload,
                                      std::optional<Date> due = std::nullopt, std::optional<QString> id = std::nullopt,
                                      std::optional<CipherEnvelope> envelope = std::nullopt);

    json toJson() const;
    // Every key but "envelope" is required; the constructor's defaults do not apply here.
    static SharedMetadataPending fromJson(const json& value);

    bool operator==(const SharedMetadataPending&) const = default;
};

} // namespace tavrin::CloudProtocol
