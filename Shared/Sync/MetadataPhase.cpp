// Pulling, writing and repairing the shared metadata within a cycle.
#include "Shared/Sync/MetadataPhase.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Json/Json.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Sync/WatchedSnapshot.h"
#include "Shared/Sync/SharedMetadataSync.h"
#include "Shared/Sync/SyncAnswer.h"
#include "Shared/Sync/SyncHost.h"
#include "Shared/Sync/SyncTerms.h"
#include "Shared/Model/Wire/ProcedureNames.h"

namespace tavrin {

using namespace SyncTerms;

namespace {

// Runs the metadata part of a cycle: pull one page after the stored cursor, apply its rows, send
// at most one pending local write, fetch one repair page if a kept record is missing, and return
// the backfill events. Rows from all three answers go through applyRow, whose flags decide whether
// the pull cursor moves. The snapshot is read again after store changes, and the epoch is checked
// after each remote call. Repair progress lives in members and so spans several runs.
constexpr qsizetype metadataPage = 100;

} // namespace

// Tests a write by running its validation, and turns a failure into a skip notice plus false, so
// that run can drop the write instead of failing the cycle.
bool MetadataPhase::writable(const CloudProtocol::SharedMetadataPending& write)
{
    try {
        write.payload.validate();
        return true;
    } catch (...) {
        host_.noteSkipped(QStringLiteral("metadata_write"), std::current_exception());
        return false;
    }
}

// Checks the row first and applies it only when that succeeds. A rejected row is still passed when
// advance is set, so one bad row cannot block the pull. Store failures arise outside the try and
// reach the caller.
void MetadataPhase::applyRow(const json& row, HistoryStore& history, const QString& scoped, const QByteArray& key,
                             bool initialized, bool advance, bool repair)
{
    std::optional<SharedMetadataSync::CheckedRow> checked;
    try {
        checked = SharedMetadataSync::checkRow(row, host_.credentials().owner, key);
    } catch (...) {
        // A row that fails its checks fails them every time: the pull goes on past it. Repair
        // pages list it again and again; it was told once, when the pull passed it.
        if (!repair)
            host_.noteSkipped(QStringLiteral("metadata_row"), std::current_exception());
    }
    if (checked)
        SharedMetadataSync::applyRow(*checked, history, scoped, initialized, advance);
    else if (advance)
        history.transaction([&](HistoryState& s) { SharedMetadataSync::passRow(s, scoped, row); });
}

QCoro::Task<std::vector<json>> MetadataPhase::run(std::int64_t epoch, HistoryStore& history, WatchedSnapshot& view,
                                                  QString scoped, QByteArray key, std::stop_token stop)
{
    const QString owner = host_.credentials().owner;
    std::shared_ptr<const HistoryState> snap = view.current(history);
    const QString after =
        snap->metadataCursors.contains(scoped) ? snap->metadataCursors.at(scoped) : QStringLiteral("0");
    const bool ready = snap->metadataReady.contains(scoped);

    const json pullData{{"after", Json::toStd(after)}};
    const json page = co_await host_.api().metadataRPC(MetadataAction::pull, pullData, stop);
    host_.valid(epoch, stop);
    const json* changes = SyncAnswer::objectList(page, "changes");
    if (!page.is_object() || page.empty() || !changes || qsizetype(changes->size()) > metadataPage)
        throw failure("元数据列表无效");
    const bool initialized = SyncAnswer::flag(page, "initialized").value_or(false);
    // A page of exactly 100 rows may have a successor, so it counts as unfinished; 99 rows end the
    // pull.
    const bool fullPage = qsizetype(changes->size()) == metadataPage;
    more_ = fullPage || !initialized;
    for (const json& row : *changes)
        applyRow(row, history, scoped, key, initialized && ready, true);
    // Adoption waits for the last page, and happens only while the scope is not yet marked ready.
    if (!fullPage && initialized && !ready)
        history.transaction([&](HistoryState& s) { SharedMetadataSync::adoptSharedMetadata(s, scoped); });

    snap = view.current(history);
    if (initialized && !host_.credentials().temporary) {
        auto write = SharedMetadataSync::nextWrite(*snap, scoped, host_.clock().now());
        if (write && !writable(*write)) {
            // It would fail every call and hold back every later write of the entity.
            history.transaction([&](HistoryState& s) { SharedMetadataSync::dropWrite(s, scoped, write->id); });
            write.reset();
        }
        if (write) {
            const QString entity = SharedMetadataSync::entityName(write->payload, key, owner);
            if (!write->envelope) {
                const CipherEnvelope sealed = SharedMetadataSync::seal(write->payload, key, owner, entity, write->id);
                // The sealed form is stored before it is sent, so a retry after a lost answer can
                // reuse the same envelope rather than seal anew.
                history.transaction(
                    [&](HistoryState& s) { SharedMetadataSync::keepSealedMetadata(s, scoped, write->id, sealed); });
                write->envelope = sealed;
            }
            const json putData = SharedMetadataSync::putData(*write, entity, snap->deviceID);
            const json answer = co_await host_.api().metadataRPC(MetadataAction::put, putData, stop);
            host_.valid(epoch, stop);
            const json* row = SyncAnswer::member(answer, "row");
            if (!row || !row->is_object())
                throw failure("云端未确认元数据版本");
            // The put answer must not move the pull cursor: with the cursor at 40 and this row at
            // 45, moving it would skip rows 41 to 44.
            applyRow(*row, history, scoped, key, true, false);
            snap = view.current(history);
        }
    }

    const bool missing = SharedMetadataSync::keptRecordMissing(*snap, scoped);
    if (repairOwner_ != scoped) {
        repairCursor_.reset();
        repairDue_ = distantPast;
        repairOwner_ = scoped;
    }
    missing_ = missing;
    if (!missing)
        repairWanted_ = false;
    const double now = host_.clock().now().unixSeconds();
    // A set repairCursor_ means a listing is under way, and its next page is fetched without
    // delay; a new listing starts from "0" once repairDue_ has been reached.
    if (missing && (repairCursor_ || !(now < repairDue_))) {
        const json repairData{{"after", Json::toStd(repairCursor_.value_or(QStringLiteral("0")))}};
        const json repair = co_await host_.api().metadataRPC(MetadataAction::pull, repairData, stop);
        host_.valid(epoch, stop);
        const json* rows = SyncAnswer::objectList(repair, "changes");
        if (!rows || qsizetype(rows->size()) > metadataPage)
            throw failure("保护内容元数据列表无效");
        for (const json& row : *rows)
            applyRow(row, history, scoped, key, initialized && ready, false, true);
        // A full page continues after its last row; a shorter one ends the listing.
        repairCursor_ =
            qsizetype(rows->size()) == metadataPage ? SyncAnswer::text(rows->back(), "cursor") : std::nullopt;
        repairDue_ = host_.clock().now().unixSeconds() + 3;
        repairWanted_ = false;
    } else if (!missing) {
        repairCursor_.reset();
    }

    // Without backfill entries there is nothing to list or to drop: no transaction.
    snap = view.current(history);
    if (const auto scope = snap->metadataBackfill.find(scoped);
        scope == snap->metadataBackfill.end() || scope->second.empty()) {
        // The active owner may have changed during the remote calls, so even an empty result is
        // withheld then.
        if (snap->activeOwner != scoped)
            throw CancellationError();
        co_return std::vector<json>();
    }
    snap.reset();
    co_return history.transaction([&](HistoryState& s) {
        if (s.activeOwner != scoped)
            throw CancellationError();
        return SharedMetadataSync::backfillEvents(s, scoped);
    });
}

} // namespace tavrin
