// The order of the history's records and the folding of records that hold the same content.
#pragma once

#include "Platform/Core/Date.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/History/HistoryState.h"

#include <QString>
#include <optional>

namespace tavrin::HistoryRecords {

// Record order: later capture first, then the greater lower-cased cloud event id (or record id).
bool newestFirst(const Clip& a, const Clip& b);
// Puts the state's records in that order, stably.
void sort(HistoryState& state);

// Folds every record with fingerprint into one: the earliest local record survives with the
// favourite, groups and image of all of them, and capturedAt (or else the latest of theirs). The
// fingerprint's pending uploads shrink to one per owner carrying the merged record, and its recent
// captures to one entry of the state's owner (made also when there were none but capturedAt is given).
void consolidate(const QString& fingerprint, std::optional<Date> capturedAt, HistoryState& state);

} // namespace tavrin::HistoryRecords
