// What each inbox operation changes in the state: the bodies of its transactions.
#pragma once

#include "Platform/Core/Date.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Verification/VerificationCode.h"
#include "Shared/Verification/VerificationInboxState.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin::VerificationInboxEdits {

// How long a deletion's tombstone keeps a copy of the record out.
inline constexpr double tombstoneSeconds = 300;

// Those given an owner (a capture, and the code exchange's reports) first require the inbox to
// still belong to it, else CancellationError and nothing is changed.

// Stores code as pending upload (with its mailbox) unless the inbox holds its fingerprint or its
// delivery; lastCapture moves either way.
void capture(VerificationInboxState& state, const QString& owner, const VerificationCode& code,
             const std::optional<QString>& mailbox, Date now);
// Removes the code and leaves a tombstone; on an account session (session being the one read before
// the transaction) also a deletion to send.
void remove(VerificationInboxState& state, const QString& id, const std::optional<CloudCredentials>& session, Date now);
// Empties the inbox and hides everything received until now; on an account session also a clear to send.
void clear(VerificationInboxState& state, const std::optional<CloudCredentials>& session, Date now);

void acknowledge(VerificationInboxState& state, const QString& owner, const QString& id);
void acknowledgeDeletion(VerificationInboxState& state, const QString& owner, const QString& id);
void status(VerificationInboxState& state, const QString& owner, const QString& message);
// Merges the codes of the user's other devices, the cloud's clear boundary and deleted ids.
void apply(VerificationInboxState& state, const QString& owner, const std::vector<VerificationCode>& records,
           std::int64_t before, const std::optional<QString>& clearID, const std::vector<QString>& deletedIDs, Date now);

} // namespace tavrin::VerificationInboxEdits
