// The sync loop: one cycle after another under the sync lease, the route each cycle takes and the
// order of its phases; the phases themselves live in files of their own.
#include "Shared/Sync/CloudController.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Log.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/DeviceIdentity.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Sync/SyncCycle.h"
#include "Shared/Sync/HistoryWriteWake.h"
#include "Shared/Sync/PreemptibleCall.h"
#include "Shared/Sync/SyncAnswer.h"
#include "Shared/Sync/SyncErrors.h"
#include "Shared/Sync/UploadBookkeeping.h"
#include "Shared/Model/Wire/ProcedureNames.h"

#include <algorithm>

namespace tavrin {

using namespace CycleSupport;

namespace {

// The remote calls raced against the history watcher. They are made outside any coroutine: g++ 12
// mishandles lambdas that capture a coroutine's own parameters.
PreemptibleCall::Operation rpcOperation(CloudAPI* api, QString action, json data)
{
    // The closure owns copies of action and data, and the coroutine reads them through it, so the
    // closure has to stay alive until its task ends. interruptibleRPC() ensures that by keeping
    // the operation in a local across its co_await. The api pointer is borrowed.
    return [api, action = std::move(action), data = std::move(data)](
               std::stop_token token) -> QCoro::Task<std::optional<json>> {
        co_return co_await api->rpc(action, data, false, std::move(token));
    };
}

} // namespace

// LoopState lives as long as this run and carries what one cycle leaves for the next: the lease,
// due times, retry delay and upload preferences. The loop ends on a stop request, a changed
// generation_, a cancellation or a false from failCycle(), and these exits all pass the final
// releaseLease().
QCoro::Task<void> CloudController::runSync(std::int64_t epoch, std::stop_token stop)
{
    LoopState loop;
    // Starting from the current revisions makes only later resumes and relay changes count as
    // news.
    loop.seenResumeRevision = resumeRevision_;
    loop.seenNotificationRevision = notificationRevision_;
    // A capture this process writes ends the wait between cycles at once.
    std::optional<HistoryWriteWake> localWrites;

    for (;;) {
        // A changed generation_ retires this run even when its own stop token was never triggered.
        if (stop.stop_requested() || epoch != generation_)
            break;
        // In the background the lease is given up before the wait, so it is not held for up to 60
        // seconds of idling.
        if (!foreground_) {
            releaseLease(loop);
            co_await waitForSync(60, stop);
            continue;
        }
        if (resumeRevision_ != loop.seenResumeRevision) {
            loop.directoryDue = distantPast;
            loop.receiveDue = distantPast;
            loop.retryDelay = 1.0;
            loop.seenResumeRevision = resumeRevision_;
        }
        // A flood of relay changes makes one full cycle per spacing, not one per change; a change
        // within the spacing is taken at the first loop head after it.
        if (notificationRevision_ != loop.seenNotificationRevision && !(uptime() < relayWakeAfter_)) {
            // The seen revision moves only here, so a change held back by the spacing remains
            // visible as a difference. Three changes within one spacing still leave a single
            // difference and cause one forced receive.
            relayWakeAfter_ = uptime() + wakeSpacing;
            loop.receiveDue = distantPast;
            loop.seenNotificationRevision = notificationRevision_;
        }
        if (takeDirectoryChange())
            loop.directoryDue = distantPast;

        // Declared outside the try block because failCycle() still needs the phase, start time and
        // queued captures of a cycle that threw.
        Cycle cycle;
        try {
            HistoryStore& history = store();
            // The watcher is rebuilt only when store() hands out a different store from the one it
            // watches.
            if (!localWrites || !localWrites->watches(history))
                localWrites.emplace(history, this, [this] { historyWritten(); });
        } catch (...) {
            // "prepare" meets the same failure and reports it.
        }
        // The exception is kept and handled below, since C++ does not allow co_await inside a
        // catch handler.
        std::exception_ptr error;
        // A negative wait means the next cycle starts at once. A preempted cycle never assigns it,
        // so the new capture that interrupted it is picked up without delay.
        double wait = -1;
        bool pause = false;
        bool end = false;
        try {
            wait = co_await runCycle(epoch, loop, cycle, stop);
        } catch (const LifecyclePause&) {
            pause = true;
        } catch (const SyncPreemption& preemption) {
            if (preemption.kind() == SyncPreemption::Kind::newEvent)
                loop.preferText = true;
        } catch (const CancellationError&) {
            end = true;
        } catch (...) {
            error = std::current_exception();
        }

        if (end)
            break;
        if (pause) {
            releaseLease(loop);
            continue;
        }
        if (error) {
            // A failure that surfaces after this run was retired is dropped, because failCycle()
            // would replace the credentials and status that now belong to someone else.
            if (epoch != generation_ || stop.stop_requested())
                break;
            // Likewise a failure noticed in the background is neither shown nor allowed to
            // lengthen the retry delay.
            if (!foreground_) {
                releaseLease(loop);
                continue;
            }
            // failCycle() does its own waiting, so the loop continues without another pause. It
            // returns false when the refreshed credentials are no longer enabled.
            const bool goOn = co_await failCycle(epoch, loop, cycle, error, stop);
            if (!goOn)
                break;
            continue;
        }
        // Without the lease the cycle ended before reading the queue, so waitForCycle() would have
        // no queued captures to compare with and a plain wait is used.
        if (wait >= 0 && loop.lease)
            co_await waitForCycle(wait, loop, cycle, stop);
        else if (wait >= 0)
            co_await waitForSync(wait, stop);
    }
    releaseLease(loop);
}

// Returns the seconds to wait before the next cycle, or a negative number for none: 0.1 while the
// lease is unavailable, 0.5 after an idle cycle, -1 when the cycle ended early or parts are left.
// Failures leave as exceptions for runSync() to sort.
QCoro::Task<double> CloudController::runCycle(std::int64_t epoch, LoopState& loop, Cycle& cycle,
                                             std::stop_token stop)
{
    // "prepare"
    cycle.cycleStart = uptime();
    valid(epoch, stop);
    HistoryStore& history = store();
    cycle.store = &history;
    // The lease is kept in LoopState across cycles, so this is skipped until releaseLease() has
    // run.
    if (!loop.lease) {
        loop.lease = CloudSyncLease::acquire(history.root());
        if (!loop.lease)
            co_return 0.1;
    }
    cycle.scopedOwner = credentials_.scopedOwner();
    cycle.snapshot = loop.view.current(history);
    // Not a coroutine lambda: the relay may drop its copy while the task runs.
    api_->startNotifications(cycle.snapshot->deviceID, int(epoch),
                             [this, epoch] { return relayChanged(epoch); });
    cycle.eventOnly = usesEventOnly();
    cycle.pushDirectory = hasPushDirectory();

    // Route choice.
    if (cycle.pushDirectory)
        loop.directoryDue = distantFuture;
    const auto mine = [&](const auto& entry) { return entry.owner == cycle.scopedOwner; };
    const HistoryState& snapshot = *cycle.snapshot;
    // The idle route is open only when this owner has nothing to upload, live receiving is
    // established and no events are left over from earlier cycles. One pending capture of this
    // owner is enough to force a full cycle, while other owners' entries do not count.
    const bool idleEligible = std::none_of(snapshot.pending.begin(), snapshot.pending.end(), mine)
        && cycle.eventOnly
        && std::none_of(snapshot.metadataPending.begin(), snapshot.metadataPending.end(), mine)
        && loop.liveActive && !isDownloadingHistory_ && loop.eventBacklog.empty()
        && loop.partialEvents.empty() && loop.recentDrained;
    const double now = clock().now().unixSeconds();
    if (!idleEligible) {
        cycle.receiveForced = loop.receiveHeld;
    } else if (metadataMore_ || metadataRepairCursor_ || !(now < loop.receiveDue)) {
        cycle.receiveForced = true;
    } else {
        // An idle cycle makes at most this one remote call. The due time then moves to the far
        // future, so following idle cycles stay local until a resume, a directory change or a
        // failure resets it.
        if (!(now < loop.directoryDue)) {
            auto fetched = co_await api_->directory(cycle.snapshot->deviceID, DeviceIdentity::name(), stop);
            co_await refreshConnection(epoch, std::move(fetched));
            loop.directoryDue = distantFuture;
        }
        co_return 0.5;
    }
    co_await fullCycle(epoch, loop, cycle, stop);
    // An early end is not a success: status, retry delay and the next receive time stay as they
    // were.
    if (cycle.endedEarly)
        co_return -1.0;

    // Success.
    if (isDownloadingHistory_ && cycle.activated) {
        setDownloadingHistory(false);
        setHistoryStatus(QStringLiteral("最近内容已接收"));
    }
    // liveActive lets later cycles skip the initial head and opens the idle route. failCycle()
    // clears it, so a failure followed by a retry goes through the head again.
    if (cycle.activated) {
        loop.liveActive = true;
        loop.liveCursor = cycle.activatedCursor;
    } else if (cycle.live(loop)) {
        loop.liveCursor = cycle.boundary(loop);
        loop.liveActive = true;
    }
    setStatus(QStringLiteral("已连接"));
    // Success restarts the backoff. failCycle() doubles it per wait, giving 1, 2, 4, 8, 16 and
    // then at most 30 seconds.
    loop.retryDelay = 1.0;
    qCInfo(lcCloudSync).noquote()
        << Log::line("sync_cycle", {{"result", "ok"},
                                    {"elapsed_ms", number(wholeMilliseconds(uptime() - cycle.cycleStart))},
                                    {"phase", "complete"},
                                    {"received", number(cycle.received)},
                                    {"scanned", number(cycle.scanned)}});
    // Half an hour is the fallback for idle cycles; a relay change or a resume sets the due time
    // to the past and so receives sooner.
    loop.receiveDue = clock().now().unixSeconds() + 1800;
    if (cycle.partsLeft)
        co_return -1.0;
    // A full page suggests more events are waiting, so the next cycle follows after 0.1 instead of
    // 0.5 seconds.
    co_return cycle.scanned == pageEvents ? 0.1 : 0.5;
}

// Runs the phases in order: choose an upload, fetch the initial head if not yet live, upload,
// check the directory, sync metadata, receive. At most one capture is passed to upload() per
// cycle, which keeps a long queue from starving the receiving side.
QCoro::Task<void> CloudController::fullCycle(std::int64_t epoch, LoopState& loop, Cycle& cycle, std::stop_token stop)
{
    HistoryStore& history = *cycle.store;

    // Upload selection.
    if (!credentials_.recoveryKey)
        throw failure("缺少恢复密钥");
    cycle.contentKey = CloudProtocol::key(*credentials_.recoveryKey);
    // The shared pointer owns the state behind the selection reference and must stay in scope
    // across the awaits below.
    const std::shared_ptr<const HistoryState> selected = loop.view.current(history);
    const HistoryState& selection = *selected;
    std::vector<PendingCapture> ownPending;
    for (const PendingCapture& p : selection.pending) {
        if (p.owner == cycle.scopedOwner)
            ownPending.push_back(p);
    }
    // This set is the baseline for what counts as a new quick capture, both for interrupting a
    // call and for ending a wait. The selected flag tells failCycle() that the baseline is real;
    // without it failCycle() reads the queue itself.
    cycle.queuedText = UploadBookkeeping::queuedText(selection, cycle.scopedOwner);
    cycle.selected = true;
    const bool hasCursor = selection.cursors.contains(cycle.scopedOwner);
    const bool textPreference = loop.preferText || (!loop.liveActive && hasCursor);
    const std::optional<PendingCapture> next = PendingCapture::nextUpload(ownPending, loop.afterBulk, textPreference);
    // The sealed text of an upload that left the queue some other way is not held on to.
    if (loop.preparedUpload) {
        bool queued = false;
        for (const PendingCapture& p : ownPending)
            queued = queued || p.id == loop.preparedUpload->id;
        if (!queued)
            loop.preparedUpload.reset();
    }
    // The turn is recorded before the upload runs, so it holds even if the upload throws. After
    // bulk item A, afterBulk is A and the next cycle prefers text; after a quick capture that
    // preference is dropped again.
    if (next) {
        const bool quick = next->isQuickUpload();
        if (!quick)
            loop.afterBulk = next->id;
        loop.preferText = !quick;
    }
    bool heldBack = loop.liveActive && next && !credentials_.temporary
        && UploadBookkeeping::hasPendingMetadata(selection, *next, cycle.scopedOwner);

    // Initial head.
    bool headAfterUpload = false;
    if (!loop.liveActive) {
        // With a stored cursor a quick capture goes out first and the head follows it. Without one
        // the head must come first, because it supplies the starting cursor.
        if (hasCursor && next && next->isQuickUpload()) {
            headAfterUpload = true;
        } else {
            cycle.phase = QStringLiteral("initial_head");
            // A first head without a cursor is never cut short. (g++ 12 miscompiles co_await in ?:.)
            json answer;
            if (hasCursor)
                answer = co_await interruptibleRPC(SyncAction::head, json::object(), history, cycle.scopedOwner,
                                                   cycle.queuedText, stop);
            else
                answer = co_await api_->rpc(SyncAction::head, json::object(), false, stop);
            valid(epoch, stop);
            // An interruptible call that yields no answer arrives as an empty object, so it fails
            // here as a missing cursor.
            const auto cursor = SyncAnswer::text(answer, "cursor");
            if (!cursor || !SyncAnswer::decimal(*cursor))
                throw failure("云端游标无效");
            // Only an owner without a cursor gets the head as its starting point; putting the head
            // over an existing cursor would skip the events between the two.
            if (!cycle.snapshot->cursors.contains(cycle.scopedOwner)) {
                valid(epoch, stop);
                history.initializeCloudCursor(cycle.scopedOwner, *cursor);
            }
            cycle.headCursor = *SyncAnswer::decimal(*cursor);
            cycle.fetchedHead = true;
            heldBack = false;
        }
    }

    if (next && !heldBack) {
        co_await upload(epoch, loop, cycle, *next, ownPending.size(), stop);
        if (cycle.endedEarly)
            co_return;
        if (headAfterUpload && !cycle.endedEarly) {
            cycle.phase = QStringLiteral("initial_head_after_upload");
            const json answer = co_await interruptibleRPC(SyncAction::head, json::object(), history,
                                                          cycle.scopedOwner, cycle.queuedText, stop);
            valid(epoch, stop);
            const auto cursor = SyncAnswer::cursor(answer, "cursor");
            if (!cursor)
                throw failure("云端游标无效");
            cycle.headCursor = *cursor;
            cycle.fetchedHead = true;
        }
    }

    if (!(clock().now().unixSeconds() < loop.directoryDue))
        co_await deviceDirectory(epoch, loop, cycle, stop);

    // Must precede receive(), which takes over the backfill this phase returns.
    cycle.phase = QStringLiteral("metadata_sync");
    std::vector<json> backfill =
        co_await syncMetadata(epoch, history, loop.view, cycle.scopedOwner, cycle.contentKey, stop);

    co_await receive(epoch, loop, cycle, std::move(backfill), stop);
}

QCoro::Task<void> CloudController::waitForCycle(double seconds, LoopState& loop, const Cycle& cycle,
                                               std::stop_token stop)
{
    // In slices: a quick capture another process writes shows within one slice, at the cost of a
    // stat; one this process writes ends the slice at once (historyWritten()).
    const double end = uptime() + seconds;
    // A slice ends the same way for a timeout and a wake, so the counter is compared afterwards to
    // tell them apart.
    const std::int64_t wakes = wakeCount_;
    betweenCycles_ = true;
    for (;;) {
        const double remaining = end - uptime();
        // The small tolerance keeps a rounding remainder from causing one more, practically empty,
        // slice.
        if (!(remaining > 1e-6))
            break;
        co_await waitForSync(std::min(remaining, captureWatchSeconds), stop);
        if (stop.stop_requested() || wakeCount_ != wakes || !cycle.store)
            break;
        // A relay change held back by the spacing is taken as soon as the spacing is over.
        if (notificationRevision_ != loop.seenNotificationRevision && !(uptime() < relayWakeAfter_))
            break;
        if (!loop.view.stale(*cycle.store))
            continue;
        // Starts as true so that a failed read ends the wait.
        bool found = true;
        try {
            found = UploadBookkeeping::newQuickCaptureWaiting(*loop.view.current(*cycle.store), cycle.scopedOwner,
                                                              cycle.queuedText);
        } catch (...) {
            // The next "prepare" meets the failure and reports it.
        }
        if (found)
            break;
    }
    // Cleared so that a local write during a cycle or a retry wait does not cut short a wait it
    // was not meant for.
    betweenCycles_ = false;
}

void CloudController::historyWritten()
{
    if (betweenCycles_ && syncWait_) {
        // The copy shares the stop state and keeps it alive, since request_stop() runs its
        // callbacks synchronously and they may replace syncWait_.
        std::stop_source wait = *syncWait_;
        wait.request_stop();
    }
}

void CloudController::noteSkipped(const QString& kind, const std::exception_ptr& failure)
{
    ++skippedInputs_;
    qCWarning(lcCloudSync).noquote() << Log::line(
        "sync_skipped", {{"kind", kind}, {"reason", failureText(failure)}, {"skipped", number(skippedInputs_)}});
}

void CloudController::releaseLease(LoopState& loop)
{
    // Does nothing without a lease, so the exits need not check first.
    if (loop.lease) {
        loop.lease->release();
        loop.lease.reset();
    }
}

// The arguments are taken by value because the coroutine outlives the caller's expression; history
// is a reference and must outlast the call.
QCoro::Task<json> CloudController::interruptibleRPC(QString action, json data, HistoryStore& history, QString owner,
                                                    QSet<QString> queuedText, std::stop_token stop)
{
    const PreemptibleCall::Operation operation = rpcOperation(api_.get(), action, data);
    auto answer = co_await PreemptibleCall::run(history, owner, std::move(queuedText), operation, stop, clock());
    if (answer)
        co_return std::move(*answer);
    co_return json::object();
}

} // namespace tavrin
