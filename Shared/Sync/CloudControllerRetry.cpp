// After a failed cycle: the log and status, the early retry when a quick capture waits behind a
// failed bulk upload, and the growing wait that a new quick capture or a wake-up cuts short.
#include "Shared/Sync/CloudController.h"

#include "Platform/Core/Log.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/History/HistoryRevision.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Sync/SyncCycle.h"
#include "Shared/Sync/OwnerBinding.h"
#include "Shared/Sync/UploadBookkeeping.h"

namespace tavrin {

using namespace CycleSupport;

QCoro::Task<bool> CloudController::failCycle(std::int64_t epoch, LoopState& loop, Cycle& cycle,
                                             std::exception_ptr error, std::stop_token stop)
{
    const QString text = failureText(error);
    qCCritical(lcCloudSync).noquote()
        << Log::line("sync_cycle", {{"result", "failed"},
                                    {"phase", cycle.phase},
                                    {"elapsed_ms", number(wholeMilliseconds(uptime() - cycle.cycleStart))},
                                    {"retry_seconds", QString::number(loop.retryDelay, 'f', 6)}});
    setCredentials(api_->snapshot());
    if (!credentials_.enabled) {
        try {
            store().transaction([](HistoryState& s) { OwnerBinding::clearActiveOwner(s); });
        } catch (...) {
        }
        setConnected(false);
        setStatus(text);
        co_return false;
    }
    co_await refreshConnection(epoch, std::nullopt);
    setStatus(text);
    loop.directoryDue = distantPast;
    if (isDownloadingHistory_)
        setHistoryStatus(QStringLiteral("历史下载中断，正在重试：") + text);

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
            quickWaiting = UploadBookkeeping::quickCaptureWaiting(store().snapshot(), cycle.scopedOwner);
        } catch (...) {
        }
        if (quickWaiting) {
            loop.preferText = true;
            resetReceive();
            co_return true;
        }
    }

    const double waitStart = uptime();
    const double waitLength = loop.retryDelay;
    HistoryStore* history = nullptr;
    try {
        history = &store();
    } catch (...) {
    }
    std::optional<HistoryRevision> revision;
    if (history) {
        try {
            revision = HistoryRevision::read(history->root());
        } catch (...) {
        }
    }
    const std::int64_t waitResume = resumeRevision_;
    const std::int64_t waitNotification = notificationRevision_;
    // A failure before the queue was read knows no captures; those already queued must not end
    // every wait at once, or the loop would retry without pause for as long as the failure lasts.
    QSet<QString> seen = cycle.queuedText;
    double minimum = 0;
    if (!cycle.selected && history) {
        try {
            seen.unite(UploadBookkeeping::queuedText(history->snapshot(), credentials_.scopedOwner()));
        } catch (...) {
        }
        minimum = std::min(1.0, waitLength);
    }
    bool firstLook = true;
    for (;;) {
        if (!foreground_ || epoch != generation_ || stop.stop_requested() || resumeRevision_ != waitResume
            || notificationRevision_ != waitNotification)
            break;
        if (history && uptime() - waitStart >= minimum) {
            std::optional<HistoryRevision> current;
            try {
                current = HistoryRevision::read(history->root());
            } catch (...) {
                current = revision;
            }
            if (firstLook || current != revision) {
                firstLook = false;
                revision = current;
                bool found = false;
                try {
                    found = UploadBookkeeping::newQuickCaptureWaiting(history->snapshot(), credentials_.scopedOwner(),
                                                                      seen);
                } catch (...) {
                }
                if (found)
                    break;
            }
        }
        const double remaining = waitStart + waitLength - uptime();
        if (!(remaining > 0))
            break;
        co_await waitForSync(std::min(remaining, 0.25), stop);
    }
    loop.retryDelay = std::min(2 * loop.retryDelay, 30.0);
    resetReceive();
    co_return true;
}

} // namespace tavrin
