// The relay session, its connections, pings and lifecycle.
#include "Shared/Cloud/Relay/RelayClient.h"

#include "Platform/Core/Async.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/System/Info.h"
#include "Platform/Core/Log.h"
#include "Shared/Cloud/Pairing/TemporaryProof.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/CloudProtocol.h"

#include <QNetworkRequest>

namespace tavrin {

namespace {

// Keeps a notification connection to the relay going for one scope, run and device. start launches
// runNotifications, which repeats connectNotifications with a delay in between; each connection
// fetches its token, opens a socket and runs a ping loop beside a receive loop that feeds messages
// into state_ and wakes the session's callback. stop ends this through the stop source, and
// setLifecycle decides how long it may go on while inactive. Scope, run and alive_ can change
// during a wait, so they are checked again before state_ is used for a message.
const QString invalidFrame = QStringLiteral("通知消息无效");

void ensureAlive(const std::shared_ptr<bool>& alive, const std::stop_token& stop)
{
    if (!*alive || stop.stop_requested())
        throw CancellationError();
}

QString describe(std::exception_ptr error)
{
    // The two specific types are caught ahead of std::exception so that their own texts win even
    // if they derive from it.
    try {
        std::rethrow_exception(error);
    } catch (const ClipboardFailure& failure) {
        return failure.errorDescription();
    } catch (const CancellationError&) {
        return QStringLiteral("cancelled");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace

RelayClient::RelayClient(RelayHost& host, RelayState& state, RelayEndpoints endpoints,
                         std::function<QSslConfiguration()> ssl, Clock& clock)
    : host_(host), endpoints_(std::move(endpoints)), ssl_(std::move(ssl)), clock_(clock), state_(state)
{
}

RelayClient::~RelayClient()
{
    *alive_ = false;
    lifecycleExpiry_.reset();
    // This can resume waiting coroutines inside the call; alive_ is already false by then, so they
    // see that the client is going.
    session_.request_stop();
    dropSocket();
}

bool RelayClient::configured(const QString& origin)
{
    // An empty origin never counts as configured, even if the Info value is empty as well.
    return !origin.isEmpty() && Info::value(Info::notificationsURLKey) == origin;
}

bool RelayClient::lifecycleAllows() const
{
    return lifecycleActive_ || (lifecycleDeadline_ && *lifecycleDeadline_ > clock_.now());
}

bool RelayClient::sameSession(const Session& s) const
{
    return state_.scope == s.scope && state_.run == s.run;
}

bool RelayClient::current(const Session& s) const
{
    // A stopped session may have been replaced by one of the same scope and run.
    return !s.stop.stop_requested() && sameSession(s);
}

void RelayClient::start(const QString& device, std::int64_t run, OnChange onChange)
{
    if (!configured())
        return;
    const CloudCredentials credentials = host_.relayCredentials();
    if (!credentials.enabled || !credentials.recoveryKey)
        return;
    if (!lifecycleAllows())
        return;
    const QString scope = host_.currentNotificationScope();
    // For the same scope, run and device the running session stays, and the new onChange is not
    // taken over.
    if (state_.scope == scope && state_.run == run && state_.device == device)
        return;

    // Has to run before the new values are written, since it acts on those of the old session.
    // When it ends one, it also leaves a fresh stop source for the token taken below.
    stop();
    state_.scope = scope;
    state_.run = run;
    state_.device = device;
    runNotifications(Session{scope, run, device, std::move(onChange), session_.get_token()});
}

void RelayClient::stop(std::optional<std::int64_t> before)
{
    // False leaves the connection as it is. Otherwise session_ gets its new source before the old
    // one fires, so a start made from resumed code does not receive a stopped token.
    if (!state_.stop(before))
        return;
    // The session's waits end inside this call, so nothing of it runs on afterwards.
    std::exchange(session_, std::stop_source()).request_stop();
    dropSocket();
}

void RelayClient::dropSocket()
{
    // The member is emptied before cancel runs, so code that cancel triggers no longer finds this
    // socket here.
    if (const auto socket = std::exchange(socket_, nullptr))
        socket->cancel();
}

// Cancels the socket but not the session, so runNotifications can connect again after its delay.
void RelayClient::refuseRelayedCall()
{
    state_.ready = false;
    if (socket_)
        socket_->cancel();
}

// The session is taken by value and lives in this coroutine's frame, which lets the coroutines it
// awaits hold it by reference across their waits.
QCoro::Task<void> RelayClient::runNotifications(Session session)
{
    const auto alive = alive_;
    for (;;) {
        if (!*alive || !current(session) || !lifecycleAllows())
            co_return;
        try {
            co_await connectNotifications(session);
        } catch (...) {
            // A failure is only recorded; the loop goes on as after a normal end and tries again.
            if (*alive)
                lastFailure_ = describe(std::current_exception());
        }
        // Leaves before touching state_, which may already belong to a newer session.
        if (!*alive || !current(session))
            co_return;
        state_.connectionEnded();
        qCInfo(lcCloudTransport).noquote() << "notification_connection connected=false reason=connection_ended";
        dropSocket();
        if (session.onChange)
            co_await session.onChange(RelayWake::status);
        if (!*alive)
            co_return;
        try {
            co_await sleepFor(reconnectDelay, session.stop, clock_);
        } catch (const CancellationError&) {
            co_return;
        }
    }
}

QCoro::Task<QString> RelayClient::requestTicket(const TemporaryCloudGrant& grant, const QString& anonymous)
{
    QMap<QString, QString> headers;
    headers.insert(QString::fromLatin1(TemporaryProof::header), TemporaryProof::make(grant));
    // After this wait only locals are used; the caller checks alive_ itself.
    const json answer = co_await host_.relayRequest(endpoints_.ticket(), json::object(), anonymous, headers);
    const auto ticket = answer.find("ticket");
    if (ticket == answer.end() || !ticket->is_string())
        throw ClipboardFailure(QStringLiteral("通知票据缺失"));
    co_return Json::fromStd(ticket->get<std::string>());
}

QCoro::Task<void> RelayClient::connectNotifications(const Session& session)
{
    const auto alive = alive_;
    const CloudCredentials credentials = host_.relayCredentials();
    QString token;
    std::optional<QString> ticket;
    // Without a temporary grant the host's token goes with the device header; with one, an
    // anonymous token goes with a ticket obtained by the grant's proof.
    if (!credentials.temporary) {
        token = co_await host_.token();
    } else if (TemporaryProof::usable(*credentials.temporary, clock_.now().truncatedUnixMilliseconds())) {
        token = co_await host_.anonymousToken();
        ensureAlive(alive, session.stop);
        ticket = co_await requestTicket(*credentials.temporary, token);
    } else {
        // A grant that is no longer usable ends as a cancellation, which runNotifications records
        // like other failures before its delay.
        throw CancellationError();
    }
    ensureAlive(alive, session.stop);
    // The scope may have changed while the tokens were fetched, and a token of the old one must
    // not open a socket for the new.
    if (!sameSession(session) || host_.currentNotificationScope() != session.scope)
        throw CancellationError();

    QNetworkRequest request(endpoints_.websocket());
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    if (ticket)
        request.setRawHeader("x-tv-notification-session", ticket->toUtf8());
    else
        request.setRawHeader("x-tv-device", session.device.toUtf8());

    dropSocket();
    // deleteLater leaves the deletion to the event loop, as the last reference may go while one of
    // the socket's own calls is on the stack.
    const std::shared_ptr<RelaySocket> held(new RelaySocket(ssl_(), RelayMessage::maximumBytes, clock_),
                                            [](RelaySocket* s) { s->deleteLater(); });
    socket_ = held;
    RelaySocket& socket = *held;
    // Keeps a time left from an earlier connection from counting as silence on this one; it is set
    // again once the socket is open.
    state_.pong = clock_.now();
    std::stop_source pinging;
    std::exception_ptr failure;
    try {
        co_await socket.open(request, openTimeout, session.stop);
        state_.pong = clock_.now();
        // A socket opened during the grace period reports that at once, since setLifecycle only
        // tells a socket that exists when it is called.
        if (!lifecycleActive_)
            socket.send(RelayMessage::lifecycle(QStringLiteral("inactive")));
        // Not awaited, so pings go out while receive waits. It has its own stop source because a
        // lost connection must end the pings without stopping the session.
        ping(session.scope, session.run, held, pinging.get_token());
        co_await receive(session, socket, ticket);
    } catch (...) {
        // Kept for later so that the pings end and the socket is cancelled on failure just as on a
        // normal end.
        failure = std::current_exception();
    }
    // The socket outlives both loops: the ping loop ends inside request_stop().
    pinging.request_stop();
    socket.cancel();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> RelayClient::receive(const Session& session, RelaySocket& socket, const std::optional<QString>& ticket)
{
    const auto alive = alive_;
    for (;;) {
        if (session.stop.stop_requested())
            co_return;
        const RelaySocket::Frame frame = co_await socket.next(session.stop);
        ensureAlive(alive, session.stop);
        if (!sameSession(session) || host_.currentNotificationScope() != session.scope)
            throw CancellationError();
        if (frame.binary)
            throw ClipboardFailure(invalidFrame);
        RelayMessage::checkSize(frame.text);
        if (RelayMessage::isPong(frame.text)) {
            state_.pong = clock_.now();
            continue;
        }
        co_await handle(session, socket, frame.text, ticket);
    }
}

QCoro::Task<void> RelayClient::handle(const Session& session, RelaySocket& socket, const QString& text,
                                      const std::optional<QString>& ticket)
{
    const auto alive = alive_;
    const RelayMessage message = RelayMessage::decode(text);
    if (message.type == QLatin1String("ready")) {
        const bool reply = state_.acceptReady(message, CloudProtocol::environment(), endpoints_.expectedRpcBase(), ticket);
        qCInfo(lcCloudTransport).noquote() << "notification_connection connected=true reason=ready";
        // A reply that cannot be sent ends this connection by throwing, and runNotifications sees
        // to the next one.
        if (reply && !socket.send(RelayMessage::profile(host_.deviceEnvelope(session.device))))
            throw RelaySocketClosed("profile reply not sent");
        // If the session changed during the host and socket calls above, its modes must not land
        // in state_.
        if (!sameSession(session))
            throw CancellationError();
        state_.adoptReadyModes(message);
        host_.resetHeartbeat();
    }
    const RelayState::Effects effects =
        state_.apply(message, [&](const json& profiles) { return host_.decodeDeviceProfiles(profiles, session.device); });
    // Observer and callback run after apply, so both read the updated state.
    if (effects.postVerificationChanged && verificationObserver_)
        verificationObserver_();
    if (effects.wake && session.onChange) {
        co_await session.onChange(effects.content ? RelayWake::change : RelayWake::status);
        ensureAlive(alive, session.stop);
    }
}

bool RelayClient::notificationAlive(const QString& scope, std::int64_t run) const
{
    if (!state_.scope || *state_.scope != scope || state_.run != run || host_.currentNotificationScope() != scope)
        return false;
    if (state_.heardFromWithin(clock_.now()))
        return true;
    qCInfo(lcCloudTransport).noquote() << "notification_connection connected=false reason=heartbeat_timeout";
    return false;
}

// Nobody awaits this coroutine, so it takes its arguments by value, and the shared pointer keeps
// the socket in existence while it runs.
QCoro::Task<void> RelayClient::ping(QString scope, std::int64_t run, std::shared_ptr<RelaySocket> socket,
                                    std::stop_token stop)
{
    const auto alive = alive_;
    for (;;) {
        try {
            co_await sleepFor(pingInterval, stop, clock_);
        } catch (const CancellationError&) {
            co_return;
        }
        if (!*alive)
            co_return;
        // Short-circuiting sets the order: first liveness, then the ping, then "state" only while
        // recovering. A dead link is reported by cancelling the socket that receive waits on.
        if (!notificationAlive(scope, run) || !socket->send(QStringLiteral("ping"))
            || (state_.recovering && !socket->send(QStringLiteral("state")))) {
            socket->cancel();
            co_return;
        }
    }
}

void RelayClient::setLifecycle(bool active, bool grace)
{
    // Lets this call and its timer notice a later one: a grace timer set at revision 3 does
    // nothing once revision 4 has begun.
    const std::int64_t revision = ++lifecycleRevision_;
    lifecycleExpiry_.reset();
    lifecycleActive_ = active;
    // Only inactive with grace gets a deadline. Without grace there is none, so lifecycleAllows
    // turns false at once.
    lifecycleDeadline_ = active || !grace ? std::nullopt : std::optional<Date>(clock_.now().addingSeconds(lifecycleGrace.count()));
    if (active) {
        // Covers false and the empty optional alike.
        if (connectionState() != true)
            stop();
    } else if (grace) {
        lifecycleExpiry_ = clock_.schedule(lifecycleGrace, [this, revision] {
            if (lifecycleRevision_ == revision && !lifecycleActive_)
                stop();
        });
    }
    if (socket_) {
        const QString state = active ? QStringLiteral("active") : grace ? QStringLiteral("inactive") : QStringLiteral("suspended");
        socket_->send(RelayMessage::lifecycle(state));
    }
    // Comes after the message above, because stop drops the socket that carries it. The revision
    // test skips the stop if sending led to another setLifecycle call.
    if (lifecycleRevision_ == revision && !active && !grace)
        stop();
}

std::optional<bool> RelayClient::connectionState() const
{
    return state_.connectionState(configured(), host_.relayCredentials().enabled, socket_ != nullptr,
                                  host_.currentNotificationScope(), clock_.now());
}

RelayClient::Snapshot RelayClient::connectionSnapshot() const
{
    Snapshot s;
    s.connected = connectionState();
    // An unknown connection state counts as not authoritative.
    s.authoritative = s.connected == true && state_.cloudPresence;
    s.members = state_.members;
    s.profiles = state_.profiles;
    return s;
}

bool RelayClient::usesCloudPresence() const
{
    return connectionState() == true && state_.cloudPresence;
}

bool RelayClient::usesEventOnly() const
{
    return connectionState() == true && state_.eventOnly && !state_.recovering;
}

bool RelayClient::hasPushDirectory() const
{
    // Tests that profiles were received, not that there are any in them.
    return connectionState() == true && state_.cloudPresence && state_.profiles.has_value();
}

bool RelayClient::takeDirectoryChange()
{
    // Reads and clears in one step: the first call after a change gets true, the next gets false
    // until the flag is set again.
    return std::exchange(state_.directoryDirty, false);
}

} // namespace tavrin
