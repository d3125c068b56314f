// The relay: tickets, relayed procedures and the websocket with its pushed messages.
#include "Backend/RelayServer.h"

#include "Backend/ChangeBus.h"
#include "Backend/Database.h"
#include "Backend/GuardedTlsServer.h"
#include "Backend/DeviceDirectory.h"
#include "Backend/RequestError.h"
#include "Backend/PairingService.h"
#include "Backend/ProcedureRoute.h"
#include "Backend/Procedures.h"
#include "Backend/Tokens.h"
#include "BuildConstants.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/Wire/ProcedureNames.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QNetworkRequest>
#include <QSet>
#include <QTcpSocket>
#include <QWebSocket>
#include <vector>

namespace tavrin {

namespace {

// Answers HTTP calls and pushes messages over websockets, while one map of open connections serves
// as the record of which devices are present. A websocket request is checked once before the
// upgrade and identified again from its own handshake, then registered; its frames, its closing
// and the periodic sweep all work on that map. Changes arrive from the local bus or, when the
// database can carry notifications, from other servers, and both end in one broadcast to the
// owner's sockets. Entries are marked as ending before a socket is closed, so presence is already
// right while the close is under way. Callbacks run their work through a wrapper that logs
// exceptions instead of letting them reach the event loop.
constexpr const char* changeChannel = "tavrin_changes";
// Pairing is left out because relayed() hands it on before this list is consulted; any other name
// outside the list is answered with 404.
const QStringList relayedProcedures = {Procedure::sync, Procedure::metadata, Procedure::devices, Procedure::verification};

// A complete websocket opening request: anything less is never upgraded, so it can neither hang
// waiting for an upgrade nor reach the websocket server half-checked.
bool isUpgrade(const HttpRequest& request)
{
    // The method is compared exactly, the Upgrade value without regard to case.
    if (request.method != "GET" || request.header("Upgrade").compare("websocket", Qt::CaseInsensitive) != 0)
        return false;
    // Connection is a comma-separated list, so each token is tested by itself: "keep-alive,
    // Upgrade" passes, while "keep-alive" alone does not.
    bool upgrade = false;
    for (const QByteArray& token : request.header("Connection").split(','))
        upgrade = upgrade || token.trimmed().compare("upgrade", Qt::CaseInsensitive) == 0;
    return upgrade && request.header("Sec-WebSocket-Version").trimmed() == "13" && request.hasHeader("Sec-WebSocket-Key");
}

// The opening request of an accepted websocket, in the routes' form: its own handshake's headers.
HttpRequest handshakeOf(const QWebSocket& socket)
{
    // Rebuilding the request lets identify() apply the same header rules to an accepted socket as
    // to a plain HTTP call.
    const QNetworkRequest request = socket.request();
    HttpRequest http;
    http.method = "GET";
    http.path = request.url().path();
    for (const QByteArray& name : request.rawHeaderList())
        http.headers.append({name, request.rawHeader(name)});
    return http;
}

} // namespace

// The order matters: the ticket schema is ensured and the bus connected first, then the server
// listens for notifications before it says hello, so that the answers to its hello find a
// listener. The id is random for each start, so a restarted server counts as a new one, and what
// its earlier run had announced stays with the others until their silence limit runs out.
RelayServer::RelayServer(Database& database, Tokens& tokens, Procedures& procedures, ChangeBus& bus, PairingService& pairing,
                         QSslConfiguration tls, Options options, ServerClock clock, QObject* parent)
    : QAbstractHttpServer(parent), database_(database), tokens_(tokens), procedures_(procedures), pairing_(pairing),
      tls_(std::move(tls)), options_(std::move(options)), clock_(std::move(clock)), tickets_(database)
{
    database_.ensureSchema(RelayTickets::schema());
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &RelayServer::acceptSockets);
    connect(&bus, &ChangeBus::changed, this, &RelayServer::announce);
    // Servers sharing a PostgreSQL database tell each other's sockets about their changes and
    // who is present on them; a server that starts asks the others for their present devices.
    serverId_ = Uuid::lowerText(Uuid::random());
    // False means that changes cannot be passed between servers; every sending path and the upkeep
    // of remote presence then stays switched off.
    shared_ = database_.listen(QLatin1String(changeChannel), [this](const QString& payload) {
        guarded("relay_notification_failed", nullptr, [&] { heard(payload); });
    });
    if (shared_) {
        // Stored publishes are then announced by the connection that stored them and reach
        // announce() with `shared` set, which keeps them from being notified twice.
        procedures_.shareChanges(QLatin1String(changeChannel), serverId_);
        guarded("relay_notify_failed", nullptr, [&] {
            database_.notify(QLatin1String(changeChannel), QString::fromUtf8(Json::dump(json{{"kind", "hello"}, {"server", Json::toStd(serverId_)}})));
        });
    }
    // One second is the granularity of grant expiry and silence checks: a socket can outlive its
    // grant by about that long.
    sweep_.setInterval(1000);
    connect(&sweep_, &QTimer::timeout, this, &RelayServer::sweepGrants);
    sweep_.start();
}

// Signals are cut before the abort, because a disconnected signal would run closed(), which erases
// from the map this loop is walking and sends presence from an object being destroyed.
RelayServer::~RelayServer()
{
    for (auto& [socket, connection] : connections_) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

// The variable counts only as a whole positive number; unset, unparsable, zero or negative values
// fall back to three ping intervals, so a client may miss a ping or two without being dropped.
qint64 RelayServer::silenceLimitFromEnvironment()
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable("TAVRIN_CLOUD_RELAY_SILENCE_MS").toLongLong(&ok);
    return ok && value > 0 ? value : 3 * pingIntervalMs;
}

// Returns the port really bound, which matters when `port` is 0 and the system picks one. A result
// of 0 means that listening failed, and the server object is already deleted then.
quint16 RelayServer::listen(const QHostAddress& address, quint16 port)
{
    auto* server = new GuardedTlsServer(tls_, GuardedTlsServer::Limits::fromEnvironment(), this);
    if (!server->listen(address, port)) {
        delete server;
        return 0;
    }
    bind(server);
    return server->serverPort();
}

// Every caller needs a valid bearer token; what comes with it decides for whom it speaks. A ticket
// wins over a proof, and a proof over a device name. A ticket that is unknown or whose grant has
// ended is refused outright and never falls back to the device header. Throws RequestError when no
// identity results.
RelayServer::Identity RelayServer::identify(const HttpRequest& request, bool allowProof)
{
    auto caller = tokens_.callerFromBearer(request.header("Authorization"));
    if (!caller)
        throw RequestError::invalidLogin();
    const QByteArray ticket = request.header("x-tv-notification-session");
    const QByteArray proof = request.header("x-tv-temporary-proof");
    const QByteArray device = request.header("x-tv-device");
    std::optional<Grant> grant;
    if (!ticket.isEmpty()) {
        const auto grantId = tickets_.grantOf(QString::fromLatin1(ticket));
        if (!grantId)
            throw RequestError::invalidLogin();
        grant = pairing_.grant(*grantId);
        // The ticket alone proves nothing about time, so the grant behind it is looked up and
        // checked against the clock on each use.
        if (!grant || !grant->liveAt(clock_()))
            throw RequestError::grantEnded();
    } else if (allowProof && !proof.isEmpty()) {
        // Proofs count on HTTP calls; both websocket checks pass false, so a grant holder has to
        // fetch a ticket from /v1/session before connecting.
        grant = pairing_.verifyProof(proof);
    }
    // The caller is built from the grant, with just the subject taken from the bearer token, so
    // owner and device cannot be chosen by a header.
    if (grant)
        return {PairingService::grantCaller(*grant, caller->subject), grant->id};
    // Without a grant the caller must be an account and must name its device; the name is taken as
    // sent.
    if (device.isEmpty() || !caller->isAccount())
        throw RequestError::invalidLogin();
    caller->deviceId = QString::fromUtf8(device);
    return {*caller, std::nullopt};
}

// Turns whatever the handlers throw into a status: a RequestError keeps its own status and code,
// any other exception is logged and told to the client as a bare 500 without its reason. The
// method is checked before the path, so a GET to an unknown path gets 405, not 404.
HttpAnswer RelayServer::route(const HttpRequest& request)
{
    try {
        if (request.method != "POST")
            return HttpAnswer::error(405, "METHOD_NOT_ALLOWED");
        if (request.path == QLatin1String("/v1/session"))
            return ticket(request);
        static const QLatin1String rpc("/v1/rpc/");
        // The rest of the path is the procedure name: "/v1/rpc/abc" gives "abc", and a bare
        // "/v1/rpc/" gives an empty name, which ends as 404 once the caller is identified.
        if (request.path.startsWith(rpc))
            return relayed(request.path.mid(rpc.size()), request);
        return HttpAnswer::error(404, "NOT_FOUND");
    } catch (const RequestError& e) {
        return HttpAnswer::error(e.status(), e.code());
    } catch (const std::exception& e) {
        qCWarning(lcBackend).noquote() << Log::line("relay_request_failed", {{"reason", QString::fromUtf8(e.what())}});
        return HttpAnswer::error(500, "INTERNAL_ERROR");
    }
}

// Exchanges a temporary proof for a ticket that identify() accepts later, on calls and on
// websocket handshakes. The bearer token is merely required to be valid; the ticket is issued for
// the grant the proof names.
HttpAnswer RelayServer::ticket(const HttpRequest& request)
{
    if (!tokens_.callerFromBearer(request.header("Authorization")))
        throw RequestError::invalidLogin();
    const QByteArray proof = request.header("x-tv-temporary-proof");
    if (proof.isEmpty())
        throw RequestError::grantEnded();
    const Grant grant = pairing_.verifyProof(proof);
    return HttpAnswer::json(200, json{{"ticket", Json::toStd(tickets_.issue(grant))}});
}

HttpAnswer RelayServer::relayed(const QString& procedure, const HttpRequest& request)
{
    // Identification comes first, so a caller without a valid login learns nothing about which
    // procedure names exist. It applies to pairing calls too, before their own signature is looked
    // at.
    const Identity identity = identify(request, true);
    // Grant calls carry their own signature; the pairing endpoint checks them as if sent directly.
    if (procedure == Procedure::pairing)
        return pairing_.handle(request);
    if (!relayedProcedures.contains(procedure))
        return HttpAnswer::error(404, "NOT_FOUND");
    // A grant speaks for its own holder device only, whatever x-tv-device names.
    return ProcedureRoute::answer(procedures_, procedure, request, identity.caller);
}

// The return value steers the server: true means the request is dealt with, or for /v1/connect
// that the upgrade may go ahead, and false means it was not handled. Paths other than /v1/connect
// are always answered here, with 404 where nothing matches.
bool RelayServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    // Cleared for each request, so a pointer left from an earlier refusal cannot match a later
    // socket at the same address and swallow its answer.
    refused_ = nullptr;
    const HttpRequest http = HttpRequest::from(request);
    HttpAnswer answer;
    if (http.path == QLatin1String("/v1/connect")) {
        try {
            if (!isUpgrade(http))
                throw RequestError::invalid();
            // A socket speaks either for an account device or for a grant, never for both.
            if (http.hasHeader("x-tv-device") && http.hasHeader("x-tv-notification-session"))
                throw RequestError(400, "INVALID_REQUEST");
            // Checked here only to refuse with a status; the socket is identified again from its
            // own handshake once it exists, so nothing about this request outlives it.
            identify(http, false);
            return true; // no answer: the server upgrades the connection
        } catch (const RequestError& e) {
            answer = HttpAnswer::error(e.status(), e.code());
        } catch (const std::exception& e) {
            qCWarning(lcBackend).noquote() << Log::line("relay_upgrade_failed", {{"reason", QString::fromUtf8(e.what())}});
            answer = HttpAnswer::error(500, "INTERNAL_ERROR");
        }
        QHttpServerResponder responder = makeResponder(request, socket);
        answer.write(responder);
        // A refused upgrade request must not become a websocket: answering false makes the server
        // close the connection instead (after missingHandler, which sees this socket answered).
        refused_ = socket;
        return false;
    }
    answer = route(http);
    QHttpServerResponder responder = makeResponder(request, socket);
    answer.write(responder);
    return true;
}

// Runs when handleRequest() returned false. For a refused upgrade the answer has been written
// already, and a second one on the same socket would corrupt the reply; the mark is used up by
// this one call.
void RelayServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    if (socket == refused_) {
        refused_ = nullptr;
        return;
    }
    QHttpServerResponder responder = makeResponder(request, socket);
    HttpAnswer::error(404, "NOT_FOUND").write(responder);
}

void RelayServer::acceptSockets()
{
    while (hasPendingWebSocketConnections()) {
        // release() hands over ownership: from here the socket has to end in connections_ or in
        // deleteLater(), or it leaks.
        QWebSocket* socket = nextPendingWebSocketConnection().release();
        // Set before any message handler is connected, so no frame is handled under the library's
        // larger defaults.
        socket->setMaxAllowedIncomingFrameSize(maxMessageBytes);
        socket->setMaxAllowedIncomingMessageSize(maxMessageBytes);
        std::optional<Identity> identity;
        try {
            const HttpRequest handshake = handshakeOf(*socket);
            // The same either-or rule as before the upgrade. A handshake with both headers leaves
            // `identity` empty, just as an exception does, and the socket is closed below.
            if (!(handshake.hasHeader("x-tv-device") && handshake.hasHeader("x-tv-notification-session")))
                identity = identify(handshake, false);
        } catch (const std::exception&) {
        }
        if (!identity) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            continue;
        }
        RelayConnection connection;
        connection.socket = socket;
        connection.ownerId = identity->caller.ownerId;
        connection.deviceId = identity->caller.deviceId;
        connection.grantId = identity->grantId.value_or(QString());
        connection.grantExpiresAt = identity->caller.grantExpiresAt;
        // If opening fails, guarded() closes the socket, and also deletes it when it never got as
        // far as connections_.
        guarded("relay_open_failed", socket, [&] { opened(std::move(connection)); });
    }
}

// Registers the socket, then greets it, then tells the others. The handlers capture the socket
// pointer and look the connection up anew each time, so they cope with an entry that has gone
// meanwhile.
void RelayServer::opened(RelayConnection connection)
{
    QWebSocket* socket = connection.socket;
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
        guarded("relay_frame_failed", socket, [&] { received(socket, text); });
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        guarded("relay_close_failed", nullptr, [&] { closed(socket); });
    });
    // Counts frames rather than whole messages, so a client slowly sending one long fragmented
    // message is not taken for silent.
    const auto heard = [this, socket] {
        if (const auto it = connections_.find(socket); it != connections_.end())
            it->second.lastFrameAt = clock_();
    };
    connect(socket, &QWebSocket::textFrameReceived, this, heard);
    connect(socket, &QWebSocket::binaryFrameReceived, this, heard);
    connection.lastFrameAt = clock_();
    // Copied before the connection is moved into the map; afterwards the fields are read from the
    // map's entry.
    const QString owner = connection.ownerId;
    const QString device = connection.deviceId;
    connections_.emplace(socket, std::move(connection));
    procedures_.devices().touch(owner, device, connections_.at(socket).grantId);

    json ready = message("ready", owner, device, true);
    ready["environment"] = std::string(BuildConstants::environment);
    ready["rpcBase"] = Json::toStd(options_.rpcBase);
    if (options_.eventOnly) {
        ready["presenceMode"] = "cloudflare";
        ready["eventOnly"] = true;
    }
    // The new socket gets "ready" with the full member list before any broadcast. The presence
    // message that follows skips this device, which already knows.
    send(socket, std::move(ready));
    presenceChanged(owner, device);
    qCInfo(lcBackend).noquote() << Log::line("relay_connected", {{"device", device},
                                                                 {"grant", connections_.at(socket).grantId.isEmpty() ? "false" : "true"}});
}

// Handles the two plain-text commands first, then JSON frames by their "type". Frames that are
// malformed or of an unknown type are dropped without closing the socket, and a connection marked
// as ending is no longer listened to.
void RelayServer::received(QWebSocket* socket, const QString& text)
{
    const auto it = connections_.find(socket);
    if (it == connections_.end() || it->second.ending)
        return;
    RelayConnection& connection = it->second;
    if (text == QLatin1String("ping")) {
        socket->sendTextMessage(QStringLiteral("pong"));
        // The socket is fine even when its device's last-seen time cannot be stored just now.
        guarded("relay_touch_failed", nullptr, [&] { procedures_.devices().touch(connection.ownerId, connection.deviceId, connection.grantId); });
        return;
    }
    if (text == QLatin1String("state")) {
        send(socket, message("state", connection.ownerId, connection.deviceId, true));
        return;
    }
    json frame;
    try {
        frame = Json::parse(text.toUtf8());
    } catch (const DecodeError&) {
        return; // the relay ignores frames it does not know
    }
    if (!frame.is_object() || !frame.contains("type") || !frame["type"].is_string())
        return;
    const std::string type = frame["type"].get<std::string>();
    if (type == "lifecycle") {
        static const QSet<QString> states = {"active", "inactive", "suspended"};
        const auto state = frame.find("state");
        if (state == frame.end() || !state->is_string() || !states.contains(Json::fromStd(state->get<std::string>())))
            return;
        // Others are told only when presence flips. From "active" to "inactive" the device stays
        // present and nothing is sent; from "inactive" to "suspended" it leaves, and that is
        // broadcast. The empty first state counts as present, so a first "active" is quiet too.
        const bool wasPresent = connection.present();
        connection.lifecycle = Json::fromStd(state->get<std::string>());
        if (wasPresent != connection.present())
            presenceChanged(connection.ownerId, connection.deviceId);
        return;
    }
    if (type == "profile") {
        // Stored exactly as a devices call from this device would store it; a bad envelope is ignored.
        Caller caller;
        if (connection.grantId.isEmpty()) {
            caller.kind = Caller::Kind::Session;
            caller.ownerId = connection.ownerId;
            caller.deviceId = connection.deviceId;
        } else {
            // A grant that ended since the last sweep stores nothing more.
            const auto grant = pairing_.grant(connection.grantId);
            if (!grant || !grant->liveAt(clock_()))
                return;
            caller = PairingService::grantCaller(*grant, {});
        }
        // The id is the connection's own device, so a frame cannot write another device's profile.
        // An absent envelope goes on as null and is left to the procedure to judge.
        const json body{{"p_profile", {{"id", Json::toStd(connection.deviceId)}, {"envelope", frame.value("envelope", json())}}}};
        const ProcedureResult result = procedures_.call(Procedure::devices, body, caller);
        if (!result.succeeded())
            qCInfo(lcBackend).noquote() << Log::line("relay_profile_refused", {{"status", QString::number(result.status)}});
    }
}

// Erases the entry before announcing, so the member list no longer counts this socket; a device
// with a second open socket stays listed through that one. The early return makes a repeated call
// harmless. deleteLater() is needed because this runs inside the socket's own signal.
void RelayServer::closed(QWebSocket* socket)
{
    const auto it = connections_.find(socket);
    if (it == connections_.end())
        return;
    const QString owner = it->second.ownerId;
    const QString device = it->second.deviceId;
    connections_.erase(it);
    socket->deleteLater();
    presenceChanged(owner, device);
}

// The two steps are guarded separately: a failed local broadcast does not keep the other servers
// from hearing of the change. The device that made the change is skipped locally.
void RelayServer::announce(const Change& change)
{
    guarded("relay_announce_failed", nullptr, [&] { broadcast(change.ownerId, change.originDevice, "change", change.channel); });
    if (!shared_ || change.shared)
        return;
    guarded("relay_notify_failed", nullptr, [&] { database_.notify(QLatin1String(changeChannel), change.notice(serverId_)); });
}

// For changes on this server's own sockets. News from another server goes straight to broadcast(),
// since passing it through here would send notices back and forth.
void RelayServer::presenceChanged(const QString& ownerId, const QString& device)
{
    broadcast(ownerId, device, "presence");
    sharePresence(ownerId);
}

// Leaves out devices known from other servers: each server reports its own, and repeating the
// others' would keep them present after their server has gone.
QStringList RelayServer::localMembers(const QString& ownerId) const
{
    QStringList ids;
    for (const auto& [socket, connection] : connections_)
        if (connection.ownerId == ownerId && connection.present() && !connection.ending && !ids.contains(connection.deviceId))
            ids << connection.deviceId;
    return ids;
}

// Sends the complete list rather than a difference, so a lost notice is made good by the next one.
// An empty list is sent too and tells the others to drop this server's entry for the owner.
void RelayServer::sharePresence(const QString& ownerId)
{
    if (!shared_)
        return;
    json devices = json::array();
    for (const QString& id : localMembers(ownerId))
        devices.push_back(Json::toStd(id));
    const json payload{{"kind", "presence"}, {"server", Json::toStd(serverId_)}, {"owner", Json::toStd(ownerId)}, {"devices", devices}};
    guarded("relay_notify_failed", nullptr, [&] { database_.notify(QLatin1String(changeChannel), QString::fromUtf8(Json::dump(payload))); });
}

// Owners are collected first, so one with several sockets is sent once. The time is noted even if
// a notification failed; the next regular round tries again.
void RelayServer::shareAllPresence()
{
    QSet<QString> owners;
    for (const auto& [socket, connection] : connections_)
        owners.insert(connection.ownerId);
    for (const QString& owner : owners)
        sharePresence(owner);
    lastSharedAt_ = clock_();
}

// Takes in a notice from the shared channel, where this server's own notices may come back as
// well; each branch therefore compares the server id. A field of the wrong type throws to the
// guarded() call around the listener and is logged there.
void RelayServer::heard(const QString& payload)
{
    const json message = Json::parse(payload.toUtf8());
    if (!message.is_object())
        return;
    const std::string kind = message.value("kind", "");
    const QString server = Json::fromStd(message.value("server", ""));
    // A change of this server's own comes back when one of its other connections sent it.
    if (kind == "change" && server != serverId_) {
        broadcast(Json::fromStd(message.value("owner", "")), Json::fromStd(message.value("origin", "")), "change",
                  Json::fromStd(message.value("channel", "")));
    } else if (kind == "hello" && server != serverId_) {
        shareAllPresence();
    } else if (kind == "presence" && server != serverId_) {
        const QString owner = Json::fromStd(message.value("owner", ""));
        QStringList devices;
        for (const json& id : message.value("devices", json::array()))
            if (id.is_string())
                devices << Json::fromStd(id.get<std::string>());
        const std::pair<QString, QString> key{owner, server};
        const auto it = remote_.find(key);
        // Worked out before the entry is erased or replaced, since `it` may be invalid afterwards.
        // A first notice with no devices changes nothing, and one repeating the stored list just
        // renews the time without a broadcast. The comparison includes the order of the ids.
        const bool changed = it == remote_.end() ? !devices.isEmpty() : it->second.devices != devices;
        if (devices.isEmpty())
            remote_.erase(key);
        else
            remote_[key] = RemotePresence{devices, clock_()};
        if (changed)
            broadcast(owner, {}, "presence");
    }
}

// Keeps an exception from escaping into Qt's event loop. With a socket given, that connection is
// closed as well; pass null where the failure should not cost the client its connection.
void RelayServer::guarded(const char* event, QWebSocket* socket, const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        qCWarning(lcBackend).noquote() << Log::line(event, {{"reason", QString::fromUtf8(e.what())}});
        // A registered socket is deleted by closed() once it disconnects. One that is not in the
        // map has no such path, so the other branch schedules its deletion.
        if (socket && connections_.count(socket) != 0)
            socket->close(QWebSocketProtocol::CloseCodeBadOperation, QStringLiteral("internal error"));
        else if (socket) {
            socket->close(QWebSocketProtocol::CloseCodeBadOperation, QStringLiteral("internal error"));
            socket->deleteLater();
        }
    }
}

// Runs every second in three stages: presence from other servers, silent sockets, ended grants.
void RelayServer::sweepGrants()
{
    const qint64 now = clock_();
    if (shared_) {
        // Present devices are told again several times per silence limit; a server that has gone
        // quiet that long has stopped, and its devices leave presence.
        if (now - lastSharedAt_ >= options_.silenceLimitMs / 3)
            shareAllPresence();
        // Owners are gathered while erasing and told afterwards, once each, when the stale entries
        // are out of the lists that members() builds.
        QSet<QString> gone;
        for (auto it = remote_.begin(); it != remote_.end();) {
            if (now - it->second.heardAt > options_.silenceLimitMs) {
                gone.insert(it->first.first);
                it = remote_.erase(it);
            } else {
                ++it;
            }
        }
        for (const QString& owner : gone)
            guarded("relay_presence_failed", nullptr, [&] { broadcast(owner, {}, "presence"); });
    }
    // A client pings every 25 s; a socket silent for several of those has lost its peer, and must
    // not keep showing the device as connected.
    std::vector<std::pair<QWebSocket*, std::pair<QString, QString>>> silent;
    for (auto& [socket, connection] : connections_) {
        if (!connection.ending && now - connection.lastFrameAt > options_.silenceLimitMs) {
            connection.ending = true;
            silent.push_back({socket, {connection.ownerId, connection.deviceId}});
        }
    }
    for (const auto& entry : silent) {
        // Named copies: lambdas cannot capture structured bindings in every compiler we build with.
        QWebSocket* const socket = entry.first;
        const std::pair<QString, QString>& who = entry.second;
        qCInfo(lcBackend).noquote() << Log::line("relay_silent", {{"device", who.second}});
        socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("silent"));
        // A peer that is gone never answers the close.
        QTimer::singleShot(5'000, socket, [socket] { socket->abort(); });
        // It leaves presence now, not once its peer answers the close.
        guarded("relay_presence_failed", nullptr, [&] { presenceChanged(who.first, who.second); });
    }
    try {
        // This relay's grant sockets end with their grant, whichever server's sweep takes the
        // grant below (servers sharing a database take each other's). They leave presence at once.
        std::map<QString, std::vector<QWebSocket*>> sockets;
        for (auto& [socket, connection] : connections_)
            if (!connection.grantId.isEmpty() && !connection.ending)
                sockets[connection.grantId].push_back(socket);
        std::vector<std::pair<Grant, std::vector<QWebSocket*>>> endedHere;
        for (auto& [grantId, ended] : sockets) {
            const auto grant = pairing_.grant(grantId);
            if (grant && grant->liveAt(now))
                continue;
            // Marked before takeEndedGrants() and the broadcasts below, so the member lists sent
            // from here on no longer count these sockets.
            for (QWebSocket* socket : ended)
                connections_.at(socket).ending = true;
            // When the grant's record is already gone, an empty one carrying just the id stands
            // in; its owner is then empty and the broadcast below is skipped.
            Grant known = grant.value_or(Grant{});
            known.id = grantId;
            endedHere.emplace_back(std::move(known), std::move(ended));
        }
        // The directory entry and the tickets of an ended grant go once, announced as a "devices" change.
        QSet<QString> announced;
        for (const Grant& grant : pairing_.takeEndedGrants()) {
            tickets_.forget(grant.id);
            announced.insert(grant.id);
        }
        for (const auto& [grant, ended] : endedHere) {
            // Grants taken in this sweep have had their change announced; this covers those that
            // another server took or that were not taken here.
            if (!announced.contains(grant.id) && !grant.ownerId.isEmpty())
                broadcast(grant.ownerId, grant.deviceId, "change", Channel::devices);
            for (QWebSocket* socket : ended)
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("grant ended"));
        }
    } catch (const std::exception& e) {
        qCWarning(lcBackend).noquote() << Log::line("relay_sweep_failed", {{"reason", QString::fromUtf8(e.what())}});
    }
}

// Lists each device once: local ones first, then those on other servers, then `self` if still
// absent. A suspended device thus sees itself in its own list although others do not.
json RelayServer::members(const QString& ownerId, const QString& self) const
{
    QStringList ids;
    for (const auto& [socket, connection] : connections_)
        if (connection.ownerId == ownerId && connection.present() && !ids.contains(connection.deviceId))
            ids << connection.deviceId;
    // Then those present on the other servers sharing the database.
    for (auto it = remote_.lower_bound({ownerId, QString()}); it != remote_.end() && it->first.first == ownerId; ++it)
        for (const QString& id : it->second.devices)
            if (!ids.contains(id))
                ids << id;
    if (!self.isEmpty() && !ids.contains(self))
        ids << self;
    json array = json::array();
    for (const QString& id : ids)
        array.push_back(Json::toStd(id));
    return array;
}

json RelayServer::message(const char* type, const QString& ownerId, const QString& self, bool withProfiles) const
{
    json m{{"version", 1}, {"type", type}, {"recovering", false}, {"devices", members(ownerId, self)}};
    if (withProfiles)
        m["profiles"] = procedures_.devices().entries(ownerId);
    return m;
}

// The size is measured on the encoded UTF-8 bytes, not on characters. Only the profiles can be
// dropped; a message without them is sent at whatever size it has.
void RelayServer::send(QWebSocket* socket, json message) const
{
    QByteArray text = Json::dump(message);
    // An oversized message goes without its profiles; the client then reads the directory.
    if (text.size() > maxMessageBytes && message.contains("profiles")) {
        message.erase("profiles");
        text = Json::dump(message);
    }
    socket->sendTextMessage(QString::fromUtf8(text));
}

// Sends to this server's sockets of the owner, skipping all sockets of `exceptDevice`; an empty
// `exceptDevice` skips none. A change on a channel other than devices carries just the channel
// name, while presence and devices changes carry members and profiles.
void RelayServer::broadcast(const QString& ownerId, const QString& exceptDevice, const char* type, const QString& channel)
{
    const bool isChange = qstrcmp(type, "change") == 0;
    // Read from the directory when the first recipient needs it and reused for the rest, so a
    // broadcast nobody receives costs no read.
    std::optional<json> profiles;
    for (const auto& [socket, connection] : connections_) {
        if (connection.ownerId != ownerId || (!exceptDevice.isEmpty() && connection.deviceId == exceptDevice))
            continue;
        json m;
        if (isChange) {
            m = json{{"version", 1}, {"type", "change"}, {"channel", Json::toStd(channel)}};
            if (channel != Channel::devices) {
                send(socket, std::move(m));
                continue;
            }
            m["recovering"] = false;
        } else {
            m = json{{"version", 1}, {"type", type}, {"recovering", false}};
        }
        // Built anew for each recipient, because members() adds the recipient's own device.
        m["devices"] = members(ownerId, connection.deviceId);
        if (!profiles)
            profiles = procedures_.devices().entries(ownerId);
        m["profiles"] = *profiles;
        send(socket, std::move(m));
    }
}

} // namespace tavrin
