// The verification procedure: one-time code records with a per-owner
// sequence, deletes and clears, collector registration, the mailbox list and mailbox leases.
#pragma once

#include "Backend/Caller.h"
#include "Backend/ChangeBus.h"
#include "Backend/Database.h"
#include "Backend/ServerClock.h"
#include "Platform/Json/Json.h"

namespace tavrin {

class VerificationService {
public:
    static constexpr qint64 maxLifetimeMs = 300'000;
    static constexpr qint64 futureToleranceMs = 5'000;
    static constexpr qint64 tombstoneLifetimeMs = 600'000;
    static constexpr int readLimit = 200;
    static constexpr int tombstoneLimit = 1000;
    static constexpr int maxMailboxes = 4;
    static constexpr qint64 leaseMs = 15'000;

    VerificationService(Database& database, ChangeBus& bus, ServerClock clock);

    // `body` is the whole request object ({"action": …, …}); the device comes from caller.deviceId.
    json call(const json& body, const Caller& caller);
    // Removes at most `batch` rows of each kind that ended; returns how many went.
    int prune(int batch);

    static QStringList schema();

private:
    json registerCollector(const json& body, const Caller& caller);
    json deleteRecord(const json& body, const Caller& caller);
    json clear(const json& body, const Caller& caller);
    json publish(const json& body, const Caller& caller);
    json read(const json& body, const Caller& caller);
    json mailWrite(const json& body, const Caller& caller);
    json lease(const json& body, const Caller& caller);
    void announce(const Caller& caller);

    Database& database_;
    ChangeBus& bus_;
    ServerClock clock_;
};

} // namespace tavrin
