// Verification records and mail collection state; every accepted change is announced on "verification".
#include "Backend/VerificationService.h"

#include "Backend/ActionTable.h"
#include "Backend/Counters.h"
#include "Backend/ProcedureResult.h"
#include "Backend/RequestError.h"
#include "Backend/WireFields.h"
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/P256.h"
#include "Shared/Model/Wire/ProcedureNames.h"

namespace tavrin {

namespace {

constexpr int maxEnvelopeBytes = 16 * 1024;
constexpr int maxIdBytes = 128;

QString placeholders(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QLatin1Char(','));
}

} // namespace

VerificationService::VerificationService(Database& database, ChangeBus& bus, ServerClock clock)
    : database_(database)
    , bus_(bus)
    , clock_(std::move(clock))
{
    database_.addColumnIfMissing(QStringLiteral("ver_clears"), QStringLiteral("created_at"), QStringLiteral("BIGINT NOT NULL DEFAULT 0"));
    database_.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS ver_clears_by_time ON ver_clears (created_at)"));
}

QStringList VerificationService::schema()
{
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS ver_records (owner TEXT NOT NULL, id TEXT NOT NULL, envelope TEXT NOT NULL, "
                       "received_at BIGINT NOT NULL, expires_at BIGINT NOT NULL, device TEXT NOT NULL, seq BIGINT NOT NULL, "
                       "PRIMARY KEY (owner, id))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ver_records_by_seq ON ver_records (owner, seq)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS ver_digests (owner TEXT NOT NULL, digest TEXT NOT NULL, id TEXT NOT NULL, "
                       "expires_at BIGINT NOT NULL, PRIMARY KEY (owner, digest, id))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS ver_tombstones (owner TEXT NOT NULL, id TEXT NOT NULL, seq BIGINT NOT NULL, "
                       "deleted_at BIGINT NOT NULL, PRIMARY KEY (owner, id))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS ver_clears (owner TEXT NOT NULL, id TEXT NOT NULL, cleared_before BIGINT NOT NULL, "
                       "PRIMARY KEY (owner, id))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS ver_collectors (owner TEXT NOT NULL, device TEXT NOT NULL, kind TEXT NOT NULL, "
                       "public_key TEXT NOT NULL, collector_version BIGINT NOT NULL, platform TEXT NOT NULL, "
                       "registered BIGINT NOT NULL, PRIMARY KEY (owner, device))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS ver_mailboxes (owner TEXT NOT NULL, id TEXT NOT NULL, address_digest TEXT NOT NULL, "
                       "metadata TEXT NOT NULL, recipients TEXT NOT NULL, position BIGINT NOT NULL, PRIMARY KEY (owner, id))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS ver_leases (owner TEXT NOT NULL, mailbox TEXT NOT NULL, holder TEXT NOT NULL, "
                       "until_at BIGINT NOT NULL, fence BIGINT NOT NULL, connected INTEGER NOT NULL, PRIMARY KEY (owner, mailbox))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS ver_fences (owner TEXT NOT NULL, mailbox TEXT NOT NULL, device TEXT NOT NULL, "
                       "fence BIGINT NOT NULL, PRIMARY KEY (owner, mailbox, device))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ver_records_by_expiry ON ver_records (expires_at)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ver_digests_by_expiry ON ver_digests (expires_at)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS ver_tombstones_by_time ON ver_tombstones (deleted_at)"),
    };
}

void VerificationService::announce(const Caller& caller)
{
    bus_.announce({caller.ownerId, Channel::verification, caller.deviceId});
}

json VerificationService::call(const json& body, const Caller& caller)
{
    struct Action {
        QLatin1StringView name;
        json (VerificationService::*handler)(const json&, const Caller&);
        // Every action but reading writes for the calling device, which must be named.
        bool needsDevice;
    };
    static constexpr Action actions[] = {
        {VerificationAction::read, &VerificationService::read, false},
        {VerificationAction::registerCollector, &VerificationService::registerCollector, true},
        {VerificationAction::deleteRecord, &VerificationService::deleteRecord, true},
        {VerificationAction::clear, &VerificationService::clear, true},
        {VerificationAction::publish, &VerificationService::publish, true},
        {VerificationAction::mailWrite, &VerificationService::mailWrite, true},
        {VerificationAction::lease, &VerificationService::lease, true},
    };
    const Action* found = ActionTable::find(actions, WireFields::string(body, "action", 64));
    if (!found)
        throw RequestError::invalid();
    if (found->needsDevice && (caller.deviceId.isEmpty() || caller.deviceId.size() > maxIdBytes))
        throw RequestError::invalid();
    return (this->*found->handler)(body, caller);
}

json VerificationService::registerCollector(const json& body, const Caller& caller)
{
    const QString kind = WireFields::string(body, "kind", 32);
    const qint64 version = WireFields::integer(body, "collectorVersion", 0, 1'000'000);
    const QString platform = WireFields::string(body, "platform", 64);
    const QString publicKey = WireFields::string(body, "publicKey", 256);
    const auto keyBytes = Base64::decode(publicKey);
    if (!keyBytes || keyBytes->size() != 65 || !P256::isValidPublicKey(*keyBytes))
        throw RequestError::invalid();

    bool changed = false;
    database_.transaction([&] {
        database_.serialize(QStringLiteral("verification:") + caller.ownerId);
        const auto stored = database_.one(QStringLiteral("SELECT public_key FROM ver_collectors WHERE owner = ? AND device = ?"),
                                          {caller.ownerId, caller.deviceId});
        changed = !stored || stored->at(0).toString() != publicKey;
        const qint64 order = Counters(database_).next(caller.ownerId, "collector");
        database_.exec(QStringLiteral("INSERT INTO ver_collectors (owner, device, kind, public_key, collector_version, platform, registered) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (owner, device) DO UPDATE SET kind = excluded.kind, "
                                      "public_key = excluded.public_key, collector_version = excluded.collector_version, "
                                      "platform = excluded.platform"),
                       {caller.ownerId, caller.deviceId, kind, publicKey, bigint(version), platform, bigint(order)});
        if (stored && changed) {
            // Envelopes sealed to the old key can no longer be opened: drop them so the device is re-sealed.
            const auto boxes = database_.exec(QStringLiteral("SELECT id, recipients FROM ver_mailboxes WHERE owner = ?"), {caller.ownerId});
            for (const auto& box : boxes) {
                json recipients = Json::parse(box[1].toString().toUtf8());
                if (recipients.erase(Json::toStd(caller.deviceId)) > 0) {
                    database_.exec(QStringLiteral("UPDATE ver_mailboxes SET recipients = ? WHERE owner = ? AND id = ?"),
                                   {QString::fromUtf8(Json::dump(recipients)), caller.ownerId, box[0]});
                }
            }
        }
    });
    if (changed)
        announce(caller);
    return json{{"registered", true}};
}

json VerificationService::deleteRecord(const json& body, const Caller& caller)
{
    const QString id = WireFields::string(body, "id", maxIdBytes);
    if (id.isEmpty())
        throw RequestError::invalid();
    const qint64 now = clock_();
    database_.transaction([&] {
        database_.serialize(QStringLiteral("verification:") + caller.ownerId);
        const qint64 seq = Counters(database_).next(caller.ownerId, "verification");
        database_.exec(QStringLiteral("DELETE FROM ver_records WHERE owner = ? AND id = ?"), {caller.ownerId, id});
        database_.exec(QStringLiteral("DELETE FROM ver_digests WHERE owner = ? AND id = ?"), {caller.ownerId, id});
        database_.exec(QStringLiteral("INSERT INTO ver_tombstones (owner, id, seq, deleted_at) VALUES (?, ?, ?, ?) "
                                      "ON CONFLICT (owner, id) DO UPDATE SET seq = excluded.seq, deleted_at = excluded.deleted_at"),
                       {caller.ownerId, id, bigint(seq), bigint(now)});
    });
    announce(caller);
    return json{{"deleted", Json::toStd(id)}};
}

json VerificationService::clear(const json& body, const Caller& caller)
{
    const QString id = WireFields::uuid(body, "id");
    const qint64 before = WireFields::integer(body, "before", 0);
    qint64 boundary = 0;
    bool applied = false;
    database_.transaction([&] {
        database_.serialize(QStringLiteral("verification:") + caller.ownerId);
        Counters counters(database_);
        if (database_.one(QStringLiteral("SELECT 1 FROM ver_clears WHERE owner = ? AND id = ?"), {caller.ownerId, id})) {
            boundary = counters.value(caller.ownerId, "clearedBefore");
            return;
        }
        boundary = std::max(counters.value(caller.ownerId, "clearedBefore"), before);
        counters.set(caller.ownerId, "clearedBefore", boundary);
        counters.next(caller.ownerId, "verification");
        database_.exec(QStringLiteral("DELETE FROM ver_digests WHERE owner = ? AND id IN (SELECT id FROM ver_records "
                                      "WHERE owner = ? AND received_at <= ?)"),
                       {caller.ownerId, caller.ownerId, bigint(boundary)});
        database_.exec(QStringLiteral("DELETE FROM ver_records WHERE owner = ? AND received_at <= ?"), {caller.ownerId, bigint(boundary)});
        database_.exec(QStringLiteral("INSERT INTO ver_clears (owner, id, cleared_before, created_at) VALUES (?, ?, ?, ?)"),
                       {caller.ownerId, id, bigint(boundary), bigint(clock_())});
        applied = true;
    });
    if (applied)
        announce(caller);
    return json{{"clearedBefore", boundary}};
}

json VerificationService::publish(const json& body, const Caller& caller)
{
    const json& record = WireFields::object(body, "record");
    const QString id = WireFields::string(record, "id", maxIdBytes);
    const QString digest = WireFields::base64Url(record, "digest", 128);
    const QString envelope = WireFields::verbatim(record, "envelope", maxEnvelopeBytes);
    const qint64 receivedAt = WireFields::integer(record, "receivedAt", 0);
    const qint64 expiresAt = WireFields::integer(record, "expiresAt", 0);
    QStringList digests{digest};
    if (record.contains("mailDigest") && !record["mailDigest"].is_null())
        digests << WireFields::base64Url(record, "mailDigest", 128);
    if (const auto it = record.find("compatibilityDigests"); it != record.end() && !it->is_null()) {
        if (!it->is_array() || it->size() != 3)
            throw RequestError::invalid();
        for (const json& d : *it) {
            if (!d.is_string() || d.get_ref<const std::string&>().empty() || d.get_ref<const std::string&>().size() > 128
                || !Base64::decodeUrl(QString::fromStdString(d.get<std::string>())))
                throw RequestError::invalid();
            digests << QString::fromStdString(d.get<std::string>());
        }
    }
    std::optional<QString> mailbox;
    qint64 fence = 0;
    if (const auto it = body.find("mailbox"); it != body.end() && !it->is_null()) {
        if (!it->is_object())
            throw RequestError::invalid();
        mailbox = WireFields::string(*it, "id", maxIdBytes);
        fence = WireFields::integer(*it, "fence", 0, std::numeric_limits<qint64>::max());
    }
    if (id.isEmpty())
        throw RequestError::invalid();

    const qint64 now = clock_();
    const json accepted{{"accepted", Json::toStd(id)}};
    bool stored = false;
    database_.transaction([&] {
        database_.serialize(QStringLiteral("verification:") + caller.ownerId);
        if (database_.one(QStringLiteral("SELECT 1 FROM ver_records WHERE owner = ? AND id = ?"), {caller.ownerId, id}))
            return;
        if (expiresAt <= now)
            throw RequestError(410, "VERIFICATION_EXPIRED");
        if (expiresAt <= receivedAt || expiresAt - receivedAt > maxLifetimeMs || receivedAt > now + futureToleranceMs)
            throw RequestError::invalid();
        Counters counters(database_);
        if (database_.one(QStringLiteral("SELECT 1 FROM ver_tombstones WHERE owner = ? AND id = ?"), {caller.ownerId, id})
            || receivedAt <= counters.value(caller.ownerId, "clearedBefore"))
            throw RequestError(410, "VERIFICATION_EXPIRED");
        if (mailbox) {
            const auto latest = database_.one(QStringLiteral("SELECT fence FROM ver_fences WHERE owner = ? AND mailbox = ? AND device = ?"),
                                              {caller.ownerId, *mailbox, caller.deviceId});
            if (!latest || latest->at(0).toLongLong() != fence)
                throw RequestError(409, "LEASE_FENCE_STALE");
        }
        QVariantList values{caller.ownerId, bigint(now)};
        for (const QString& d : digests)
            values << d;
        // The same code delivered twice (another path, another device) is kept once.
        if (database_.one(QStringLiteral("SELECT 1 FROM ver_digests WHERE owner = ? AND expires_at > ? AND digest IN (%1)")
                              .arg(placeholders(int(digests.size()))),
                          values))
            return;
        const qint64 seq = counters.next(caller.ownerId, "verification");
        database_.exec(QStringLiteral("INSERT INTO ver_records (owner, id, envelope, received_at, expires_at, device, seq) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                       {caller.ownerId, id, Database::verbatimText(envelope), bigint(receivedAt), bigint(expiresAt), caller.deviceId, bigint(seq)});
        for (const QString& d : digests) {
            database_.exec(QStringLiteral("INSERT INTO ver_digests (owner, digest, id, expires_at) VALUES (?, ?, ?, ?) "
                                          "ON CONFLICT (owner, digest, id) DO NOTHING"),
                           {caller.ownerId, d, id, bigint(expiresAt)});
        }
        stored = true;
    });
    if (stored)
        announce(caller);
    return accepted;
}

json VerificationService::read(const json& body, const Caller& caller)
{
    const qint64 since = WireFields::integer(body, "since", 0, std::numeric_limits<qint64>::max());
    const qint64 now = clock_();
    Counters counters(database_);
    const qint64 clearedBefore = counters.value(caller.ownerId, "clearedBefore");
    const qint64 head = counters.value(caller.ownerId, "verification");

    // One read per pass and no paging: whatever a capped answer leaves out comes with the next
    // read, from "sequence", so it never passes a record or a deletion it did not list.
    const auto rows = database_.exec(QStringLiteral("SELECT id, envelope, received_at, expires_at, seq FROM ver_records "
                                                    "WHERE owner = ? AND seq > ? AND expires_at > ? AND received_at > ? "
                                                    "ORDER BY seq ASC LIMIT %1").arg(readLimit + 1),
                                     {caller.ownerId, bigint(since), bigint(now), bigint(clearedBefore)});
    const auto tombstones = database_.exec(QStringLiteral("SELECT id, seq FROM ver_tombstones WHERE owner = ? AND seq > ? "
                                                          "ORDER BY seq ASC LIMIT %1").arg(tombstoneLimit + 1),
                                           {caller.ownerId, bigint(since)});
    qint64 sequence = head;
    qint64 bytes = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        bytes += rows[i][1].toString().size() + 256;
        if (int(i) == readLimit || bytes > ProcedureResult::listingBudgetBytes) {
            sequence = i == 0 ? since : rows[i - 1][4].toLongLong();
            break;
        }
    }
    if (tombstones.size() > size_t(tombstoneLimit))
        sequence = std::min(sequence, tombstones[size_t(tombstoneLimit) - 1][1].toLongLong());

    json records = json::array();
    for (const auto& r : rows) {
        if (r[4].toLongLong() > sequence)
            break;
        records.push_back(json{{"id", Json::toStd(r[0].toString())},
                               {"envelope", Json::toStd(Database::fromVerbatimText(r[1].toString()))},
                               {"receivedAt", r[2].toLongLong()},
                               {"expiresAt", r[3].toLongLong()}});
    }
    json deletedIDs = json::array();
    for (const auto& r : tombstones) {
        if (r[1].toLongLong() > sequence)
            break;
        deletedIDs.push_back(Json::toStd(r[0].toString()));
    }

    json devices = json::array();
    for (const auto& r : database_.exec(QStringLiteral("SELECT device, kind, public_key FROM ver_collectors WHERE owner = ? "
                                                       "ORDER BY registered"),
                                        {caller.ownerId}))
        devices.push_back(json{{"id", Json::toStd(r[0].toString())},
                               {"kind", Json::toStd(r[1].toString())},
                               {"publicKey", Json::toStd(r[2].toString())}});

    json mailboxes = json::array();
    for (const auto& r : database_.exec(QStringLiteral("SELECT m.id, m.metadata, m.recipients, l.holder, l.until_at, l.connected "
                                                       "FROM ver_mailboxes m LEFT JOIN ver_leases l ON l.owner = m.owner AND "
                                                       "l.mailbox = m.id WHERE m.owner = ? ORDER BY m.position"),
                                        {caller.ownerId})) {
        const json recipients = Json::parse(r[2].toString().toUtf8());
        json keys = json::array();
        for (auto it = recipients.begin(); it != recipients.end(); ++it)
            keys.push_back(it.key());
        json box{{"id", Json::toStd(r[0].toString())},
                 {"recipients", std::move(keys)},
                 {"metadata", Json::toStd(Database::fromVerbatimText(r[1].toString()))},
                 {"collecting", !r[3].isNull() && !r[3].toString().isEmpty() && r[4].toLongLong() > now && r[5].toInt() != 0}};
        if (const auto own = recipients.find(Json::toStd(caller.deviceId)); own != recipients.end())
            box["envelope"] = *own;
        mailboxes.push_back(std::move(box));
    }

    return json{{"clearedBefore", clearedBefore},
                {"records", std::move(records)},
                {"deletedIDs", std::move(deletedIDs)},
                {"sequence", sequence},
                {"mailRevision", counters.value(caller.ownerId, "mailRevision")},
                {"devices", std::move(devices)},
                {"mailboxes", std::move(mailboxes)}};
}

json VerificationService::mailWrite(const json& body, const Caller& caller)
{
    if (WireFields::integer(body, "recipientVersion", 0, 1'000'000) != 2)
        throw RequestError::invalid();
    const qint64 revision = WireFields::integer(body, "revision", 0);
    const QString id = WireFields::string(body, "id", maxIdBytes);
    if (id.isEmpty())
        throw RequestError::invalid();
    const bool remove = WireFields::optionalBoolean(body, "remove").value_or(false);
    QString addressDigest;
    QString metadata;
    json recipients;
    if (!remove) {
        addressDigest = WireFields::base64Url(body, "addressDigest", 128);
        metadata = WireFields::verbatim(body, "metadata", maxEnvelopeBytes);
        recipients = WireFields::object(body, "recipients");
        if (recipients.size() > 64)
            throw RequestError::invalid();
        for (auto it = recipients.begin(); it != recipients.end(); ++it) {
            if (it.key().empty() || it.key().size() > size_t(maxIdBytes) || !it->is_string()
                || it->get_ref<const std::string&>().size() > size_t(maxEnvelopeBytes))
                throw RequestError::invalid();
        }
    }

    qint64 newRevision = 0;
    bool changed = false;
    database_.transaction([&] {
        database_.serialize(QStringLiteral("verification:") + caller.ownerId);
        Counters counters(database_);
        const qint64 current = counters.value(caller.ownerId, "mailRevision");
        if (revision != current)
            throw RequestError(409, "MAIL_REVISION_CONFLICT");
        newRevision = current;
        const bool exists = database_.one(QStringLiteral("SELECT 1 FROM ver_mailboxes WHERE owner = ? AND id = ?"),
                                          {caller.ownerId, id}).has_value();
        if (remove) {
            if (!exists)
                return;
            database_.exec(QStringLiteral("DELETE FROM ver_mailboxes WHERE owner = ? AND id = ?"), {caller.ownerId, id});
            database_.exec(QStringLiteral("DELETE FROM ver_leases WHERE owner = ? AND mailbox = ?"), {caller.ownerId, id});
            database_.exec(QStringLiteral("DELETE FROM ver_fences WHERE owner = ? AND mailbox = ?"), {caller.ownerId, id});
        } else {
            if (!exists) {
                const auto count = database_.one(QStringLiteral("SELECT COUNT(*) FROM ver_mailboxes WHERE owner = ?"), {caller.ownerId});
                if (count && count->at(0).toInt() >= maxMailboxes)
                    throw RequestError(409, "MAILBOX_LIMIT");
            }
            if (database_.one(QStringLiteral("SELECT 1 FROM ver_mailboxes WHERE owner = ? AND address_digest = ? AND id <> ?"),
                              {caller.ownerId, addressDigest, id}))
                throw RequestError(409, "MAILBOX_ALREADY_EXISTS");
            bool anyCollector = false;
            for (auto it = recipients.begin(); it != recipients.end() && !anyCollector; ++it) {
                anyCollector = database_.one(QStringLiteral("SELECT 1 FROM ver_collectors WHERE owner = ? AND device = ?"),
                                             {caller.ownerId, Json::fromStd(it.key())}).has_value();
            }
            if (!anyCollector)
                throw RequestError(409, "DESKTOP_KEY_REQUIRED");
            const qint64 position = counters.next(caller.ownerId, "mailboxPosition");
            database_.exec(QStringLiteral("INSERT INTO ver_mailboxes (owner, id, address_digest, metadata, recipients, position) "
                                          "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (owner, id) DO UPDATE SET "
                                          "address_digest = excluded.address_digest, metadata = excluded.metadata, "
                                          "recipients = excluded.recipients"),
                           {caller.ownerId, id, addressDigest, Database::verbatimText(metadata), QString::fromUtf8(Json::dump(recipients)), bigint(position)});
        }
        newRevision = counters.next(caller.ownerId, "mailRevision");
        changed = true;
    });
    if (changed)
        announce(caller);
    return json{{"mailRevision", newRevision}};
}

json VerificationService::lease(const json& body, const Caller& caller)
{
    const json& ids = WireFields::required(body, "ids");
    if (!ids.is_array() || ids.size() > size_t(maxMailboxes * 4))
        throw RequestError::invalid();
    for (const json& id : ids) {
        if (!id.is_string() || id.get_ref<const std::string&>().size() > size_t(maxIdBytes))
            throw RequestError::invalid();
    }
    const bool eligible = WireFields::boolean(body, "eligible");
    json connected = json::object();
    if (const auto it = body.find("connected"); it != body.end() && !it->is_null()) {
        if (!it->is_object())
            throw RequestError::invalid();
        connected = *it;
    }

    const qint64 now = clock_();
    json leases = json::object();
    bool holderChanged = false;
    database_.transaction([&] {
        database_.serialize(QStringLiteral("verification:") + caller.ownerId);
        for (const json& idValue : ids) {
            const QString id = Json::fromStd(idValue.get<std::string>());
            const json refused{{"acquired", false}, {"validForMs", 0}};
            const auto box = database_.one(QStringLiteral("SELECT recipients FROM ver_mailboxes WHERE owner = ? AND id = ?"),
                                           {caller.ownerId, id});
            const bool recipient = box && Json::parse(box->at(0).toString().toUtf8()).contains(Json::toStd(caller.deviceId));
            const auto current = database_.one(QStringLiteral("SELECT holder, until_at, fence FROM ver_leases WHERE owner = ? AND mailbox = ?"),
                                               {caller.ownerId, id});
            const QString holder = current ? current->at(0).toString() : QString();
            const bool held = current && !holder.isEmpty() && current->at(1).toLongLong() > now;
            const qint64 fence = current ? current->at(2).toLongLong() : 0;
            const auto flag = connected.find(Json::toStd(id));
            const bool isConnected = flag != connected.end() && flag->is_boolean() && flag->get<bool>();

            if (!eligible || !recipient) {
                // A holder that is no longer eligible gives the lease up.
                if (held && holder == caller.deviceId) {
                    database_.exec(QStringLiteral("UPDATE ver_leases SET holder = '', until_at = 0, connected = 0 "
                                                  "WHERE owner = ? AND mailbox = ?"),
                                   {caller.ownerId, id});
                    holderChanged = true;
                }
                leases[Json::toStd(id)] = refused;
                continue;
            }
            if (held && holder != caller.deviceId) {
                leases[Json::toStd(id)] = refused;
                continue;
            }
            const bool sameHolder = held && holder == caller.deviceId;
            const qint64 newFence = sameHolder ? fence : fence + 1;
            database_.exec(QStringLiteral("INSERT INTO ver_leases (owner, mailbox, holder, until_at, fence, connected) VALUES (?, ?, ?, ?, ?, ?) "
                                          "ON CONFLICT (owner, mailbox) DO UPDATE SET holder = excluded.holder, until_at = excluded.until_at, "
                                          "fence = excluded.fence, connected = excluded.connected"),
                           {caller.ownerId, id, caller.deviceId, bigint(now + leaseMs), bigint(newFence), isConnected ? 1 : 0});
            database_.exec(QStringLiteral("INSERT INTO ver_fences (owner, mailbox, device, fence) VALUES (?, ?, ?, ?) "
                                          "ON CONFLICT (owner, mailbox, device) DO UPDATE SET fence = excluded.fence"),
                           {caller.ownerId, id, caller.deviceId, bigint(newFence)});
            holderChanged = holderChanged || !sameHolder;
            leases[Json::toStd(id)] = json{{"acquired", true}, {"validForMs", leaseMs}, {"fence", newFence}};
        }
    });
    if (holderChanged)
        announce(caller);
    return json{{"leases", std::move(leases)}};
}

int VerificationService::prune(int batch)
{
    const qint64 now = clock_();
    // Clears are remembered a day for their idempotent repeats.
    return database_.deleteBatch(QStringLiteral("ver_records"), QStringLiteral("owner, id"), QStringLiteral("expires_at <= ?"), {bigint(now)}, batch)
        + database_.deleteBatch(QStringLiteral("ver_digests"), QStringLiteral("owner, digest, id"), QStringLiteral("expires_at <= ?"),
                                {bigint(now)}, batch)
        + database_.deleteBatch(QStringLiteral("ver_tombstones"), QStringLiteral("owner, id"), QStringLiteral("deleted_at < ?"),
                                {bigint(now - tombstoneLifetimeMs)}, batch)
        + database_.deleteBatch(QStringLiteral("ver_clears"), QStringLiteral("owner, id"), QStringLiteral("created_at < ?"),
                                {bigint(now - 24LL * 3600 * 1000)}, batch);
}

} // namespace tavrin
