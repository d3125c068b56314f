// The shared metadata outbox, the metadata a record sees, its re-application, and the first cloud cursor.
#include "Shared/Model/History/MetadataRules.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/HistoryRecords.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace tavrin::MetadataRules {

namespace {

using CloudProtocol::SharedMetadataCached;
using CloudProtocol::SharedMetadataPayload;
using CloudProtocol::SharedMetadataPending;

// Decimal text of an unsigned 64-bit integer: digits after an optional "+", or "-" before zero.
bool isUnsignedDecimal(const QString& text)
{
    QStringView digits(text);
    bool negative = false;
    if (digits.startsWith(u'+') || digits.startsWith(u'-')) {
        negative = digits.front() == u'-';
        digits = digits.mid(1);
    }
    // Empty text and a lone sign end here; without this they would pass as zero.
    if (digits.isEmpty())
        return false;
    std::uint64_t value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return false;
        const std::uint64_t digit = std::uint64_t(c.unicode() - u'0');
        // Tested before multiplying, because unsigned overflow would wrap silently. For
        // 18446744073709551615 the value before the last digit is 1844674407370955161, and
        // (UINT64_MAX - 5) / 10 is the same number, so it passes; with a last digit of 6 the limit
        // drops to 1844674407370955160 and the text is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    // So "-0" and "-000" pass while "-1" does not.
    return !negative || value == 0;
}

} // namespace

// Works in two steps: the change is appended to the outbox with its base revision, then a record
// change that keeps content may also append an upload to state.pending. The early returns after
// the first step leave the metadata change queued.
void queue(const SharedMetadataPayload& payload, double delay, HistoryState& state)
{
    if (!state.activeOwner || !state.metadataReady.contains(*state.activeOwner))
        return;
    // Only the groups payload stands without a fingerprint; any other would name no content to
    // apply it to.
    if (payload.kind != SharedMetadataPayload::groupsKind && !payload.fingerprint)
        return;
    const QString& owner = *state.activeOwner;
    const QString identity = payload.identity();

    // With cached revision 7 and two changes of the same identity already queued, the new one gets
    // base 9; with neither it gets 0. The count has to run before push_back, or the change would
    // count itself.
    std::uint64_t base = 0;
    if (auto cache = state.metadataCache.find(owner); cache != state.metadataCache.end()) {
        if (auto entity = cache->second.find(identity); entity != cache->second.end())
            base = entity->second.revision;
    }
    // Changes queued one after another build on each other's revisions.
    base += std::uint64_t(std::count_if(state.metadataPending.begin(), state.metadataPending.end(),
                                        [&](const SharedMetadataPending& p) {
                                            return p.owner == owner && p.payload.identity() == identity;
                                        }));
    state.metadataPending.push_back(SharedMetadataPending::make(owner, base, payload, Date::now().addingSeconds(delay)));

    // Clearing the favourite mark and sending no groups keeps nothing, so such a change causes no
    // upload.
    const bool keepsContent = payload.favorite.value_or(false) || !payload.groupIds.value_or(QStringList()).isEmpty();
    if (payload.kind != SharedMetadataPayload::recordKind || payload.deleted.value_or(false) || !keepsContent)
        return;
    auto record = std::find_if(state.records.begin(), state.records.end(),
                               [&](const Clip& r) { return r.fingerprint == payload.fingerprint; });
    if (record == state.records.end())
        return;
    // Any queued upload of this content for this owner is enough, whatever its historyOnly value,
    // so repeated changes do not pile up uploads.
    const bool queued = std::any_of(state.pending.begin(), state.pending.end(), [&](const PendingCapture& p) {
        return p.owner == owner && p.clip.fingerprint == payload.fingerprint;
    });
    // Kept content must reach the shared history even when it was never uploaded.
    if (!queued)
        state.pending.push_back(PendingCapture::make(owner, *record, true));
}

std::optional<SharedMetadataPayload> current(const Clip& clip, const HistoryState& state)
{
    if (!state.activeOwner || !clip.fingerprint)
        return std::nullopt;
    const QString& owner = *state.activeOwner;
    // This text is compared with payload.identity() and with the cache keys, so it must be spelled
    // exactly as those are for a record's content.
    const QString identity = QStringLiteral("item:") + *clip.fingerprint;
    // New changes are appended at the back, so walking backwards finds the latest one first.
    for (auto it = state.metadataPending.rbegin(); it != state.metadataPending.rend(); ++it) {
        if (it->owner == owner && it->payload.identity() == identity)
            return it->payload;
    }
    if (auto cache = state.metadataCache.find(owner); cache != state.metadataCache.end()) {
        if (auto entity = cache->second.find(identity); entity != cache->second.end())
            return entity->second.payload;
    }
    return std::nullopt;
}

// Collects one effective payload per identity, replaces the groups, then applies the record
// payloads: a deletion moves records to deletedRecords, a favourite or group brings them back. The
// groups must come first because record payloads are filtered against them.
void rebuild(const QString& owner, HistoryState& state)
{
    // The outbox overrides the cache, later entries the earlier ones.
    std::map<QString, const SharedMetadataPayload*> effective;
    if (auto cache = state.metadataCache.find(owner); cache != state.metadataCache.end()) {
        for (const auto& [identity, cached] : cache->second)
            effective[identity] = &cached.payload;
    }
    for (const SharedMetadataPending& p : state.metadataPending) {
        if (p.owner == owner)
            effective[p.payload.identity()] = &p.payload;
    }

    // Without a catalogue payload that carries groups, the state's present groups stay; an empty
    // list in the payload does clear them.
    if (auto catalogue = effective.find(SharedMetadataPayload::groupsKind);
        catalogue != effective.end() && catalogue->second->groups) {
        std::vector<ClipGroup> groups;
        for (const SharedMetadataPayload::Group& g : *catalogue->second->groups) {
            if (auto id = SharedMetadataPayload::groupID(g.id))
                groups.push_back(ClipGroup{*id, g.name});
        }
        state.groups = std::move(groups);
    }
    QSet<QUuid> known;
    for (const ClipGroup& g : state.groups)
        known.insert(g.id);

    // Payloads point into the state's own lists, which the loop below never changes.
    for (const auto& [identity, payload] : effective) {
        const SharedMetadataPayload& p = *payload;
        if (p.kind != SharedMetadataPayload::recordKind)
            continue;
        QList<QUuid> keptGroups;
        for (const QString& wire : p.groupIds.value_or(QStringList())) {
            // Ids that do not parse or name no known group are dropped. With only A known, [A, B]
            // becomes [A] and [B] becomes empty, which then no longer counts as a reason to
            // restore the record.
            if (auto id = SharedMetadataPayload::groupID(wire); id && known.contains(*id))
                keptGroups.append(*id);
        }
        // A payload without a fingerprint names no content; it must not match every record without one.
        const auto matches = [&](const Clip& r) { return p.fingerprint && r.fingerprint == p.fingerprint; };

        if (p.deleted.value_or(false)) {
            // Records are copied aside before the erase below, since a later payload that keeps
            // the content can only restore it from deletedRecords.
            for (const Clip& r : state.records) {
                if (matches(r))
                    state.deletedRecords[Uuid::upperText(r.id)] = r;
            }
            std::erase_if(state.records, matches);
            continue;
        }
        if (p.favorite.value_or(false) || !keptGroups.empty()) {
            for (auto it = state.deletedRecords.begin(); it != state.deletedRecords.end();) {
                if (!matches(it->second)) {
                    ++it;
                    continue;
                }
                const QUuid id = it->second.id;
                // A record that is already present wins over its deleted copy, which avoids two
                // records with one id. The deleted entry is erased in either case.
                const bool present = std::any_of(state.records.begin(), state.records.end(),
                                                 [&](const Clip& r) { return r.id == id; });
                if (!present)
                    state.records.push_back(std::move(it->second));
                it = state.deletedRecords.erase(it);
            }
        }
        // Runs after the restore so that returned records take these values too. An absent
        // favourite reads as false, and groupIDs becomes a list even when it is empty.
        for (Clip& r : state.records) {
            if (matches(r)) {
                r.favorite = p.favorite.value_or(false);
                r.groupIDs = keptGroups;
            }
        }
    }
    // Restored records were appended at the end, so the list has to be put in order again.
    HistoryRecords::sort(state);
}

void checkCloudCursor(const QString& head)
{
    // The text is only judged, not normalised: "+5" passes as it stands, while "" and "12a" throw.
    if (!isUnsignedDecimal(head))
        throw ClipboardFailure::unavailable(QStringLiteral("云端游标无效"));
}

void initializeCloudCursor(HistoryState& state, const QString& owner, const QString& head)
{
    // Work for an owner that is no longer signed in is stale.
    if (state.activeOwner != owner)
        throw CancellationError();
    // emplace leaves an existing cursor alone, so a head that arrives late cannot overwrite one
    // that has moved on. The head is stored as given; its form is not checked here.
    state.cursors.emplace(owner, head);
}

} // namespace tavrin::MetadataRules
