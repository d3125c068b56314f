// Remembers every (request key, nonce) of an accepted signed call for the replay window, in the
// database so that a restart inside the window does not reopen it.
#pragma once

#include "Backend/Database.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tavrin {

class NonceMemory {
public:
    static constexpr qint64 windowMs = 600'000;

    explicit NonceMemory(Database& database) : database_(database) {}

    // Records the nonce and returns true when it was not seen for this key within the window;
    // false for a replay. Forgets entries older than the window on the way.
    bool remember(const QByteArray& requestKey, const QString& nonce, qint64 nowMs);

    static QStringList schema();

private:
    Database& database_;
    qint64 lastPrune_ = 0;
};

} // namespace tavrin
