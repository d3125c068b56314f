// Storage of relay tickets.
#include "Backend/RelayTickets.h"

#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Shared/Cloud/Pairing/PairingWire.h"

namespace tavrin {

namespace {

// A ticket is a bearer credential: only its digest is stored.
QString digest(const QString& ticket)
{
    return PairingWire::hash(ticket.toUtf8());
}

} // namespace

// The digest is the primary key, so a lookup by ticket reaches one row, and the index on grant_id
// serves the delete in forget.
QStringList RelayTickets::schema()
{
    return {QStringLiteral("CREATE TABLE IF NOT EXISTS relay_tickets (ticket_hash TEXT PRIMARY KEY, grant_id TEXT NOT NULL, "
                           "expires_at BIGINT NOT NULL)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS relay_tickets_grant ON relay_tickets (grant_id)")};
}

// The returned text is the only plain copy: the row holds its digest, so a lost ticket cannot be
// read back and a new one has to be issued.
QString RelayTickets::issue(const Grant& grant)
{
    const QString ticket = Base64::encodeUrl(Crypto::randomBytes(32));
    database_.exec(QStringLiteral("INSERT INTO relay_tickets (ticket_hash, grant_id, expires_at) VALUES (?, ?, ?)"),
                   {digest(ticket), grant.id, grant.expiresAt});
    return ticket;
}

std::optional<QString> RelayTickets::grantOf(const QString& ticket)
{
    if (ticket.isEmpty())
        return std::nullopt;
    // Hashes the presented text the same way issue did, since the table has no plain ticket to
    // compare with.
    const auto row = database_.one(QStringLiteral("SELECT grant_id FROM relay_tickets WHERE ticket_hash = ?"), {digest(ticket)});
    if (!row)
        return std::nullopt;
    return row->at(0).toString();
}

// Deletes by grant, so several tickets issued for one grant go together.
void RelayTickets::forget(const QString& grantId)
{
    database_.exec(QStringLiteral("DELETE FROM relay_tickets WHERE grant_id = ?"), {grantId});
}

} // namespace tavrin
