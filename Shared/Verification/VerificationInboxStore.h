// The encrypted code inbox that the app and the keyboard share: a sealed file of its own in the
// shared container, with its own lock and key, bound to one signed-in account at a time. Every
// operation is one transaction under a process-wide lock and an exclusive flock; nothing is cached.
#pragma once

#include "Platform/Core/Date.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Model/History/SealedTransaction.h"
#include "Shared/Verification/VerificationCode.h"
#include "Shared/Verification/VerificationInboxEdits.h"
#include "Shared/Verification/VerificationInboxLegacy.h"
#include "Shared/Verification/VerificationInboxState.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tavrin {

class VerificationInboxStore final {
public:
    static inline const QString directoryName = QStringLiteral("Verification-v1");
    static inline const QString inboxFileName = QStringLiteral("inbox.enc");
    static inline const QString lockFileName = QStringLiteral("inbox.lock");
    static inline const QString legacyMarkerName = VerificationInboxLegacy::markerName;
    // The app's own inbox of earlier versions, under its private Application Support.
    static inline const QString legacyFilePath = VerificationInboxLegacy::filePath;
    static inline const QString keyAccount = QStringLiteral("verification-inbox-shared-key-v1");
    static inline const QString legacyKeyAccount = VerificationInboxLegacy::keyAccount;
    static inline const QString sessionAccount = QStringLiteral("cloud-session");
    // Records an inbox keeps after any operation that adds records.
    static constexpr std::size_t capacity = VerificationInboxState::capacity;
    // How long a deletion's tombstone keeps a copy of the record out.
    static constexpr double tombstoneSeconds = VerificationInboxEdits::tombstoneSeconds;

    // A clear of the whole inbox that still has to reach the cloud.
    using ClearOperation = VerificationInboxState::ClearOperation;
    // The decrypted inbox.
    using State = VerificationInboxState;

    VerificationInboxStore() = delete;

    // Where the inbox lives: "Verification-v1" in the shared container.
    static QString directory();

    // The session of the shared "cloud-session" item; none when signed out or when a temporary grant
    // has expired at now. Keychain and decoding failures pass on.
    static std::optional<CloudCredentials> credentials(Date now = Date::now());

    // The pruned inbox; writes only when loading changed something that matters.
    static State read(Date now = Date::now());
    // Stores a new valid code as pending upload; a duplicate only moves lastCapture. expectedOwner
    // (a mail worker's scoped owner) must still own the inbox inside the transaction, else
    // CancellationError and nothing is written.
    static void capture(const VerificationCode& code, const std::optional<QString>& mailbox = std::nullopt,
                        const std::optional<QString>& expectedOwner = std::nullopt, Date now = Date::now());
    // Removes a code and leaves a tombstone (and, on an account session, a deletion to send).
    // Posts verificationCloudChanged, then verificationInboxChanged.
    static void remove(const QString& id, Date now = Date::now());
    // Empties the inbox and hides everything received until now; posts verificationCloudChanged.
    static void clear(Date now = Date::now());
    static void acknowledge(const QString& owner, const QString& id, Date now = Date::now());
    static void acknowledgeDeletion(const QString& owner, const QString& id, Date now = Date::now());
    // Merges the codes of the user's other devices, the cloud's clear boundary and deleted ids.
    static void apply(const QString& owner, const std::vector<VerificationCode>& records, std::int64_t before,
                      const std::optional<QString>& clearID, const std::vector<QString>& deletedIDs = {},
                      Date now = Date::now());
    static void status(const QString& owner, const QString& message, Date now = Date::now());

    // Oldest first (stable), then only the newest `capacity` kept.
    static void orderAndCap(std::vector<VerificationCode>& records) { State::orderAndCap(records); }
    // Merges the app's earlier inbox into state when both belong to owner; returns whether it did.
    static bool mergeLegacy(const State& legacy, State& state, const std::optional<QString>& owner, Date now)
    {
        return VerificationInboxLegacy::merge(legacy, state, owner, now);
    }

private:
    template <class Body>
    static auto transaction(bool persist, Date now, Body&& body) -> decltype(body(std::declval<State&>()));
    static void runTransaction(bool persist, Date now, const std::function<void(State&)>& body);
};

template <class Body>
auto VerificationInboxStore::transaction(bool persist, Date now, Body&& body) -> decltype(body(std::declval<State&>()))
{
    return SealedTransaction<State>::returning(
        body, [&](const std::function<void(State&)>& run) { runTransaction(persist, now, run); });
}

} // namespace tavrin
