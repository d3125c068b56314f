// Relay tickets of grant devices: opaque texts bound to a grant, kept (as digests) in the database
// and valid for as long as their grant lives.
#pragma once

#include "Backend/Database.h"
#include "Backend/Grant.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tavrin {

class RelayTickets {
public:
    explicit RelayTickets(Database& database) : database_(database) {}

    // A new ticket (base64url of 32 random bytes) for the grant.
    QString issue(const Grant& grant);
    // The grant id a ticket was issued for; nothing for an unknown ticket.
    std::optional<QString> grantOf(const QString& ticket);
    // Forgets the tickets of grants that ended.
    void forget(const QString& grantId);

    static QStringList schema();

private:
    Database& database_;
};

} // namespace tavrin
