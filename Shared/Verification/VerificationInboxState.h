// The decrypted code inbox as sealed in "inbox.enc": its fields, its JSON form, and the rules that
// keep it whole after every load and every operation that adds codes.
#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Json/Json.h"
#include "Shared/Verification/VerificationCode.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tavrin {

struct VerificationInboxState {
    // Records an inbox keeps after any operation that adds records.
    static constexpr std::size_t capacity = 200;

    // A clear of the whole inbox that still has to reach the cloud.
    struct ClearOperation {
        QString id;
        std::int64_t before = 0;

        bool operator==(const ClearOperation&) const = default;
        // "id" and "before" required. Throws DecodeError.
        static ClearOperation fromJson(const json& value);
        json toJson() const;
    };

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

    bool operator==(const VerificationInboxState&) const = default;

    // The load-time prune: expired tombstones, records invalid at now or still tombstoned, repeated
    // deliveries after their first, and the marks of records that are gone.
    void prune(Date now);
    // Drops pending uploads whose record is gone, and mailboxes of uploads no longer pending.
    void dropOrphanedMarks();
    // Oldest first (stable), then only the newest `capacity` kept.
    static void orderAndCap(std::vector<VerificationCode>& records);

    // Every key optional (null too); a present key of the wrong type is a DecodeError.
    static VerificationInboxState fromJson(const json& value);
    json toJson() const;
    static VerificationInboxState decode(const QByteArray& bytes);
    QByteArray encode() const;
};

} // namespace tavrin
