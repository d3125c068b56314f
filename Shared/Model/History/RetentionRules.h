// Retention, editing and clearing: how records leave the history and how screens' edits reach it.
#pragma once

#include "Platform/Core/Date.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/History/HistoryState.h"

#include <vector>

namespace tavrin::RetentionRules {

// Neither a favourite nor in a group the state still has: a record that retention and clearing take.
bool isOrdinary(const Clip& clip, const HistoryState& state);
// Removes the ordinary records captured before the retention period, keeping what this device had
// kept before it adopted its account's metadata, and queues their deletions.
void prune(HistoryState& state, Date now);
// Transaction body: applies a screen's edit, previous being the records the screen showed and
// edited what it shows now: deletions, favourite and group changes, and new records.
void update(HistoryState& state, const std::vector<Clip>& edited, const std::vector<Clip>& previous);
// Transaction body: removes every ordinary record.
void clearNormal(HistoryState& state);

} // namespace tavrin::RetentionRules
