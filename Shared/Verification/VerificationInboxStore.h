// The encrypted code inbox that the app and the keyboard share: a sealed file of its own in the
// shared container, with its own lock and key, bound to one signed-in account at a time. Every
// operation is one transaction under a process-wide lock and an exclusive flock; nothing is cached.
#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Json/Json.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Verification/VerificationCode.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavrin {

class VerificationInboxStore final {
public:
    static inline const QString directoryName = QStringLiteral("Verification-v1");
    static inline const QString inboxFileName = QStringLiteral("inbox.enc");
    static inline const QString lockFileName = QStringLiteral("inbox.lock");
    static inline const QString legacyMarkerName = QStringLiteral("legacy-imported-v1");
    // The app's own inbox of earlier versions, under its private Application Support.
    static inline const QString legacyFilePath = QStringLiteral("SMSVerification/inbox.enc");
    static inline const QString keyAccount = QStringLiteral("verification-inbox-shared-key-v1");
    static inline const QString legacyKeyAccount = QStringLiteral("sms-verification-local-key-v1");
    static inline const QString sessionAccount = QStringLiteral("cloud-session");
    // Records an inbox keeps after any operation that adds records.
    static constexpr std::size_t capacity = 200;
    // How long a deletion's tombstone keeps a copy of the record out.
    static constexpr double tombstoneSeconds = 300;

    // A clear of the whole inbox that still has to reach the cloud.
    struct ClearOperation {
        QString id;
        std::int64_t before = 0;

        bool operator==(const ClearOperation&) const = default;
        // "id" and "before" required. Throws DecodeError.
        static ClearOperation fromJson(const json& value);
        json toJson() const;
    };

    // The decrypted inbox.
    struct State {
        std::vector<VerificationCode> records;
        std::optional<Date> lastCapture;
        std::optional<QString> owner;
        std::set<QString> pendingIDs;
        std::map<QString, QString> pendingMailboxes;
        std::optional<ClearOperation> clear;
        QString cloudState = QStringLiteral("等待云同步");
        std::int64_t hiddenBefore = 0;
        std::map<QString, Date> deletedIDs;
        std::set<QString> pendingDeletes;

        bool operator==(const State&) const = default;
        // Drops pending uploads whose record is gone, and mailboxes of uploads no longer pending.
        void dropOrphanedMarks();
        // Every key optional (null too); a present key of the wrong type is a DecodeError.
        static State fromJson(const json& value);
        json toJson() const;
        static State decode(const QByteArray& bytes);
        QByteArray encode() const;
    };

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
    static void orderAndCap(std::vector<VerificationCode>& records);
    // Merges the app's earlier inbox into state when both belong to owner; returns whether it did.
    static bool mergeLegacy(const State& legacy, State& state, const std::optional<QString>& owner, Date now);

private:
    template <class Body>
    static auto transaction(bool persist, Date now, Body&& body) -> decltype(body(std::declval<State&>()));
    static void runTransaction(bool persist, Date now, const std::function<void(State&)>& body);
};

template <class Body>
auto VerificationInboxStore::transaction(bool persist, Date now, Body&& body) -> decltype(body(std::declval<State&>()))
{
    using Result = decltype(body(std::declval<State&>()));
    if constexpr (std::is_void_v<Result>) {
        runTransaction(persist, now, [&](State& state) { body(state); });
    } else {
        std::optional<Result> result;
        runTransaction(persist, now, [&](State& state) { result.emplace(body(state)); });
        return std::move(*result);
    }
}

} // namespace tavrin
