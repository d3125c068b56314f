// A temporary grant issued when a pairing ends in "temporary": the target device acts for the
// source's account for 24 hours, authenticated by its pairing token and its request key.
#pragma once

#include <QByteArray>
#include <QString>

namespace tavrin {

struct Grant {
    QString id; // the pairing id
    QString ownerId;
    QString deviceId;
    QString tokenHash; // lowercase hex SHA-256 of the holder's token
    QByteArray requestKey;
    qint64 expiresAt = 0; // ms since 1970
    bool revoked = false;

    bool liveAt(qint64 nowMs) const { return !revoked && nowMs < expiresAt; }
};

} // namespace tavrin
