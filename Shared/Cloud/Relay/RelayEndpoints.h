// Where the relay lives: its https origin (one deployment setting) and the addresses made from it,
// with the procedure base the relay must name in its handshake.
#pragma once

#include <QString>
#include <QUrl>

namespace tavrin {

struct RelayEndpoints {
    // The relay's https origin without a path, as configured, e.g. "https://127.0.0.1:8444".
    QString origin;
    // The sync procedure's URL; the relay must name its base.
    QUrl sync;

    // origin + "/v1/session"
    QUrl ticket() const;
    // origin + "/v1/rpc/" + the verification procedure
    QUrl verification() const;
    // wss on the origin's host and port, path "/v1/connect"
    QUrl websocket() const;
    // The sync URL without its last path component, every "/" at either end trimmed.
    QString expectedRpcBase() const;
};

} // namespace tavrin
