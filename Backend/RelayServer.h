// The relay: grant session tickets, relayed procedures behind the relay's three authentication
// headers, and the websocket that pushes ready/state/presence/change messages to an owner's
// devices. HTTPS and WSS share one port.
#pragma once

#include "Backend/Caller.h"
#include "Backend/Change.h"
#include "Backend/HttpAnswer.h"
#include "Backend/HttpRequest.h"
#include "Backend/RelayConnection.h"
#include "Backend/RelayTickets.h"
#include "Backend/ServerClock.h"
#include "Platform/Json/Json.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHash>
#include <QSslConfiguration>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>

class QWebSocket;

namespace tavrin {

class ChangeBus;
class Database;
class PairingService;
class Procedures;
class Tokens;

class RelayServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr qsizetype maxMessageBytes = 32'768;
    static constexpr qint64 pingIntervalMs = 25'000;
    static qint64 silenceLimitFromEnvironment();

    struct Options {
        // Sent as "rpcBase" in "ready": the REST procedures' base URL without a trailing "/".
        QString rpcBase;
        // Event-only mode with authoritative presence; false runs the client in polling mode.
        bool eventOnly = true;
        // A socket without a frame for this long is closed: three of the client's 25 s ping
        // intervals (TAVRIN_CLOUD_RELAY_SILENCE_MS overrides it).
        qint64 silenceLimitMs = silenceLimitFromEnvironment();
    };

    RelayServer(Database& database, Tokens& tokens, Procedures& procedures, ChangeBus& bus, PairingService& pairing,
                QSslConfiguration tls, Options options, ServerClock clock, QObject* parent = nullptr);
    ~RelayServer() override;

    // Serves HTTPS and WSS on address:port (0 = ephemeral); returns the bound port, 0 on failure.
    quint16 listen(const QHostAddress& address, quint16 port);

    // Plain HTTP routing (ticket and relayed procedures), for the server itself and for tests.
    HttpAnswer route(const HttpRequest& request);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    // Who an opening request or relayed call speaks for.
    struct Identity {
        Caller caller;
        std::optional<QString> grantId;
    };
    // Resolves the relay's authentication headers; throws RequestError with the refusal.
    Identity identify(const HttpRequest& request, bool allowProof);
    HttpAnswer ticket(const HttpRequest& request);
    HttpAnswer relayed(const QString& procedure, const HttpRequest& request);

    void acceptSockets();
    void opened(RelayConnection connection);
    void received(QWebSocket* socket, const QString& text);
    void closed(QWebSocket* socket);
    void announce(const Change& change);
    // A local device came, went or changed its lifecycle: tells the owner's sockets here and the other servers.
    void presenceChanged(const QString& ownerId, const QString& device);
    // Present device ids of the owner on this server's own sockets.
    QStringList localMembers(const QString& ownerId) const;
    void sharePresence(const QString& ownerId);
    void shareAllPresence();
    // A notification from another server sharing the database: a change, its present devices, or its start.
    void heard(const QString& payload);
    // Runs one event's work. A failure (a database error, say) is logged and closes `socket` when
    // given; it never leaves the event loop, so the server and its other sockets go on.
    void guarded(const char* event, QWebSocket* socket, const std::function<void()>& work);
    void sweepGrants();

    // Present device ids of the owner, plus `self` when given.
    json members(const QString& ownerId, const QString& self = {}) const;
    json message(const char* type, const QString& ownerId, const QString& self, bool withProfiles) const;
    void send(QWebSocket* socket, json message) const;
    // Sends to every socket of the owner except those of `exceptDevice`.
    void broadcast(const QString& ownerId, const QString& exceptDevice, const char* type, const QString& channel = {});

    Database& database_;
    Tokens& tokens_;
    Procedures& procedures_;
    PairingService& pairing_;
    QSslConfiguration tls_;
    Options options_;
    ServerClock clock_;
    RelayTickets tickets_;
    // The connection whose upgrade request was just refused and answered.
    QTcpSocket* refused_ = nullptr;
    std::map<QWebSocket*, RelayConnection> connections_;
    // Whether other servers share the database (PostgreSQL notifications), this server's name among
    // them, and the devices present on each of them by (owner, server) as last heard.
    bool shared_ = false;
    QString serverId_;
    struct RemotePresence {
        QStringList devices;
        qint64 heardAt = 0;
    };
    std::map<std::pair<QString, QString>, RemotePresence> remote_;
    qint64 lastSharedAt_ = 0;
    QTimer sweep_;
};

} // namespace tavrin
