// A committed change the relay announces to the owner's other connections.
#pragma once

#include <QString>

namespace tavrin {

struct Change {
    QString ownerId;
    // "sync", "metadata", "devices" or "verification".
    QString channel;
    // The device the change came from (body "device", P.id or x-tv-device); its sockets are skipped. May be empty.
    QString originDevice;
    // Already told to the other servers sharing the database (by the connection that stored it).
    bool shared = false;

    // The notification servers sharing a database send each other for it, naming the sending
    // `server`; `event`, when given, keeps the notices of events stored in one transaction apart.
    QString notice(const QString& server, const QString& event = {}) const;
};

} // namespace tavrin
