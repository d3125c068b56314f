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
};

} // namespace tavrin
