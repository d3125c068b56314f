// The one entry to the remote procedures: the REST routes, the relay's relayed calls and grant
// data calls all dispatch here, so every route gives the same answer for the same call.
#pragma once

#include "Backend/Caller.h"
#include "Backend/ChangeBus.h"
#include "Backend/Database.h"
#include "Backend/ProcedureResult.h"
#include "Backend/ServerClock.h"
#include "Platform/Json/Json.h"

#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace tavrin {

class DeviceDirectory;
class PublishQueue;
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
        // Publishes given to callLater run off the event loop on connections of their own (the
        // server does this); otherwise they run on the database at once.
        bool queuedPublishes = false;
    };

    // Creates its tables on `database`.
    Procedures(Database& database, ChangeBus& bus, ServerClock clock, Options options);
    Procedures(Database& database, ChangeBus& bus, ServerClock clock);
    ~Procedures();

    // `procedure` is one of the names in Procedure other than pairing; `body` the request object. Never throws: storage failures
    // answer 500, bad input 400 {"error":"INVALID_REQUEST"}, unknown procedures 404.
    ProcedureResult call(const QString& procedure, const json& body, const Caller& caller);
    // The same call, answered through `answer` exactly once: later, on this thread's event loop,
    // for a publish queued off the loop; at once for everything else.
    using Answer = std::function<void(ProcedureResult)>;
    void callLater(const QString& procedure, const json& body, const Caller& caller, Answer answer);

    // The account's stored vault check envelope, if any (pairing decides "has key" by it). Throws
    // DatabaseError when it cannot be read.
    std::optional<json> vaultCheck(const QString& ownerId);

    DeviceDirectory& devices();
    // Publishes stored off the event loop tell the servers sharing the database themselves, with
    // notifications on `channel` naming `server`; their changes come announced as shared.
    void shareChanges(const QString& channel, const QString& server);

    // Removes what has ended from every table: expired staging, events past retention, codes,
    // sessions, pairings, grants, remembered operations and clears. Runs on a timer every
    // pruneIntervalMs (TAVRIN_CLOUD_PRUNE_INTERVAL_MS) in batches; returns how many rows went.
    int prune();

    static constexpr int pruneIntervalMs = 60'000;
    static constexpr int pruneBatch = 500;
    static constexpr int pruneRounds = 20;

private:
    // call() with `later`: a publish is queued and answered through it, and `queued` says so.
    ProcedureResult dispatch(const QString& procedure, const json& body, const Caller& caller, const Answer* later, bool& queued);

    Database& database_;
    ChangeBus& bus_;
    ServerClock clock_;
    Options options_;
    std::unique_ptr<PublishQueue> publishes_;
    std::unique_ptr<DeviceDirectory> devices_;
    std::unique_ptr<SyncService> sync_;
    std::unique_ptr<MetadataService> metadata_;
    std::unique_ptr<VerificationService> verification_;
    QTimer pruneTimer_;
};

} // namespace tavrin
