// What the sync loop's phases share: the state one run of the loop keeps and the state of one
// cycle, and the small helpers their logs and failures use.
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/HistoryState.h"
#include "Shared/Sync/CloudController.h"
#include "Shared/Sync/WatchedSnapshot.h"
#include "Shared/Sync/ReceiveBookkeeping.h"
#include "Shared/Sync/UploadPreparation.h"

#include <QSet>
#include <QString>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin {

namespace CycleSupport {

inline constexpr double distantPast = -std::numeric_limits<double>::infinity();
inline constexpr double distantFuture = std::numeric_limits<double>::infinity();
inline constexpr int pageEvents = 20;
// Seconds between two cycles woken by relay changes.
inline constexpr double wakeSpacing = 0.5;
// How often the wait between cycles looks at the history file for a new quick capture.
inline constexpr double captureWatchSeconds = 0.1;

inline ClipboardFailure failure(const char* message)
{
    return ClipboardFailure::unavailable(QString::fromUtf8(message));
}

inline QString number(std::int64_t value)
{
    return QString::number(value);
}

inline std::int64_t wholeMilliseconds(double seconds)
{
    return std::int64_t(std::trunc(seconds * 1000));
}

} // namespace CycleSupport

// What one run of the loop keeps from cycle to cycle.
struct CloudController::LoopState {
    std::optional<CloudSyncLease> lease;
    // The history as last read; every look costs a stat until the file changes.
    WatchedSnapshot view;
    double directoryDue = CycleSupport::distantPast;
    double receiveDue = CycleSupport::distantPast;
    double retryDelay = 1.0;
    std::int64_t seenResumeRevision = 0;
    std::int64_t seenNotificationRevision = 0;
    bool preferText = true;
    std::optional<QString> afterBulk;
    bool liveActive = false;
    QString recentAfter = QStringLiteral("0");
    std::optional<QString> recentBefore;
    bool recentDrained = false;
    bool receiveHeld = false;
    std::uint64_t liveCursor = 0;
    std::vector<json> eventBacklog;
    QSet<QString> handledEvents;
    std::map<QString, int> stagedParts;
    // The upload in parts under way: its sealed text and fingerprint, read and computed once.
    std::optional<UploadPreparation::Prepared> preparedUpload;
    ReceiveBookkeeping::PartsCache partialEvents;
};

// What one cycle works with.
struct CloudController::Cycle {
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

    bool live(const LoopState& loop) const { return loop.liveActive || fetchedHead; }
    std::uint64_t boundary(const LoopState& loop) const { return loop.liveActive ? loop.liveCursor : headCursor; }
};

} // namespace tavrin
