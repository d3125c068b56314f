// Storage of temporary grants.
#include "Backend/GrantStore.h"

#include "Platform/Core/Base64.h"

namespace tavrin {

namespace {

// grantFrom reads these by position and create binds its values in the same order, so a change
// here must be made in all three places.
const QString columns = QStringLiteral("id, owner_id, device_id, token_hash, request_key, expires_at, revoked");

Grant grantFrom(const Database::Row& row)
{
    Grant g;
    g.id = row.at(0).toString();
    g.ownerId = row.at(1).toString();
    g.deviceId = row.at(2).toString();
    g.tokenHash = row.at(3).toString();
    g.requestKey = Base64::decodeUrl(row.at(4).toString()).value_or(QByteArray());
    g.expiresAt = row.at(5).toLongLong();
    g.revoked = row.at(6).toLongLong() != 0;
    return g;
}

} // namespace

// "revoked" ends a grant's use, while "ended" records that takeEnded has handed it out. IF NOT
// EXISTS leaves an existing table as it is, so a column added here does not reach databases
// already created.
QStringList GrantStore::schema()
{
    return {QStringLiteral("CREATE TABLE IF NOT EXISTS pairing_grants (id TEXT PRIMARY KEY, owner_id TEXT NOT NULL, "
                           "device_id TEXT NOT NULL, token_hash TEXT NOT NULL, request_key TEXT NOT NULL, "
                           "expires_at BIGINT NOT NULL, revoked INTEGER NOT NULL, ended INTEGER NOT NULL)"),
            // The sweep reads live grants only; pruning reads by expiry.
            QStringLiteral("CREATE INDEX IF NOT EXISTS pairing_grants_live ON pairing_grants (expires_at) WHERE ended = 0"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS pairing_grants_by_expiry ON pairing_grants (expires_at)")};
}

void GrantStore::create(const Grant& grant)
{
    // "ended" starts at 0 even for a grant that is already revoked or expired, so the next
    // takeEnded still reports it.
    database_.exec(QStringLiteral("INSERT INTO pairing_grants (") + columns +
                       QStringLiteral(", ended) VALUES (?, ?, ?, ?, ?, ?, ?, 0) ON CONFLICT (id) DO NOTHING"),
                   {grant.id, grant.ownerId, grant.deviceId, grant.tokenHash, Base64::encodeUrl(grant.requestKey),
                    grant.expiresAt, qint64(grant.revoked ? 1 : 0)});
}

// Revoked and expired grants are found too; a caller that needs a live one must test liveAt.
std::optional<Grant> GrantStore::find(const QString& id)
{
    const auto row = database_.one(QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM pairing_grants WHERE id = ?"),
                                   {id});
    if (!row)
        return std::nullopt;
    return grantFrom(*row);
}

bool GrantStore::revoke(const QString& id, qint64 nowMs)
{
    // The same boundary as Grant::liveAt: with expires_at 1000, a call at 999 revokes and one at
    // 1000 changes nothing. A second revoke also returns false.
    database_.exec(QStringLiteral("UPDATE pairing_grants SET revoked = 1 WHERE id = ? AND revoked = 0 AND expires_at > ?"),
                   {id, nowMs});
    return database_.lastChangedRows() > 0;
}

std::vector<Grant> GrantStore::takeEnded(qint64 nowMs)
{
    std::vector<Grant> ended;
    database_.transaction([&] {
        // Among rows not yet taken, this selects exactly those for which liveAt is false. Rows are
        // only marked, not deleted, so find still returns them afterwards.
        const auto rows = database_.exec(QStringLiteral("SELECT ") + columns +
                                             QStringLiteral(" FROM pairing_grants WHERE ended = 0 AND (revoked = 1 OR expires_at <= ?)"),
                                         {nowMs});
        for (const auto& row : rows) {
            // Of servers sharing a database, the one whose update lands takes the grant; the others skip it.
            database_.exec(QStringLiteral("UPDATE pairing_grants SET ended = 1 WHERE id = ? AND ended = 0"), {row.at(0)});
            if (database_.lastChangedRows() == 1)
                ended.push_back(grantFrom(row));
        }
    });
    return ended;
}

} // namespace tavrin
