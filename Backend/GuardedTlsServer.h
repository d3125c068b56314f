// The TLS listener of the REST server and the relay: a connection cap, time-outs for the handshake,
// for each request and for idle kept-alive connections, and HTTP framing read ahead of the HTTP
// server, so a request beyond the size limits is refused before it is buffered.
#pragma once

#include "Backend/RequestBody.h"

#include <QSslServer>

namespace tavrin {

class GuardedTlsServer : public QSslServer {
    Q_OBJECT
public:
    struct Limits {
        int maxConnections = 1024;
        // From a connection's first byte (its TLS handshake included) or a request's first byte
        // to the request's last byte.
        int requestTimeoutMs = 30'000;
        // Without a byte between two requests of a kept-alive connection.
        int idleTimeoutMs = 120'000;
        qsizetype maxHeaderBytes = 64 * 1024;
        qsizetype maxBodyBytes = RequestBody::maxBytes;

        // The defaults, with TAVRIN_CLOUD_MAX_CONNECTIONS, TAVRIN_CLOUD_REQUEST_TIMEOUT_MS and
        // TAVRIN_CLOUD_IDLE_TIMEOUT_MS applied when set.
        static Limits fromEnvironment();
    };

    GuardedTlsServer(const QSslConfiguration& tls, Limits limits, QObject* parent = nullptr);

    // Open connections, websockets included.
    int connections() const { return connections_; }

protected:
    void incomingConnection(qintptr handle) override;

private:
    friend class ConnectionGuard;
    Limits limits_;
    int connections_ = 0;
};

} // namespace tavrin
