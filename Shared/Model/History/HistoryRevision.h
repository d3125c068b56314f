// The identity of the history file at one moment, compared with an earlier reading to notice
// that another process wrote the history.
#pragma once

#include "Platform/Core/Date.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace tavrin {

struct HistoryRevision {
    static inline const QString counterFileName = QStringLiteral("history.revision");

    // Nothing when the directory holds no "history.enc"; throws FileError for any other failure.
    static std::optional<HistoryRevision> read(const QString& directory);
    // Counts one more write of the history; the store calls it after each write, under its lock.
    // Throws FileError.
    static void advance(const QString& directory);

    bool operator==(const HistoryRevision&) const = default;

    std::optional<Date> modified;
    std::uint64_t size = 0;
    // Atomic replacement gives the file a new one, so a rewrite shows even at the same size and time.
    std::uint64_t inode = 0;
    // Moves with every write: two rewrites within one timestamp tick can bring back an earlier
    // file number, size and time all at once. 0 before the first counted write.
    std::uint64_t writes = 0;
};

} // namespace tavrin
