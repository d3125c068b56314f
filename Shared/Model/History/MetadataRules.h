// The shared metadata queue: the outbox of local metadata changes, the metadata a record sees, how
// shared metadata is re-applied, and the first cloud cursor of a signed-in owner.
#pragma once

#include "Shared/Model/Clip.h"
#include "Shared/Model/History/HistoryState.h"
#include "Shared/Model/Wire/SharedMetadataPayload.h"

#include <QString>
#include <optional>

namespace tavrin::MetadataRules {

// Queues payload for the active owner, due after delay seconds, on the revision the cache and the
// changes queued before it build; nothing while nobody is signed in or the owner's metadata is not
// ready. Content a record change keeps is queued for upload too when it never was.
void queue(const CloudProtocol::SharedMetadataPayload& payload, double delay, HistoryState& state);
// The active owner's metadata of the clip's content: the latest queued change, else the cached one.
std::optional<CloudProtocol::SharedMetadataPayload> current(const Clip& clip, const HistoryState& state);
// Applies owner's effective metadata (cache overridden by the outbox) to the groups and records.
void rebuild(const QString& owner, HistoryState& state);

// Throws "云端游标无效" unless head is the decimal text of an unsigned 64-bit integer.
void checkCloudCursor(const QString& head);
// Transaction body: sets owner's first cloud cursor to head unless it has one. Throws
// CancellationError when owner is no longer the active owner.
void initializeCloudCursor(HistoryState& state, const QString& owner, const QString& head);

} // namespace tavrin::MetadataRules
