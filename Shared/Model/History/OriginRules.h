// The origin cache: the earliest known origin of each piece of content, copied onto its record.
#pragma once

#include "Shared/Model/History/HistoryState.h"
#include "Shared/Model/Wire/CaptureOriginPayload.h"

#include <QString>

namespace tavrin::OriginRules {

// Keeps origin in owner's cache when it is the first or an earlier one for its content, and copies
// it onto the record.
void apply(const CloudProtocol::CaptureOriginPayload& origin, const QString& owner, HistoryState& state);
// Copies owner's cached origin of the content onto its record, unless it is later than the
// record's own capture.
void restore(const QString& fingerprint, const QString& owner, HistoryState& state);

} // namespace tavrin::OriginRules
