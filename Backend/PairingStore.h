// The pairings, kept in the database so that a restart keeps every one of them.
#pragma once

#include "Backend/Database.h"
#include "Backend/PairingState.h"

#include <QStringList>
#include <optional>

namespace tavrin {

class PairingStore {
public:
    explicit PairingStore(Database& database) : database_(database) {}

    // Throws RequestError PAIR_STATE_INVALID when the id is taken.
    void create(const PairingState& state);
    std::optional<PairingState> find(const QString& id);
    // Inside a transaction: the pairing, locked until the transaction ends, so that a step taken
    // on another server at the same time waits for this one and then works on its result.
    std::optional<PairingState> findForUpdate(const QString& id);
    void save(const PairingState& state);

    static QStringList schema();

private:
    std::optional<PairingState> read(const QString& id, bool forUpdate);

    Database& database_;
};

} // namespace tavrin
