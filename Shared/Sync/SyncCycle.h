// What one cycle of the sync loop works with: the history and owner it runs for, the phase it is
// in for the log, and what its upload tells its receive.
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/Model/History/HistoryState.h"
#include "Shared/Sync/ReceiveBookkeeping.h"
#include "Shared/Sync/SyncLoopState.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

namespace tavrin {

class HistoryStore;

struct SyncCycle {
    double cycleStart = 0;
    QString phase = QStringLiteral("prepare");
    QSet<QString> queuedText;
    bool selected = false;
    std::int64_t received = 0;
    std::int64_t scanned = 0;
    HistoryStore* store = nullptr;
    QString scopedOwner;
    std::shared_ptr<const HistoryState> snapshot;
    bool eventOnly = false;
    bool pushDirectory = false;
    bool receiveForced = false;
    QByteArray contentKey;

    bool bulkInCycle = false;
    bool fetchedHead = false;
    std::uint64_t headCursor = 0;
    std::optional<ReceiveBookkeeping::DuplicateUpload> duplicateEvent;
    bool endedEarly = false;
    // A transfer in parts is under way: the next cycle follows at once instead of after the wait.
    bool partsLeft = false;

    // Receive.
    std::optional<json> chosenEvent;
    double serverNow = 0;
    double readUptime = 0;
    QString recentHead;
    std::shared_ptr<const HistoryState> pullSnapshot;
    std::uint64_t newestCursor = 0;
    std::uint64_t receiveNewest = 0;
    std::uint64_t recentHeadCursor = 0;
    bool activated = false;
    std::uint64_t activatedCursor = 0;

    bool live(const SyncLoopState& loop) const { return loop.liveActive || fetchedHead; }
    std::uint64_t boundary(const SyncLoopState& loop) const { return loop.liveActive ? loop.liveCursor : headCursor; }
};

} // namespace tavrin
