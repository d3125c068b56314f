// Sealing, sending and acknowledging one queued capture.
#include "Shared/Sync/UploadPhase.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Log.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Sync/SyncCycle.h"
#include "Shared/Sync/SyncHost.h"
#include "Shared/Sync/SyncLoopState.h"
#include "Shared/Sync/SyncAnswer.h"
#include "Shared/Sync/SyncErrors.h"
#include "Shared/Sync/SyncTerms.h"
#include "Shared/Sync/UploadBookkeeping.h"
#include "Shared/Sync/UploadPreparation.h"
#include "Shared/Model/Wire/ProcedureNames.h"

namespace tavrin {

using namespace SyncTerms;

// Carries one queued capture through sealing, sending and acknowledgement, possibly over several
// cycles. UploadPreparation supplies the sealed text, which is stored on the queue entry before
// the first part goes out. `loop` carries the number of staged parts and the prepared form to the
// next cycle, while `cycle` reports the outcome of this one. The record leaves the queue after a
// confirming answer, or when preparing it fails for good. The run is checked with valid() again
// after the requests, since other work may have happened while the coroutine was suspended.
QCoro::Task<void> UploadPhase::run(std::int64_t epoch, SyncLoopState& loop, SyncCycle& cycle, PendingCapture chosen,
                                   std::size_t ownPending, std::stop_token stop)
{
    // The store and the snapshot of the cycle are dereferenced without a test, so both must be set
    // before this phase runs.
    HistoryStore& history = *cycle.store;
    const bool chosenIsQuick = chosen.isQuickUpload();
    cycle.bulkInCycle = !chosenIsQuick;
    cycle.phase = QStringLiteral("upload_prepare");
    const double prepareStart = host_.uptime();

    const UploadPreparation::Account account{host_.credentials().owner, cycle.scopedOwner, cycle.contentKey,
                                             host_.credentials().temporary.has_value()};
    UploadPreparation::Prepared prepared;
    std::optional<QString> unsendable;
    try {
        const UploadPreparation::Prepared* earlier = loop.preparedUpload ? &*loop.preparedUpload : nullptr;
        prepared = UploadPreparation::prepare(chosen, *cycle.snapshot, history, account, host_.clock().now(), earlier);
    } catch (const std::exception& e) {
        // Failures that may pass go up to the caller and leave the queue entry alone; a permanent
        // one falls through to the removal below.
        if (!UploadPreparation::isPermanent(e, chosen, history))
            throw;
        unsendable = failureText(std::current_exception());
    }
    if (unsendable) {
        // It would fail every cycle: the record stays in the history, only its upload is given up.
        const bool removed = history.transaction(
            [&](HistoryState& s) { return UploadBookkeeping::dropUnsendable(s, cycle.scopedOwner, chosen.id); });
        loop.stagedParts.erase(chosen.id);
        loop.preparedUpload.reset();
        cycle.bulkInCycle = false;
        // False when the entry had already left the queue; then nothing is reported or counted
        // here.
        if (removed) {
            host_.setMessage(*unsendable, true);
            qCInfo(lcCloudSync).noquote() << Log::line("sync_upload", {{"stage", "dropped"}, {"reason", *unsendable}});
            host_.countSkipped();
        }
        co_return;
    }
    // Kept even if the store below fails. prepare() compares it with what the queue entry holds,
    // so a form that was not stored there is not reused.
    loop.preparedUpload = prepared;
    if (prepared.freshlySealed) {
        // New bytes: parts staged from an earlier sealing no longer fit them.
        loop.stagedParts.erase(chosen.id);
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
    // The lookup goes through contains() because operator[] alone would insert an entry of 0 for a
    // capture with no staged parts.
    const int firstPart = loop.stagedParts.contains(chosen.id) ? loop.stagedParts[chosen.id] : 0;
    // A lone capture sends up to four parts per cycle, otherwise one. With 10 parts, a lone
    // capture covers indices 0-3, 4-7 and 8-9 in three cycles. If all 10 were staged before, the
    // range is empty and control goes straight to the commit.
    const int endPart = std::min(partCount, firstPart + (ownPending == 1 ? 4 : 1));
    host_.valid(epoch, stop);

    // Stays an empty object when no part is left to send, so stopped() is false and the commit
    // still runs.
    json last = json::object();
    int sent = firstPart;
    const auto stopped = [&] { return SyncAnswer::isTrue(last, "duplicate") || SyncAnswer::isTrue(last, "deleted"); };
    for (int k = firstPart; k < endPart; ++k) {
        if (k > firstPart)
            host_.valid(epoch, stop);
        const json data = UploadPreparation::partData(chosen, prepared, cycle.snapshot->deviceID, k);
        host_.setStatus(QStringLiteral("已连接"));
        cycle.phase = QStringLiteral("upload_request");
        const std::int64_t queueMs =
            chosen.enqueuedAt ? UploadBookkeeping::elapsedMilliseconds(*chosen.enqueuedAt, host_.clock().now()) : -1;
        qCInfo(lcCloudSync).noquote()
            << Log::line("sync_upload", {{"stage", "request"},
                                         {"keyboard", Log::flag(host_.isKeyboard())},
                                         {"queue_ms", number(queueMs)},
                                         {"prepare_ms", number(wholeMilliseconds(host_.uptime() - prepareStart))},
                                         {"part", number(k + 1)},
                                         {"parts", number(partCount)}});
        const QString action = partCount == 1 ? SyncAction::publish : SyncAction::stage;
        // A quick capture in one part is sent directly. Other requests are given the history and
        // the quick captures this cycle knew of, and may end in a SyncPreemption.
        if (partCount == 1 && chosenIsQuick)
            last = co_await host_.api().rpc(action, data, true, stop);
        else
            last = co_await host_.interruptibleRPC(action, data, history, cycle.scopedOwner, cycle.queuedText, stop);
        host_.valid(epoch, stop);
        sent = k + 1;
        if (stopped())
            break;
        // Progress is noted after each part except the last, so a failure later on resumes behind
        // the last part that got through. The last one is counted just before the commit.
        if (k + 1 < partCount) {
            loop.stagedParts[chosen.id] = k + 1;
            // The count in `ownPending` dates from the start of the phase. A capture queued since
            // then ends the run of parts, so the next cycle can choose again.
            if (ownPending == 1
                && UploadBookkeeping::otherCaptureWaiting(*loop.view.current(history), chosen, cycle.scopedOwner))
                break;
        }
    }

    host_.valid(epoch, stop);
    if (sent >= partCount || stopped()) {
        if (partCount > 1 && !stopped()) {
            // Marks every part as staged, so a commit that is preempted is repeated in the next
            // cycle without sending the parts again.
            loop.stagedParts[chosen.id] = partCount;
            cycle.phase = QStringLiteral("upload_commit");
            try {
                const json commit = UploadPreparation::commitData(chosen, prepared);
                last = co_await host_.interruptibleRPC(SyncAction::commit, commit, history, cycle.scopedOwner,
                                                       cycle.queuedText, stop);
            } catch (const SyncPreemption&) {
                throw;
            } catch (...) {
                // After any other failure the staged parts are not relied on: the next attempt
                // starts at part 0, with the same sealed text as long as the queue entry keeps it.
                loop.stagedParts.erase(chosen.id);
                throw;
            }
        }
        // Cleared before the answer is judged, so an unconfirmed upload also starts again from the
        // first part.
        loop.stagedParts.erase(chosen.id);
        loop.preparedUpload.reset();
        host_.valid(epoch, stop);
        // An answer that confirms nothing must not take the record out of the queue.
        if (!UploadBookkeeping::confirmsUpload(last))
            throw failure("云端未确认本次上传，稍后重试");

        // The event the cloud already holds is handed on with this content's fingerprint, so the
        // two can be matched later in the cycle.
        if (SyncAnswer::isTrue(last, "duplicate")) {
            if (auto event = SyncAnswer::text(last, "event")) {
                cycle.duplicateEvent = ReceiveBookkeeping::DuplicateUpload{*event, prepared.fingerprint};
                host_.valid(epoch, stop);
            }
        }
        cycle.phase = QStringLiteral("upload_ack");
        // A confirmed upload puts the retry delay back to its starting value.
        loop.retryDelay = 1.0;
        history.transaction(
            [&](HistoryState& s) { UploadBookkeeping::acknowledgeUpload(s, cycle.scopedOwner, chosen, last); });
        qCInfo(lcCloudSync).noquote()
            << Log::line("sync_upload", {{"stage", "ack"},
                                         {"keyboard", Log::flag(host_.isKeyboard())},
                                         {"cursor", QString::number(qulonglong(SyncAnswer::cursor(last, "cursor").value_or(0)))},
                                         {"elapsed_ms", number(wholeMilliseconds(host_.uptime() - prepareStart))},
                                         {"duplicate", Log::flag(SyncAnswer::isTrue(last, "duplicate"))}});
    } else {
        // The capture stays queued, and the next cycle goes on from the staged count in `loop`.
        cycle.partsLeft = true;
    }

    // A waiting quick capture cuts the cycle short after a bulk upload, unless a duplicate event
    // has been recorded in this cycle.
    if (!chosenIsQuick && !cycle.duplicateEvent) {
        if (UploadBookkeeping::quickCaptureWaiting(*loop.view.current(history), cycle.scopedOwner))
            cycle.endedEarly = true;
    }
}

} // namespace tavrin
