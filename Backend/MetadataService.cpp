// Metadata rows: revision +1 per accepted put of an entity, stale bases answered with the current row.
#include "Backend/MetadataService.h"

#include "Backend/ActionTable.h"
#include "Backend/Counters.h"
#include "Backend/ProcedureResult.h"
#include "Backend/RequestError.h"
#include "Backend/WireFields.h"
#include "Shared/Model/Wire/ProcedureNames.h"

namespace tavrin {

namespace {

// rowObject reads these by index, so their order is fixed. The device and reason columns are
// stored by put but not sent to clients.
const char* rowColumns = "entity, operation, revision, envelope, favorite, deleted, group_ids, cursor";

} // namespace

// The tables from schema() must exist before construction, since the body alters one of them.
MetadataService::MetadataService(Database& database, ChangeBus& bus, ServerClock clock, bool initialized)
    : database_(database)
    , bus_(bus)
    , clock_(std::move(clock))
    , initialized_(initialized)
{
    // schema() creates the table without this column, so it has to be added before the index on it
    // is created. Rows that were there already get time 0.
    database_.addColumnIfMissing(QStringLiteral("meta_operations"), QStringLiteral("created_at"), QStringLiteral("BIGINT NOT NULL DEFAULT 0"));
    database_.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS meta_operations_by_time ON meta_operations (created_at)"));
}

// The key of meta_rows keeps one current row per entity, while meta_operations keeps a line for
// each operation applied to it. The cursor index serves the range read in pull.
QStringList MetadataService::schema()
{
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS meta_rows (owner TEXT NOT NULL, entity TEXT NOT NULL, operation TEXT NOT NULL, "
                       "revision BIGINT NOT NULL, envelope TEXT NOT NULL, favorite INTEGER NOT NULL, deleted INTEGER NOT NULL, "
                       "group_ids TEXT NOT NULL, device TEXT NOT NULL, reason TEXT NOT NULL, cursor BIGINT NOT NULL, "
                       "PRIMARY KEY (owner, entity))"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS meta_rows_by_cursor ON meta_rows (owner, cursor)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS meta_operations (owner TEXT NOT NULL, entity TEXT NOT NULL, "
                       "operation TEXT NOT NULL, PRIMARY KEY (owner, entity, operation))"),
    };
}

json MetadataService::call(const QString& action, const json& data, const Caller& caller)
{
    struct Action {
        QLatin1StringView name;
        json (MetadataService::*handler)(const json&, const Caller&);
    };
    // A new action needs an entry here; an unlisted name is rejected before any handler runs.
    static constexpr Action actions[] = {
        {MetadataAction::pull, &MetadataService::pull},
        {MetadataAction::put, &MetadataService::put},
    };
    const Action* found = ActionTable::find(actions, action);
    if (!found)
        throw RequestError::invalid();
    return (this->*found->handler)(data, caller);
}

// Expects a row selected with rowColumns. Envelope and group ids were stored as JSON text and are
// parsed back, so the client gets nested JSON rather than strings.
json MetadataService::rowObject(const QString& ownerId, const Database::Row& r)
{
    const QString entity = r[0].toString();
    json object{{"entity", Json::toStd(entity)},
                {"operation", Json::toStd(r[1].toString())},
                {"revision", WireFields::cursorText(r[2].toLongLong())},
                {"envelope", Json::parse(r[3].toString().toUtf8())},
                {"favorite", r[4].toInt() != 0},
                {"deleted", r[5].toInt() != 0},
                {"groupIds", Json::parse(r[6].toString().toUtf8())},
                {"cursor", WireFields::cursorText(r[7].toLongLong())}};
    // Any other entity is a digest, which also identifies sync events. The one with the highest
    // cursor is attached; without a match the "event" key is left out. This costs one more query
    // for each row listed.
    if (entity != QLatin1String("groups")) {
        const auto event = database_.one(QStringLiteral("SELECT id, device, cursor, parts, history_only FROM sync_events "
                                                        "WHERE owner = ? AND digest = ? ORDER BY cursor DESC LIMIT 1"),
                                         {ownerId, entity});
        if (event) {
            object["event"] = json{{"id", Json::toStd(event->at(0).toString())},
                                   {"device", Json::toStd(event->at(1).toString())},
                                   {"cursor", WireFields::cursorText(event->at(2).toLongLong())},
                                   {"parts", event->at(3).toInt()},
                                   {"historyOnly", event->at(4).toInt() != 0}};
        }
    }
    return object;
}

std::optional<json> MetadataService::row(const QString& ownerId, const QString& entity)
{
    const auto r = database_.one(QStringLiteral("SELECT %1 FROM meta_rows WHERE owner = ? AND entity = ?").arg(QLatin1String(rowColumns)),
                                 {ownerId, entity});
    if (!r)
        return std::nullopt;
    return rowObject(ownerId, *r);
}

json MetadataService::pull(const json& data, const Caller& caller)
{
    // The bound is exclusive: after 40 lists cursor 41 and up.
    const qint64 after = WireFields::cursor(data, "after");
    // Deleted rows are listed as well, so clients learn of deletions. An entity put twice since
    // the last pull appears once, in its latest state, because its single row moved to the newer
    // cursor.
    const auto rows = database_.exec(QStringLiteral("SELECT %1 FROM meta_rows WHERE owner = ? AND cursor > ? "
                                                    "ORDER BY cursor ASC LIMIT 100").arg(QLatin1String(rowColumns)),
                                     {caller.ownerId, bigint(after)});
    json changes = json::array();
    qint64 bytes = 0;
    for (const auto& r : rows) {
        // An estimate, with 512 for the other fields: an envelope of 2000 characters and group ids
        // "[]" count as 2514.
        bytes += r[3].toString().size() + r[6].toString().size() + 512;
        // A short page is followed by the next pull from the last listed cursor.
        if (bytes > ProcedureResult::listingBudgetBytes && !changes.empty())
            break;
        changes.push_back(rowObject(caller.ownerId, r));
    }
    return json{{"changes", std::move(changes)}, {"initialized", initialized_}};
}

// All input is checked before the transaction opens, so a malformed put writes nothing and draws
// no cursor.
json MetadataService::put(const json& data, const Caller& caller)
{
    const QString entity = WireFields::string(data, "entity", 64);
    if (entity != QLatin1String("groups") && !WireFields::isDigestText(entity))
        throw RequestError::invalid();
    const QString operation = WireFields::uuid(data, "operation");
    const qint64 base = WireFields::cursor(data, "base");
    const QString device = WireFields::optionalString(data, "device", 256).value_or(QString());
    const json& envelope = WireFields::envelope(data, "envelope", 64 * 1024);
    const bool favorite = WireFields::boolean(data, "favorite");
    const bool deleted = WireFields::boolean(data, "deleted");
    const json& groupIds = WireFields::required(data, "groupIds");
    if (!groupIds.is_array() || groupIds.size() > size_t(maxGroupIds))
        throw RequestError::invalid();
    for (const json& g : groupIds) {
        // The limit is in UTF-8 bytes, so an id with accented letters may hold fewer than 256
        // characters.
        if (!g.is_string() || g.get_ref<const std::string&>().size() > 256)
            throw RequestError::invalid();
    }
    const QString reason = WireFields::optionalString(data, "reason", 16).value_or(QString());
    // A missing reason has become an empty string by now and is accepted.
    if (reason != QLatin1String("") && reason != QLatin1String("explicit") && reason != QLatin1String("expired"))
        throw RequestError::invalid();

    json answer;
    bool accepted = false;
    database_.transaction([&] {
        // Taken before the reads below, so that puts of one owner follow each other. Otherwise two
        // could both read revision 5 and both write 6.
        database_.serialize(QStringLiteral("metadata:") + caller.ownerId);
        const auto applied = database_.one(QStringLiteral("SELECT 1 FROM meta_operations WHERE owner = ? AND entity = ? AND operation = ?"),
                                           {caller.ownerId, entity, operation});
        const auto current = database_.one(QStringLiteral("SELECT revision FROM meta_rows WHERE owner = ? AND entity = ?"),
                                           {caller.ownerId, entity});
        const qint64 revision = current ? current->at(0).toLongLong() : 0;
        // A retry of an applied operation, or a put from a stale base, gets the stored row unchanged.
        if ((applied || base < revision) && current) {
            answer = json{{"row", *row(caller.ownerId, entity)}};
            return;
        }
        // A base ahead of the server (after server-side loss) is accepted rather than wedging the client's queue.
        const qint64 next = std::max(base, revision) + 1;
        // The fresh cursor moves the row past what clients have already pulled, so their next pull
        // lists it. It is drawn only for accepted puts.
        const qint64 cursor = Counters(database_).next(caller.ownerId, "metadata");
        // On conflict the whole row is replaced except its key, so a new column belongs in the
        // insert list, the update list and the values.
        database_.exec(QStringLiteral("INSERT INTO meta_rows (owner, entity, operation, revision, envelope, favorite, deleted, group_ids, "
                                      "device, reason, cursor) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (owner, entity) "
                                      "DO UPDATE SET operation = excluded.operation, revision = excluded.revision, "
                                      "envelope = excluded.envelope, favorite = excluded.favorite, deleted = excluded.deleted, "
                                      "group_ids = excluded.group_ids, device = excluded.device, reason = excluded.reason, "
                                      "cursor = excluded.cursor"),
                       {caller.ownerId, entity, operation, bigint(next), QString::fromUtf8(Json::dump(envelope)), favorite ? 1 : 0,
                        deleted ? 1 : 0, QString::fromUtf8(Json::dump(groupIds)), device, reason, bigint(cursor)});
        // The row keeps only its latest operation; this table still recognises a late retry after
        // other puts have replaced it. DO NOTHING covers an operation written again because its
        // row was gone.
        database_.exec(QStringLiteral("INSERT INTO meta_operations (owner, entity, operation, created_at) VALUES (?, ?, ?, ?) "
                                      "ON CONFLICT (owner, entity, operation) DO NOTHING"),
                       {caller.ownerId, entity, operation, bigint(clock_())});
        answer = json{{"row", *row(caller.ownerId, entity)}};
        accepted = true;
    });
    // Announced after the transaction, so a listener that pulls at once finds the new row. Retries
    // and stale puts changed nothing and stay silent.
    if (accepted)
        bus_.announce({caller.ownerId, Channel::metadata, device});
    return answer;
}

} // namespace tavrin
