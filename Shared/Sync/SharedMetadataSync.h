// The history side of shared-metadata sync: checking and applying one server row, adopting the
// account's metadata, sealing queued writes, and finding records the metadata keeps but this
// device lacks.
#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Json/Json.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/History/HistoryState.h"
#include "Shared/Model/History/ProtectedCloudEvent.h"
#include "Shared/Model/Wire/SharedMetadataPayload.h"
#include "Shared/Model/History/SharedMetadataPending.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin {
class HistoryStore;
}

namespace tavrin::SharedMetadataSync {

// The server-side name of an entity: "groups", or the content token of the record's fingerprint.
QString entityName(const CloudProtocol::SharedMetadataPayload& payload, const QByteArray& key, const QString& owner);
// Associated data of a metadata envelope: the metadata prefix, the entity, ":" and the operation.
QString aad(const QString& owner, const QString& entity, const QString& operation);
CipherEnvelope seal(const CloudProtocol::SharedMetadataPayload& payload, const QByteArray& key, const QString& owner,
                    const QString& entity, const QString& operation);

// A row of "pull" or "put" that passed every check.
struct CheckedRow {
    QString entity;
    QString operation;
    std::uint64_t revision = 0;
    CloudProtocol::SharedMetadataPayload payload;
    std::optional<CloudProtocol::ProtectedCloudEvent> event;
    std::optional<std::uint64_t> cursor;
};

// Checks one row against the account (`owner` is the account's owner); touches nothing. Throws
// "云端元数据版本无效", "元数据认证字段不一致" and the envelope's and decoder's errors.
CheckedRow checkRow(const json& row, const QString& owner, const QByteArray& key);
// Applies a checked row in one transaction; `scoped` is the owner scope the history files it
// under. A row that moved past the base of this device's queued writes of the entity gets those
// writes laid on top of it again rather than dropping them. Throws CancellationError when the
// scope is no longer active.
void applyRow(const CheckedRow& row, HistoryStore& store, const QString& scoped, bool initialized, bool advance);
// checkRow, then applyRow.
void applyRow(const json& row, HistoryStore& store, const QString& scoped, const QString& owner,
              const QByteArray& key, bool initialized, bool advance);

// Transaction body: moves the pull cursor past a row that can never be applied.
void passRow(HistoryState& state, const QString& scoped, const json& row);
// Transaction body: takes a queued write out of the queue; whether it was there.
bool dropWrite(HistoryState& state, const QString& scoped, const QString& id);

// Transaction body: keeps a backup of the records and groups (once per scope), clears this device's
// favourites and groups, marks the scope ready and lays the account's metadata on the records.
void adoptSharedMetadata(HistoryState& state, const QString& scoped);

// Transaction body: stores the sealed envelope on the queued write; a write that left the queue
// is no error.
void keepSealedMetadata(HistoryState& state, const QString& scoped, const QString& id, const CipherEnvelope& envelope);

// The queued write to send next: the first of the scope that is due and has no older write of the
// same entity before it.
std::optional<CloudProtocol::SharedMetadataPending> nextWrite(const HistoryState& state, const QString& scoped, Date now);

// The "put" data of a sealed write.
json putData(const CloudProtocol::SharedMetadataPending& write, const QString& entity, const QString& device);

// Whether some kept record of the cache (favourite or in an existing group, not deleted) has no
// local record with its fingerprint.
bool keptRecordMissing(const HistoryState& state, const QString& scoped);

// Transaction body: settles the backfill pointers of the scope and returns the content events to
// download again, each marked "_metadataBackfill" with its "_expectedFingerprint".
std::vector<json> backfillEvents(HistoryState& state, const QString& scoped);

} // namespace tavrin::SharedMetadataSync
