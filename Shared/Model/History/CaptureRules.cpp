// The capture of pasteboard scans and imports, and the merge of local and cloud clips into the records.
#include "Shared/Model/History/CaptureRules.h"

#include "Platform/Core/Uuid.h"
#include "Shared/Model/History/HistoryRecords.h"
#include "Shared/Model/History/MetadataRules.h"
#include "Shared/Model/History/RetentionRules.h"

#include <algorithm>
#include <limits>

namespace tavrin::CaptureRules {

namespace {

using CloudProtocol::SharedMetadataPayload;

QString recentKey(const Clip& clip, const QString& ownerPart)
{
    return ownerPart + QLatin1Char(':') + (clip.fingerprint ? *clip.fingerprint : Uuid::upperText(clip.id));
}

bool withinWindow(Date now, Date lastSeen)
{
    return !(now < lastSeen) && now.secondsSince(lastSeen) <= recentWindowSeconds;
}

Date laterCapture(const Clip& incoming, const Clip& stored, Date now)
{
    const Date past = Date::fromReferenceSeconds(-std::numeric_limits<double>::infinity());
    return std::max(incoming.capturedAt.value_or(now), stored.capturedAt.value_or(past));
}

// The fields that say where a cloud copy came from; the earliest event decides them.
void takeOrigin(Clip& record, const Clip& from)
{
    record.source = from.source;
    record.device = from.device;
    record.deviceName = from.deviceName;
    record.sourceID = from.sourceID;
    record.originDeviceID = from.originDeviceID;
    record.originPlatform = from.originPlatform;
    record.cloudEventID = from.cloudEventID;
}

void applyMetadata(Clip& clip, const SharedMetadataPayload& metadata)
{
    clip.favorite = metadata.favorite.value_or(false);
    QList<QUuid> groups;
    for (const QString& wire : metadata.groupIds.value_or(QStringList())) {
        if (auto id = SharedMetadataPayload::groupID(wire))
            groups.append(*id);
    }
    clip.groupIDs = std::move(groups);
}

bool queuedUpload(const HistoryState& state, const QString& owner, const QString& fingerprint)
{
    return std::any_of(state.pending.begin(), state.pending.end(), [&](const PendingCapture& p) {
        return p.owner == owner && p.clip.fingerprint == fingerprint;
    });
}

} // namespace

void capture(HistoryState& state, const Clip& clip, std::optional<std::int64_t> clipboardChange, bool remote, Date now)
{
    const QString key = recentKey(clip, state.ownerPart());
    if (!clipboardChange) {
        // Imports and shares are deliberate: the recent window must not swallow them.
        if (!remote && clip.fingerprint)
            state.recentCaptures.erase(key);
        merge(clip, state, remote, std::nullopt, now);
        return;
    }

    // The pasteboard has not changed since the last scan.
    if (state.lastClipboardChange == clipboardChange && clip.fingerprint == state.lastClipboardFingerprint)
        return;

    // Same content under a new change count (an app re-copying it) may fold into the last capture.
    const bool changed = !clip.fingerprint || !state.lastClipboardFingerprint
        || *clip.fingerprint != *state.lastClipboardFingerprint;
    if (clip.fingerprint && state.lastClipboardFingerprint && *clip.fingerprint != *state.lastClipboardFingerprint)
        state.recentCaptures.erase(key);
    state.lastClipboardChange = clipboardChange;
    state.lastClipboardFingerprint = clip.fingerprint;

    if (!changed) {
        auto found = state.recentCaptures.find(key);
        if (found == state.recentCaptures.end()) {
            const QString suffix = QLatin1Char(':') + *clip.fingerprint;
            for (auto it = state.recentCaptures.begin(); it != state.recentCaptures.end(); ++it) {
                if (it->first.endsWith(suffix)
                    && (found == state.recentCaptures.end() || it->second.lastSeen > found->second.lastSeen))
                    found = it;
            }
        }
        if (found != state.recentCaptures.end() && withinWindow(now, found->second.lastSeen)) {
            found->second.lastSeen = now;
            return;
        }
    }
    merge(clip, state, remote, std::nullopt, now);
}

bool merge(Clip clip, HistoryState& state, bool remote, std::optional<std::uint64_t> cursor, Date now)
{
    const QString owner = state.ownerPart();

    // A cloud event is merged once per owner.
    if (remote && clip.cloudEventID) {
        const QString mark = owner + QLatin1Char(':') + *clip.cloudEventID;
        if (state.seenCloudEvents.contains(mark))
            return false;
        state.seenCloudEvents.insert(mark);
    }

    // Shared metadata of the content carries over to the clip.
    if (auto known = MetadataRules::current(clip, state)) {
        if (known->deleted.value_or(false)) {
            if (remote)
                return false;
            // The user copies deleted content again: cancel deletions still waiting in their delay.
            const QString identity = known->identity();
            std::erase_if(state.metadataPending, [&](const CloudProtocol::SharedMetadataPending& p) {
                return p.owner == owner && p.payload.identity() == identity && p.payload.deleted.value_or(false)
                    && !p.envelope && now < p.due;
            });
            if (auto current = MetadataRules::current(clip, state)) {
                if (current->deleted.value_or(false))
                    MetadataRules::queue(SharedMetadataPayload::record(clip, false), 0, state);
                else
                    applyMetadata(clip, *current);
            }
        } else {
            applyMetadata(clip, *known);
        }
    }

    // A local capture of known content refreshes the record that holds it; the clip itself is not stored.
    if (!remote && clip.fingerprint) {
        const QString& fingerprint = *clip.fingerprint;
        auto first = std::find_if(state.records.begin(), state.records.end(),
                                  [&](const Clip& r) { return r.fingerprint == fingerprint; });
        if (first != state.records.end()) {
            if (!first->originCapturedAt)
                first->originCapturedAt = first->capturedAt;
            HistoryRecords::consolidate(fingerprint, now, state);
            if (state.activeOwner) {
                const QString& active = *state.activeOwner;
                auto cache = state.originCache.find(active);
                const bool originKnown = cache != state.originCache.end() && cache->second.count(fingerprint);
                if (!originKnown && !queuedUpload(state, active, fingerprint)) {
                    auto record = std::find_if(state.records.begin(), state.records.end(),
                                               [&](const Clip& r) { return r.fingerprint == fingerprint; });
                    state.pending.push_back(PendingCapture::make(active, *record));
                }
            }
            RetentionRules::prune(state, now);
            return false;
        }
    }

    const QString key = recentKey(clip, owner);

    // A cloud copy of known content raises the record's capture time and, from an earlier event, its origin.
    if (remote && clip.fingerprint) {
        auto r = std::find_if(state.records.begin(), state.records.end(),
                              [&](const Clip& rec) { return rec.fingerprint == clip.fingerprint; });
        if (r != state.records.end()) {
            r->capturedAt = laterCapture(clip, *r, now);
            auto entry = state.recentCaptures.find(key);
            const std::optional<std::uint64_t> entryCursor =
                entry == state.recentCaptures.end() ? std::nullopt : entry->second.originCursor;
            std::optional<std::uint64_t> keep;
            if (r->originDeviceID) {
                if (!cursor) {
                    keep = entryCursor;
                } else {
                    // The clip arrived through an earlier event: it tells the true origin.
                    if (entryCursor && *entryCursor > *cursor)
                        takeOrigin(*r, clip);
                    keep = entryCursor ? std::min(*cursor, *entryCursor) : *cursor;
                }
            } else if (!r->cloudEventID) {
                r->cloudEventID = clip.cloudEventID;
            }
            state.recentCaptures[key] = RecentCapture{now, r->id, keep};
            HistoryRecords::sort(state);
            return false;
        }
    }

    // Content seen moments ago refreshes the record that took it.
    if (auto entry = state.recentCaptures.find(key);
        entry != state.recentCaptures.end() && withinWindow(now, entry->second.lastSeen)) {
        auto r = std::find_if(state.records.begin(), state.records.end(),
                              [&](const Clip& rec) { return rec.id == entry->second.recordID; });
        if (r != state.records.end()) {
            r->capturedAt = laterCapture(clip, *r, now);
            if (remote && cursor && entry->second.originCursor && *cursor < *entry->second.originCursor) {
                takeOrigin(*r, clip);
                entry->second.originCursor = cursor;
            }
            entry->second.lastSeen = now;
            HistoryRecords::sort(state);
            return false;
        }
    }

    // The same record value, or the same cloud event, is not added twice.
    const bool duplicate = std::any_of(state.records.begin(), state.records.end(), [&](const Clip& r) {
        return r.id == clip.id || (clip.cloudEventID && r.cloudEventID == clip.cloudEventID);
    });
    if (duplicate)
        return false;

    // A new record.
    state.records.push_back(clip);
    HistoryRecords::sort(state);
    state.recentCaptures[key] = RecentCapture{now, clip.id, remote ? cursor : std::nullopt};
    std::erase_if(state.recentCaptures,
                  [&](const auto& item) { return now.secondsSince(item.second.lastSeen) > 86'400; });

    // Captures of this device go to the cloud while someone is signed in.
    if (!remote && state.activeOwner)
        state.pending.push_back(PendingCapture::make(*state.activeOwner, clip));

    // A record older than the retention period leaves again at once.
    RetentionRules::prune(state, Date::now());
    return true;
}

} // namespace tavrin::CaptureRules
