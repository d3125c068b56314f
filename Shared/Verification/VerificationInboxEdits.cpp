// The inbox operations' changes to the state, and the owner check of the exchange's reports.
#include "Shared/Verification/VerificationInboxEdits.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Uuid.h"

#include <algorithm>

namespace tavrin::VerificationInboxEdits {

namespace {

std::int64_t milliseconds(Date date)
{
    return date.truncatedUnixMilliseconds();
}

// An account session: the inbox has an owner and the session read before holds no temporary grant.
bool onAccountSession(const VerificationInboxState& state, const std::optional<CloudCredentials>& session)
{
    return state.owner && !(session && session->temporary);
}

void requireOwner(const VerificationInboxState& state, const QString& owner)
{
    if (!state.owner || *state.owner != owner)
        throw CancellationError();
}

} // namespace

void capture(VerificationInboxState& state, const QString& owner, const VerificationCode& code,
             const std::optional<QString>& mailbox, Date now)
{
    requireOwner(state, owner);
    const bool duplicate = std::any_of(state.records.begin(), state.records.end(), [&](const VerificationCode& r) {
        return r.fingerprint == code.fingerprint || code.sameDelivery(r);
    });
    if (!duplicate) {
        state.records.push_back(code);
        state.pendingIDs.insert(code.id);
        if (mailbox)
            state.pendingMailboxes[code.id] = *mailbox;
        state.cloudState = QStringLiteral("等待上传");
        VerificationInboxState::orderAndCap(state.records);
    }
    state.lastCapture = now;
}

void remove(VerificationInboxState& state, const QString& id, const std::optional<CloudCredentials>& session, Date now)
{
    std::erase_if(state.records, [&](const VerificationCode& record) { return record.id == id; });
    state.pendingIDs.erase(id);
    state.pendingMailboxes.erase(id);
    state.deletedIDs[id] = now.addingSeconds(tombstoneSeconds);
    if (onAccountSession(state, session))
        state.pendingDeletes.insert(id);
}

void clear(VerificationInboxState& state, const std::optional<CloudCredentials>& session, Date now)
{
    state.records.clear();
    state.pendingIDs.clear();
    state.pendingMailboxes.clear();
    state.hiddenBefore = milliseconds(now);
    if (onAccountSession(state, session)) {
        state.clear = VerificationInboxState::ClearOperation{Uuid::lowerText(Uuid::random()), milliseconds(now)};
        state.cloudState = QStringLiteral("等待同步清除");
    }
}

void acknowledge(VerificationInboxState& state, const QString& owner, const QString& id)
{
    requireOwner(state, owner);
    state.pendingIDs.erase(id);
    state.pendingMailboxes.erase(id);
}

void acknowledgeDeletion(VerificationInboxState& state, const QString& owner, const QString& id)
{
    requireOwner(state, owner);
    state.pendingDeletes.erase(id);
}

void status(VerificationInboxState& state, const QString& owner, const QString& message)
{
    requireOwner(state, owner);
    state.cloudState = message;
}

void apply(VerificationInboxState& state, const QString& owner, const std::vector<VerificationCode>& records,
           std::int64_t before, const std::optional<QString>& clearID, const std::vector<QString>& deletedIDs, Date now)
{
    requireOwner(state, owner);
    for (const QString& id : deletedIDs)
        state.deletedIDs[id] = now.addingSeconds(tombstoneSeconds);
    std::erase_if(state.records, [&](const VerificationCode& r) { return state.deletedIDs.contains(r.id); });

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
        const auto local = std::find_if(state.records.begin(), state.records.end(),
                                        [&](const VerificationCode& r) { return incoming.sameDelivery(r); });
        if (local == state.records.end()) {
            state.records.push_back(incoming);
        } else if (state.pendingIDs.contains(local->id)) {
            // The cloud's copy replaces the local one that was waiting for upload.
            state.pendingIDs.erase(local->id);
            state.pendingMailboxes.erase(local->id);
            *local = incoming;
        }
    }
    VerificationInboxState::orderAndCap(state.records);
    state.dropOrphanedMarks();
    if (state.clear && clearID && *clearID == state.clear->id)
        state.clear.reset();
    state.cloudState = state.pendingIDs.empty() ? QStringLiteral("云同步已连接") : QStringLiteral("等待上传");
}

} // namespace tavrin::VerificationInboxEdits
