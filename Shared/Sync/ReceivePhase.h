// The receive phase of a sync cycle: the content pull that lists recent events and origins, the
// download, opening and storing of each event, and the live receive of the one event a cycle may
// write to the clipboard.
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/Model/Wire/CaptureOriginPayload.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

namespace tavrin {

class HistoryStore;
struct HistoryState;
class SyncHost;
struct SyncCycle;
struct SyncLoopState;

class ReceivePhase {
public:
    explicit ReceivePhase(SyncHost& host) : host_(host) {}

    // Lists the recent events and origins, then downloads and stores the chosen live event and the
    // `backfill` events the metadata named; the cycle learns whether live receiving can begin.
    QCoro::Task<void> run(std::int64_t epoch, SyncLoopState& loop, SyncCycle& cycle, std::vector<json> backfill,
                          std::stop_token stop);

private:
    // Forgets the pieces of events no list of this cycle names.
    void dropStrandedPieces(SyncLoopState& loop, const SyncCycle& cycle, const std::vector<json>& backfill);
    QCoro::Task<void> receiveOne(std::int64_t epoch, SyncLoopState& loop, SyncCycle& cycle, const json& description,
                                 std::stop_token stop);
    // Runs `body` in one history transaction that first stores the pull's origins while they are
    // still unwritten: an event's write and the origins listed with it cost one durable write.
    template <class Body>
    auto transaction(HistoryStore& history, const QString& owner, Body&& body);
    // Writes the pull's origins when no event's write took them.
    void writeOrigins(HistoryStore& history, const QString& owner);

    // The origins of this cycle's pull and the origin cursor past them, not yet in the history. A
    // cycle that ends before writing them leaves the cursor where it was: the next pull lists them again.
    struct Origins {
        std::vector<CloudProtocol::CaptureOriginPayload> opened;
        std::optional<QString> through;
    };
    std::optional<Origins> unwrittenOrigins_;

    SyncHost& host_;
    // "<scoped owner>:<event id>" of backfill events whose content failed to open or to match.
    QSet<QString> abandonedBackfill_;
};

} // namespace tavrin
