// Reporting a failed cycle and waiting before the next one.
#include "Shared/Sync/CycleRetry.h"

#include "Platform/Core/Log.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/History/HistoryRevision.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Sync/OwnerBinding.h"
#include "Shared/Sync/SyncConnection.h"
#include "Shared/Sync/SyncCycle.h"
#include "Shared/Sync/SyncHost.h"
#include "Shared/Sync/SyncLoopState.h"
#include "Shared/Sync/SyncTerms.h"
#include "Shared/Sync/SyncWait.h"
#include "Shared/Sync/UploadBookkeeping.h"

#include <algorithm>

namespace tavrin {

using namespace SyncTerms;

// Handles a failed cycle in order: log it, reread the credentials, end the loop if sync is now
// disabled, otherwise show the failure and choose between an immediate retry and a wait. The wait
// sleeps in short slices and between them compares wake-up counters and the history's revision
// with values taken earlier. Both ways of going on clear the loop's receive state, but only the
// path through the wait doubles the delay.
QCoro::Task<bool> CycleRetry::run(std::int64_t epoch, SyncLoopState& loop, SyncCycle& cycle, std::exception_ptr error,
                                  std::stop_token stop)
{
    const QString text = failureText(error);
    qCCritical(lcCloudSync).noquote()
        << Log::line("sync_cycle", {{"result", "failed"},
                                    {"phase", cycle.phase},
                                    {"elapsed_ms", number(wholeMilliseconds(host_.uptime() - cycle.cycleStart))},
                                    {"retry_seconds", QString::number(loop.retryDelay, 'f', 6)}});
    host_.setCredentials(host_.api().snapshot());
    if (!host_.credentials().enabled) {
        try {
            // Best effort: a failing store must not keep the disabled state from being shown
            // below.
            host_.store().transaction([](HistoryState& s) { OwnerBinding::clearActiveOwner(s); });
        } catch (...) {
        }
        host_.setConnected(false);
        host_.setStatus(text);
        co_return false;
    }
    co_await connection_.refresh(epoch, std::nullopt);
    host_.setStatus(text);
    loop.directoryDue = distantPast;
    if (host_.isDownloadingHistory())
        host_.setHistoryStatus(QStringLiteral("历史下载中断，正在重试：") + text);

    const auto resetReceive = [&] {
        loop.liveActive = false;
        loop.recentDrained = false;
        loop.receiveHeld = false;
        loop.recentBefore.reset();
    };

    // A bulk upload failed while a quick capture waits: send that one now.
    if (cycle.bulkInCycle) {
        bool quickWaiting = false;
        try {
            quickWaiting = UploadBookkeeping::quickCaptureWaiting(*loop.view.current(host_.store()), cycle.scopedOwner);
        } catch (...) {
        }
        // This path skips both the wait and the doubling of retryDelay, so a failed bulk upload
        // does not hold up the quick capture.
        if (quickWaiting) {
            loop.preferText = true;
            resetReceive();
            co_return true;
        }
    }

    const double waitStart = host_.uptime();
    const double waitLength = loop.retryDelay;
    HistoryStore* history = nullptr;
    try {
        history = &host_.store();
    } catch (...) {
    }
    std::optional<HistoryRevision> revision;
    if (history) {
        try {
            revision = HistoryRevision::read(history->root());
        } catch (...) {
        }
    }
    // Taken before the first sleep: a wake-up that arrives between two slices changes a counter,
    // so the loop notices it even if nothing was waiting at that moment.
    const std::int64_t waitResume = waits_.resumeRevision();
    const std::int64_t waitNotification = waits_.notificationRevision();
    // A failure before the queue was read knows no captures; those already queued must not end
    // every wait at once, or the loop would retry without pause for as long as the failure lasts.
    QSet<QString> seen = cycle.queuedText;
    double minimum = 0;
    if (!cycle.selected && history) {
        try {
            seen.unite(UploadBookkeeping::queuedText(*loop.view.current(*history), host_.credentials().scopedOwner()));
        } catch (...) {
        }
        // The first look at the queue then comes after one second, or after the whole wait if that
        // is shorter: a delay of 0.5 gives 0.5, a delay of 8 gives 1.
        minimum = std::min(1.0, waitLength);
    }
    bool firstLook = true;
    for (;;) {
        if (!host_.isForeground() || epoch != host_.generation() || stop.stop_requested()
            || waits_.resumeRevision() != waitResume || waits_.notificationRevision() != waitNotification)
            break;
        if (history && host_.uptime() - waitStart >= minimum) {
            std::optional<HistoryRevision> current;
            try {
                current = HistoryRevision::read(history->root());
            } catch (...) {
                // An unreadable revision counts as unchanged, so it does not trigger a queue
                // lookup by itself.
                current = revision;
            }
            // The first look happens even at an unchanged revision, since a capture may have been
            // queued before the revision was read.
            if (firstLook || current != revision) {
                firstLook = false;
                revision = current;
                bool found = false;
                try {
                    found = UploadBookkeeping::newQuickCaptureWaiting(*loop.view.current(*history),
                                                                      host_.credentials().scopedOwner(), seen);
                } catch (...) {
                }
                if (found)
                    break;
            }
        }
        const double remaining = waitStart + waitLength - host_.uptime();
        if (!(remaining > 0))
            break;
        // Sleeping at most 0.25 seconds lets the loop notice history changes by polling the
        // revision.
        co_await waits_.waitForSync(std::min(remaining, 0.25), stop);
    }
    // Doubling stops at 30 seconds: 8 leads to 16, then to 30 rather than 32.
    loop.retryDelay = std::min(2 * loop.retryDelay, 30.0);
    resetReceive();
    co_return true;
}

} // namespace tavrin
