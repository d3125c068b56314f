// One open relay websocket: whose it is and what its last lifecycle message said.
#pragma once

#include <QString>

class QWebSocket;

namespace tavrin {

struct RelayConnection {
    QWebSocket* socket = nullptr;
    QString ownerId;
    QString deviceId;
    // Set for grant devices.
    QString grantId;
    qint64 grantExpiresAt = 0;
    // Set once the relay closes the socket because its grant ended.
    bool ending = false;
    // "active", "inactive", "suspended"; empty until the first lifecycle message.
    QString lifecycle;
    // Server clock of the socket's opening or of its last frame.
    qint64 lastFrameAt = 0;

    bool present() const { return !ending && lifecycle != QLatin1String("suspended"); }
};

} // namespace tavrin
