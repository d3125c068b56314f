// The upload phase of a sync cycle: seals the chosen capture, sends it in one or more parts and
// takes it out of the queue once the cloud has confirmed it.
#pragma once

#include "Shared/Model/History/PendingCapture.h"

#include <QCoro/QCoroTask>

#include <cstddef>
#include <cstdint>
#include <stop_token>

namespace tavrin {

class SyncHost;
struct SyncCycle;
struct SyncLoopState;

class UploadPhase {
public:
    explicit UploadPhase(SyncHost& host) : host_(host) {}

    // Sends `chosen`, one of the owner's `ownPending` queued captures: all its parts when it is the
    // only one, else one part per cycle. Parts sent and the sealed form stay in `loop` for the next
    // cycle; `cycle` learns of a duplicate, of parts left and of a quick capture waiting behind.
    QCoro::Task<void> run(std::int64_t epoch, SyncLoopState& loop, SyncCycle& cycle, PendingCapture chosen,
                          std::size_t ownPending, std::stop_token stop);

private:
    SyncHost& host_;
};

} // namespace tavrin
