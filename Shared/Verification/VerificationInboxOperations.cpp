// What callers do with the inbox: read, capture, delete and clear, and the exchange's reports back
// (acknowledge, acknowledge a deletion, apply the cloud's codes, status). Each is one transaction.
#include "Shared/Verification/VerificationInboxStore.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/System/NotificationCenter.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/ClipboardFailure.h"

#include <algorithm>

namespace tavrin {

namespace {

// Whole milliseconds are the unit of hiddenBefore and ClearOperation::before, so received times
// must be brought to it before they are compared with a boundary.
std::int64_t milliseconds(Date date)
{
    return date.truncatedUnixMilliseconds();
}

// An account session: the inbox has an owner and the session read before holds no temporary grant.
bool onAccountSession(const VerificationInboxStore::State& state, const std::optional<CloudCredentials>& session)
{
    return state.owner && !(session && session->temporary);
}

// Runs first in the bodies that take an owner, inside the transaction, so a change of account
// stops the edit before it touches state. An inbox with no owner is refused too.
void requireOwner(const VerificationInboxStore::State& state, const QString& owner)
{
    if (!state.owner || *state.owner != owner)
        throw CancellationError();
}

void post(const QString& name)
{
    NotificationCenter::defaultCenter().post(name);
}

} // namespace

// The body only copies the state out; binding to the account and pruning have already happened
// when it runs.
VerificationInboxStore::State VerificationInboxStore::read(Date now)
{
    return transaction(false, now, [](State& state) { return state; });
}

// The checks before the transaction give the caller a precise reason for a refusal; the owner
// check inside it covers an account change between the two.
void VerificationInboxStore::capture(const VerificationCode& code, const std::optional<QString>& mailbox,
                                     const std::optional<QString>& expectedOwner, Date now)
{
    if (!code.isValid(now))
        throw ClipboardFailure::unavailable(QStringLiteral("验证码格式或有效期无效"));
    const auto session = credentials(now);
    if (!session || !session->enabled || !session->recoveryKey)
        throw ClipboardFailure::unavailable(QStringLiteral("请登录并开启云同步后接收短信验证码"));
    if (expectedOwner && *expectedOwner != session->scopedOwner())
        throw CancellationError();
    if (session->temporary)
        throw ClipboardFailure::unavailable(QStringLiteral("请在正式账号设备上设置短信自动化"));
    // The account checked above must still own the inbox once it is bound inside the lock: a worker
    // of an account that was just signed out must not write into the next account's inbox.
    const QString owner = expectedOwner.value_or(session->scopedOwner());
    transaction(true, now, [&](State& state) {
        requireOwner(state, owner);
        // Either match is enough: the same fingerprint, or the same delivery as a record already
        // held.
        const bool duplicate = std::any_of(state.records.begin(), state.records.end(), [&](const VerificationCode& r) {
            return r.fingerprint == code.fingerprint || code.sameDelivery(r);
        });
        if (!duplicate) {
            state.records.push_back(code);
            state.pendingIDs.insert(code.id);
            if (mailbox)
                state.pendingMailboxes[code.id] = *mailbox;
            state.cloudState = QStringLiteral("等待上传");
            // The cap goes by received time, not by insertion, so in a full inbox a new code older
            // than all the others is itself the one dropped. Marks left behind by a dropped record
            // go at the next load, when prune calls dropOrphanedMarks.
            orderAndCap(state.records);
        }
        // Outside the duplicate check, so a repeated code still counts as a capture.
        state.lastCapture = now;
    });
}

void VerificationInboxStore::remove(const QString& id, Date now)
{
    // Checked before the transaction because the id becomes a tombstone key even if no record
    // carries it.
    if (!Uuid::parse(id))
        throw ClipboardFailure::unavailable(QStringLiteral("验证码标识无效"));
    const auto session = credentials(now);
    transaction(true, now, [&](State& state) {
        std::erase_if(state.records, [&](const VerificationCode& record) { return record.id == id; });
        state.pendingIDs.erase(id);
        state.pendingMailboxes.erase(id);
        // Written whether or not a record was found, so apply refuses a copy that arrives later
        // under this id. Removing the id again restarts the time.
        state.deletedIDs[id] = now.addingSeconds(tombstoneSeconds);
        if (onAccountSession(state, session))
            state.pendingDeletes.insert(id);
    });
    // Posted after the transaction, so a listener that reads the inbox sees the change; if the
    // transaction throws, nothing is posted.
    post(NotificationName::verificationCloudChanged);
    post(NotificationName::verificationInboxChanged);
}

// Tombstones and pending deletions stay, since deletions not yet acknowledged must still be sent.
void VerificationInboxStore::clear(Date now)
{
    const auto session = credentials(now);
    transaction(true, now, [&](State& state) {
        state.records.clear();
        state.pendingIDs.clear();
        state.pendingMailboxes.clear();
        // Codes received up to and including this moment stay out when apply brings them again:
        // after a clear at 5000, one received at 5000 is refused and one at 5001 is accepted.
        state.hiddenBefore = milliseconds(now);
        if (onAccountSession(state, session)) {
            // A new id for each clear lets apply tell them apart: a reply that names an earlier
            // clear does not end this one.
            state.clear = ClearOperation{Uuid::lowerText(Uuid::random()), milliseconds(now)};
            state.cloudState = QStringLiteral("等待同步清除");
        }
    });
    post(NotificationName::verificationCloudChanged);
}

// Ends the wait for upload but keeps the record. Erasing an id that is not there does nothing, so
// a repeated report does no harm.
void VerificationInboxStore::acknowledge(const QString& owner, const QString& id, Date now)
{
    transaction(true, now, [&](State& state) {
        requireOwner(state, owner);
        state.pendingIDs.erase(id);
        state.pendingMailboxes.erase(id);
    });
}

// Only the deletion to send is dropped; the tombstone in deletedIDs stays until it expires and
// keeps copies out meanwhile.
void VerificationInboxStore::acknowledgeDeletion(const QString& owner, const QString& id, Date now)
{
    transaction(true, now, [&](State& state) {
        requireOwner(state, owner);
        state.pendingDeletes.erase(id);
    });
}

void VerificationInboxStore::status(const QString& owner, const QString& message, Date now)
{
    transaction(true, now, [&](State& state) {
        requireOwner(state, owner);
        state.cloudState = message;
    });
}

// Order matters: deletions and the boundary first thin out the local records, then the incoming
// codes are filtered by the same rules and merged, and only then are the cap, the marks and the
// status brought up to date.
void VerificationInboxStore::apply(const QString& owner, const std::vector<VerificationCode>& records,
                                   std::int64_t before, const std::optional<QString>& clearID,
                                   const std::vector<QString>& deletedIDs, Date now)
{
    transaction(true, now, [&](State& state) {
        requireOwner(state, owner);
        // Ids the inbox does not hold get a tombstone too, which also blocks them in the incoming
        // list below.
        for (const QString& id : deletedIDs)
            state.deletedIDs[id] = now.addingSeconds(tombstoneSeconds);
        std::erase_if(state.records, [&](const VerificationCode& r) { return state.deletedIDs.contains(r.id); });

        // The latest of all the boundaries applies: hiddenBefore 1000, before 3000 and a waiting
        // clear at 2000 give 3000.
        std::int64_t boundary = std::max(state.hiddenBefore, before);
        if (state.clear)
            boundary = std::max(boundary, state.clear->before);
        else
            boundary = std::max<std::int64_t>(boundary, 0);
        std::erase_if(state.records, [&](const VerificationCode& r) { return milliseconds(r.receivedAt) <= boundary; });

        for (const VerificationCode& incoming : records) {
            if (state.deletedIDs.contains(incoming.id) || !incoming.isValid(now)
                || milliseconds(incoming.receivedAt) <= boundary)
                continue;
            // An incoming code with no local match is added. A match that waits for upload is
            // replaced, and any other match stays as it is.
            const auto local = std::find_if(state.records.begin(), state.records.end(),
                                            [&](const VerificationCode& r) { return incoming.sameDelivery(r); });
            if (local == state.records.end()) {
                state.records.push_back(incoming);
            } else if (state.pendingIDs.contains(local->id)) {
                // The cloud's copy replaces the local one that was waiting for upload.
                state.pendingIDs.erase(local->id);
                // Both erasures must come before the assignment, because afterwards local->id is
                // the incoming id and the old marks could no longer be found.
                state.pendingMailboxes.erase(local->id);
                *local = incoming;
            }
        }
        orderAndCap(state.records);
        state.dropOrphanedMarks();
        // Until the matching id comes back the clear stays pending, and its time goes on raising
        // the boundary in later calls.
        if (state.clear && clearID && *clearID == state.clear->id)
            state.clear.reset();
        // Read after dropOrphanedMarks, so an upload whose record has just been dropped does not
        // keep the status waiting.
        state.cloudState = state.pendingIDs.empty() ? QStringLiteral("云同步已连接") : QStringLiteral("等待上传");
    });
}

} // namespace tavrin
