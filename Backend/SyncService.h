// The content events procedure (clipboard_sync_v3): vault check, head, uploads in one or many
// parts, the live window, the pull of events and origins, and part downloads.
#pragma once

#include "Backend/Caller.h"
#include "Backend/ChangeBus.h"
#include "Backend/Database.h"
#include "Backend/ServerClock.h"
#include "Platform/Json.h"

#include <QString>
#include <optional>

namespace tavrin {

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

    SyncService(Database& database, ChangeBus& bus, ServerClock clock, qint64 retentionMs);

    // `data` is the p_data object. Throws RequestError for refused calls.
    json call(const QString& action, const json& data, const Caller& caller);

    std::optional<json> vaultCheck(const QString& ownerId);
    // Drops expired staging and events past retention that no kept metadata row needs.
    // Removes at most `batch` expired stagings, upload answers and events; returns how many went.
    int prune(int batch);

    static QStringList schema();

private:
    struct Upload;
    struct Outcome {
        json answer;
        bool created = false;
    };

    json vault(const json& data, const Caller& caller);
    json head(const QString& ownerId);
    json publish(const json& data, const Caller& caller);
    json stage(const json& data, const Caller& caller);
    json commit(const json& data, const Caller& caller);
    json recent(const json& data, const Caller& caller);
    json pull(const json& data, const Caller& caller);
    json part(const json& data, const Caller& caller);

    Upload readUpload(const json& data, bool publishing);
    // The answer an upload gets before anything is stored: a replay, "deleted" or a duplicate
    // (remembered for the id, like a created event's answer).
    std::optional<json> settledAnswer(const QString& ownerId, const QString& id, const QString& digest, bool historyOnly,
                                      qint64 now);
    qint64 createEvent(const QString& ownerId, const Upload& upload, qint64 wireBytes, qint64 now);
    void remember(const QString& ownerId, const QString& id, const json& answer, qint64 now);
    json eventObject(const Database::Row& row) const;

    Database& database_;
    ChangeBus& bus_;
    ServerClock clock_;
    qint64 retentionMs_;
};

} // namespace tavrin
