// One entry of the history's recent-capture memory: which record holds content seen lately.
#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Json/Json.h"

#include <QUuid>
#include <cstdint>
#include <optional>

namespace tavrin {

struct RecentCapture {
    Date lastSeen;
    QUuid recordID;
    // Smallest cloud cursor through which the content arrived; absent for content captured here.
    std::optional<std::uint64_t> originCursor;

    json toJson() const;
    static RecentCapture fromJson(const json& value);

    bool operator==(const RecentCapture&) const = default;
};

} // namespace tavrin
