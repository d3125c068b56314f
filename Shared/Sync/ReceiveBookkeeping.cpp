// Receive bookkeeping on the shared history.
#include "Shared/Sync/ReceiveBookkeeping.h"

#include "Platform/Core/CancellationError.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Wire/SharedMetadataPayload.h"
#include "Shared/Sync/SyncAnswer.h"
#include "Shared/Sync/SyncErrors.h"
#include "Shared/Sync/UploadBookkeeping.h"

#include <algorithm>
#include <limits>

namespace tavrin::ReceiveBookkeeping {

using CloudProtocol::RecentSyncQueue;

namespace {

QString seenKey(const QString& owner, const QString& id)
{
    return owner + QLatin1Char(':') + id;
}

} // namespace

bool isLiveUnseenEvent(const json& event, const QSet<QString>& excluded, const HistoryState& state,
                       const QString& owner, double serverNow)
{
    const auto id = SyncAnswer::text(event, "id");
    const auto committedAt = SyncAnswer::number(event, "committedAt");
    if (!id || !committedAt || excluded.contains(*id))
        return false;
    return serverNow - liveWindowMilliseconds <= *committedAt && *committedAt <= serverNow
        && !state.seenCloudEvents.contains(seenKey(owner, *id));
}

std::optional<RecentSyncQueue::Entry> recentEntry(const json& event)
{
    const auto id = SyncAnswer::text(event, "id");
    const auto cursor = SyncAnswer::cursor(event, "cursor");
    const auto committedAt = SyncAnswer::number(event, "committedAt");
    if (!id || !cursor || !committedAt)
        return std::nullopt;
    return RecentSyncQueue::Entry{*id, *cursor, Date::fromUnixSeconds(*committedAt / 1000), wireBytes(event)};
}

std::int64_t automaticLimit(bool isKeyboard)
{
    return isKeyboard ? 524'288 : RecentSyncQueue::automaticByteLimit;
}

std::int64_t wireBytes(const json& event)
{
    return SyncAnswer::integer(event, "wireBytes").value_or(std::numeric_limits<std::int64_t>::max());
}

bool markEventSeen(HistoryState& state, const QString& owner, const QString& id)
{
    const QString key = seenKey(owner, id);
    if (state.seenCloudEvents.contains(key))
        return false;
    state.seenCloudEvents.insert(key);
    return true;
}

std::uint64_t cursorOf(const json& event)
{
    return SyncAnswer::cursor(event, "cursor").value_or(0);
}

void cursorOrder(std::vector<json>& events)
{
    std::stable_sort(events.begin(), events.end(),
                     [](const json& a, const json& b) { return cursorOf(a) < cursorOf(b); });
}

void storeOrigin(HistoryState& state, const CloudProtocol::CaptureOriginPayload& origin, const QString& owner)
{
    HistoryStore::applyOrigin(origin, owner, state);
}

void advanceOriginCursor(HistoryState& state, const QString& owner, const QString& originThrough)
{
    state.originCursors[owner] = originThrough;
}

void checkWindow(bool backfill, const json& event, QSet<QString>& excluded, const QString& id, PartsCache& parts,
                 double serverNow, double uptimeAtAnswer, double uptimeNow)
{
    if (backfill)
        return;
    const double estimate = serverNow + (uptimeNow - uptimeAtAnswer) * 1000;
    const auto committedAt = SyncAnswer::number(event, "committedAt");
    if (committedAt && *committedAt >= estimate - liveWindowMilliseconds)
        return;
    excluded.insert(id);
    parts.erase(id);
    throw SyncPreemption(SyncPreemption::Kind::expired);
}

std::uint64_t storedCursor(const HistoryState& state, const QString& owner)
{
    auto it = state.cursors.find(owner);
    if (it == state.cursors.end())
        return 0;
    return SyncAnswer::decimal(it->second).value_or(0);
}

void setReceiveCursor(HistoryState& state, const QString& owner, std::uint64_t cursor)
{
    state.cursors[owner] = SyncAnswer::decimalText(cursor);
}

void advanceReceiveCursor(HistoryState& state, const QString& owner, std::uint64_t cursor)
{
    state.cursors[owner] = SyncAnswer::decimalText(std::max(storedCursor(state, owner), cursor));
}

qsizetype partBytes(const QStringList& parts)
{
    qsizetype total = 0;
    for (const QString& part : parts)
        total += part.toUtf8().size();
    return total;
}

const json* newestLiveEvent(const std::vector<json>& events)
{
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (!SyncAnswer::isTrue(*it, "historyOnly") && !SyncAnswer::isTrue(*it, "_metadataBackfill"))
            return &*it;
    }
    return nullptr;
}

bool storeReceivedClip(HistoryState& state, const QString& owner, const QString& event,
                       const std::optional<DuplicateUpload>& duplicate, const Clip& clip, bool backfill,
                       const json& description, std::uint64_t eventCursor, std::uint64_t newestCursor, Date now)
{
    if (state.activeOwner != owner)
        throw CancellationError();
    if (duplicate && duplicate->event == event) {
        if (clip.fingerprint != duplicate->fingerprint)
            throw ClipboardFailure::unavailable(QStringLiteral("云端去重内容不一致"));
        auto recent = state.recentCaptures.find(UploadBookkeeping::recentCaptureKey(owner, clip));
        if (recent != state.recentCaptures.end())
            recent->second.lastSeen = now;
    }
    if (backfill) {
        const auto expected = SyncAnswer::text(description, "_expectedFingerprint");
        if (!expected || !clip.fingerprint || *expected != *clip.fingerprint)
            throw ClipboardFailure::unavailable(QStringLiteral("受保护成员正文与元数据不一致"));
        const auto metadata = HistoryStore::metadata(clip, state);
        if (!metadata || metadata->deleted.value_or(false))
            return false;
        if (!metadata->favorite.value_or(false) && !metadata->namesExistingGroup(state.groups))
            return false;
    }
    const bool added = HistoryStore::mergeCapture(clip, state, true, eventCursor, now);
    if (clip.fingerprint)
        HistoryStore::restoreOrigin(*clip.fingerprint, owner, state);
    state.cursors[owner] = SyncAnswer::decimalText(newestCursor);
    HistoryStore::prune(state, now);
    return added;
}

bool dropBackfill(HistoryState& state, const QString& owner, const QString& fingerprint)
{
    auto scope = state.metadataBackfill.find(owner);
    if (scope == state.metadataBackfill.end())
        return false;
    return scope->second.erase(QStringLiteral("item:") + fingerprint) > 0;
}

} // namespace tavrin::ReceiveBookkeeping
