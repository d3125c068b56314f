// The sync loop: one cycle after another under the sync lease, each made of named phases
// (upload, device directory, metadata, content pull, event download, live receive), with the
// waits between them and the retry after a failure.
#include "Shared/Sync/CloudController.h"

#include "Platform/Async.h"
#include "Platform/CancellationError.h"
#include "Platform/FileProtection.h"
#include "Platform/Log.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/CloudPayload.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Sync/CloudReceivePolicy.h"
#include "Shared/Model/DeviceIdentity.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/History/HistoryRevision.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Sync/RecentSyncQueue.h"
#include "Shared/Sync/CloudControllerTasks.h"
#include "Shared/Sync/EventDownload.h"
#include "Shared/Sync/OwnerBinding.h"
#include "Shared/Sync/PreemptibleCall.h"
#include "Shared/Sync/ReceiveBookkeeping.h"
#include "Shared/Sync/SharedMetadataSync.h"
#include "Shared/Sync/SyncAnswer.h"
#include "Shared/Sync/SyncErrors.h"
#include "Shared/Sync/UploadBookkeeping.h"
#include "Shared/Sync/UploadPreparation.h"

#include <cmath>
#include <limits>

namespace tavrin {

namespace {

// As a due time this means "now": due tests are written !(now < due), which holds for every finite
// now. distantFuture is the opposite and is never reached until something resets it.
constexpr double distantPast = -std::numeric_limits<double>::infinity();
constexpr double distantFuture = std::numeric_limits<double>::infinity();
// A listing of exactly 20 events counts as full and means that more may follow; 19 or fewer mark
// the end.
constexpr int pageEvents = 20;
// More than 100 rows are refused as an invalid answer, exactly 100 mean that another page follows,
// fewer mean the last page.
constexpr qsizetype metadataPage = 100;

ClipboardFailure failure(const char* message)
{
    return ClipboardFailure::unavailable(QString::fromUtf8(message));
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString number(std::int64_t value)
{
    return QString::number(value);
}

// Cuts toward zero and does not round: 1.2345 seconds become 1234.
std::int64_t wholeMilliseconds(double seconds)
{
    return std::int64_t(std::trunc(seconds * 1000));
}

// Finds the type by rethrowing, and only FileError and its subclasses give true. receiveOne() uses
// it to keep a store failure retryable instead of giving the event up.
bool isTransportOrLocal(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FileError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The remote calls raced against the history watcher. They are made outside any coroutine: g++ 12
// mishandles lambdas that capture a coroutine's own parameters.
PreemptibleCall::Operation rpcOperation(CloudAPI* api, QString action, json data)
{
    // Everything is captured by value. A coroutine lambda reads its captures from the closure
    // object, so the operation must stay alive until its task has ended; callers hold it in their
    // own coroutine frame.
    return [api, action = std::move(action), data = std::move(data)](
               std::stop_token token) -> QCoro::Task<std::optional<json>> {
        co_return co_await api->rpc(action, data, false, std::move(token));
    };
}

// One piece of an event, unless a newer event was committed since the listing.
PreemptibleCall::Operation pieceOperation(CloudAPI* api, QString id, int part, std::uint64_t head)
{
    // Each piece costs two requests: the current head first, then the piece. With head 40 from the
    // listing, a current cursor of 41 yields no value and receiveOne() puts the event back; 40
    // itself goes on to the download.
    return [api, id = std::move(id), part, head](std::stop_token token) -> QCoro::Task<std::optional<json>> {
        const json now = co_await api->rpc(QStringLiteral("head"), json::object(), false, token);
        if (auto cursor = SyncAnswer::cursor(now, "cursor"); cursor && *cursor > head)
            co_return std::nullopt;
        co_return co_await api->recentPart(id, part, head, token);
    };
}

} // namespace

// What one run of the loop keeps from cycle to cycle.
struct CloudController::LoopState {
    // Held from cycle to cycle and given back when the program leaves the foreground, on a
    // lifecycle pause and when the loop ends.
    std::optional<CloudSyncLease> lease;
    double directoryDue = distantPast;
    // Matters only to an otherwise idle loop. A complete cycle moves it 1800 seconds ahead; a
    // resume or a relay change moves it back to "now".
    double receiveDue = distantPast;
    double retryDelay = 1.0;
    std::int64_t seenResumeRevision = 0;
    std::int64_t seenNotificationRevision = 0;
    // Alternates uploads: choosing a bulk capture sets it, choosing a quick one clears it, so
    // neither kind keeps the other waiting for good.
    bool preferText = true;
    std::optional<QString> afterBulk;
    // True once a head cursor marks where live content begins. failCycle() clears it, so the cycle
    // after a failure reads a head again.
    bool liveActive = false;
    QString recentAfter = QStringLiteral("0");
    std::optional<QString> recentBefore;
    // No older page of recent events is left to read. The idle path requires it.
    bool recentDrained = false;
    bool receiveHeld = false;
    std::uint64_t liveCursor = 0;
    // Listed events that still wait for their turn, since a cycle picks at most one of them.
    // receive() filters and rebuilds it.
    std::vector<json> eventBacklog;
    QSet<QString> handledEvents;
    // Per capture, the number of parts the cloud has accepted, which is also the index of the next
    // part to send.
    std::map<QString, int> stagedParts;
    // Per event, the pieces downloaded so far in order; their count is the index of the next
    // piece. They survive a preempted cycle, so the download goes on where it stopped.
    ReceiveBookkeeping::PartsCache partialEvents;
};

// What one cycle works with.
struct CloudController::Cycle {
    double cycleStart = 0;
    // Set before each step so that the log line of failCycle() names the step that failed.
    QString phase = QStringLiteral("prepare");
    // The captures already known when this cycle chose its upload. The calls that can be cut short
    // receive it, so that waiting captures do not interrupt them again and again.
    QSet<QString> queuedText;
    // Tells failCycle() whether queuedText was really read or is only still empty.
    bool selected = false;
    std::int64_t received = 0;
    std::int64_t scanned = 0;
    HistoryStore* store = nullptr;
    QString scopedOwner;
    HistoryState snapshot;
    bool eventOnly = false;
    bool pushDirectory = false;
    bool receiveForced = false;
    QByteArray contentKey;

    bool bulkInCycle = false;
    bool fetchedHead = false;
    std::uint64_t headCursor = 0;
    // Set when the cloud answers that it already has the uploaded content under an event.
    // receiveOne() then does not write that event to the clipboard.
    std::optional<ReceiveBookkeeping::DuplicateUpload> duplicateEvent;
    // Sends runSync() straight into the next cycle, past the success bookkeeping and without a
    // wait.
    bool endedEarly = false;

    // Receive.
    std::optional<json> chosenEvent;
    double serverNow = 0;
    double readUptime = 0;
    QString recentHead;
    HistoryState pullSnapshot;
    std::uint64_t newestCursor = 0;
    std::uint64_t receiveNewest = 0;
    std::uint64_t recentHeadCursor = 0;
    bool activated = false;
    std::uint64_t activatedCursor = 0;

    // live() must hold before boundary() means anything: without a live loop or a head read in
    // this cycle, boundary() is just the initial 0. The loop's own cursor wins over the cycle's
    // head.
    bool live(const LoopState& loop) const { return loop.liveActive || fetchedHead; }
    std::uint64_t boundary(const LoopState& loop) const { return loop.liveActive ? loop.liveCursor : headCursor; }
};

void CloudController::releaseLease(LoopState& loop)
{
    if (loop.lease) {
        loop.lease->release();
        loop.lease.reset();
    }
}

QCoro::Task<json> CloudController::interruptibleRPC(QString action, json data, HistoryStore& history, QString owner,
                                                    QSet<QString> queuedText, std::stop_token stop)
{
    // Kept as a local of this coroutine so that the closure lives for as long as the raced call
    // runs.
    const PreemptibleCall::Operation operation = rpcOperation(api_.get(), action, data);
    auto answer = co_await PreemptibleCall::run(history, owner, std::move(queuedText), operation, stop, clock());
    // A missing answer becomes an empty object, which then fails the caller's own checks, such as
    // the one for a cursor.
    if (answer)
        co_return std::move(*answer);
    co_return json::object();
}

// --- The loop ----------------------------------------------------------------------------------------

QCoro::Task<void> CloudController::runSync(std::int64_t epoch, std::stop_token stop)
{
    LoopState loop;
    // Starts from the current counts, so only resumes and changes after this point count as news.
    // The first cycle needs no such news because both due times already lie in the past.
    loop.seenResumeRevision = resumeRevision_;
    loop.seenNotificationRevision = notificationRevision_;

    for (;;) {
        if (stop.stop_requested() || epoch != generation_)
            break;
        if (!foreground_) {
            // Released before the wait, so that the lease is not held during up to a minute of
            // sleep in the background.
            releaseLease(loop);
            co_await waitForSync(60, stop);
            continue;
        }
        // A resume makes both directory and receive due and forgets the back-off. A relay change
        // further down makes only the receive due and leaves the retry delay alone.
        if (resumeRevision_ != loop.seenResumeRevision) {
            loop.directoryDue = distantPast;
            loop.receiveDue = distantPast;
            loop.retryDelay = 1.0;
            loop.seenResumeRevision = resumeRevision_;
        }
        if (notificationRevision_ != loop.seenNotificationRevision) {
            loop.receiveDue = distantPast;
            loop.seenNotificationRevision = notificationRevision_;
        }
        if (takeDirectoryChange())
            loop.directoryDue = distantPast;

        // Declared outside the try because failCycle() still needs its phase, queue and start time
        // after an exception.
        Cycle cycle;
        std::exception_ptr error;
        // A negative value means no wait at all. It stays so when the cycle is preempted, and the
        // next one starts at once.
        double wait = -1;
        bool pause = false;
        bool end = false;
        try {
            // The cycle runs as one awaited lambda so that every way out ends in a handler. C++
            // allows no co_await inside a handler, so those only set flags and the asynchronous
            // reactions follow after them.
            wait = co_await [&]() -> QCoro::Task<double> {
                // "prepare"
                cycle.cycleStart = uptime();
                valid(epoch, stop);
                HistoryStore& history = store();
                cycle.store = &history;
                if (!loop.lease) {
                    // No lease means that somebody else holds it. Nothing has been sent yet, and
                    // the loop asks again after 0.1 seconds.
                    loop.lease = CloudSyncLease::acquire(history.root());
                    if (!loop.lease)
                        co_return 0.1;
                }
                cycle.scopedOwner = credentials_.scopedOwner();
                // One picture of the history for the idle decision, the device ID and the
                // first-cursor test. Upload selection and receive take later snapshots of their
                // own.
                cycle.snapshot = history.snapshot();
                // Not a coroutine lambda: the relay may drop its copy while the task runs.
                api_->startNotifications(cycle.snapshot.deviceID, int(epoch),
                                         [this, epoch] { return relayChanged(epoch); });
                cycle.eventOnly = usesEventOnly();
                cycle.pushDirectory = hasPushDirectory();

                // Route choice.
                if (cycle.pushDirectory)
                    loop.directoryDue = distantFuture;
                const auto mine = [&](const auto& entry) { return entry.owner == cycle.scopedOwner; };
                // The loop may idle only when this owner has no capture or metadata waiting,
                // events alone drive it, and nothing is left to download or page through. Entries
                // of other owners do not count: three captures queued under another account still
                // allow idling.
                const bool idleEligible = std::none_of(cycle.snapshot.pending.begin(), cycle.snapshot.pending.end(), mine)
                    && cycle.eventOnly
                    && std::none_of(cycle.snapshot.metadataPending.begin(), cycle.snapshot.metadataPending.end(), mine)
                    && loop.liveActive && !isDownloadingHistory_ && loop.eventBacklog.empty()
                    && loop.partialEvents.empty() && loop.recentDrained;
                const double now = clock().now().unixSeconds();
                if (!idleEligible) {
                    // A full cycle run because of waiting work carries over the held state of the
                    // last listing; one run because receiving is due forces it to true.
                    cycle.receiveForced = loop.receiveHeld;
                } else if (metadataMore_ || metadataRepairCursor_ || !(now < loop.receiveDue)) {
                    cycle.receiveForced = true;
                } else {
                    // Even an idle loop refreshes the device list when it is due, and then sleeps
                    // half a second without touching uploads, metadata or content.
                    if (!(now < loop.directoryDue)) {
                        auto fetched = co_await api_->directory(cycle.snapshot.deviceID, DeviceIdentity::name(), stop);
                        co_await refreshConnection(epoch, std::move(fetched));
                        loop.directoryDue = distantFuture;
                    }
                    co_return 0.5;
                }
                co_await fullCycle(epoch, loop, cycle, stop);
                // Leaves the live cursor, retry delay and receive time as they were, because this
                // cycle never reached its receive phase.
                if (cycle.endedEarly)
                    co_return -1.0;

                // Success.
                if (isDownloadingHistory_ && cycle.activated) {
                    setDownloadingHistory(false);
                    setHistoryStatus(QStringLiteral("最近内容已接收"));
                }
                // The next cycle needs a boundary. One read at the end of receive() comes first;
                // otherwise the boundary used in this cycle stays. If the initial head was 120,
                // the loop goes on live from 120.
                if (cycle.activated) {
                    loop.liveActive = true;
                    loop.liveCursor = cycle.activatedCursor;
                } else if (cycle.live(loop)) {
                    loop.liveCursor = cycle.boundary(loop);
                    loop.liveActive = true;
                }
                setStatus(QStringLiteral("已连接"));
                loop.retryDelay = 1.0;
                qCInfo(lcCloudSync).noquote()
                    << Log::line("sync_cycle", {{"result", "ok"},
                                                {"elapsed_ms", number(wholeMilliseconds(uptime() - cycle.cycleStart))},
                                                {"phase", "complete"},
                                                {"received", number(cycle.received)},
                                                {"scanned", number(cycle.scanned)}});
                // Counted from the end of a complete cycle. It delays only idle loops: waiting
                // captures or metadata start a full cycle at the next pass regardless.
                loop.receiveDue = clock().now().unixSeconds() + 1800;
                // A full page of 20 scanned entries suggests that more wait, so the pause is 0.1
                // instead of 0.5 seconds.
                co_return cycle.scanned == pageEvents ? 0.1 : 0.5;
            }();
        } catch (const LifecyclePause&) {
            pause = true;
        } catch (const SyncPreemption& preemption) {
            // A preemption is no failure: there is no back-off and no error text. Only this kind
            // makes the next selection prefer a quick capture.
            if (preemption.kind() == SyncPreemption::Kind::newEvent)
                loop.preferText = true;
        } catch (const CancellationError&) {
            // Cancellation ends the loop instead of being retried. Transactions throw it when the
            // active owner has changed under a running cycle.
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
            // An error that surfaces after the generation moved on belongs to a finished run and
            // must not reach the display.
            if (epoch != generation_ || stop.stop_requested())
                break;
            // A call that breaks as the program goes to the background is not treated as a failed
            // cycle: no status text, no longer delay, only the lease is given back.
            if (!foreground_) {
                releaseLease(loop);
                continue;
            }
            const bool goOn = co_await failCycle(epoch, loop, cycle, error, stop);
            if (!goOn)
                break;
            continue;
        }
        if (wait >= 0)
            co_await waitForSync(wait, stop);
    }
    // Every break of the loop arrives here, so a lease still held is given back. releaseLease()
    // does nothing when none is held.
    releaseLease(loop);
}

QCoro::Task<void> CloudController::fullCycle(std::int64_t epoch, LoopState& loop, Cycle& cycle, std::stop_token stop)
{
    HistoryStore& history = *cycle.store;

    // Upload selection.
    if (!credentials_.recoveryKey)
        throw failure("缺少恢复密钥");
    cycle.contentKey = CloudProtocol::key(*credentials_.recoveryKey);
    // Read anew so that the chosen capture and queuedText come from the same state.
    const HistoryState selection = history.snapshot();
    std::vector<PendingCapture> ownPending;
    for (const PendingCapture& p : selection.pending) {
        if (p.owner == cycle.scopedOwner)
            ownPending.push_back(p);
    }
    cycle.queuedText = UploadBookkeeping::queuedText(selection, cycle.scopedOwner);
    cycle.selected = true;
    const bool hasCursor = selection.cursors.contains(cycle.scopedOwner);
    // A loop that is not live yet but has a stored cursor also prefers quick captures, because
    // those may be sent before the head is read.
    const bool textPreference = loop.preferText || (!loop.liveActive && hasCursor);
    const std::optional<PendingCapture> next = PendingCapture::nextUpload(ownPending, loop.afterBulk, textPreference);
    if (next) {
        // Remembers the choice for the next cycle. After a bulk capture, its ID becomes the point
        // from which nextUpload() goes on and quick ones are preferred; after a quick one the
        // preference is dropped.
        const bool quick = next->isQuickUpload();
        if (!quick)
            loop.afterBulk = next->id;
        loop.preferText = !quick;
    }
    // A capture whose metadata still waits is not sent in this cycle. The metadata phase further
    // down runs first, and the capture is considered again in the next cycle. Temporary grants are
    // exempt, as they write no metadata.
    bool heldBack = loop.liveActive && next && !credentials_.temporary
        && UploadBookkeeping::hasPendingMetadata(selection, *next, cycle.scopedOwner);

    // Initial head.
    bool headAfterUpload = false;
    if (!loop.liveActive) {
        // With a stored cursor, a quick capture goes out before the head is asked for, which saves
        // it one round trip. Without a cursor the head must come first, since it becomes the
        // history's starting point.
        if (hasCursor && next && next->isQuickUpload()) {
            headAfterUpload = true;
        } else {
            cycle.phase = QStringLiteral("initial_head");
            // A first head without a cursor is never cut short. (g++ 12 miscompiles co_await in ?:.)
            json answer;
            if (hasCursor)
                answer = co_await interruptibleRPC(QStringLiteral("head"), json::object(), history, cycle.scopedOwner,
                                                   cycle.queuedText, stop);
            else
                answer = co_await api_->rpc(QStringLiteral("head"), json::object(), false, stop);
            valid(epoch, stop);
            // Kept as text for the store and parsed for comparisons, so it must be present and a
            // valid decimal.
            const auto cursor = SyncAnswer::text(answer, "cursor");
            if (!cursor || !SyncAnswer::decimal(*cursor))
                throw failure("云端游标无效");
            // Only a history that has no cursor for this owner starts at the current head; an
            // existing position is never replaced here.
            if (!cycle.snapshot.cursors.contains(cycle.scopedOwner)) {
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
        // A quick capture is waiting, so directory, metadata and receive are skipped and the next
        // cycle chooses again at once.
        if (cycle.endedEarly)
            co_return;
        if (headAfterUpload && !cycle.endedEarly) {
            cycle.phase = QStringLiteral("initial_head_after_upload");
            const json answer = co_await interruptibleRPC(QStringLiteral("head"), json::object(), history,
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

    cycle.phase = QStringLiteral("metadata_sync");
    // Runs before receive() because it returns the backfill events that receive() downloads, and
    // because rows applied here can change which events are still wanted.
    std::vector<json> backfill =
        co_await syncMetadata(epoch, history, cycle.scopedOwner, cycle.contentKey, stop);

    co_await receive(epoch, loop, cycle, std::move(backfill), stop);
}

// --- Upload ------------------------------------------------------------------------------------------

QCoro::Task<void> CloudController::upload(std::int64_t epoch, LoopState& loop, Cycle& cycle, PendingCapture chosen,
                                          std::size_t ownPending, std::stop_token stop)
{
    HistoryStore& history = *cycle.store;
    const bool chosenIsQuick = chosen.isQuickUpload();
    // Lets failCycle() skip its wait when this bulk upload fails while a quick capture is queued.
    cycle.bulkInCycle = !chosenIsQuick;
    cycle.phase = QStringLiteral("upload_prepare");
    const double prepareStart = uptime();

    const UploadPreparation::Account account{credentials_.owner, cycle.scopedOwner, cycle.contentKey,
                                             credentials_.temporary.has_value()};
    UploadPreparation::Prepared prepared;
    std::optional<QString> unsendable;
    try {
        prepared = UploadPreparation::prepare(chosen, cycle.snapshot, history, account, clock().now());
    } catch (const std::exception& e) {
        // Only a permanent refusal gives the upload up. Any other error goes to failCycle() and
        // the capture stays queued.
        if (!UploadPreparation::isPermanent(e))
            throw;
        // The cast holds only as long as isPermanent() accepts nothing but ClipboardFailure.
        unsendable = static_cast<const ClipboardFailure&>(e).errorDescription();
    }
    if (unsendable) {
        // It would fail every cycle: the record stays in the history, only its upload is given up.
        const bool removed = history.transaction(
            [&](HistoryState& s) { return UploadBookkeeping::dropUnsendable(s, cycle.scopedOwner, chosen.id); });
        loop.stagedParts.erase(chosen.id);
        cycle.bulkInCycle = false;
        // False when the entry was already gone, in which case no message is shown. Either way the
        // cycle goes on with its remaining phases.
        if (removed) {
            setMessage(*unsendable, true);
            qCInfo(lcCloudSync).noquote() << Log::line("sync_upload", {{"stage", "dropped"}, {"reason", *unsendable}});
        }
        co_return;
    }
    // A new envelope is stored before its first part is sent. stagedParts counts parts of this
    // very envelope, so a later cycle has to go on with the same one.
    if (prepared.freshlySealed) {
        try {
            history.transaction([&](HistoryState& s) {
                UploadBookkeeping::keepSealedPayload(s, cycle.scopedOwner, chosen.id, prepared.envelope);
            });
        } catch (const CancellationError&) {
            // Another process sent or removed the record while the account stayed: choose again.
            if (history.snapshot().activeOwner == cycle.scopedOwner)
                throw SyncPreemption(SyncPreemption::Kind::recordGone);
            throw;
        }
    }
    const int partCount = prepared.partCount;
    const int firstPart = loop.stagedParts.contains(chosen.id) ? loop.stagedParts[chosen.id] : 0;
    // A lone capture may send up to four parts per cycle; with others waiting it sends one, so
    // that they get their turn. With 10 parts, 4 of them staged and no other capture, this cycle
    // sends indices 4 to 7 and the next starts at 8.
    const int endPart = std::min(partCount, firstPart + (ownPending == 1 ? 4 : 1));
    valid(epoch, stop);

    json last = json::object();
    int sent = firstPart;
    // Looks at the latest answer each time it is called, because last is captured by reference.
    // Either flag means that further parts are pointless.
    const auto stopped = [&] { return SyncAnswer::isTrue(last, "duplicate") || SyncAnswer::isTrue(last, "deleted"); };
    for (int k = firstPart; k < endPart; ++k) {
        if (k > firstPart)
            valid(epoch, stop);
        const json data = UploadPreparation::partData(chosen, prepared, cycle.snapshot.deviceID, k);
        setStatus(QStringLiteral("已连接"));
        cycle.phase = QStringLiteral("upload_request");
        // -1 in the log stands for a capture without a recorded queue time.
        const std::int64_t queueMs =
            chosen.enqueuedAt ? UploadBookkeeping::elapsedMilliseconds(*chosen.enqueuedAt, clock().now()) : -1;
        qCInfo(lcCloudSync).noquote()
            << Log::line("sync_upload", {{"stage", "request"},
                                         {"keyboard", boolText(isKeyboard_)},
                                         {"queue_ms", number(queueMs)},
                                         {"prepare_ms", number(wholeMilliseconds(uptime() - prepareStart))},
                                         {"part", number(k + 1)},
                                         {"parts", number(partCount)}});
        // A single part is published in one request. Several are staged one by one and take effect
        // only with the commit below.
        const QString action = partCount == 1 ? QStringLiteral("publish") : QStringLiteral("stage");
        // A quick single-part upload is called directly and runs to its end. All other uploads can
        // be cut short by a newly queued capture.
        if (partCount == 1 && chosenIsQuick)
            last = co_await api_->rpc(action, data, true, stop);
        else
            last = co_await interruptibleRPC(action, data, history, cycle.scopedOwner, cycle.queuedText, stop);
        valid(epoch, stop);
        sent = k + 1;
        if (stopped())
            break;
        if (k + 1 < partCount) {
            // Recorded after each accepted part, so an upload that is preempted or fails on a
            // later part resumes here and does not start over.
            loop.stagedParts[chosen.id] = k + 1;
            // A capture that arrived after the selection would otherwise wait for the rest of the
            // four-part run.
            if (ownPending == 1
                && UploadBookkeeping::otherCaptureWaiting(history.snapshot(), chosen, cycle.scopedOwner))
                break;
        }
    }

    valid(epoch, stop);
    // False while parts are still missing, for instance 4 of 10 sent: the capture then stays
    // queued and a later cycle goes on.
    if (sent >= partCount || stopped()) {
        if (partCount > 1 && !stopped()) {
            // Marks everything as staged before the commit. If the commit is preempted with 10
            // parts, the next cycle computes firstPart and endPart as 10, sends no part and comes
            // straight back to the commit.
            loop.stagedParts[chosen.id] = partCount;
            cycle.phase = QStringLiteral("upload_commit");
            try {
                const json commit = UploadPreparation::commitData(chosen, prepared);
                last = co_await interruptibleRPC(QStringLiteral("commit"), commit, history, cycle.scopedOwner,
                                                 cycle.queuedText, stop);
            } catch (const SyncPreemption&) {
                throw;
            } catch (...) {
                // Unlike a preemption, a failed commit forgets the staged parts, so the next
                // attempt sends them all again from index 0.
                loop.stagedParts.erase(chosen.id);
                throw;
            }
        }
        loop.stagedParts.erase(chosen.id);
        valid(epoch, stop);
        // An answer that confirms nothing must not take the record out of the queue.
        if (!UploadBookkeeping::confirmsUpload(last))
            throw failure("云端未确认本次上传，稍后重试");

        if (SyncAnswer::isTrue(last, "duplicate")) {
            if (auto event = SyncAnswer::text(last, "event")) {
                // Pairs the event the cloud already has with the fingerprint of the local content,
                // for use when that event is received later in this same cycle.
                cycle.duplicateEvent = ReceiveBookkeeping::DuplicateUpload{*event, prepared.fingerprint};
                valid(epoch, stop);
            }
        }
        cycle.phase = QStringLiteral("upload_ack");
        // The upload is confirmed, so a failure in a later phase of this cycle starts its back-off
        // at one second again.
        loop.retryDelay = 1.0;
        history.transaction(
            [&](HistoryState& s) { UploadBookkeeping::acknowledgeUpload(s, cycle.scopedOwner, chosen, last); });
        qCInfo(lcCloudSync).noquote()
            << Log::line("sync_upload", {{"stage", "ack"},
                                         {"keyboard", boolText(isKeyboard_)},
                                         {"cursor", QString::number(qulonglong(SyncAnswer::cursor(last, "cursor").value_or(0)))},
                                         {"elapsed_ms", number(wholeMilliseconds(uptime() - prepareStart))},
                                         {"duplicate", boolText(SyncAnswer::isTrue(last, "duplicate"))}});
    }

    // After bulk work the queue is read again, and a quick capture found there ends the cycle. A
    // duplicate is the exception: duplicateEvent lives only in this cycle, so the receive phase
    // must still run.
    if (!chosenIsQuick && !cycle.duplicateEvent) {
        const HistoryState after = history.snapshot();
        const bool quickWaiting = std::any_of(after.pending.begin(), after.pending.end(), [&](const PendingCapture& p) {
            return p.owner == cycle.scopedOwner && p.isQuickUpload();
        });
        if (quickWaiting)
            cycle.endedEarly = true;
    }
}

// --- Device directory --------------------------------------------------------------------------------

QCoro::Task<void> CloudController::deviceDirectory(std::int64_t epoch, LoopState& loop, Cycle& cycle,
                                                   std::stop_token stop)
{
    cycle.phase = QStringLiteral("device_directory");
    const QString device = cycle.snapshot.deviceID;
    const QList<CloudDevice> fetched = co_await api_->directory(device, DeviceIdentity::name(), stop);
    valid(epoch, stop);
    // A list without this device, an empty one included, is treated as a failure and retried, and
    // it does not replace the list on display.
    if (std::none_of(fetched.begin(), fetched.end(), [&](const CloudDevice& d) { return d.id() == device; }))
        throw failure("云端尚未确认本机连接");
    // Must run before refreshConnection(), which overwrites devices_, the list the new one is
    // compared with.
    if (auto notice = OwnerBinding::newDevicesMessage(fetched, devices_, device))
        setMessage(*notice);
    co_await refreshConnection(epoch, fetched);
    valid(epoch, stop);
    // With cloud presence, the list is not polled again until something makes it due; otherwise it
    // is asked for again after one second.
    loop.directoryDue = usesCloudPresence() ? distantFuture : clock().now().unixSeconds() + 1.0;
}

// --- Metadata ----------------------------------------------------------------------------------------

QCoro::Task<std::vector<json>> CloudController::syncMetadata(std::int64_t epoch, HistoryStore& history, QString scoped,
                                                             QByteArray key, std::stop_token stop)
{
    const QString owner = credentials_.owner;
    HistoryState snap = history.snapshot();
    const QString after = snap.metadataCursors.contains(scoped) ? snap.metadataCursors.at(scoped) : QStringLiteral("0");
    const bool ready = snap.metadataReady.contains(scoped);

    const json pullData{{"after", Json::toStd(after)}};
    const json page = co_await api_->metadataRPC(QStringLiteral("pull"), pullData, stop);
    valid(epoch, stop);
    const json* changes = SyncAnswer::objectList(page, "changes");
    // The whole page is checked before any row is applied, so a malformed or oversized answer
    // changes nothing.
    if (!page.is_object() || page.empty() || !changes || qsizetype(changes->size()) > metadataPage)
        throw failure("元数据列表无效");
    const bool initialized = SyncAnswer::flag(page, "initialized").value_or(false);
    const bool fullPage = qsizetype(changes->size()) == metadataPage;
    // Keeps runSync() out of its idle path. After 100 rows, or while the cloud is not initialized,
    // another full cycle pulls again; 37 rows from an initialized cloud end the series.
    metadataMore_ = fullPage || !initialized;
    for (const json& row : *changes)
        SharedMetadataSync::applyRow(row, history, scoped, owner, key, initialized && ready, true);
    // Adoption waits for the last page, so it happens only once all shared rows have been applied.
    // Until then ready stays false for each row.
    if (!fullPage && initialized && !ready)
        history.transaction([&](HistoryState& s) { SharedMetadataSync::adoptSharedMetadata(s, scoped); });

    snap = history.snapshot();
    if (initialized && !credentials_.temporary) {
        // At most one write per cycle; further ones follow in later cycles. A temporary grant only
        // reads.
        if (auto write = SharedMetadataSync::nextWrite(snap, scoped, clock().now())) {
            write->payload.validate();
            const QString entity = SharedMetadataSync::entityName(write->payload, key, owner);
            // The sealed form is stored before it is sent, so that a repeated attempt finds the
            // same envelope instead of making a new one.
            if (!write->envelope) {
                const CipherEnvelope sealed = SharedMetadataSync::seal(write->payload, key, owner, entity, write->id);
                history.transaction(
                    [&](HistoryState& s) { SharedMetadataSync::keepSealedMetadata(s, scoped, write->id, sealed); });
                write->envelope = sealed;
            }
            const json putData = SharedMetadataSync::putData(*write, entity, snap.deviceID);
            const json answer = co_await api_->metadataRPC(QStringLiteral("put"), putData, stop);
            valid(epoch, stop);
            const json* row = SyncAnswer::member(answer, "row");
            if (!row || !row->is_object())
                throw failure("云端未确认元数据版本");
            // The row the cloud returns is applied like a pulled one, so the local state follows
            // what was accepted and not what was sent.
            SharedMetadataSync::applyRow(*row, history, scoped, owner, key, true, false);
            snap = history.snapshot();
        }
    }

    const bool missing = SharedMetadataSync::keptRecordMissing(snap, scoped);
    // The repair position belongs to one owner. After a change of account the walk starts at "0"
    // and is due immediately.
    if (metadataRepairOwner_ != scoped) {
        metadataRepairCursor_.reset();
        metadataRepairDue_ = distantPast;
        metadataRepairOwner_ = scoped;
    }
    const double now = clock().now().unixSeconds();
    // A walk already under way goes on in every cycle. A new one starts at the earliest 3 seconds
    // after the last repair request.
    if (missing && (metadataRepairCursor_ || !(now < metadataRepairDue_))) {
        const json repairData{{"after", Json::toStd(metadataRepairCursor_.value_or(QStringLiteral("0")))}};
        const json repair = co_await api_->metadataRPC(QStringLiteral("pull"), repairData, stop);
        valid(epoch, stop);
        const json* rows = SyncAnswer::objectList(repair, "changes");
        if (!rows || qsizetype(rows->size()) > metadataPage)
            throw failure("保护内容元数据列表无效");
        for (const json& row : *rows)
            SharedMetadataSync::applyRow(row, history, scoped, owner, key, initialized && ready, false);
        // A full page of 100 goes on from the cursor of its last row; a shorter one ends the walk.
        // back() is reached only with 100 rows, never with an empty list.
        metadataRepairCursor_ = qsizetype(rows->size()) == metadataPage ? SyncAnswer::text(rows->back(), "cursor")
                                                                        : std::nullopt;
        metadataRepairDue_ = clock().now().unixSeconds() + 3;
    } else if (!missing) {
        // Nothing is missing any more, so a walk still under way is dropped.
        metadataRepairCursor_.reset();
    }

    co_return history.transaction([&](HistoryState& s) {
        // Checked inside the transaction that collects the events, so that they cannot come from a
        // history that has meanwhile changed its owner.
        if (s.activeOwner != scoped)
            throw CancellationError();
        return SharedMetadataSync::backfillEvents(s, scoped);
    });
}

// --- Receive -----------------------------------------------------------------------------------------

QCoro::Task<void> CloudController::receive(std::int64_t epoch, LoopState& loop, Cycle& cycle, std::vector<json> backfill,
                                           std::stop_token stop)
{
    HistoryStore& history = *cycle.store;
    // Taken after the metadata phase, whose rows may have changed which events the history still
    // wants.
    cycle.pullSnapshot = history.snapshot();
    cycle.phase = QStringLiteral("content_pull");

    const json recentData{{"after", Json::toStd(loop.recentAfter)}};
    const json first = co_await api_->rpc(QStringLiteral("recent"), recentData, false, stop);
    valid(epoch, stop);
    const json* events = SyncAnswer::objectList(first, "events");
    const auto serverNow = SyncAnswer::number(first, "serverNow");
    // The cloud's time is required because the age of events is judged by it and not by the
    // device's clock.
    if (!events || !serverNow)
        throw failure("云端需要更新最近消息协议");
    cycle.serverNow = *serverNow;
    // Noted together with serverNow, so that the window checks in receiveOne() can tell how much
    // time has passed since the listing.
    cycle.readUptime = uptime();
    cycle.recentHead = SyncAnswer::text(first, "head").value_or(loop.recentAfter);

    loop.eventBacklog.insert(loop.eventBacklog.begin(), events->begin(), events->end());
    // A full page may leave a gap before the older events known so far, so the old paging position
    // is dropped and reading starts over from the newest. A page of 7 keeps position and state.
    const bool full = int(events->size()) == pageEvents;
    std::optional<QString> before = full ? std::nullopt : loop.recentBefore;
    bool drained = full ? false : loop.recentDrained;
    bool held = full ? false : cycle.receiveForced;
    const auto keep = [&](const json& e) {
        return ReceiveBookkeeping::isLiveUnseenEvent(e, loop.handledEvents, cycle.pullSnapshot, cycle.scopedOwner,
                                                     cycle.serverNow);
    };
    // The whole backlog is filtered again, old entries included, because they may have been
    // handled or have run out since they were listed.
    std::erase_if(loop.eventBacklog, [&](const json& e) { return !keep(e); });
    // Older pages are read only when nothing is left to receive, and one page per cycle at most.
    if (loop.eventBacklog.empty() && !drained) {
        json pagingData = json::object();
        if (before)
            pagingData["before"] = Json::toStd(*before);
        const json page = co_await api_->rpc(QStringLiteral("recent"), pagingData, false, stop);
        valid(epoch, stop);
        const json* more = SyncAnswer::objectList(page, "events");
        if (!more)
            throw failure("最近消息列表无效");
        for (const json& e : *more) {
            if (keep(e))
                loop.eventBacklog.push_back(e);
        }
        loop.recentBefore = SyncAnswer::text(page, "before");
        // Fewer than 20 events mark the end of the listing. The count is taken before filtering,
        // so a full page of unwanted events still leads to the next one.
        loop.recentDrained = loop.receiveHeld = int(more->size()) < pageEvents;
    } else {
        loop.recentBefore = before;
        loop.recentDrained = drained || loop.eventBacklog.empty();
        loop.receiveHeld = held || loop.eventBacklog.empty();
    }

    // One event per cycle may be received automatically.
    CloudProtocol::RecentSyncQueue queue;
    // Maps the queue's short entries back to full descriptions. If an ID occurs twice, the later
    // one in the backlog stays.
    std::map<QString, json> byID;
    std::vector<CloudProtocol::RecentSyncQueue::Entry> entries;
    for (const json& e : loop.eventBacklog) {
        if (auto id = SyncAnswer::text(e, "id"))
            byID[*id] = e;
        if (auto entry = ReceiveBookkeeping::recentEntry(e))
            entries.push_back(*entry);
    }
    // serverNow is in milliseconds, Date takes seconds: 5000 becomes 5.
    const Date serverDate = Date::fromUnixSeconds(cycle.serverNow / 1000);
    queue.offer(entries, serverDate);
    if (auto next = queue.next(serverDate); next && byID.contains(next->id)) {
        const json& description = byID.at(next->id);
        // An event above the limit is marked in memory for this run and in the history for later
        // ones, so it does not come up every cycle. The cycle then has no chosen event, only
        // backfill.
        if (ReceiveBookkeeping::wireBytes(description) > ReceiveBookkeeping::automaticLimit(isKeyboard_)) {
            loop.handledEvents.insert(next->id);
            history.transaction(
                [&](HistoryState& s) { ReceiveBookkeeping::markEventSeen(s, cycle.scopedOwner, next->id); });
            const QString skipped = QStringLiteral("已跳过超过自动接收上限的内容");
            setHistoryStatus(skipped);
            setMessage(skipped);
        } else {
            cycle.chosenEvent = description;
        }
    }
    // Rebuilt from what the queue still holds, so entries it no longer carries do not return in
    // the next cycle.
    loop.eventBacklog.clear();
    for (const auto& entry : queue.entries) {
        if (auto it = byID.find(entry.id); it != byID.end())
            loop.eventBacklog.push_back(it->second);
    }

    const QString originAfter = cycle.pullSnapshot.originCursors.contains(cycle.scopedOwner)
        ? cycle.pullSnapshot.originCursors.at(cycle.scopedOwner)
        : QStringLiteral("0");
    const json pullRequest{{"after", Json::toStd(cycle.recentHead)}, {"originAfter", Json::toStd(originAfter)}};
    const json pull = co_await api_->rpc(QStringLiteral("pull"), pullRequest, false, stop);

    // Origins.
    valid(epoch, stop);
    if (const json* origins = SyncAnswer::objectList(pull, "origins")) {
        // Each origin is stored before the cursor moves past it below. If this loop is
        // interrupted, the same origins are simply pulled again.
        for (const json& record : *origins) {
            const auto origin = EventDownload::openOrigin(record, cycle.contentKey, credentials_.owner);
            history.transaction([&](HistoryState& s) { ReceiveBookkeeping::storeOrigin(s, origin, cycle.scopedOwner); });
        }
    }
    if (auto through = SyncAnswer::text(pull, "originThrough"); through && SyncAnswer::decimal(*through)) {
        history.transaction(
            [&](HistoryState& s) { ReceiveBookkeeping::advanceOriginCursor(s, cycle.scopedOwner, *through); });
    }
    valid(epoch, stop);

    // A backfill event whose content could not be used comes back with every repair page of its
    // row; it is not fetched again by this controller.
    std::erase_if(backfill, [&](const json& e) {
        const auto id = SyncAnswer::text(e, "id");
        // The key includes the owner because this set outlives a change of account, and the same
        // ID under another owner must not be skipped.
        return id && abandonedBackfill_.contains(cycle.scopedOwner + u':' + *id);
    });
    const std::vector<json> list = EventDownload::downloadList(cycle.chosenEvent, std::move(backfill), isKeyboard_);
    cycle.received = std::int64_t(list.size());
    cycle.scanned = SyncAnswer::integer(pull, "scanned").value_or(cycle.received);
    // Starts at the stored position and is raised by receiveOne() with each event, so the stored
    // receive cursor is not set back by an older one.
    cycle.newestCursor = ReceiveBookkeeping::storedCursor(cycle.pullSnapshot, cycle.scopedOwner);
    const json* newest = ReceiveBookkeeping::newestLiveEvent(list);
    cycle.receiveNewest = newest ? SyncAnswer::cursor(*newest, "cursor").value_or(0) : 0;
    cycle.recentHeadCursor = SyncAnswer::decimal(cycle.recentHead).value_or(0);

    for (const json& description : list)
        co_await receiveOne(epoch, loop, cycle, description, stop);

    // End of the list.
    if (cycle.chosenEvent) {
        // Reached only when receiveOne() has not thrown. A failed or preempted event stays
        // unhandled and can be chosen again.
        if (auto id = SyncAnswer::text(*cycle.chosenEvent, "id")) {
            loop.handledEvents.insert(*id);
            loop.partialEvents.erase(*id);
        }
    }
    // Without a boundary from an earlier cycle or this one, going live has to wait until a short
    // page shows that the backlog is through. runSync() then takes this cursor over.
    if (!cycle.live(loop) && cycle.scanned < pageEvents) {
        cycle.phase = QStringLiteral("activate_live_sync");
        const json head = co_await api_->rpc(QStringLiteral("head"), json::object(), false, stop);
        valid(epoch, stop);
        const auto cursor = SyncAnswer::cursor(head, "cursor");
        if (!cursor)
            throw failure("云端游标无效");
        cycle.activated = true;
        cycle.activatedCursor = *cursor;
    } else if (loop.receiveHeld && loop.eventBacklog.empty() && isDownloadingHistory_) {
        setDownloadingHistory(false);
        setHistoryStatus(QStringLiteral("最近内容已接收"));
    }
}

QCoro::Task<void> CloudController::receiveOne(std::int64_t epoch, LoopState& loop, Cycle& cycle, const json& description,
                                              std::stop_token stop)
{
    HistoryStore& history = *cycle.store;
    cycle.phase = QStringLiteral("event_download_decrypt_store");
    valid(epoch, stop);
    const EventDownload::Event event = EventDownload::Event::read(description);
    // Called again before each piece and before storing, because downloads take time and an event
    // can fall out of its window meanwhile.
    const auto window = [&] {
        ReceiveBookkeeping::checkWindow(event.backfill, description, loop.handledEvents, event.id, loop.partialEvents,
                                        cycle.serverNow, cycle.readUptime, uptime());
    };
    window();
    cycle.newestCursor = std::max(cycle.newestCursor, event.cursor);
    const QString localDevice = cycle.snapshot.deviceID;
    // A live event sent by this device only moves the cursor, as its content is here already. A
    // backfill event from this device is still fetched. The IDs are compared without regard to
    // case.
    if (event.device.compare(localDevice, Qt::CaseInsensitive) == 0 && !event.backfill) {
        const std::uint64_t newest = cycle.newestCursor;
        history.transaction([&](HistoryState& s) { ReceiveBookkeeping::setReceiveCursor(s, cycle.scopedOwner, newest); });
        co_return;
    }

    // The sealed text: inline, or from the pieces held and downloaded.
    QString sealedText;
    // Pieces already held take precedence over inline text.
    const bool hasPieces = loop.partialEvents.contains(event.id) && !loop.partialEvents.at(event.id).isEmpty();
    if (event.inlineText && !hasPieces) {
        sealedText = *event.inlineText;
    } else {
        if (!event.inlineText) {
            int heldPieces = int(loop.partialEvents.contains(event.id) ? loop.partialEvents.at(event.id).size() : 0);
            // Backfill fetches one piece per cycle so that live content is not held up; a live
            // event fetches all it lacks. With 2 of 5 pieces held, the target is 3 for backfill
            // and 5 for live.
            const int target = event.backfill ? std::min(event.parts, heldPieces + 1) : event.parts;
            while (heldPieces < target) {
                window();
                const PreemptibleCall::Operation operation =
                    pieceOperation(api_.get(), event.id, heldPieces, cycle.recentHeadCursor);
                std::optional<json> answer;
                bool overtaken = false;
                try {
                    answer = co_await PreemptibleCall::run(history, cycle.scopedOwner, cycle.queuedText, operation,
                                                           stop, clock());
                } catch (const SyncPreemption& p) {
                    if (p.kind() != SyncPreemption::Kind::newEvent)
                        throw;
                    overtaken = true;
                }
                // Something newer came first. The event returns to the front of the backlog, the
                // pieces already loaded stay, and the cycle starts over at once.
                if (overtaken || !answer) {
                    loop.eventBacklog.insert(loop.eventBacklog.begin(), description);
                    throw SyncPreemption(SyncPreemption::Kind::newEvent);
                }
                valid(epoch, stop);
                // The event was removed in the cloud: its pieces go, and the cursor moves on so
                // that it does not hold up later events.
                if (SyncAnswer::isTrue(*answer, "deleted")) {
                    loop.partialEvents.erase(event.id);
                    const std::uint64_t newest = cycle.newestCursor;
                    history.transaction(
                        [&](HistoryState& s) { ReceiveBookkeeping::setReceiveCursor(s, cycle.scopedOwner, newest); });
                    co_return;
                }
                QStringList& pieces = loop.partialEvents[event.id];
                pieces.append(EventDownload::pieceData(*answer));
                // Checked after every piece, so an oversized event is stopped before its next
                // piece is requested.
                if (ReceiveBookkeeping::partBytes(pieces) > EventDownload::piecesLimit(event.backfill, isKeyboard_))
                    throw failure("密文超过大小限制");
                ++heldPieces;
            }
        }
        const QStringList pieces = loop.partialEvents.contains(event.id) ? loop.partialEvents.at(event.id) : QStringList();
        if (pieces.size() < event.parts)
            co_return; // not complete yet; a later cycle goes on
        sealedText = pieces.mid(0, event.parts).join(QString());
    }

    // Open, check and store. A backfill event whose content cannot be used is given up, so it is
    // not offered again every cycle; store failures stay retryable.
    std::optional<Clip> clip;
    bool stored = false;
    std::exception_ptr unusable;
    try {
        const QByteArray plaintext = EventDownload::openContent(sealedText, cycle.contentKey, credentials_.owner, event.id);
        clip = CloudProtocol::clip(plaintext, event.id, event.device, localDevice, history, event.historyOnly);
        // The platform comes from the device list. If the sender is not in it, the clip keeps what
        // it was created with.
        for (const CloudDevice& d : devices_) {
            if (d.id() == event.device) {
                clip->originPlatform = d.platform();
                break;
            }
        }
        valid(epoch, stop);
        window();
        const std::uint64_t newest = cycle.newestCursor;
        // The result says whether the clip was stored; without that, the clipboard step at the end
        // is skipped.
        stored = history.transaction([&](HistoryState& s) {
            return ReceiveBookkeeping::storeReceivedClip(s, cycle.scopedOwner, event.id, cycle.duplicateEvent, *clip,
                                                         event.backfill, description, event.cursor, newest,
                                                         clock().now());
        });
    } catch (const CancellationError&) {
        throw;
    } catch (const LifecyclePause&) {
        throw;
    } catch (const SyncPreemption&) {
        throw;
    } catch (...) {
        // A live event always passes its error on to the retry. Only a backfill event is given up,
        // and not for a file error.
        if (!event.backfill || isTransportOrLocal(std::current_exception()))
            throw;
        unusable = std::current_exception();
    }
    if (unusable) {
        // Remembered in memory and also dropped from the history below, since repair pages can
        // offer the same event again.
        abandonedBackfill_.insert(cycle.scopedOwner + u':' + event.id);
        loop.partialEvents.erase(event.id);
        const QString fingerprint = event.expectedFingerprint.value_or(QString());
        history.transaction([&](HistoryState& s) {
            if (s.activeOwner != cycle.scopedOwner)
                throw CancellationError();
            ReceiveBookkeeping::dropBackfill(s, cycle.scopedOwner, fingerprint);
        });
        qCInfo(lcCloudSync).noquote() << Log::line("sync_receive",
                                                   {{"stage", "backfill_dropped"}, {"reason", failureText(unusable)}});
        co_return;
    }

    // Pieces of a live event are erased by receive() after this method returns; backfill events
    // have to do it here.
    if (event.backfill) {
        loop.partialEvents.erase(event.id);
    } else if (stored) {
        if (auto committedAt = SyncAnswer::number(description, "committedAt");
            committedAt && std::isfinite(*committedAt) && std::fabs(*committedAt) < 9.2e18) {
            qCInfo(lcCloudSync).noquote()
                << Log::line("sync_receive",
                             {{"stage", "history_ready"},
                              {"keyboard", boolText(isKeyboard_)},
                              {"cursor", QString::number(qulonglong(event.cursor))},
                              {"committed_at_ms", number(std::int64_t(*committedAt))},
                              {"cycle_ms", number(wholeMilliseconds(uptime() - cycle.cycleStart))}});
        }
    }

    // Automatic receive.
    const auto receiving = [&] {
        // Evaluated once for the policy and again after the head request, so a switch turned off
        // in between still counts. The keyboard reads the stored preference, other programs the
        // controller's own field.
        return isKeyboard_ ? CloudPreferences::boolValue(QStringLiteral("autoReceiveClipboard")) : autoReceive_;
    };
    const CloudProtocol::CloudReceivePolicy policy{cycle.scopedOwner, localDevice,        receiving(),
                                                   cycle.live(loop),  cycle.boundary(loop), cycle.receiveNewest};
    // The clip is in the history by now; this decides only about the clipboard. Duplicates of an
    // own upload, history-only and backfill events and clips that were not stored never get there.
    if ((cycle.duplicateEvent && cycle.duplicateEvent->event == event.id) || event.historyOnly || event.backfill
        || !stored || !policy.shouldWrite(cycle.scopedOwner, event.device, event.cursor))
        co_return;
    cycle.phase = QStringLiteral("receive_head_check");
    valid(epoch, stop);
    const json head = co_await api_->rpc(QStringLiteral("head"), json::object(), false, stop);
    valid(epoch, stop);
    // Only the newest live event is written: event 41 is left out if the head already says 42. A
    // head without a readable liveCursor matches nothing.
    if (SyncAnswer::cursor(head, "liveCursor") == event.cursor && receiving())
        CaptureService::receive(*clip, event.id, history);
}

// --- Failure and retry -------------------------------------------------------------------------------

QCoro::Task<bool> CloudController::failCycle(std::int64_t epoch, LoopState& loop, Cycle& cycle,
                                             std::exception_ptr error, std::stop_token stop)
{
    const QString text = failureText(error);
    qCCritical(lcCloudSync).noquote()
        << Log::line("sync_cycle", {{"result", "failed"},
                                    {"phase", cycle.phase},
                                    {"elapsed_ms", number(wholeMilliseconds(uptime() - cycle.cycleStart))},
                                    {"retry_seconds", QString::number(loop.retryDelay, 'f', 6)}});
    // The client's credentials may have changed with the failure. If sync is no longer enabled,
    // the owner is unbound and false ends the loop instead of retrying.
    setCredentials(api_->snapshot());
    if (!credentials_.enabled) {
        // A failing store is ignored here so that the display below still shows the disconnected
        // state.
        try {
            store().transaction([](HistoryState& s) { OwnerBinding::clearActiveOwner(s); });
        } catch (...) {
        }
        setConnected(false);
        setStatus(text);
        co_return false;
    }
    co_await refreshConnection(epoch, std::nullopt);
    // Must follow refreshConnection(), which writes a status text of its own and would otherwise
    // replace the error.
    setStatus(text);
    loop.directoryDue = distantPast;
    if (isDownloadingHistory_)
        setHistoryStatus(QStringLiteral("历史下载中断，正在重试：") + text);

    // Makes the next cycle read a head again and page through the recent events from the newest.
    // Backlog, staged parts and downloaded pieces stay.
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
            const HistoryState snap = store().snapshot();
            quickWaiting = std::any_of(snap.pending.begin(), snap.pending.end(), [&](const PendingCapture& p) {
                return p.owner == cycle.scopedOwner && p.isQuickUpload();
            });
        } catch (...) {
        }
        // Returns without waiting and without doubling the delay.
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
    // Stays empty when the revision cannot be read; the first successful read then differs from it
    // and leads to a look at the queue.
    std::optional<HistoryRevision> revision;
    if (history) {
        try {
            revision = HistoryRevision::read(history->root());
        } catch (...) {
        }
    }
    // A resume or a relay change during the wait is recognised by comparing with these counts and
    // ends the wait early.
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
        // In this case new captures cannot end the wait during its first second. A resume, a relay
        // change or a stop still can.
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
                // An unreadable revision counts as unchanged, so the wait goes on.
                current = revision;
            }
            // The queue is read only when the revision has moved, except on the first look: a
            // capture added before the revision was read would otherwise go unnoticed.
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
        // Sleeps in slices of at most a quarter second, because a capture written by another
        // process shows only in the revision read on each pass.
        co_await waitForSync(std::min(remaining, 0.25), stop);
    }
    // Successive failures wait 1, 2, 4, 8, 16 and then 30 seconds. The delay grows even when the
    // wait ended early; a complete cycle, a confirmed upload or a resume sets it back to 1.
    loop.retryDelay = std::min(2 * loop.retryDelay, 30.0);
    resetReceive();
    co_return true;
}

} // namespace tavrin
