// The one entry to the remote procedures: the REST routes, the relay's relayed calls and grant
// data calls all dispatch here, so every route gives the same answer for the same call.
#pragma once

#include "Backend/Caller.h"
#include "Backend/ChangeBus.h"
#include "Backend/Database.h"
#include "Backend/ProcedureResult.h"
#include "Backend/ServerClock.h"
#include "Platform/Json.h"

#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

namespace tavrin {

class DeviceDirectory;
class MetadataService;
class SyncService;
class VerificationService;

class Procedures {
public:
    struct Options {
        // What metadata "pull" reports as "initialized"; false only to exercise that client path.
        bool metadataInitialized = true;
        // How long every content event is kept (events linked to kept metadata are kept for good).
        qint64 eventRetentionMs = 24LL * 3600 * 1000;
    };

    // Creates its tables on `database`.
    Procedures(Database& database, ChangeBus& bus, ServerClock clock, Options options);
    Procedures(Database& database, ChangeBus& bus, ServerClock clock);
    ~Procedures();

    // `procedure` is "clipboard_sync_v3", "clipboard_metadata_v1", "clipboard_devices_v2" or
    // "clipboard_verification_v1"; `body` the request object. Never throws: storage failures
    // answer 500, bad input 400 {"error":"INVALID_REQUEST"}, unknown procedures 404.
    ProcedureResult call(const QString& procedure, const json& body, const Caller& caller);

    // The account's stored vault check envelope, if any (pairing decides "has key" by it). Throws
    // DatabaseError when it cannot be read.
    std::optional<json> vaultCheck(const QString& ownerId);

    DeviceDirectory& devices();

    // Removes what has ended from every table: expired staging, events past retention, codes,
    // sessions, pairings, grants, remembered operations and clears. Runs on a timer every
    // pruneIntervalMs (TAVRIN_CLOUD_PRUNE_INTERVAL_MS) in batches; returns how many rows went.
    int prune();

    static constexpr int pruneIntervalMs = 60'000;
    static constexpr int pruneBatch = 500;
    static constexpr int pruneRounds = 20;

private:
    Database& database_;
    ChangeBus& bus_;
    ServerClock clock_;
    Options options_;
    std::unique_ptr<DeviceDirectory> devices_;
    std::unique_ptr<SyncService> sync_;
    std::unique_ptr<MetadataService> metadata_;
    std::unique_ptr<VerificationService> verification_;
    QTimer pruneTimer_;
};

} // namespace tavrin
