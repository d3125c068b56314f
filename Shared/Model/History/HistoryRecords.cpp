// Record order and the folding of records of one fingerprint.
#include "Shared/Model/History/HistoryRecords.h"

#include "Platform/Core/Uuid.h"

#include <QSet>
#include <algorithm>
#include <limits>
#include <vector>

namespace tavrin::HistoryRecords {

// Keeps the history's records in one order and folds records that share a fingerprint into one.
// newestFirst is the strict comparison that sort applies, and sort relies on most of the list
// already being in that order. consolidate picks a survivor, gathers into a copy what the matching
// records hold, replaces them with that copy and sorts again. It then points the pending uploads
// and recentCaptures at the merged record, so that no entry for the fingerprint keeps the id of a
// folded one. Without a matching record it changes nothing.
bool newestFirst(const Clip& a, const Clip& b)
{
    // A record without a capture time counts as infinitely old and so sorts after every dated one.
    const Date past = Date::fromReferenceSeconds(-std::numeric_limits<double>::infinity());
    const Date ta = a.capturedAt.value_or(past);
    const Date tb = b.capturedAt.value_or(past);
    if (ta != tb)
        return ta > tb;
    // Equal times fall back to the id, in lower case so that its letter case cannot change the
    // order.
    const QString ka = a.cloudEventID.value_or(Uuid::upperText(a.id)).toLower();
    const QString kb = b.cloudEventID.value_or(Uuid::upperText(b.id)).toLower();
    return ka > kb;
}

void sort(HistoryState& state)
{
    // The records are kept in order, so mostly only the few just added at the end are out of place.
    // Sorting those and merging them in gives exactly the order a stable sort of the whole list gives.
    auto& records = state.records;
    // For times 9, 7, 4, 8, 6 the sorted run ends before 8; the tail 8, 6 is sorted and merged in,
    // giving 9, 8, 7, 6, 4.
    const auto sorted = std::is_sorted_until(records.begin(), records.end(), newestFirst);
    if (sorted == records.end())
        return;
    std::stable_sort(sorted, records.end(), newestFirst);
    std::inplace_merge(records.begin(), sorted, records.end(), newestFirst);
}

void consolidate(const QString& fingerprint, std::optional<Date> capturedAt, HistoryState& state)
{
    std::vector<const Clip*> matching;
    for (const Clip& record : state.records) {
        if (record.fingerprint == fingerprint)
            matching.push_back(&record);
    }
    if (matching.empty())
        return;

    std::vector<const Clip*> candidates;
    for (const Clip* record : matching) {
        if (!record->originDeviceID)
            candidates.push_back(record);
    }
    // With no local record, the survivor comes from the remote ones.
    if (candidates.empty())
        candidates = matching;

    // Here a missing time counts as infinitely late, the reverse of newestFirst, so an undated
    // record survives only if no candidate has a finite time.
    const Date latest = Date::fromReferenceSeconds(std::numeric_limits<double>::infinity());
    const Clip* survivor = candidates.front();
    for (const Clip* record : candidates) {
        if (record->capturedAt.value_or(latest) < survivor->capturedAt.value_or(latest))
            survivor = record;
    }

    // A copy, because survivor points into state.records, which is rearranged below.
    Clip merged = *survivor;
    if (capturedAt) {
        merged.capturedAt = capturedAt;
    } else {
        // Records at 100 and 250 give 250, even though the one at 100 survives.
        merged.capturedAt.reset();
        for (const Clip* record : matching) {
            if (record->capturedAt && (!merged.capturedAt || *record->capturedAt > *merged.capturedAt))
                merged.capturedAt = record->capturedAt;
        }
    }
    QList<QUuid> groups = survivor->groupIDs.value_or(QList<QUuid>());
    for (const Clip* record : matching) {
        merged.favorite = merged.favorite || record->favorite;
        for (const QUuid& id : record->groupIDs.value_or(QList<QUuid>())) {
            if (!groups.contains(id))
                groups.append(id);
        }
        if (!merged.imageFile && record->imageFile)
            merged.imageFile = record->imageFile;
    }
    merged.groupIDs = std::move(groups);

    QSet<QUuid> ids;
    for (const Clip* record : matching)
        ids.insert(record->id);
    std::erase_if(state.records, [&](const Clip& record) { return ids.contains(record.id); });
    state.records.push_back(merged);
    sort(state);

    // One upload per owner, carrying the merged record.
    QSet<QString> owners;
    std::erase_if(state.pending, [&](PendingCapture& entry) {
        if (entry.clip.fingerprint != fingerprint)
            return false;
        // Pending entries of owners A, B, A shrink to the first A and B.
        if (owners.contains(entry.owner))
            return true;
        owners.insert(entry.owner);
        entry.clip = merged;
        // The sealed form was made from the clip just replaced.
        entry.clearEnvelope();
        return false;
    });

    const QString suffix = QLatin1Char(':') + fingerprint;
    std::optional<Date> lastSeen;
    std::optional<std::uint64_t> originCursor;
    bool removed = false;
    for (auto it = state.recentCaptures.begin(); it != state.recentCaptures.end();) {
        if (!it->first.endsWith(suffix)) {
            ++it;
            continue;
        }
        removed = true;
        if (!lastSeen || it->second.lastSeen > *lastSeen)
            lastSeen = it->second.lastSeen;
        // The smallest cursor wins: 12, 7 and none give 7.
        if (it->second.originCursor && (!originCursor || *it->second.originCursor < *originCursor))
            originCursor = it->second.originCursor;
        it = state.recentCaptures.erase(it);
    }
    // If capturedAt is absent, removed guarantees that lastSeen was set above.
    if (capturedAt || removed) {
        state.recentCaptures[state.ownerPart() + suffix] =
            RecentCapture{capturedAt ? *capturedAt : *lastSeen, merged.id, originCursor};
    }
}

} // namespace tavrin::HistoryRecords
