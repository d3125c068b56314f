// The receive phase of a sync cycle: the content pull that lists recent events and origins, the
// download, opening and storing of each event, and the live receive of the one event a cycle may
// write to the clipboard.
#pragma once

#include "Platform/Json/Json.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <cstdint>
#include <stop_token>
#include <vector>

namespace tavrin {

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

    SyncHost& host_;
    // "<scoped owner>:<event id>" of backfill events whose content failed to open or to match.
    QSet<QString> abandonedBackfill_;
};

} // namespace tavrin
