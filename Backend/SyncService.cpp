// Content events: per-owner cursors, idempotent uploads, duplicates by digest and the live window.
#include "Backend/SyncService.h"

#include "Backend/ActionTable.h"
#include "Backend/Counters.h"
#include "Backend/ProcedureResult.h"
#include "Backend/PublishQueue.h"
#include "Backend/RequestError.h"
#include "Backend/WireFields.h"
#include "Shared/Model/Wire/ProcedureNames.h"

namespace tavrin {

namespace {

// The sealed text is Base64 and JSON: plain ASCII only, and never U+0000, which a text column cannot hold.
bool isAscii(const std::string& text)
{
    // Read as unsigned char, since where char is signed a byte from 0x80 up would compare as
    // negative and pass.
    for (const unsigned char c : text) {
        if (c == 0 || c >= 0x80)
            return false;
    }
    return true;
}

// The answer to an upload that created its event.
json createdAnswer(const QString& id, qint64 cursor)
{
    // The same four fields that the PostgreSQL function builds with json_build_object, with the
    // cursor as text there too. Change both together, or the answer's shape depends on the
    // database in use.
    return json{{"duplicate", false}, {"deleted", false}, {"event", Json::toStd(id)}, {"cursor", WireFields::cursorText(cursor)}};
}

// The order is a contract: eventObject reads these columns by index, recent also takes the cursor,
// parts and wire_bytes from positions 2, 3 and 5, and pull takes the cursor from position 2.
const char* eventColumns = "id, device, cursor, parts, committed_at, wire_bytes, history_only";

// The earliest capture of a content is its origin.
const char* originUpsert = "INSERT INTO sync_origins (owner, digest, envelope, origin_at, origin_device, cursor) "
                           "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (owner, digest) DO UPDATE SET "
                           "envelope = excluded.envelope, origin_at = excluded.origin_at, "
                           "origin_device = excluded.origin_device, cursor = excluded.cursor "
                           "WHERE excluded.origin_at < sync_origins.origin_at";

// On PostgreSQL a publish is one call of this function, so the lock, the checks and the writes
// cost one round trip instead of one each; it does what the SQLite path does statement by statement.
const char* publishFunction = R"sql(
CREATE OR REPLACE FUNCTION tavrin_sync_publish_v1(p_owner TEXT, p_id TEXT, p_device TEXT, p_digest TEXT,
    p_history_only INTEGER, p_data TEXT, p_wire_bytes BIGINT, p_now BIGINT, p_origin TEXT, p_origin_at BIGINT,
    p_origin_device TEXT, p_lock TEXT)
RETURNS TABLE (r_created INTEGER, r_answer TEXT, r_cursor BIGINT) LANGUAGE plpgsql AS $fn$
#variable_conflict use_column
DECLARE
    v_answer TEXT;
    v_id TEXT;
    v_cursor BIGINT;
    v_digest TEXT;
BEGIN
    PERFORM pg_advisory_xact_lock(hashtext(p_lock));
    SELECT u.answer INTO v_answer FROM sync_uploads u WHERE u.owner = p_owner AND u.id = p_id;
    IF FOUND THEN
        RETURN QUERY SELECT 0, v_answer, CAST(0 AS BIGINT);
        RETURN;
    END IF;
    IF p_history_only <> 0 THEN
        IF EXISTS (SELECT 1 FROM meta_rows m WHERE m.owner = p_owner AND m.entity = p_digest AND m.deleted <> 0) THEN
            RETURN QUERY SELECT 0, '{"deleted":true,"duplicate":false}'::TEXT, CAST(0 AS BIGINT);
            RETURN;
        END IF;
        SELECT e.id, e.cursor, e.digest INTO v_id, v_cursor, v_digest FROM sync_events e
            WHERE e.owner = p_owner AND e.digest = p_digest ORDER BY e.cursor DESC LIMIT 1;
    ELSE
        SELECT e.id, e.cursor, e.digest INTO v_id, v_cursor, v_digest FROM sync_events e
            WHERE e.owner = p_owner AND e.history_only = 0 ORDER BY e.cursor DESC LIMIT 1;
    END IF;
    IF v_id IS NOT NULL AND v_digest = p_digest THEN
        v_answer := json_build_object('duplicate', true, 'deleted', false, 'event', v_id, 'cursor', CAST(v_cursor AS TEXT))::TEXT;
        INSERT INTO sync_uploads (owner, id, answer, created_at) VALUES (p_owner, p_id, v_answer, p_now)
            ON CONFLICT (owner, id) DO NOTHING;
        RETURN QUERY SELECT 0, v_answer, v_cursor;
        RETURN;
    END IF;

    INSERT INTO counters (owner, name, value) VALUES (p_owner, 'event', 1)
        ON CONFLICT (owner, name) DO UPDATE SET value = counters.value + 1 RETURNING value INTO v_cursor;
    IF p_history_only = 0 THEN
        INSERT INTO counters (owner, name, value) VALUES (p_owner, 'live', v_cursor)
            ON CONFLICT (owner, name) DO UPDATE SET value = excluded.value;
    END IF;
    INSERT INTO sync_events (owner, cursor, id, device, digest, parts, wire_bytes, history_only, committed_at)
        VALUES (p_owner, v_cursor, p_id, p_device, p_digest, 1, p_wire_bytes, p_history_only, p_now);
    IF p_origin IS NOT NULL THEN
        INSERT INTO sync_origins (owner, digest, envelope, origin_at, origin_device, cursor)
            VALUES (p_owner, p_digest, p_origin, p_origin_at, p_origin_device, v_cursor)
            ON CONFLICT (owner, digest) DO UPDATE SET envelope = excluded.envelope, origin_at = excluded.origin_at,
                origin_device = excluded.origin_device, cursor = excluded.cursor
            WHERE excluded.origin_at < sync_origins.origin_at;
    END IF;
    INSERT INTO sync_event_parts (owner, cursor, part, data) VALUES (p_owner, v_cursor, 0, p_data);
    v_answer := json_build_object('duplicate', false, 'deleted', false, 'event', p_id, 'cursor', CAST(v_cursor AS TEXT))::TEXT;
    INSERT INTO sync_uploads (owner, id, answer, created_at) VALUES (p_owner, p_id, v_answer, p_now)
        ON CONFLICT (owner, id) DO NOTHING;
    RETURN QUERY SELECT 1, v_answer, v_cursor;
END
$fn$)sql";

// Several queued publishes in one transaction and one round trip, each exactly as if alone and in
// the order given; what one answers is seen by the next (a duplicate, a replay).
const char* publishBatchFunction = R"sql(
CREATE OR REPLACE FUNCTION tavrin_sync_publish_batch_v1(p_batch TEXT, p_channel TEXT)
RETURNS TABLE (r_index INTEGER, r_created INTEGER, r_answer TEXT) LANGUAGE plpgsql AS $fn$
DECLARE
    v_item JSON;
    v_index BIGINT;
    v_created INTEGER;
    v_answer TEXT;
BEGIN
    FOR v_item, v_index IN SELECT e.value, e.ordinality FROM json_array_elements(p_batch::json) WITH ORDINALITY e
        ORDER BY e.ordinality LOOP
        SELECT p.r_created, p.r_answer INTO v_created, v_answer FROM tavrin_sync_publish_v1(
            v_item->>'owner', v_item->>'id', v_item->>'device', v_item->>'digest', CAST(v_item->>'historyOnly' AS INTEGER),
            v_item->>'data', CAST(v_item->>'wireBytes' AS BIGINT), CAST(v_item->>'now' AS BIGINT), v_item->>'origin',
            CAST(v_item->>'originAt' AS BIGINT), v_item->>'originDevice', 'sync:' || (v_item->>'owner')) p;
        -- Delivered when the batch commits, like the events it tells of.
        IF v_created <> 0 AND p_channel IS NOT NULL AND v_item->>'notice' IS NOT NULL THEN
            PERFORM pg_notify(p_channel, v_item->>'notice');
        END IF;
        RETURN QUERY SELECT CAST(v_index - 1 AS INTEGER), v_created, v_answer;
    END LOOP;
END
$fn$)sql";


} // namespace

// Expects the tables of schema() to exist already. The column has to be added before the index,
// which names it. The queue pointer is kept as given and used by publishLater alone; the other
// actions run without it.
SyncService::SyncService(Database& database, ChangeBus& bus, ServerClock clock, qint64 retentionMs, PublishQueue* queue)
    : database_(database)
    , bus_(bus)
    , clock_(std::move(clock))
    , retentionMs_(retentionMs)
    , queue_(queue)
{
    // The staged size is summed on every stage: counted once here, not by reading every piece again.
    database_.addColumnIfMissing(QStringLiteral("sync_staged_parts"), QStringLiteral("bytes"), QStringLiteral("BIGINT NOT NULL DEFAULT 0"));
    // Read from this index alone: in the table each size lies past its part's text, which SQLite
    // reaches only by walking that text's overflow pages, every staged part on every stage.
    database_.ensureSchema({QStringLiteral("CREATE INDEX IF NOT EXISTS sync_staged_parts_sizes ON sync_staged_parts "
                                           "(owner, id, part, bytes)")});
    // Replacing the functions lets this run again at each start. PostgreSQL treats a changed
    // argument list as a second function beside the old one and refuses changed result columns on
    // replace, so either change calls for a new name or a drop.
    if (database_.driver() == Database::Driver::Postgres)
        database_.ensureSchema({QString::fromLatin1(publishFunction), QString::fromLatin1(publishBatchFunction)});
}

// Each statement tolerates being run again on a database that already has its tables and indexes.
// The constructor adds the "bytes" column of sync_staged_parts and the index over it, so the
// staging code needs both steps. Rows are keyed by owner first, which keeps cursors and upload ids
// of different accounts apart; only the time indexes run across owners, for prune.
QStringList SyncService::schema()
{
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS sync_vault (owner TEXT PRIMARY KEY, check_envelope TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS sync_events (owner TEXT NOT NULL, cursor BIGINT NOT NULL, id TEXT NOT NULL, "
                       "device TEXT NOT NULL, digest TEXT NOT NULL, parts INTEGER NOT NULL, wire_bytes BIGINT NOT NULL, "
                       "history_only INTEGER NOT NULL, committed_at BIGINT NOT NULL, PRIMARY KEY (owner, cursor))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS sync_events_by_digest ON sync_events (owner, digest, cursor)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS sync_events_by_time ON sync_events (committed_at)"),
        // "part" and replays look an id up, the live-duplicate check and "recent" read the newest live
        // events: each is served by its own index however many events the account holds.
        QStringLiteral("CREATE INDEX IF NOT EXISTS sync_events_by_id_cursor ON sync_events (owner, id, cursor)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS sync_events_live ON sync_events (owner, history_only, cursor)"),
        // Replaced by sync_events_by_id_cursor, which serves every lookup it served.
        QStringLiteral("DROP INDEX IF EXISTS sync_events_by_id"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS sync_event_parts (owner TEXT NOT NULL, cursor BIGINT NOT NULL, "
                       "part INTEGER NOT NULL, data TEXT NOT NULL, PRIMARY KEY (owner, cursor, part))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS sync_uploads (owner TEXT NOT NULL, id TEXT NOT NULL, answer TEXT NOT NULL, "
                       "created_at BIGINT NOT NULL, PRIMARY KEY (owner, id))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS sync_staging (owner TEXT NOT NULL, id TEXT NOT NULL, device TEXT NOT NULL, "
                       "parts INTEGER NOT NULL, digest TEXT NOT NULL, origin TEXT, origin_at BIGINT NOT NULL, "
                       "origin_device TEXT NOT NULL, updated_at BIGINT NOT NULL, PRIMARY KEY (owner, id))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS sync_staged_parts (owner TEXT NOT NULL, id TEXT NOT NULL, "
                       "part INTEGER NOT NULL, data TEXT NOT NULL, PRIMARY KEY (owner, id, part))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS sync_origins (owner TEXT NOT NULL, digest TEXT NOT NULL, envelope TEXT NOT NULL, "
                       "origin_at BIGINT NOT NULL, origin_device TEXT NOT NULL, cursor BIGINT NOT NULL, "
                       "PRIMARY KEY (owner, digest))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS sync_origins_by_cursor ON sync_origins (owner, cursor)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS sync_uploads_by_time ON sync_uploads (created_at)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS sync_staging_by_time ON sync_staging (updated_at)"),
    };
}

// Maps the action name to a member function through a fixed table, so a new action needs an entry
// here as well as its handler. A name that is not in the table is refused as an invalid request
// before the data is looked at.
json SyncService::call(const QString& action, const json& data, const Caller& caller)
{
    struct Action {
        QLatin1StringView name;
        json (SyncService::*handler)(const json&, const Caller&);
    };
    static constexpr Action actions[] = {
        {SyncAction::vault, &SyncService::vault},   {SyncAction::head, &SyncService::head},
        {SyncAction::publish, &SyncService::publish}, {SyncAction::stage, &SyncService::stage},
        {SyncAction::commit, &SyncService::commit}, {SyncAction::recent, &SyncService::recent},
        {SyncAction::pull, &SyncService::pull},     {SyncAction::part, &SyncService::part},
    };
    const Action* found = ActionTable::find(actions, action);
    if (!found)
        throw RequestError::invalid();
    return (this->*found->handler)(data, caller);
}

// Nothing means that the owner never stored a check, which vault turns into an empty object
// instead of an error.
std::optional<json> SyncService::vaultCheck(const QString& ownerId)
{
    const auto row = database_.one(QStringLiteral("SELECT check_envelope FROM sync_vault WHERE owner = ?"), {ownerId});
    if (!row)
        return std::nullopt;
    return Json::parse(row->at(0).toString().toUtf8());
}

json SyncService::vault(const json& data, const Caller& caller)
{
    const auto it = data.find("check");
    // A missing or null "check" makes this a plain read that writes nothing, so a device can ask
    // what is stored before proposing its own.
    if (it == data.end() || it->is_null()) {
        const auto stored = vaultCheck(caller.ownerId);
        return stored ? json{{"check", *stored}} : json::object();
    }
    const json& proposal = WireFields::envelope(data, "check", 1024);
    database_.transaction([&] {
        // First writer wins: a stored check is never replaced.
        database_.exec(QStringLiteral("INSERT INTO sync_vault (owner, check_envelope) VALUES (?, ?) ON CONFLICT (owner) DO NOTHING"),
                       {caller.ownerId, QString::fromUtf8(Json::dump(proposal))});
    });
    // Read back instead of echoing the proposal: when another device stored its check first, the
    // insert did nothing and the answer is that other check. The caller has to compare, not assume
    // that its own was taken. The dereference relies on a row being there, which holds after the
    // insert whether it wrote or met a conflict.
    return json{{"check", *vaultCheck(caller.ownerId)}};
}

// Reports two positions from the counters without touching the events. "event" moves with every
// created event and "live" only with those that are not history-only. After live events 1 and 2
// and a history-only event 3, the cursor is 3 and the live cursor 2.
json SyncService::head(const json&, const Caller& caller)
{
    Counters counters(database_);
    return json{{"cursor", WireFields::cursorText(counters.value(caller.ownerId, "event"))},
                {"liveCursor", WireFields::cursorText(counters.value(caller.ownerId, "live"))}};
}

// Checks one uploaded piece and gathers it into an Upload; both publish paths and stage go through
// here, so they refuse the same input. It touches no database and throws before any work has
// begun. With `publishing` set the whole text must come in a single part.
SyncService::Upload SyncService::readUpload(const json& data, bool publishing)
{
    Upload upload;
    upload.id = WireFields::uuid(data, "id");
    upload.device = WireFields::uuid(data, "device");
    upload.parts = int(WireFields::integer(data, "parts", 1, maxParts));
    upload.part = int(WireFields::integer(data, "part", 0, maxParts - 1));
    // Part numbers start at 0, so three parts are numbered 0 to 2. The ranges above bound each
    // number on its own; only this test relates them.
    if (upload.part >= upload.parts || (publishing && upload.parts != 1))
        throw RequestError::invalid();
    const json& text = WireFields::required(data, "data");
    if (!text.is_string())
        throw RequestError::invalid();
    // A reference into `data`, which avoids copying a large text just to check it; it is valid
    // only while `data` lives.
    const std::string& bytes = text.get_ref<const std::string&>();
    const bool last = upload.part == upload.parts - 1;
    // Every piece but the last is exactly one part long, so the pieces rebuild the text unambiguously.
    if (bytes.empty() || bytes.size() > size_t(partBytes) || (!last && bytes.size() != size_t(partBytes)) || !isAscii(bytes))
        throw RequestError::invalid();
    // The text was just found to be ASCII, so each byte becomes one character. That is why
    // data.size() can later stand for the size in bytes.
    upload.data = QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    upload.digest = WireFields::digest(data, "digest");
    upload.historyOnly = WireFields::boolean(data, "historyOnly");
    // A missing or null origin is allowed and leaves the three origin fields at their defaults.
    // Once an origin is given, its capture time and device are read with it, since the origin's
    // row needs all three.
    if (const auto origin = data.find("origin"); origin != data.end() && !origin->is_null()) {
        upload.origin = WireFields::envelope(data, "origin", 16 * 1024);
        upload.originAt = WireFields::integer(data, "originAt", 1);
        upload.originDevice = WireFields::string(data, "originDevice", 256);
    }
    return upload;
}

// Records the answer under the upload's id, which settledAnswer looks up first. On a conflict the
// earlier answer stays, so the replies to one id do not change. Call it in the transaction that
// creates the event; otherwise a crash between the two could leave an event whose retry is not
// recognised.
void SyncService::remember(Database& database, const QString& ownerId, const QString& id, const json& answer, qint64 now)
{
    database.exec(QStringLiteral("INSERT INTO sync_uploads (owner, id, answer, created_at) VALUES (?, ?, ?, ?) "
                                 "ON CONFLICT (owner, id) DO NOTHING"),
                  {ownerId, id, QString::fromUtf8(Json::dump(answer)), bigint(now)});
}

// Decides whether an upload is already answered, in a fixed order: a stored answer for the id,
// then a deletion, then a duplicate of existing content. Nothing means that the caller should go
// on and create the event. The caller must hold the owner's lock, or two uploads could both find
// nothing and both create one.
std::optional<json> SyncService::settledAnswer(Database& database, const QString& ownerId, const QString& id,
                                               const QString& digest, bool historyOnly, qint64 now)
{
    // Goes first, so a retry gets its old answer even when newer events or a deletion would now
    // decide otherwise.
    if (const auto replay = database.one(QStringLiteral("SELECT answer FROM sync_uploads WHERE owner = ? AND id = ?"),
                                         {ownerId, id}))
        return Json::parse(replay->at(0).toString().toUtf8());

    // Only history-only uploads yield to a deletion; a live upload of the same content passes on
    // to the duplicate check. This answer is not remembered, so sending the same id again later is
    // judged by the metadata as it stands then.
    if (historyOnly) {
        const auto row = database.one(QStringLiteral("SELECT deleted FROM meta_rows WHERE owner = ? AND entity = ?"),
                                      {ownerId, digest});
        if (row && row->at(0).toInt() != 0)
            return json{{"deleted", true}, {"duplicate", false}};
    }

    // What counts as a duplicate depends on the kind of upload. A history-only one matches an
    // event of its digest at any age, while a live one is compared with the newest live event
    // alone. After live events A and B, a live A creates a new event because B is the newest, but
    // a history-only A is a duplicate of the first.
    std::optional<Database::Row> existing;
    if (historyOnly) {
        existing = database.one(QStringLiteral("SELECT id, cursor FROM sync_events WHERE owner = ? AND digest = ? "
                                               "ORDER BY cursor DESC LIMIT 1"),
                                {ownerId, digest});
    } else {
        existing = database.one(QStringLiteral("SELECT id, cursor, digest FROM sync_events WHERE owner = ? AND history_only = 0 "
                                               "ORDER BY cursor DESC LIMIT 1"),
                                {ownerId});
        // The query takes the newest live event whatever its content, and the digest is compared
        // here. Putting the digest into the WHERE clause would find older copies and stop a
        // content from becoming the newest again.
        if (existing && existing->at(2).toString() != digest)
            existing.reset();
    }
    if (!existing)
        return std::nullopt;
    const json duplicate{{"duplicate", true},
                         {"deleted", false},
                         {"event", Json::toStd(existing->at(0).toString())},
                         {"cursor", WireFields::cursorText(existing->at(1).toLongLong())}};
    // A retry of this id replays the duplicate answer even once the content has moved on.
    remember(database, ownerId, id, duplicate, now);
    return duplicate;
}

// Takes the next cursor and writes the event and its origin, but not the parts: publishStatements
// and commit add those themselves. It needs the caller's transaction and lock, so that the
// counter, the event and the parts become visible together and cursors appear in order.
qint64 SyncService::createEvent(Database& database, const QString& ownerId, const Upload& upload, qint64 wireBytes, qint64 now)
{
    Counters counters(database);
    // The "event" counter is the one source of cursors for live and history-only events alike, so
    // a single position in pull covers both kinds.
    const qint64 cursor = counters.next(ownerId, "event");
    // Set to the event's own cursor instead of being counted up, so it names the newest live event
    // directly.
    if (!upload.historyOnly)
        counters.set(ownerId, "live", cursor);
    database.exec(QStringLiteral("INSERT INTO sync_events (owner, cursor, id, device, digest, parts, wire_bytes, history_only, "
                                 "committed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  {ownerId, bigint(cursor), upload.id, upload.device, upload.digest, upload.parts, bigint(wireBytes),
                   upload.historyOnly ? 1 : 0, bigint(now)});
    // The origin carries this event's cursor, which is how pull finds it as new. When an origin
    // with the same or an earlier capture time is already stored, the statement changes nothing
    // and the old cursor stays.
    if (upload.origin) {
        database.exec(QLatin1String(originUpsert), {ownerId, upload.digest, QString::fromUtf8(Json::dump(*upload.origin)),
                                                    bigint(upload.originAt), upload.originDevice, bigint(cursor)});
    }
    return cursor;
}

// Runs one upload at once on the service's own connection and answers when it is stored. Other
// devices are told only of a created event; a replay, a duplicate or a deletion gives them nothing
// to fetch.
json SyncService::publish(const json& data, const Caller& caller)
{
    const Upload upload = readUpload(data, true);
    const Published published = publishOne(database_, caller.ownerId, upload, clock_());
    if (published.created)
        bus_.announce({caller.ownerId, Channel::sync, upload.device});
    return published.answer;
}

// The same upload by way of the queue, with the answer handed to `done`. Bad input still throws
// here, in the caller, before anything is queued. It needs the queue given to the constructor, and
// the callback uses `this`, so the service must outlive the publishes it has submitted.
void SyncService::publishLater(const json& data, const Caller& caller, PublishDone done)
{
    Upload upload = readUpload(data, true);
    // Copied before the upload is moved into the queue, because the announcement needs it
    // afterwards.
    const QString device = upload.device;
    queue_->submit({caller.ownerId, std::move(upload), clock_(), {}},
                   [this, owner = caller.ownerId, device, done = std::move(done)](const std::optional<Published>& published,
                                                                                const QString& failure) {
                       // `shared` goes along so that the bus can tell an event whose notice the
                       // batch already sent through the database.
                       if (published && published->created)
                           bus_.announce({owner, Channel::sync, device, published->shared});
                       // Called for failures too, and after the announcement; a caller waiting for
                       // its answer depends on this line being reached.
                       done(published, failure);
                   });
}

// Stores one upload on the given connection by the cheaper of two ways. Outside a transaction
// PostgreSQL gets a single function call; otherwise the statements run one by one inside a
// transaction. Both ways have to give the same answers, so a change to the rules belongs in the
// SQL function and in settledAnswer, createEvent and publishStatements.
SyncService::Published SyncService::publishOne(Database& database, const QString& ownerId, const Upload& upload, qint64 now)
{
    Published published;
    if (database.driver() == Database::Driver::Postgres && !database.inTransaction()) {
        // One statement is its own transaction; a retry after a lost connection replays by id.
        const auto row = database.one(
            QStringLiteral("SELECT r_created, r_answer FROM tavrin_sync_publish_v1(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {ownerId, upload.id, upload.device, upload.digest, upload.historyOnly ? 1 : 0, upload.data,
             bigint(upload.data.size()), bigint(now),
             upload.origin ? QVariant(QString::fromUtf8(Json::dump(*upload.origin))) : QVariant(),
             bigint(upload.originAt), upload.originDevice, QStringLiteral("sync:") + ownerId});
        if (!row)
            throw DatabaseError("publish answered nothing");
        // The function returns 1 only from its last branch, after the event is written; its
        // earlier returns give 0.
        published.created = row->at(0).toInt() != 0;
        published.answer = Json::parse(row->at(1).toString().toUtf8());
        return published;
    }
    database.transaction([&] { published = publishStatements(database, ownerId, upload, now); });
    return published;
}

// The statement-by-statement form of the publish function. It starts no transaction itself:
// publishOne and publishBatch wrap it, and the lock, the checks and the writes must share that
// transaction.
SyncService::Published SyncService::publishStatements(Database& database, const QString& ownerId, const Upload& upload, qint64 now)
{
    Published published;
    // Taken before the checks, since the answer they give holds only while no other upload of this
    // owner can write. stage and commit use the same name, as do both calls of the SQL function,
    // so all upload paths of an owner wait for one another while different owners do not.
    database.serialize(QStringLiteral("sync:") + ownerId);
    if (auto settled = settledAnswer(database, ownerId, upload.id, upload.digest, upload.historyOnly, now)) {
        published.answer = std::move(*settled);
        return published;
    }
    // The character count serves as the wire size because readUpload let only ASCII through.
    const qint64 cursor = createEvent(database, ownerId, upload, upload.data.size(), now);
    database.exec(QStringLiteral("INSERT INTO sync_event_parts (owner, cursor, part, data) VALUES (?, ?, 0, ?)"),
                  {ownerId, bigint(cursor), upload.data});
    published.answer = createdAnswer(upload.id, cursor);
    // Stored with the event, so a client that lost the reply can send the same id again and get
    // this answer instead of a second event.
    remember(database, ownerId, upload.id, published.answer, now);
    published.created = true;
    return published;
}

// Stores a run of queued uploads and returns one result for each, in the order of `batch`, so the
// caller can match them by position. Uploads of different owners may be mixed, since each item
// takes its own owner's lock. An error fails the call as a whole: no partial results are returned.
std::vector<SyncService::Published> SyncService::publishBatch(Database& database, const std::vector<Publish>& batch,
                                                             const QString& channel)
{
    std::vector<Published> results;
    results.reserve(batch.size());
    if (database.driver() == Database::Driver::Postgres) {
        json items = json::array();
        for (const Publish& item : batch) {
            const Upload& upload = item.upload;
            // The keys are those the batch function reads with ->>, which yields text that it
            // casts. historyOnly is therefore sent as 1 or 0: the text "true" could not be cast to
            // an integer.
            json entry{{"owner", Json::toStd(item.ownerId)}, {"id", Json::toStd(upload.id)}, {"device", Json::toStd(upload.device)},
                       {"digest", Json::toStd(upload.digest)}, {"historyOnly", upload.historyOnly ? 1 : 0},
                       {"data", upload.data.toStdString()}, {"wireBytes", upload.data.size()}, {"now", item.now},
                       {"originAt", upload.originAt}, {"originDevice", Json::toStd(upload.originDevice)}};
            // Left out when absent: ->> gives NULL for a missing key, and the publish function
            // then skips the origin.
            if (upload.origin)
                entry["origin"] = Json::dump(*upload.origin).toStdString();
            // An empty notice is left out as well, so that the function's NULL test skips the
            // notification.
            if (!item.notice.isEmpty())
                entry["notice"] = Json::toStd(item.notice);
            items.push_back(std::move(entry));
        }
        // The whole batch travels as one JSON text. A null channel turns notifications off for all
        // of its items.
        const auto rows = database.exec(QStringLiteral("SELECT r_index, r_created, r_answer FROM tavrin_sync_publish_batch_v1(?, ?)"),
                                        {QString::fromUtf8(Json::dump(items)), channel.isEmpty() ? QVariant() : QVariant(channel)});
        // A missing row would leave its item with a result that nobody filled in, so a short reply
        // fails the call.
        if (rows.size() != batch.size())
            throw DatabaseError("publish batch answered " + std::to_string(rows.size()) + " of " + std::to_string(batch.size()));
        results.resize(batch.size());
        for (const auto& row : rows) {
            // Results are placed by the returned index and not by the order of the rows, which the
            // query does not fix. The function already subtracts 1 from the ordinality, so the
            // first item is 0. The range is checked before the index is used on the vector.
            const qsizetype index = row.at(0).toLongLong();
            if (index < 0 || index >= qsizetype(batch.size()))
                throw DatabaseError("publish batch answered an unknown item");
            Published& published = results[size_t(index)];
            published.created = row.at(1).toInt() != 0;
            published.answer = Json::parse(row.at(2).toString().toUtf8());
            // Repeats the condition under which the function sends its notification: an event was
            // created, a channel was given and the item had a notice. If one side changes, the
            // other must follow, or other servers are told twice or not at all.
            published.shared = published.created && !channel.isEmpty() && !batch[size_t(index)].notice.isEmpty();
        }
        return results;
    }
    // One transaction holds all items, and each item sees what the earlier ones wrote. Two equal
    // live uploads of one owner in a batch therefore give one event and one duplicate answer, as
    // they would one after the other.
    database.transaction([&] {
        for (const Publish& item : batch)
            results.push_back(publishStatements(database, item.ownerId, item.upload, item.now));
    });
    return results;
}

// Holds one piece of a large upload until commit turns the pieces into an event. Pieces may come
// in any order and may be sent again. Nothing is announced, because other devices cannot see a
// staged piece.
json SyncService::stage(const json& data, const Caller& caller)
{
    const Upload upload = readUpload(data, false);
    const qint64 now = clock_();
    json answer;
    database_.transaction([&] {
        database_.serialize(QStringLiteral("sync:") + caller.ownerId);
        // Asked on every piece, so a client learns that its content is a duplicate or deleted
        // before it has sent the rest.
        if (auto settled = settledAnswer(database_, caller.ownerId, upload.id, upload.digest, upload.historyOnly, now)) {
            answer = std::move(*settled);
            // A duplicate answer means that no commit is needed, so the pieces held for this id
            // are dropped at once and no longer count towards the owner's limit. Pieces left after
            // other settled answers wait for prune.
            if (answer.value("duplicate", false)) {
                database_.exec(QStringLiteral("DELETE FROM sync_staged_parts WHERE owner = ? AND id = ?"), {caller.ownerId, upload.id});
                database_.exec(QStringLiteral("DELETE FROM sync_staging WHERE owner = ? AND id = ?"), {caller.ownerId, upload.id});
            }
            return;
        }
        // Read before the upsert below, which overwrites the part count and digest that the
        // comparison needs.
        const auto staged = database_.one(QStringLiteral("SELECT parts, digest FROM sync_staging WHERE owner = ? AND id = ?"),
                                          {caller.ownerId, upload.id});
        // Another part count or content for the same id starts the staging afresh.
        if (staged && (staged->at(0).toInt() != upload.parts || staged->at(1).toString() != upload.digest))
            database_.exec(QStringLiteral("DELETE FROM sync_staged_parts WHERE owner = ? AND id = ?"), {caller.ownerId, upload.id});
        // An empty text marks a piece without an origin. The upsert then keeps the three origin
        // columns as they are, so when part 0 brings the origin and part 1 does not, the origin of
        // part 0 stays.
        const QVariant origin = upload.origin ? QVariant(QString::fromUtf8(Json::dump(*upload.origin))) : QVariant(QStringLiteral(""));
        // Runs for every piece and renews updated_at, so the lifetime that prune applies counts
        // from the latest piece and a slow upload is not cut off while it still moves.
        database_.exec(QStringLiteral("INSERT INTO sync_staging (owner, id, device, parts, digest, origin, origin_at, origin_device, "
                                      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (owner, id) DO UPDATE SET "
                                      "device = excluded.device, parts = excluded.parts, digest = excluded.digest, "
                                      "origin = CASE WHEN excluded.origin = '' THEN sync_staging.origin ELSE excluded.origin END, "
                                      "origin_at = CASE WHEN excluded.origin = '' THEN sync_staging.origin_at ELSE excluded.origin_at END, "
                                      "origin_device = CASE WHEN excluded.origin = '' THEN sync_staging.origin_device "
                                      "ELSE excluded.origin_device END, updated_at = excluded.updated_at"),
                       {caller.ownerId, upload.id, upload.device, upload.parts, upload.digest, origin, bigint(upload.originAt),
                        upload.originDevice, bigint(now)});
        // Sums all the owner's staged pieces, over every id, except the one that this call writes.
        // Without the exception a piece sent again would count twice: with pieces of 1,000 and 500
        // bytes held, sending the second again gives 1,000 + 500, not 2,000.
        const auto held = database_.one(QStringLiteral("SELECT COALESCE(SUM(bytes), 0) FROM sync_staged_parts "
                                                       "WHERE owner = ? AND NOT (id = ? AND part = ?)"),
                                        {caller.ownerId, upload.id, upload.part});
        if (held && held->at(0).toLongLong() + qint64(upload.data.size()) > maxStagedBytesPerOwner)
            throw RequestError::tooLarge();
        // "bytes" must be written together with the data, on insert and on replacement alike: the
        // limit above trusts this column and does not measure the text again.
        database_.exec(QStringLiteral("INSERT INTO sync_staged_parts (owner, id, part, data, bytes) VALUES (?, ?, ?, ?, ?) "
                                      "ON CONFLICT (owner, id, part) DO UPDATE SET data = excluded.data, bytes = excluded.bytes"),
                       {caller.ownerId, upload.id, upload.part, upload.data, qint64(upload.data.size())});
        // The position after this piece, not a count of the pieces held: part 2 answers 3 even
        // when parts 0 and 1 have not arrived.
        answer = json{{"staged", upload.part + 1}};
    });
    return answer;
}

// Turns the staged pieces of an id into one event, under the same lock and duplicate rules as a
// publish. The checks, the copying and the clearing of the staging share one transaction, so other
// connections see either the staged upload or the finished event.
json SyncService::commit(const json& data, const Caller& caller)
{
    const QString id = WireFields::uuid(data, "id");
    const QString digest = WireFields::digest(data, "digest");
    const bool historyOnly = WireFields::boolean(data, "historyOnly");
    const qint64 now = clock_();
    Outcome outcome;
    QString device;
    database_.transaction([&] {
        database_.serialize(QStringLiteral("sync:") + caller.ownerId);
        // Has to come before the staging is looked up. A commit that succeeded has removed its
        // staging, so its retry would otherwise be told that parts are missing instead of getting
        // the stored answer.
        if (auto settled = settledAnswer(database_, caller.ownerId, id, digest, historyOnly, now)) {
            outcome.answer = std::move(*settled);
            return;
        }
        const auto staged = database_.one(QStringLiteral("SELECT device, parts, digest, origin, origin_at, origin_device "
                                                         "FROM sync_staging WHERE owner = ? AND id = ?"),
                                          {caller.ownerId, id});
        // The digest must be the one staged last: had the id been staged afresh with other
        // content, this commit would otherwise store text that its sender did not mean.
        if (!staged || staged->at(2).toString() != digest)
            throw RequestError(409, "PARTS_INCOMPLETE");
        const int parts = staged->at(1).toInt();
        // Part numbers are unique for an id and never below 0, so finding as many as `parts` below
        // that number proves that each is there. With three parts expected and 0 and 2 held, the
        // count is 2 and the commit is refused.
        const auto held = database_.one(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(LENGTH(data)), 0) FROM sync_staged_parts "
                                                       "WHERE owner = ? AND id = ? AND part < ?"),
                                        {caller.ownerId, id, parts});
        if (!held || held->at(0).toInt() != parts)
            throw RequestError(409, "PARTS_INCOMPLETE");
        // LENGTH counts characters, which equal bytes here because every piece was checked to be
        // ASCII when it was staged.
        const qint64 wireBytes = held->at(1).toLongLong();
        if (wireBytes > maxSealedBytes)
            throw RequestError::invalid();

        // Rebuilt from the staging row, since the commit call itself brings only the id, the
        // digest and the history-only flag. `data` stays empty: the text is copied inside the
        // database below, and createEvent gets the size separately.
        Upload upload;
        upload.id = id;
        upload.device = staged->at(0).toString();
        upload.parts = parts;
        upload.digest = digest;
        upload.historyOnly = historyOnly;
        // An empty text means that no piece brought an origin; the optional then stays unset and
        // createEvent writes no origin row.
        if (const QString origin = staged->at(3).toString(); !origin.isEmpty()) {
            upload.origin = Json::parse(origin.toUtf8());
            upload.originAt = staged->at(4).toLongLong();
            upload.originDevice = staged->at(5).toString();
        }
        const qint64 cursor = createEvent(database_, caller.ownerId, upload, wireBytes, now);
        // Copies the pieces within the database, so a large text does not pass through this
        // process again. The CAST gives the bare parameter in the select list the type of the
        // cursor column. Part numbers are kept, because part looks the pieces up by them.
        database_.exec(QStringLiteral("INSERT INTO sync_event_parts (owner, cursor, part, data) "
                                      "SELECT owner, CAST(? AS BIGINT), part, data FROM sync_staged_parts WHERE owner = ? AND id = ? AND part < ?"),
                       {bigint(cursor), caller.ownerId, id, parts});
        // Follows the copy, which reads these rows. Removing them also frees the owner's staging
        // allowance.
        database_.exec(QStringLiteral("DELETE FROM sync_staged_parts WHERE owner = ? AND id = ?"), {caller.ownerId, id});
        database_.exec(QStringLiteral("DELETE FROM sync_staging WHERE owner = ? AND id = ?"), {caller.ownerId, id});
        outcome.answer = createdAnswer(id, cursor);
        remember(database_, caller.ownerId, id, outcome.answer, now);
        outcome.created = true;
        // Carried out of the transaction for the announcement, where the upload no longer exists.
        device = upload.device;
    });
    // After the transaction, so that a device that pulls as soon as it hears of the change can
    // find the event.
    if (outcome.created)
        bus_.announce({caller.ownerId, Channel::sync, device});
    return outcome.answer;
}

// The description of an event as recent and pull list it, without its text. The row must come from
// a query over eventColumns.
json SyncService::eventObject(const Database::Row& row) const
{
    return json{{"id", Json::toStd(row[0].toString())},
                {"device", Json::toStd(row[1].toString())},
                {"cursor", WireFields::cursorText(row[2].toLongLong())},
                {"parts", row[3].toInt()},
                {"committedAt", row[4].toLongLong()},
                {"wireBytes", row[5].toLongLong()},
                {"historyOnly", row[6].toInt() != 0}};
}

// Lists up to 20 live events inside the live window, newest first, for one of three positions:
// above "after", below "before", or the second page when neither is given. Small texts are put
// straight into the listing, which saves a separate part call for each of them.
json SyncService::recent(const json& data, const Caller& caller)
{
    const auto after = WireFields::optionalCursor(data, "after");
    const auto before = WireFields::optionalCursor(data, "before");
    // Computed once, so the window does not move between building the query and running it. An
    // event committed exactly at its start still belongs to it.
    const qint64 windowStart = clock_() - liveWindowMs;
    const QString select = QStringLiteral("SELECT %1 FROM sync_events WHERE owner = ? AND history_only = 0 AND committed_at >= ? ")
                               .arg(QLatin1String(eventColumns));
    std::vector<Database::Row> rows;
    // "after" wins when both positions are given. The order is still newest first: with 30 live
    // events above the position, the newest 20 are listed and the 10 nearest to the position are
    // not.
    if (after) {
        rows = database_.exec(select + QStringLiteral("AND cursor > ? ORDER BY cursor DESC LIMIT 20"),
                              {caller.ownerId, bigint(windowStart), bigint(*after)});
    } else if (before) {
        // Pages by cursor and not by offset, so events that arrive between two pages do not shift
        // the next one.
        rows = database_.exec(select + QStringLiteral("AND cursor < ? ORDER BY cursor DESC LIMIT 20"),
                              {caller.ownerId, bigint(windowStart), bigint(*before)});
    } else {
        // No position: the page that follows the first page.
        rows = database_.exec(select + QStringLiteral("ORDER BY cursor DESC LIMIT 20 OFFSET 20"),
                              {caller.ownerId, bigint(windowStart)});
    }

    json events = json::array();
    qint64 inlineBytes = 0;
    for (const auto& row : rows) {
        json event = eventObject(row);
        const qint64 wireBytes = row[5].toLongLong();
        // Only events of a single part qualify, and each must fit its own limit and what is left
        // of the shared budget. One that does not fit is passed over and does not end the filling:
        // if both limits were 100, sizes of 60, 50 and 30 would put the first and third inline, 90
        // in all.
        if (row[3].toInt() == 1 && wireBytes <= inlineLimitBytes && inlineBytes + wireBytes <= inlineBudgetBytes) {
            // When the text is not found the event is still listed, just without "inline", and
            // nothing is taken from the budget.
            if (const auto piece = database_.one(QStringLiteral("SELECT data FROM sync_event_parts WHERE owner = ? AND cursor = ? AND part = 0"),
                                                 {caller.ownerId, row[2]})) {
                event["inline"] = Json::toStd(piece->at(0).toString());
                inlineBytes += wireBytes;
            }
        }
        events.push_back(std::move(event));
    }
    // The position fields depend on the request. With "after" the answer has "head", the owner's
    // newest cursor, which counts history-only events too and can lie above every listed one.
    // Otherwise "before" names the oldest listed event for the next page; it is absent when the
    // page is empty, which ends the paging.
    json answer{{"events", std::move(events)}};
    if (after)
        answer["head"] = WireFields::cursorText(Counters(database_).value(caller.ownerId, "event"));
    else if (!rows.empty())
        answer["before"] = WireFields::cursorText(rows.back()[2].toLongLong());
    // Read after the query, so every listed committedAt is at or before it.
    answer["serverNow"] = clock_();
    return answer;
}

// Walks forward through all of the owner's events, history-only ones included, and through the
// origins beside them. The two lists have separate positions, because an origin can be replaced
// long after the events around it were pulled.
json SyncService::pull(const json& data, const Caller& caller)
{
    const qint64 after = WireFields::cursor(data, "after");
    const qint64 originAfter = WireFields::optionalCursor(data, "originAfter").value_or(0);
    // Oldest first, so a client that stores "through" and asks again meets each remaining event in
    // turn, without gaps.
    const auto rows = database_.exec(QStringLiteral("SELECT %1 FROM sync_events WHERE owner = ? AND cursor > ? "
                                                    "ORDER BY cursor ASC LIMIT 20").arg(QLatin1String(eventColumns)),
                                     {caller.ownerId, bigint(after)});
    json events = json::array();
    // Starts at the caller's own position, so an empty page hands it back unchanged instead of
    // sending the client to the beginning.
    qint64 through = after;
    for (const auto& row : rows) {
        events.push_back(eventObject(row));
        through = row[2].toLongLong();
    }
    // An origin replaced by an earlier capture takes the cursor of the newer event, so it appears
    // again for clients that already had the old one.
    const auto originRows = database_.exec(QStringLiteral("SELECT digest, envelope, origin_at, origin_device, cursor FROM sync_origins "
                                                          "WHERE owner = ? AND cursor > ? ORDER BY cursor ASC LIMIT 200"),
                                           {caller.ownerId, bigint(originAfter)});
    json origins = json::array();
    qint64 originThrough = originAfter;
    qint64 bytes = 0;
    for (const auto& row : originRows) {
        const QString envelope = row[1].toString();
        // Counted before the test, so an entry that would pass the budget is left out and
        // originThrough stays at the one before it. With a budget of 1,000 and envelopes of 300
        // characters, the first brings the sum to 556 and goes in; the second would make 1,112 and
        // waits.
        bytes += envelope.size() + 256;
        // Whatever does not fit comes with the next pull, from originThrough.
        if (bytes > ProcedureResult::listingBudgetBytes)
            break;
        origins.push_back(json{{"digest", Json::toStd(row[0].toString())},
                               {"envelope", Json::parse(envelope.toUtf8())},
                               {"capturedAt", row[2].toLongLong()},
                               {"device", Json::toStd(row[3].toString())}});
        originThrough = row[4].toLongLong();
    }
    // "scanned" is the number of event rows read: a full 20 means that more may follow, and fewer
    // means that the end was reached.
    return json{{"events", std::move(events)},
                {"through", WireFields::cursorText(through)},
                {"scanned", int(rows.size())},
                {"origins", std::move(origins)},
                {"originThrough", WireFields::cursorText(originThrough)}};
}

// Fetches the text of one part by the event's id and not by its cursor. For an id with several
// events the newest is taken.
json SyncService::part(const json& data, const Caller& caller)
{
    const QString id = WireFields::uuid(data, "id");
    const qint64 k = WireFields::integer(data, "part", 0, maxParts - 1);
    const auto event = database_.one(QStringLiteral("SELECT cursor, parts FROM sync_events WHERE owner = ? AND id = ? "
                                                    "ORDER BY cursor DESC LIMIT 1"),
                                     {caller.ownerId, id});
    // An event that is gone is a normal answer, not an error, because a client can hold a listing
    // from before prune removed it. An id that never existed gets the same answer.
    if (!event)
        return json{{"deleted", true}};
    // The range check above allows any part number that some event could have; this one refuses
    // numbers beyond the event at hand. An event of 3 parts has 0, 1 and 2.
    if (k >= event->at(1).toInt())
        throw RequestError::invalid();
    const auto piece = database_.one(QStringLiteral("SELECT data FROM sync_event_parts WHERE owner = ? AND cursor = ? AND part = ?"),
                                     {caller.ownerId, event->at(0), int(k)});
    if (!piece)
        return json{{"deleted", true}};
    return json{{"data", Json::toStd(piece->at(0).toString())}};
}

// Removes what has outlived its time, in one transaction: abandoned stagings, remembered answers
// and old events. `batch` bounds each of the three separately, so one call can remove up to three
// times that number. The result counts these rows but not the parts and origins that go with them.
int SyncService::prune(int batch)
{
    const qint64 now = clock_();
    int removed = 0;
    database_.transaction([&] {
        // A staging goes with all its pieces, once no piece has arrived for the staging lifetime.
        const auto stagings = database_.exec(QStringLiteral("SELECT owner, id FROM sync_staging WHERE updated_at < ? LIMIT ?"),
                                             {bigint(now - stagingLifetimeMs), batch});
        for (const auto& row : stagings) {
            database_.exec(QStringLiteral("DELETE FROM sync_staged_parts WHERE owner = ? AND id = ?"), {row[0], row[1]});
            database_.exec(QStringLiteral("DELETE FROM sync_staging WHERE owner = ? AND id = ?"), {row[0], row[1]});
        }
        removed += int(stagings.size());

        const QVariant cutoff = bigint(now - retentionMs_);
        // Once its remembered answer is gone, an id sent again is treated as a new upload and only
        // the duplicate rules apply to it.
        removed += database_.deleteBatch(QStringLiteral("sync_uploads"), QStringLiteral("owner, id"),
                                         QStringLiteral("created_at < ?"), {cutoff}, batch);
        // The newest event of a content that a kept metadata row refers to stays for good.
        const auto old = database_.exec(
            QStringLiteral("SELECT e.owner, e.cursor, e.digest FROM sync_events e WHERE e.committed_at < ? AND NOT (EXISTS ("
                           "SELECT 1 FROM meta_rows m WHERE m.owner = e.owner AND m.entity = e.digest AND m.deleted = 0 "
                           "AND (m.favorite = 1 OR m.group_ids <> '[]')) AND e.cursor = (SELECT MAX(x.cursor) FROM sync_events x "
                           "WHERE x.owner = e.owner AND x.digest = e.digest)) ORDER BY e.committed_at LIMIT ?"),
            {cutoff, batch});
        // For a favourite content with expired events at cursors 5 and 9, the query returns 5 but
        // not 9, so the content stays readable through its newest event. Without the favourite or
        // a group, both are returned.
        for (const auto& row : old) {
            database_.exec(QStringLiteral("DELETE FROM sync_event_parts WHERE owner = ? AND cursor = ?"), {row[0], row[1]});
            // Must precede the origin's delete: that statement checks that no event of the content
            // is left, and this event would still count.
            database_.exec(QStringLiteral("DELETE FROM sync_events WHERE owner = ? AND cursor = ?"), {row[0], row[1]});
            // An origin lives as long as some event of its content does.
            database_.exec(QStringLiteral("DELETE FROM sync_origins WHERE owner = ? AND digest = ? AND NOT EXISTS ("
                                          "SELECT 1 FROM sync_events x WHERE x.owner = ? AND x.digest = ?)"),
                           {row[0], row[2], row[0], row[2]});
        }
        removed += int(old.size());
    });
    return removed;
}

} // namespace tavrin
