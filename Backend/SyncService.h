// The content events procedure: vault check, head, uploads in one or many
// parts, the live window, the pull of events and origins, and part downloads.
#pragma once

#include "Backend/Caller.h"
#include "Backend/ChangeBus.h"
#include "Backend/Database.h"
#include "Backend/ServerClock.h"
#include "Platform/Json/Json.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace tavrin {

class PublishQueue;

class SyncService {
public:
    static constexpr int partBytes = 524'288;
    static constexpr int maxParts = 128;
    static constexpr qint64 maxSealedBytes = 67'108'864;
    static constexpr qint64 liveWindowMs = 300'000;
    static constexpr int pageSize = 20;
    static constexpr int originPageSize = 200;
    static constexpr int inlineLimitBytes = 65'536;
    static constexpr int inlineBudgetBytes = 1024 * 1024;
    static constexpr qint64 stagingLifetimeMs = 24LL * 3600 * 1000;
    // Staged bytes one account may hold at once: two uploads of the largest size.
    static constexpr qint64 maxStagedBytesPerOwner = 2 * maxSealedBytes;

    // One upload's fields as read from the request.
    struct Upload {
        QString id;
        QString device;
        int parts = 1;
        int part = 0;
        QString data;
        QString digest;
        bool historyOnly = false;
        std::optional<json> origin;
        qint64 originAt = 0;
        QString originDevice;
    };
    // A publish waiting for its turn on a connection.
    struct Publish {
        QString ownerId;
        Upload upload;
        qint64 now = 0;
        // Sent to the servers sharing a PostgreSQL database when it stores a new event, in its transaction.
        QString notice;
    };
    // Its answer, and whether it stored a new event (to be announced).
    struct Published {
        json answer;
        bool created = false;
        // Its change was already told to the servers sharing the database.
        bool shared = false;
    };

    // Called with the answer, or with nothing and the failure's text.
    using PublishDone = std::function<void(const std::optional<Published>& published, const QString& failure)>;

    // `queue`, when given, runs publishes handed to publishLater on its own connections.
    SyncService(Database& database, ChangeBus& bus, ServerClock clock, qint64 retentionMs, PublishQueue* queue = nullptr);

    // `data` is the p_data object. Throws RequestError for refused calls.
    json call(const QString& action, const json& data, const Caller& caller);

    // A "publish" whose database work runs on the queue's connections: `done` is called on this
    // thread once it is stored (announced first) or has failed. Throws RequestError, before
    // anything is queued, for a refused upload. Only with a queue.
    bool publishesLater() const { return queue_ != nullptr; }
    void publishLater(const json& data, const Caller& caller, PublishDone done);
    // One publish in its own transaction, and several in one: each answers exactly as it would
    // alone, in the order given. Throw DatabaseError; a failed batch stores nothing. On PostgreSQL
    // a batch holds one account's publishes and sends their notices on `channel` when given.
    static Published publishOne(Database& database, const QString& ownerId, const Upload& upload, qint64 now);
    static std::vector<Published> publishBatch(Database& database, const std::vector<Publish>& batch, const QString& channel = {});

    std::optional<json> vaultCheck(const QString& ownerId);
    // Drops expired staging and events past retention that no kept metadata row needs.
    // Removes at most `batch` expired stagings, upload answers and events; returns how many went.
    int prune(int batch);

    static QStringList schema();

private:
    struct Outcome {
        json answer;
        bool created = false;
    };

    json vault(const json& data, const Caller& caller);
    json head(const json& data, const Caller& caller);
    json publish(const json& data, const Caller& caller);
    json stage(const json& data, const Caller& caller);
    json commit(const json& data, const Caller& caller);
    json recent(const json& data, const Caller& caller);
    json pull(const json& data, const Caller& caller);
    json part(const json& data, const Caller& caller);

    Upload readUpload(const json& data, bool publishing);
    // The answer an upload gets before anything is stored: a replay, "deleted" or a duplicate
    // (remembered for the id, like a created event's answer).
    static std::optional<json> settledAnswer(Database& database, const QString& ownerId, const QString& id,
                                             const QString& digest, bool historyOnly, qint64 now);
    static qint64 createEvent(Database& database, const QString& ownerId, const Upload& upload, qint64 wireBytes, qint64 now);
    static void remember(Database& database, const QString& ownerId, const QString& id, const json& answer, qint64 now);
    // Inside a transaction: the account's lock, the checks and the writes of one publish.
    static Published publishStatements(Database& database, const QString& ownerId, const Upload& upload, qint64 now);
    json eventObject(const Database::Row& row) const;

    Database& database_;
    ChangeBus& bus_;
    ServerClock clock_;
    qint64 retentionMs_;
    PublishQueue* queue_;
};

} // namespace tavrin
