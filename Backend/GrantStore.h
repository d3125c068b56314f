// The temporary grants, kept in the database across restarts.
#pragma once

#include "Backend/Database.h"
#include "Backend/Grant.h"

#include <QStringList>
#include <optional>
#include <vector>

namespace tavrin {

class GrantStore {
public:
    explicit GrantStore(Database& database) : database_(database) {}

    // Inserts the grant; an existing grant with the same id is left as it is.
    void create(const Grant& grant);
    std::optional<Grant> find(const QString& id);
    // Marks the grant revoked; returns whether a live grant changed.
    bool revoke(const QString& id, qint64 nowMs);
    // Grants that ended (revoked or expired) since the last call, each returned once, so that
    // their devices can be announced as gone.
    std::vector<Grant> takeEnded(qint64 nowMs);

    static QStringList schema();

private:
    Database& database_;
};

} // namespace tavrin
