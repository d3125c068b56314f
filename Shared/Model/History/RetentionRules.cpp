// The retention rule, the screens' edits and the clearing of ordinary records.
#include "Shared/Model/History/RetentionRules.h"

#include "Platform/Core/Uuid.h"
#include "Shared/Model/History/HistoryRecords.h"
#include "Shared/Model/History/MetadataBackup.h"
#include "Shared/Model/History/MetadataRules.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace tavrin::RetentionRules {

namespace {

using CloudProtocol::SharedMetadataPayload;

QSet<QUuid> existingGroups(const HistoryState& state)
{
    QSet<QUuid> ids;
    for (const ClipGroup& g : state.groups)
        ids.insert(g.id);
    return ids;
}

bool ordinary(const Clip& clip, const QSet<QUuid>& groups)
{
    if (clip.favorite)
        return false;
    if (clip.groupIDs) {
        for (const QUuid& id : *clip.groupIDs) {
            if (groups.contains(id))
                return false;
        }
    }
    return true;
}

} // namespace

bool isOrdinary(const Clip& clip, const HistoryState& state)
{
    return ordinary(clip, existingGroups(state));
}

void prune(HistoryState& state, Date now)
{
    const Date cutoff = now.addingSeconds(double(state.retentionDays) * -86'400);
    const QSet<QUuid> groups = existingGroups(state);
    QSet<QUuid> expired;
    // Adopting the account's metadata cleared this device's own marks; what they kept stays kept.
    std::optional<MetadataBackup::Kept> keptBeforeAdoption;
    for (const Clip& record : state.records) {
        // A record without a capture time counts as captured now and never expires.
        if (ordinary(record, groups) && record.capturedAt && *record.capturedAt < cutoff) {
            if (!state.metadataBackups.empty()) {
                if (!keptBeforeAdoption)
                    keptBeforeAdoption = MetadataBackup::kept(state);
                if (keptBeforeAdoption->contains(record))
                    continue;
            }
            MetadataRules::queue(SharedMetadataPayload::record(record, true, QStringLiteral("expired")), 0, state);
            state.deletedRecords[Uuid::upperText(record.id)] = record;
            expired.insert(record.id);
        }
    }
    if (!expired.isEmpty())
        std::erase_if(state.records, [&](const Clip& r) { return expired.contains(r.id); });
}

void update(HistoryState& state, const std::vector<Clip>& edited, const std::vector<Clip>& previous)
{
    QHash<QUuid, const Clip*> before;
    before.reserve(qsizetype(previous.size()));
    for (const Clip& p : previous)
        before.insert(p.id, &p);
    QSet<QUuid> kept;
    kept.reserve(qsizetype(edited.size()));
    for (const Clip& n : edited)
        kept.insert(n.id);

    // Records of the edit that the edited list no longer holds were deleted by the user.
    QSet<QUuid> deleted;
    for (const Clip& record : state.records) {
        if (before.contains(record.id) && !kept.contains(record.id)) {
            MetadataRules::queue(SharedMetadataPayload::record(record, true, QStringLiteral("explicit")), 10, state);
            state.deletedRecords[Uuid::upperText(record.id)] = record;
            deleted.insert(record.id);
        }
    }
    if (!deleted.isEmpty())
        std::erase_if(state.records, [&](const Clip& r) { return deleted.contains(r.id); });

    for (const Clip& n : edited) {
        const Clip* p = before.value(n.id, nullptr);
        if (p && *p == n)
            continue;
        auto r = std::find_if(state.records.begin(), state.records.end(),
                              [&](const Clip& rec) { return rec.id == n.id; });
        if (r != state.records.end()) {
            if (!p)
                continue;
            // Only a change the stored record does not already hold counts, so another
            // device's identical change is not shared twice.
            const bool favoriteChanged = p->favorite != n.favorite && r->favorite != n.favorite;
            if (favoriteChanged)
                r->favorite = n.favorite;
            const bool groupsChanged = p->groupIDs != n.groupIDs && r->groupIDs != n.groupIDs;
            if (groupsChanged)
                r->groupIDs = n.groupIDs;
            if (favoriteChanged || groupsChanged)
                MetadataRules::queue(SharedMetadataPayload::record(*r, false), 0, state);
            continue;
        }
        // Removed meanwhile, by another process or by retention: not brought back.
        if (p)
            continue;
        state.records.push_back(n);
        HistoryRecords::sort(state);
        if (state.activeOwner)
            state.pending.push_back(PendingCapture::make(*state.activeOwner, n));
    }
    prune(state, Date::now());
}

void clearNormal(HistoryState& state)
{
    const QSet<QUuid> groups = existingGroups(state);
    std::erase_if(state.records, [&](const Clip& r) { return ordinary(r, groups); });
}

} // namespace tavrin::RetentionRules
