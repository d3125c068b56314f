// Running the sync loop: the loop head, the route of each cycle and the order of its phases.
#include "Shared/Sync/SyncLoop.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Log.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/DeviceIdentity.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Model/Wire/ProcedureNames.h"
#include "Shared/Sync/HistoryWriteWake.h"
#include "Shared/Sync/SyncAnswer.h"
#include "Shared/Sync/SyncConnection.h"
#include "Shared/Sync/SyncCycle.h"
#include "Shared/Sync/SyncErrors.h"
#include "Shared/Sync/SyncHost.h"
#include "Shared/Sync/SyncLoopState.h"
#include "Shared/Sync/SyncTerms.h"
#include "Shared/Sync/SyncWait.h"
#include "Shared/Sync/UploadBookkeeping.h"

#include <algorithm>

namespace tavrin {

using namespace SyncTerms;

// Drives sync as an endless series of cycles, each under the history's lease. run() first adopts
// the shared session, then runSync() keeps one SyncLoopState across cycles and gives each cycle a
// fresh SyncCycle. runCycle() either settles for an idle check or passes through fullCycle(),
// which goes from upload to directory, metadata and receive. Phases report back through the two
// state objects or by throwing, and runSync() turns the result into a wait, a retry or the end. A
// changed generation ends the run, so state is checked again after suspensions.
SyncLoop::SyncLoop(SyncHost& host, QObject& context, SyncWait& waits, SyncConnection& connection)
    : host_(host),
      context_(context),
      waits_(waits),
      connection_(connection),
      upload_(host),
      directory_(host, connection),
      metadata_(host),
      receive_(host),
      retry_(host, connection, waits)
{
}

QCoro::Task<void> SyncLoop::run(std::int64_t epoch, std::stop_token stop)
{
    const std::exception_ptr failure = adoptSharedSession(epoch);
    if (epoch != host_.generation())
        co_return;
    // The refresh sets a status of its own, so the failure text has to be written after it to stay
    // visible.
    if (failure) {
        co_await connection_.refresh(epoch, std::nullopt);
        host_.setStatus(failureText(failure));
        co_return;
    }
    co_await runSync(epoch, stop);
}

// Hands the failure back as a value because run() has to await on that path, and C++ forbids
// co_await inside a catch handler.
std::exception_ptr SyncLoop::adoptSharedSession(std::int64_t epoch)
{
    try {
        CloudCredentials session = host_.api().reloadSharedSession();
        if (epoch == host_.generation())
            host_.setCredentials(std::move(session));
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

QCoro::Task<void> SyncLoop::runSync(std::int64_t epoch, std::stop_token stop)
{
    SyncLoopState loop;
    // Starting from the current revisions makes only later resumes and relay changes count as
    // news.
    loop.seenResumeRevision = waits_.resumeRevision();
    loop.seenNotificationRevision = waits_.notificationRevision();
    // A capture this process writes ends the wait between cycles at once.
    std::optional<HistoryWriteWake> localWrites;

    for (;;) {
        if (stop.stop_requested() || epoch != host_.generation())
            break;
        if (!host_.isForeground()) {
            // Gives the lease up before sleeping, so a background process does not hold it for up
            // to 60 seconds.
            loop.releaseLease();
            co_await waits_.waitForSync(60, stop);
            continue;
        }
        // After a resume, directory and receive are both due at once, and the retry delay falls
        // back to its starting value.
        if (waits_.resumeRevision() != loop.seenResumeRevision) {
            loop.directoryDue = distantPast;
            loop.receiveDue = distantPast;
            loop.retryDelay = 1.0;
            loop.seenResumeRevision = waits_.resumeRevision();
        }
        // A flood of relay changes makes one full cycle per spacing, not one per change; a change
        // held back is taken at the first loop head once the allowance has grown back.
        if (waits_.relayChangeDue(loop.seenNotificationRevision)) {
            waits_.spaceRelayWakes();
            loop.receiveDue = distantPast;
            metadata_.contentChanged();
            loop.seenNotificationRevision = waits_.notificationRevision();
        }
        if (host_.api().takeDirectoryChange())
            loop.directoryDue = distantPast;

        SyncCycle cycle;
        try {
            HistoryStore& history = host_.store();
            // The watcher is kept across cycles and rebuilt only when the host's store is no
            // longer the one it watches.
            if (!localWrites || !localWrites->watches(history))
                localWrites.emplace(history, &context_, [this] { waits_.historyWritten(); });
        } catch (...) {
            // "prepare" meets the same failure and reports it.
        }
        std::exception_ptr error;
        // Stays negative unless runCycle() returns a wait, so a preemption falls through to the
        // next cycle without sleeping.
        double wait = -1;
        bool pause = false;
        bool end = false;
        try {
            wait = co_await runCycle(epoch, loop, cycle, stop);
        } catch (const LifecyclePause&) {
            pause = true;
        } catch (const SyncPreemption& preemption) {
            // The other kinds change nothing here; the next cycle simply chooses again.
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
            loop.releaseLease();
            continue;
        }
        if (error) {
            // A failure that surfaces after the run was replaced or stopped belongs to no current
            // run, so it is neither shown nor retried.
            if (epoch != host_.generation() || stop.stop_requested())
                break;
            if (!host_.isForeground()) {
                loop.releaseLease();
                continue;
            }
            const bool goOn = co_await retry_.run(epoch, loop, cycle, error, stop);
            if (!goOn)
                break;
            continue;
        }
        // A cycle that could not get the lease returns 0.1 before filling its snapshot or queue
        // data, so it takes the plain wait that needs neither.
        if (wait >= 0 && loop.lease)
            co_await waits_.waitForCycle(wait, loop, cycle, stop);
        else if (wait >= 0)
            co_await waits_.waitForSync(wait, stop);
    }
    loop.releaseLease();
}

// Returns the seconds to wait before the next cycle; a negative value means to start it at once.
QCoro::Task<double> SyncLoop::runCycle(std::int64_t epoch, SyncLoopState& loop, SyncCycle& cycle, std::stop_token stop)
{
    // "prepare"
    cycle.cycleStart = host_.uptime();
    host_.valid(epoch, stop);
    HistoryStore& history = host_.store();
    cycle.store = &history;
    // The lease is kept from cycle to cycle and taken anew only after it was released. Without it
    // nothing past this point runs, and acquiring is tried again 0.1 seconds later.
    if (!loop.lease) {
        loop.lease = CloudSyncLease::acquire(history.root());
        if (!loop.lease)
            co_return 0.1;
    }
    cycle.scopedOwner = host_.credentials().scopedOwner();
    cycle.snapshot = loop.view.current(history);
    // Not a coroutine lambda: the relay may drop its copy while the task runs.
    host_.api().startNotifications(cycle.snapshot->deviceID, int(epoch),
                                   [this, epoch](RelayWake kind) { return connection_.relayChanged(epoch, kind); });
    cycle.eventOnly = host_.api().usesEventOnly();
    cycle.pushDirectory = host_.api().hasPushDirectory();

    // Route choice.
    if (cycle.pushDirectory)
        loop.directoryDue = distantFuture;
    const auto mine = [&](const auto& entry) { return entry.owner == cycle.scopedOwner; };
    const HistoryState& snapshot = *cycle.snapshot;
    // The short route needs all of this at once: no queued captures or metadata of this owner,
    // event-only mode, an active live window, no history download, and no backlog, partial events
    // or undrained recent content.
    const bool idleEligible = std::none_of(snapshot.pending.begin(), snapshot.pending.end(), mine)
        && cycle.eventOnly
        && std::none_of(snapshot.metadataPending.begin(), snapshot.metadataPending.end(), mine)
        && loop.liveActive && !host_.isDownloadingHistory() && loop.eventBacklog.empty()
        && loop.partialEvents.empty() && loop.recentDrained;
    const double now = host_.clock().now().unixSeconds();
    if (!idleEligible) {
        // With other work pending, the receive is forced only if an earlier cycle left it held.
        cycle.receiveForced = loop.receiveHeld;
    } else if (metadata_.hasMore() || metadata_.repairDue(now) || !(now < loop.receiveDue)) {
        // Even an idle queue gets a full cycle when metadata has more to do or a repair is due, or
        // when the receive time has come.
        cycle.receiveForced = true;
    } else {
        if (!(now < loop.directoryDue)) {
            auto fetched = co_await host_.api().directory(cycle.snapshot->deviceID, DeviceIdentity::name(), stop);
            co_await connection_.refresh(epoch, std::move(fetched));
            // One fetch is enough here; the directory is due again only after something resets
            // this time, such as a resume.
            loop.directoryDue = distantFuture;
        }
        co_return 0.5;
    }
    co_await fullCycle(epoch, loop, cycle, stop);
    // Skips the success bookkeeping: the live window, retry delay and next receive time stay as
    // they were, and the next cycle follows at once.
    if (cycle.endedEarly)
        co_return -1.0;

    // Success.
    if (host_.isDownloadingHistory() && cycle.activated) {
        host_.setDownloadingHistory(false);
        host_.setHistoryStatus(QStringLiteral("最近内容已接收"));
    }
    if (cycle.activated) {
        loop.liveActive = true;
        loop.liveCursor = cycle.activatedCursor;
    } else if (cycle.live(loop)) {
        // The cursor must be read before the flag is set, because boundary() picks its source by
        // that flag. With a fetched head of 40 and no live window, it yields 40 here; with the
        // flag set first it would return the old liveCursor.
        loop.liveCursor = cycle.boundary(loop);
        loop.liveActive = true;
    }
    host_.setStatus(QStringLiteral("已连接"));
    loop.retryDelay = 1.0;
    qCInfo(lcCloudSync).noquote()
        << Log::line("sync_cycle", {{"result", "ok"},
                                    {"elapsed_ms", number(wholeMilliseconds(host_.uptime() - cycle.cycleStart))},
                                    {"phase", "complete"},
                                    {"received", number(cycle.received)},
                                    {"scanned", number(cycle.scanned)}});
    // The next unprompted receive is 1800 seconds after this cycle's end; a resume or relay change
    // brings it forward.
    loop.receiveDue = host_.clock().now().unixSeconds() + 1800;
    if (cycle.partsLeft)
        co_return -1.0;
    // A full page suggests that more events are waiting, so the next cycle follows after 0.1
    // seconds instead of 0.5.
    co_return cycle.scanned == pageEvents ? 0.1 : 0.5;
}

QCoro::Task<void> SyncLoop::fullCycle(std::int64_t epoch, SyncLoopState& loop, SyncCycle& cycle, std::stop_token stop)
{
    HistoryStore& history = *cycle.store;

    // Upload selection.
    if (!host_.credentials().recoveryKey)
        throw failure("缺少恢复密钥");
    cycle.contentKey = CloudProtocol::key(*host_.credentials().recoveryKey);
    // Holding the shared pointer keeps the selection reference valid across the awaits below, even
    // if the view moves on to a newer state.
    const std::shared_ptr<const HistoryState> selected = loop.view.current(history);
    const HistoryState& selection = *selected;
    std::vector<PendingCapture> ownPending;
    for (const PendingCapture& p : selection.pending) {
        if (p.owner == cycle.scopedOwner)
            ownPending.push_back(p);
    }
    cycle.queuedText = UploadBookkeeping::queuedText(selection, cycle.scopedOwner);
    cycle.selected = true;
    const bool hasCursor = selection.cursors.contains(cycle.scopedOwner);
    // Text is also preferred when an account that already has a cursor is not live yet, so a quick
    // capture can go out before the first head is fetched.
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
    if (next) {
        const bool quick = next->isQuickUpload();
        // Both markers change before the upload runs, so a bulk item that fails does not keep its
        // turn: the next selection prefers text and is told which bulk item came last.
        if (!quick)
            loop.afterBulk = next->id;
        loop.preferText = !quick;
    }
    // While live, a capture whose own metadata is still queued waits, unless the session is
    // temporary; the metadata phase below still runs in this cycle.
    bool heldBack = loop.liveActive && next && !host_.credentials().temporary
        && UploadBookkeeping::hasPendingMetadata(selection, *next, cycle.scopedOwner);

    // Initial head.
    bool headAfterUpload = false;
    if (!loop.liveActive) {
        // Spares the quick upload one round trip; the head is then fetched right after it, before
        // anything is received.
        if (hasCursor && next && next->isQuickUpload()) {
            headAfterUpload = true;
        } else {
            cycle.phase = QStringLiteral("initial_head");
            // A first head without a cursor is never cut short. (g++ 12 miscompiles co_await in ?:.)
            json answer;
            if (hasCursor)
                answer = co_await host_.interruptibleRPC(SyncAction::head, json::object(), history, cycle.scopedOwner,
                                                         cycle.queuedText, stop);
            else
                answer = co_await host_.api().rpc(SyncAction::head, json::object(), false, stop);
            host_.valid(epoch, stop);
            const auto cursor = SyncAnswer::text(answer, "cursor");
            if (!cursor || !SyncAnswer::decimal(*cursor))
                throw failure("云端游标无效");
            // Only an account without a stored cursor gets this one, so existing pull progress is
            // not overwritten. The store takes the text as received, while the parsed number
            // becomes this cycle's boundary.
            if (!cycle.snapshot->cursors.contains(cycle.scopedOwner)) {
                host_.valid(epoch, stop);
                history.initializeCloudCursor(cycle.scopedOwner, *cursor);
            }
            cycle.headCursor = *SyncAnswer::decimal(*cursor);
            cycle.fetchedHead = true;
            heldBack = false;
        }
    }

    if (next && !heldBack) {
        co_await upload_.run(epoch, loop, cycle, *next, ownPending.size(), stop);
        // An upload that ended the cycle also skips directory, metadata and receive.
        if (cycle.endedEarly)
            co_return;
        if (headAfterUpload && !cycle.endedEarly) {
            cycle.phase = QStringLiteral("initial_head_after_upload");
            const json answer = co_await host_.interruptibleRPC(SyncAction::head, json::object(), history,
                                                                cycle.scopedOwner, cycle.queuedText, stop);
            host_.valid(epoch, stop);
            const auto cursor = SyncAnswer::cursor(answer, "cursor");
            if (!cursor)
                throw failure("云端游标无效");
            cycle.headCursor = *cursor;
            cycle.fetchedHead = true;
        }
    }

    if (!(host_.clock().now().unixSeconds() < loop.directoryDue))
        co_await directory_.run(epoch, loop, cycle, stop);

    cycle.phase = QStringLiteral("metadata_sync");
    // Metadata has to run before the receive, because the events it wants downloaded again are
    // handed over to that phase.
    std::vector<json> backfill =
        co_await metadata_.run(epoch, history, loop.view, cycle.scopedOwner, cycle.contentKey, stop);

    co_await receive_.run(epoch, loop, cycle, std::move(backfill), stop);
}

} // namespace tavrin
