// Descriptor of one content event, kept by the sync engine for its shared-metadata backfill.
#pragma once

#include "Platform/Json/Json.h"

#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <optional>

namespace tavrin::CloudProtocol {

struct ProtectedCloudEvent {
    QString id;
    QString device;
    // The event's server position as decimal text.
    QString cursor;
    std::int64_t parts = 0;
    std::optional<bool> historyOnly;

    // The event as the sync engine hands it on: the five fields plus the backfill mark.
    QVariantMap object() const;

    json toJson() const;
    static ProtectedCloudEvent fromJson(const json& value);

    bool operator==(const ProtectedCloudEvent&) const = default;
};

} // namespace tavrin::CloudProtocol
