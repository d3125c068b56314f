// Capture and merge rules: how a clip enters the history, folds into known content or is dropped.
#pragma once

#include "Platform/Core/Date.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/History/HistoryState.h"

#include <cstdint>
#include <optional>

namespace tavrin::CaptureRules {

// Recent captures of the same content within this many seconds fold into one.
inline constexpr double recentWindowSeconds = 10;

// Transaction body of a local capture. With clipboardChange (a pasteboard scan) an unchanged
// pasteboard is skipped and a re-copy within the recent window only renews it; without one (an
// import or share) the clip is always merged.
void capture(HistoryState& state, const Clip& clip, std::optional<std::int64_t> clipboardChange, bool remote,
             Date now);

// Merges clip into state: a new record, a refresh of the record that holds its content, or
// nothing. cursor is the cloud event cursor a remote clip came with. Whether a record was added.
bool merge(Clip clip, HistoryState& state, bool remote, std::optional<std::uint64_t> cursor, Date now);

} // namespace tavrin::CaptureRules
