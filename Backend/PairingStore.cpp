// Storage of pairings: the record as JSON text beside the server-only fields.
#include "Backend/PairingStore.h"

#include "Backend/RequestError.h"
#include "Platform/Core/Base64.h"

namespace tavrin {

namespace {

// Writes one pairing to its row in the pairings table and reads it back. create() and save() bind
// the same list from values(), so its order must match the placeholders of both statements, with
// the id last because the UPDATE needs it in its WHERE. find() and findForUpdate() share read(),
// which rebuilds the state column by column. save() overwrites the row without comparing, so a
// change relies on findForUpdate() having read the row in the same transaction.
QVariantList values(const PairingState& s)
{
    // The expiry is repeated outside the record's JSON so that SQL can filter on it without
    // parsing the text.
    return {QString::fromUtf8(Json::dump(s.record.toJson())),
            Base64::encodeUrl(s.desktopRequestKey),
            s.phoneRequestKey ? Base64::encodeUrl(*s.phoneRequestKey) : QString(),
            s.joinSecret,
            qint64(s.desktopClaimsKey ? 1 : 0),
            qint64(s.phoneClaimsKey ? 1 : 0),
            qint64(s.record.expiresAt),
            s.record.id};
}

} // namespace

QStringList PairingStore::schema()
{
    // Safe to repeat on an existing database, as both statements skip what is there. The index
    // serves the expiry condition by which Procedures::prune() removes old pairings.
    return {QStringLiteral("CREATE TABLE IF NOT EXISTS pairings (id TEXT PRIMARY KEY, record TEXT NOT NULL, "
                           "desktop_request_key TEXT NOT NULL, phone_request_key TEXT NOT NULL, join_secret TEXT NOT NULL, "
                           "desktop_claims_key INTEGER NOT NULL, phone_claims_key INTEGER NOT NULL, expires_at BIGINT NOT NULL)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS pairings_by_expiry ON pairings (expires_at)")};
}

void PairingStore::create(const PairingState& state)
{
    // One conditional statement: of two servers creating the same id, exactly one succeeds.
    database_.exec(QStringLiteral("INSERT INTO pairings (record, desktop_request_key, phone_request_key, join_secret, "
                                  "desktop_claims_key, phone_claims_key, expires_at, id) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
                                  "ON CONFLICT (id) DO NOTHING"),
                   values(state));
    // With DO NOTHING a taken id raises no database error, so zero changed rows is the only sign
    // of it.
    if (database_.lastChangedRows() == 0)
        throw RequestError::stateInvalid();
}

std::optional<PairingState> PairingStore::find(const QString& id)
{
    return read(id, false);
}

std::optional<PairingState> PairingStore::findForUpdate(const QString& id)
{
    return read(id, true);
}

std::optional<PairingState> PairingStore::read(const QString& id, bool forUpdate)
{
    // SQLite has one writer at a time already, and no row locks to ask for.
    const QString lock = forUpdate && database_.driver() == Database::Driver::Postgres ? QStringLiteral(" FOR UPDATE") : QString();
    // The column order here fixes the indices 0 to 5 used below; id and expires_at are not
    // selected, as the record is restored from its JSON alone.
    const auto row = database_.one(QStringLiteral("SELECT record, desktop_request_key, phone_request_key, join_secret, "
                                                  "desktop_claims_key, phone_claims_key FROM pairings WHERE id = ?") + lock,
                                   {id});
    if (!row)
        return std::nullopt;
    PairingState s;
    s.record = PairingRecord::fromJson(Json::parse(row->at(0).toString().toUtf8()));
    s.desktopRequestKey = Base64::decodeUrl(row->at(1).toString()).value_or(QByteArray());
    // Empty text stands for no phone key and leaves the optional unset.
    if (const QString phoneKey = row->at(2).toString(); !phoneKey.isEmpty())
        s.phoneRequestKey = Base64::decodeUrl(phoneKey).value_or(QByteArray());
    s.joinSecret = row->at(3).toString();
    s.desktopClaimsKey = row->at(4).toLongLong() != 0;
    s.phoneClaimsKey = row->at(5).toLongLong() != 0;
    return s;
}

void PairingStore::save(const PairingState& state)
{
    // The row count is not checked here, so an id without a row stores nothing and raises no
    // error.
    database_.exec(QStringLiteral("UPDATE pairings SET record = ?, desktop_request_key = ?, phone_request_key = ?, "
                                  "join_secret = ?, desktop_claims_key = ?, phone_claims_key = ?, expires_at = ? WHERE id = ?"),
                   values(state));
}

} // namespace tavrin
