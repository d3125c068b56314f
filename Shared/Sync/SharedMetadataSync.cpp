// Shared-metadata rows, adoption and backfill on the shared history.
#include "Shared/Sync/SharedMetadataSync.h"

#include "BuildConstants.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/History/MetadataBackup.h"
#include "Shared/Model/History/ProtectedCloudEvent.h"
#include "Shared/Model/History/SharedMetadataCached.h"
#include "Shared/Sync/MetadataRebase.h"
#include "Shared/Sync/SyncAnswer.h"

#include <algorithm>

namespace tavrin::SharedMetadataSync {

using CloudProtocol::ProtectedCloudEvent;
using CloudProtocol::SharedMetadataCached;
using CloudProtocol::SharedMetadataPayload;
using CloudProtocol::SharedMetadataPending;

namespace {

const QString metadataPrefix = QString::fromLatin1(BuildConstants::metadataPrefix.data(),
                                                   qsizetype(BuildConstants::metadataPrefix.size()));
const QString itemPrefix = QStringLiteral("item:");

ClipboardFailure invalidVersion()
{
    return ClipboardFailure::unavailable(QStringLiteral("云端元数据版本无效"));
}

ClipboardFailure inconsistent()
{
    return ClipboardFailure::unavailable(QStringLiteral("元数据认证字段不一致"));
}

void requireOwner(const HistoryState& state, const QString& scoped)
{
    if (state.activeOwner != scoped)
        throw CancellationError();
}

bool keeps(const SharedMetadataPayload& payload, const HistoryState& state)
{
    return !payload.deleted.value_or(false) && (payload.favorite.value_or(false) || payload.namesExistingGroup(state.groups));
}

bool hasRecordWith(const HistoryState& state, const std::optional<QString>& fingerprint)
{
    return std::any_of(state.records.begin(), state.records.end(),
                       [&](const Clip& r) { return r.fingerprint == fingerprint; });
}

// The current payload of an identity: the last queued write of the scope, else the cache.
const SharedMetadataPayload* currentPayload(const HistoryState& state, const QString& scoped, const QString& identity)
{
    for (auto it = state.metadataPending.rbegin(); it != state.metadataPending.rend(); ++it) {
        if (it->owner == scoped && it->payload.identity() == identity)
            return &it->payload;
    }
    if (auto cache = state.metadataCache.find(scoped); cache != state.metadataCache.end()) {
        if (auto entity = cache->second.find(identity); entity != cache->second.end())
            return &entity->second.payload;
    }
    return nullptr;
}

// The pull cursor never moves backwards.
void advanceCursor(HistoryState& state, const QString& scoped, std::uint64_t cursor)
{
    auto stored = state.metadataCursors.find(scoped);
    const std::uint64_t before = stored == state.metadataCursors.end() ? 0 : SyncAnswer::decimal(stored->second).value_or(0);
    state.metadataCursors[scoped] = SyncAnswer::decimalText(std::max(before, cursor));
}

} // namespace

QString entityName(const SharedMetadataPayload& payload, const QByteArray& key, const QString& owner)
{
    if (payload.kind == SharedMetadataPayload::groupsKind)
        return SharedMetadataPayload::groupsKind;
    return CloudProtocol::contentToken(key, owner, payload.fingerprint.value_or(QString()));
}

QString aad(const QString& owner, const QString& entity, const QString& operation)
{
    return CloudProtocol::aad(owner, metadataPrefix + entity + QLatin1Char(':') + operation);
}

CipherEnvelope seal(const SharedMetadataPayload& payload, const QByteArray& key, const QString& owner,
                    const QString& entity, const QString& operation)
{
    return CipherEnvelope::seal(Json::dump(payload.toJson()), key, aad(owner, entity, operation));
}

CheckedRow checkRow(const json& row, const QString& owner, const QByteArray& key)
{
    const auto entity = SyncAnswer::text(row, "entity");
    const auto operation = SyncAnswer::text(row, "operation");
    const auto revisionText = SyncAnswer::text(row, "revision");
    const std::uint64_t revision = revisionText ? SyncAnswer::decimal(*revisionText).value_or(0) : 0;
    const json* envelopeValue = SyncAnswer::member(row, "envelope");
    if (!entity || !operation || !Uuid::parse(*operation) || revision == 0 || !envelopeValue || envelopeValue->is_null())
        throw invalidVersion();

    const CipherEnvelope envelope = CipherEnvelope::fromJson(Json::parse(Json::dump(*envelopeValue)));
    const QByteArray plaintext = envelope.open(key, aad(owner, *entity, *operation));
    CheckedRow checked{*entity, *operation, revision, SharedMetadataPayload::fromJson(Json::parse(plaintext)), {}, {}};
    const SharedMetadataPayload& payload = checked.payload;
    payload.validate();

    if (entityName(payload, key, owner) != *entity)
        throw inconsistent();
    const auto favorite = SyncAnswer::flag(row, "favorite");
    const auto deleted = SyncAnswer::flag(row, "deleted");
    if (favorite != payload.favorite.value_or(false) || deleted != payload.deleted.value_or(false))
        throw inconsistent();
    const json* groups = SyncAnswer::member(row, "groupIds");
    if (!groups || !groups->is_array())
        throw inconsistent();
    QStringList rowGroups;
    for (const json& g : *groups) {
        if (!g.is_string())
            throw inconsistent();
        rowGroups.append(Json::fromStd(g.get<std::string>()));
    }
    if (rowGroups != payload.wireGroups())
        throw inconsistent();

    if (const json* value = SyncAnswer::member(row, "event"); value && value->is_object())
        checked.event = ProtectedCloudEvent::fromJson(Json::parse(Json::dump(*value)));
    checked.cursor = SyncAnswer::cursor(row, "cursor");
    return checked;
}

void applyRow(const CheckedRow& row, HistoryStore& store, const QString& scoped, bool initialized, bool advance)
{
    const SharedMetadataPayload& payload = row.payload;
    const QString identity = payload.identity();

    store.transaction([&](HistoryState& state) {
        requireOwner(state, scoped);
        auto& cache = state.metadataCache[scoped];
        auto cached = cache.find(identity);
        bool restore = cached != cache.end() && cached->second.payload.deleted.value_or(false);
        const std::optional<SharedMetadataPayload> base =
            cached != cache.end() ? std::optional(cached->second.payload) : std::nullopt;

        const auto ofEntity = [&](const SharedMetadataPending& p) {
            return p.owner == scoped && p.payload.identity() == identity;
        };
        std::optional<SharedMetadataPayload> rebased;
        auto own = std::find_if(state.metadataPending.begin(), state.metadataPending.end(),
                                [&](const SharedMetadataPending& p) { return p.owner == scoped && p.id == row.operation; });
        if (own != state.metadataPending.end()) {
            // The device's own write came back: it and the older writes of the entity are settled.
            const auto end = own + 1;
            state.metadataPending.erase(std::remove_if(state.metadataPending.begin(), end, ofEntity), end);
        } else if (std::any_of(state.metadataPending.begin(), state.metadataPending.end(),
                               [&](const SharedMetadataPending& p) { return ofEntity(p) && p.base < row.revision; })) {
            // Another device wrote the entity meanwhile: this device's change goes again on top of it.
            const auto last = std::find_if(state.metadataPending.rbegin(), state.metadataPending.rend(), ofEntity);
            rebased = MetadataRebase::rebase(base, last->payload, payload);
            std::erase_if(state.metadataPending, ofEntity);
            restore = true;
            if (*rebased != payload)
                state.metadataPending.push_back(SharedMetadataPending::make(scoped, row.revision, *rebased));
        }

        cached = cache.find(identity);
        if (cached == cache.end() || cached->second.revision <= row.revision) {
            cache[identity] = SharedMetadataCached{row.revision, row.operation, payload};
            if (payload.deleted.value_or(false)) {
                if (auto b = state.metadataBackfill.find(scoped); b != state.metadataBackfill.end())
                    b->second.erase(identity);
            } else if (row.event) {
                state.metadataBackfill[scoped][identity] = *row.event;
            }
        }

        if (initialized) {
            if (payload.kind == SharedMetadataPayload::recordKind && (rebased ? *rebased : payload).deleted == false
                && restore) {
                for (auto it = state.deletedRecords.begin(); it != state.deletedRecords.end();) {
                    if (it->second.fingerprint != payload.fingerprint) {
                        ++it;
                        continue;
                    }
                    const QUuid id = it->second.id;
                    if (std::none_of(state.records.begin(), state.records.end(), [&](const Clip& r) { return r.id == id; }))
                        state.records.push_back(it->second);
                    it = state.deletedRecords.erase(it);
                }
            }
            HistoryStore::rebuildMetadata(scoped, state);
        }

        if (advance && row.cursor)
            advanceCursor(state, scoped, *row.cursor);
    });
}

void applyRow(const json& row, HistoryStore& store, const QString& scoped, const QString& owner,
              const QByteArray& key, bool initialized, bool advance)
{
    applyRow(checkRow(row, owner, key), store, scoped, initialized, advance);
}

void passRow(HistoryState& state, const QString& scoped, const json& row)
{
    requireOwner(state, scoped);
    if (const auto cursor = SyncAnswer::cursor(row, "cursor"))
        advanceCursor(state, scoped, *cursor);
}

bool dropWrite(HistoryState& state, const QString& scoped, const QString& id)
{
    requireOwner(state, scoped);
    return std::erase_if(state.metadataPending,
                         [&](const SharedMetadataPending& p) { return p.owner == scoped && p.id == id; })
        > 0;
}

void adoptSharedMetadata(HistoryState& state, const QString& scoped)
{
    requireOwner(state, scoped);
    if (!state.metadataBackups.contains(scoped))
        state.metadataBackups[scoped] = MetadataBackup{state.records, state.groups}.encode();
    state.groups.clear();
    for (Clip& record : state.records) {
        record.favorite = false;
        record.groupIDs = QList<QUuid>();
    }
    state.metadataReady.insert(scoped);
    HistoryStore::rebuildMetadata(scoped, state);
}

void keepSealedMetadata(HistoryState& state, const QString& scoped, const QString& id, const CipherEnvelope& envelope)
{
    requireOwner(state, scoped);
    auto entry = std::find_if(state.metadataPending.begin(), state.metadataPending.end(),
                              [&](const SharedMetadataPending& p) { return p.id == id; });
    if (entry != state.metadataPending.end())
        entry->envelope = envelope;
}

std::optional<SharedMetadataPending> nextWrite(const HistoryState& state, const QString& scoped, Date now)
{
    QSet<QString> earlier;
    for (const SharedMetadataPending& p : state.metadataPending) {
        if (p.owner != scoped)
            continue;
        const QString identity = p.payload.identity();
        if (!(p.due > now) && !earlier.contains(identity))
            return p;
        earlier.insert(identity);
    }
    return std::nullopt;
}

json putData(const SharedMetadataPending& write, const QString& entity, const QString& device)
{
    json groups = json::array();
    for (const QString& g : write.payload.wireGroups())
        groups.push_back(Json::toStd(g));
    return json{
        {"entity", Json::toStd(entity)},
        {"operation", Json::toStd(write.id)},
        {"base", Json::toStd(SyncAnswer::decimalText(write.base))},
        {"device", Json::toStd(device)},
        {"envelope", write.envelope ? write.envelope->toJson() : json()},
        {"favorite", write.payload.favorite.value_or(false)},
        {"deleted", write.payload.deleted.value_or(false)},
        {"groupIds", std::move(groups)},
        {"reason", Json::toStd(write.payload.reason.value_or(QString()))},
    };
}

bool keptRecordMissing(const HistoryState& state, const QString& scoped)
{
    auto cache = state.metadataCache.find(scoped);
    if (cache == state.metadataCache.end())
        return false;
    for (const auto& [identity, cached] : cache->second) {
        const SharedMetadataPayload& p = cached.payload;
        if (p.kind == SharedMetadataPayload::recordKind && keeps(p, state) && !hasRecordWith(state, p.fingerprint))
            return true;
    }
    return false;
}

std::vector<json> backfillEvents(HistoryState& state, const QString& scoped)
{
    std::vector<json> result;
    auto scope = state.metadataBackfill.find(scoped);
    if (scope == state.metadataBackfill.end())
        return result;
    for (auto it = scope->second.begin(); it != scope->second.end();) {
        const QString fingerprint = it->first.mid(itemPrefix.size());
        const SharedMetadataPayload* payload = currentPayload(state, scoped, it->first);
        const bool wanted = payload && keeps(*payload, state);
        if (hasRecordWith(state, fingerprint) || !wanted) {
            it = scope->second.erase(it);
            continue;
        }
        const ProtectedCloudEvent& event = it->second;
        state.seenCloudEvents.remove(scoped + QLatin1Char(':') + event.id);
        result.push_back(json{
            {"id", Json::toStd(event.id)},
            {"device", Json::toStd(event.device)},
            {"cursor", Json::toStd(event.cursor)},
            {"parts", event.parts},
            {"historyOnly", event.historyOnly.value_or(false)},
            {"_metadataBackfill", true},
            {"_expectedFingerprint", Json::toStd(fingerprint)},
        });
        ++it;
    }
    return result;
}

} // namespace tavrin::SharedMetadataSync
