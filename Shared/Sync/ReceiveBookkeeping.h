// What the receive side of the sync loop keeps in the shared history, and the five-minute live
// window on the server's clock that bounds what it receives.
#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Json/Json.h"
#include "Shared/Model/Wire/CaptureOriginPayload.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/History/HistoryState.h"
#include "Shared/Sync/RecentSyncQueue.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tavrin::ReceiveBookkeeping {

inline constexpr double liveWindowMilliseconds = 300'000;

// Pieces of sealed content downloaded so far, per event id, for the whole run of one loop.
using PartsCache = std::map<QString, QStringList>;

// The event that this cycle's upload was told it duplicates.
struct DuplicateUpload {
    QString event;
    std::optional<QString> fingerprint;
};

// A "recent" event worth keeping: committed within the window up to serverNow, not excluded for
// this run and not seen before by the owner.
bool isLiveUnseenEvent(const json& event, const QSet<QString>& excluded, const HistoryState& state,
                       const QString& owner, double serverNow);

// The queue entry of an event; an event without a size gets the largest one, so it is never
// received automatically.
std::optional<CloudProtocol::RecentSyncQueue::Entry> recentEntry(const json& event);

// The largest sealed size that automatic receiving fetches for one event.
std::int64_t automaticLimit(bool isKeyboard);
// "wireBytes", or the largest value when it is missing or no integer.
std::int64_t wireBytes(const json& event);

// Transaction body: the owner will not be offered the event again. Returns whether it was new.
bool markEventSeen(HistoryState& state, const QString& owner, const QString& id);

// Stable ascending order by decimal "cursor"; a missing or bad cursor sorts as 0.
void cursorOrder(std::vector<json>& events);
std::uint64_t cursorOf(const json& event);

void storeOrigin(HistoryState& state, const CloudProtocol::CaptureOriginPayload& origin, const QString& owner);
void advanceOriginCursor(HistoryState& state, const QString& owner, const QString& originThrough);

// Passes a backfill event always, any other one only while its "committedAt" is within the window
// of the estimated server time now; otherwise excludes it, drops its pieces and throws
// SyncPreemption::expired.
void checkWindow(bool backfill, const json& event, QSet<QString>& excluded, const QString& id, PartsCache& parts,
                 double serverNow, double uptimeAtAnswer, double uptimeNow);

// Transaction bodies for the receive cursor: set it to the running maximum, or only move it forward.
void setReceiveCursor(HistoryState& state, const QString& owner, std::uint64_t cursor);
void advanceReceiveCursor(HistoryState& state, const QString& owner, std::uint64_t cursor);
std::uint64_t storedCursor(const HistoryState& state, const QString& owner);

// Total UTF-8 bytes of the pieces held for one event.
qsizetype partBytes(const QStringList& parts);

// The last event that is neither history-only nor a metadata backfill.
const json* newestLiveEvent(const std::vector<json>& events);

// Transaction body: stores one opened clip. Throws CancellationError when the owner changed,
// "云端去重内容不一致" or "受保护成员正文与元数据不一致" when the content disagrees with what was
// expected. Returns whether a record was added; a backfill record that the metadata no longer keeps
// is not stored.
bool storeReceivedClip(HistoryState& state, const QString& owner, const QString& event,
                       const std::optional<DuplicateUpload>& duplicate, const Clip& clip, bool backfill,
                       const json& description, std::uint64_t eventCursor, std::uint64_t newestCursor, Date now);

// Transaction body: forgets the backfill pointer of a record whose event cannot be used, so it is
// not offered again every cycle. Returns whether there was one.
bool dropBackfill(HistoryState& state, const QString& owner, const QString& fingerprint);

} // namespace tavrin::ReceiveBookkeeping
