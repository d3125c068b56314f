// The identity of the history file at one moment, compared with an earlier reading to notice
// that another process wrote the history.
#pragma once

#include "Platform/Date.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace tavrin {

struct HistoryRevision {
    // Nothing when the directory holds no "history.enc"; throws FileError for any other failure.
    static std::optional<HistoryRevision> read(const QString& directory);

    bool operator==(const HistoryRevision&) const = default;

    std::optional<Date> modified;
    std::uint64_t size = 0;
    // Atomic replacement gives the file a new one, so a rewrite shows even at the same size and time.
    std::uint64_t inode = 0;
};

} // namespace tavrin
