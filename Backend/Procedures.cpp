// Dispatch of remote procedures to their services, with the answers for refused and failed calls.
#include "Backend/Procedures.h"

#include "Backend/Counters.h"
#include "Backend/DeviceDirectory.h"
#include "Backend/GrantPermissions.h"
#include "Backend/MetadataService.h"
#include "Backend/PublishQueue.h"
#include "Backend/RequestError.h"
#include "Backend/SyncService.h"
#include "Backend/VerificationService.h"
#include "Backend/WireFields.h"
#include "Platform/Core/Log.h"
#include "Shared/Model/Wire/ProcedureNames.h"

#include <functional>

namespace tavrin {

namespace {


// Runs remote procedures against their services and turns each outcome into a status and a JSON
// body. call() and callLater() both go through dispatch(), which checks the owner, the body's
// shape and the grant's permissions in that order, then picks the service and converts exceptions
// into answers. Only a sync publish given to the queue is answered after dispatch() has returned.
// The constructor creates the tables before the services that share the database, bus and clock,
// and starts the timer that runs prune().
json devicesCall(DeviceDirectory& devices, const json& body, const Caller& caller)
{
    // A missing field is refused, while an explicit null is the request for the plain listing.
    const auto it = body.find("p_profile");
    if (it == body.end())
        throw RequestError::invalid();
    const json& profile = *it;
    if (profile.is_null()) {
        // A relayed call names its device; a direct one identifies none.
        if (!caller.deviceId.isEmpty())
            devices.touch(caller.ownerId, caller.deviceId, caller.grantId);
        return json{{"devices", devices.entries(caller.ownerId)}};
    }
    if (!profile.is_object())
        throw RequestError::invalid();
    const QString id = WireFields::uuid(profile, "id");
    // Decided before the envelope is read, so a disconnect needs only the id.
    if (WireFields::optionalBoolean(profile, "disconnect").value_or(false)) {
        devices.disconnect(caller.ownerId, id, caller.grantId);
        return json{{"devices", devices.entries(caller.ownerId)}};
    }
    const json& envelope = WireFields::envelope(profile, "envelope", 16 * 1024);
    // A caller without a grant passes 0 as the expiry, so only a grant's device carries an end
    // time.
    devices.storeProfile(caller.ownerId, id, envelope, {caller.grantId, caller.isGrant() ? caller.grantExpiresAt : 0});
    return json{{"devices", devices.entries(caller.ownerId)}};
}

// {"p_action": string, "p_data": object}.
std::pair<QString, const json*> actionCall(const json& body)
{
    const QString action = WireFields::string(body, "p_action", 64);
    const json& data = WireFields::required(body, "p_data");
    if (!data.is_object())
        throw RequestError::invalid();
    // The pointer refers into the caller's body, which must outlive its use.
    return {action, &data};
}

} // namespace

Procedures::Procedures(Database& database, ChangeBus& bus, ServerClock clock)
    : Procedures(database, bus, std::move(clock), Options{})
{
}

Procedures::Procedures(Database& database, ChangeBus& bus, ServerClock clock, Options options)
    : database_(database)
    , bus_(bus)
    , clock_(std::move(clock))
    , options_(options)
{
    QStringList schema = Counters::schema();
    schema << DeviceDirectory::schema() << SyncService::schema() << MetadataService::schema() << VerificationService::schema();
    database_.ensureSchema(schema);
    devices_ = std::make_unique<DeviceDirectory>(database_, bus_, clock_);
    // Must come before SyncService, which receives the raw pointer; without queued publishes that
    // pointer is null.
    if (options_.queuedPublishes)
        publishes_ = std::make_unique<PublishQueue>(database_.location(), database_.driver());
    sync_ = std::make_unique<SyncService>(database_, bus_, clock_, options_.eventRetentionMs, publishes_.get());
    metadata_ = std::make_unique<MetadataService>(database_, bus_, clock_, options_.metadataInitialized);
    verification_ = std::make_unique<VerificationService>(database_, bus_, clock_);
    bool set = false;
    const int interval = qEnvironmentVariableIntValue("TAVRIN_CLOUD_PRUNE_INTERVAL_MS", &set);
    // An unset, unreadable, zero or negative value falls back to the default: 5000 prunes every 5
    // seconds, 0 every 60.
    pruneTimer_.setInterval(set && interval > 0 ? interval : pruneIntervalMs);
    // The lambda holds a bare this. The timer is the last member and so is destroyed before the
    // services prune() uses.
    QObject::connect(&pruneTimer_, &QTimer::timeout, [this] { prune(); });
    pruneTimer_.start();
}

Procedures::~Procedures()
{
    // The queue's workers end before the services their answers go through.
    publishes_.reset();
}

DeviceDirectory& Procedures::devices()
{
    return *devices_;
}

void Procedures::shareChanges(const QString& channel, const QString& server)
{
    // Without a queue there is nothing to configure and the call does nothing.
    if (publishes_)
        publishes_->shareChanges(channel, server);
}

std::optional<json> Procedures::vaultCheck(const QString& ownerId)
{
    // A failed read is no answer: the pairing call fails rather than decide the account has no key.
    return sync_->vaultCheck(ownerId);
}

int Procedures::prune()
{
    constexpr qint64 day = 24LL * 3600 * 1000;
    // Tables of the other services that hold what ends: removed a day after it ended, or at once.
    struct Step {
        const char* table;
        const char* keys;
        const char* condition;
        qint64 keptFor;
    };
    // Each condition has one placeholder, bound to the current time less keptFor. With a day of
    // 86,400,000 ms and a time of 100,000,000, rows below 13,600,000 go; with 0, everything
    // already past goes.
    static const Step steps[] = {
        {"meta_operations", "owner, entity, operation", "created_at < ?", day},
        {"pairings", "id", "expires_at < ?", day},
        {"pairing_grants", "id", "ended = 1 AND expires_at < ?", day},
        {"auth_codes", "email_key", "expires_at < ?", 0},
        {"auth_sessions", "token_hash", "expires_at < ?", 0},
        {"auth_backoff", "email_key", "blocked_until < ?", day},
    };
    // A failure in one table is logged and counted as 0 rows, so the other tables are still pruned
    // and a lasting failure cannot by itself keep the rounds going.
    const auto guarded = [](const char* what, const std::function<int()>& work) {
        try {
            return work();
        } catch (const std::exception& e) {
            qCWarning(lcBackend).noquote() << Log::line("prune_failed", {{"table", what}, {"reason", QString::fromUtf8(e.what())}});
            return 0;
        }
    };
    int removed = 0;
    // Small batches, each its own transaction, so requests are served in between and a backlog
    // goes over several runs.
    for (int round = 0; round < pruneRounds; ++round) {
        const qint64 now = clock_();
        int pass = guarded("sync", [&] { return sync_->prune(pruneBatch); })
            + guarded("verification", [&] { return verification_->prune(pruneBatch); });
        for (const Step& step : steps)
            pass += guarded(step.table, [&] {
                // Table, key and condition texts come from the constant list above; only the time
                // limit is a bound value.
                return database_.deleteBatch(QLatin1String(step.table), QLatin1String(step.keys), QLatin1String(step.condition),
                                             {QVariant::fromValue<qlonglong>(now - step.keptFor)}, pruneBatch);
            });
        removed += pass;
        // A round that removed nothing ends the run early. Otherwise it stops after 20 rounds, at
        // most 20 × 500 = 10,000 rows for each table in the list.
        if (pass == 0)
            break;
    }
    return removed;
}

ProcedureResult Procedures::call(const QString& procedure, const json& body, const Caller& caller)
{
    bool queued = false;
    // The null callback rules out the queued path, so the result is always complete on return.
    return dispatch(procedure, body, caller, nullptr, queued);
}

void Procedures::callLater(const QString& procedure, const json& body, const Caller& caller, Answer answer)
{
    bool queued = false;
    ProcedureResult result = dispatch(procedure, body, caller, &answer, queued);
    // When queued is set, the callback now belongs to the publish and the returned result is an
    // empty placeholder; answering here too would answer twice.
    if (!queued)
        answer(std::move(result));
}

ProcedureResult Procedures::dispatch(const QString& procedure, const json& body, const Caller& caller, const Answer* later,
                                     bool& queued)
{
    try {
        if (caller.ownerId.isEmpty())
            return ProcedureResult::error(401, "INVALID_LOGIN");
        if (!body.is_object())
            return ProcedureResult::error(400, "INVALID_REQUEST");
        // Checked before any service is chosen, so a grant's forbidden call changes nothing, and
        // an unknown procedure may get 403 here instead of 404.
        if (caller.isGrant() && !GrantPermissions::allows(procedure, body, caller.deviceId))
            return ProcedureResult::error(403, "ACTION_NOT_ALLOWED");
        if (procedure == Procedure::sync) {
            const auto [action, data] = actionCall(body);
            if (later && action == SyncAction::publish && sync_->publishesLater()) {
                // Callback and procedure name are captured by value, since the references passed
                // in may be gone when the publish finishes.
                sync_->publishLater(*data, caller, [answer = *later, procedure](const std::optional<SyncService::Published>& published,
                                                                                const QString& failure) {
                    if (published) {
                        answer(ProcedureResult::ok(published->answer));
                        return;
                    }
                    // The reason goes to the log only; the client sees just the general code.
                    qCWarning(lcBackend).noquote() << Log::line("procedure_failed", {{"procedure", procedure}, {"reason", failure}});
                    answer(ProcedureResult::error(500, "INTERNAL_ERROR"));
                });
                // Set only after publishLater() has returned. If it throws, queued stays false and
                // callLater() delivers the error from the handlers below.
                queued = true;
                return {};
            }
            return ProcedureResult::ok(sync_->call(action, *data, caller));
        }
        if (procedure == Procedure::metadata) {
            const auto [action, data] = actionCall(body);
            return ProcedureResult::ok(metadata_->call(action, *data, caller));
        }
        if (procedure == Procedure::devices)
            return ProcedureResult::ok(devicesCall(*devices_, body, caller));
        if (procedure == Procedure::verification)
            return ProcedureResult::ok(verification_->call(body, caller));
        return ProcedureResult::error(404, "NOT_FOUND");
    } catch (const RequestError& e) {
        return ProcedureResult::error(e.status(), e.code());
    } catch (const DecodeError&) {
        return ProcedureResult::error(400, "INVALID_REQUEST");
    } catch (const json::exception&) {
        // json::exception derives from std::exception, so it must be caught before the general
        // handler, or a wrongly typed field would answer 500 instead of 400.
        return ProcedureResult::error(400, "INVALID_REQUEST");
    } catch (const std::exception& e) {
        qCWarning(lcBackend).noquote() << Log::line("procedure_failed", {{"procedure", procedure},
                                                                         {"reason", QString::fromUtf8(e.what())}});
        return ProcedureResult::error(500, "INTERNAL_ERROR");
    }
}

} // namespace tavrin
