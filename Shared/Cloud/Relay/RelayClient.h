// The cloud client's one relay websocket: starts a session for (scope, run, device), keeps it with
// pings and a silence watchdog, reconnects two seconds after every end, handles the relay's
// messages, tells the relay whether the app is in use and closes after the lifecycle grace time.
// All its time runs on the injected Clock.
#pragma once

#include "Platform/Core/Clock.h"
#include "Shared/Cloud/Relay/RelayEndpoints.h"
#include "Shared/Cloud/Relay/RelayHost.h"
#include "Shared/Cloud/Relay/RelaySocket.h"
#include "Shared/Cloud/Relay/RelayState.h"
#include "Shared/Cloud/Relay/RelayWake.h"

#include <QCoro/QCoroTask>
#include <QSslConfiguration>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tavrin {

class RelayClient final {
public:
    using OnChange = std::function<QCoro::Task<void>(RelayWake)>;

    static constexpr std::chrono::seconds pingInterval{25};
    static constexpr std::chrono::seconds reconnectDelay{2};
    static constexpr std::chrono::seconds openTimeout{60};
    static constexpr std::chrono::seconds lifecycleGrace{30};

    struct Snapshot {
        std::optional<bool> connected;
        bool authoritative = false;
        std::optional<QSet<QString>> members;
        std::optional<QList<CloudDevice>> profiles;
    };

    // `state` is where the session is kept: the client that owns the relay reads it for routing.
    // `ssl` gives the TLS settings when a socket is made, so a client that never connects never
    // loads the TLS library.
    RelayClient(RelayHost& host, RelayState& state, RelayEndpoints endpoints, std::function<QSslConfiguration()> ssl,
                Clock& clock = Clock::system());
    ~RelayClient();
    RelayClient(const RelayClient&) = delete;
    RelayClient& operator=(const RelayClient&) = delete;

    // Told when a ready message arrived or the verification codes changed.
    void setVerificationObserver(std::function<void()> observer) { verificationObserver_ = std::move(observer); }

    // The app's information dictionary names exactly this relay origin.
    static bool configured(const QString& origin);
    bool configured() const { return configured(endpoints_.origin); }

    // Starts a session, or keeps the one running for the same scope, run and device.
    void start(const QString& device, std::int64_t run, OnChange onChange);
    // Ends the session unless `before` is given and the running one is that new or newer.
    void stop(std::optional<std::int64_t> before = std::nullopt);
    // Tells the relay the app is in use or not; without grace the session stops at once, with
    // grace 30 s later unless the app came back.
    void setLifecycle(bool active, bool grace);

    std::optional<bool> connectionState() const;
    Snapshot connectionSnapshot() const;
    bool usesCloudPresence() const;
    bool usesEventOnly() const;
    bool hasPushDirectory() const;
    // The directory-dirty flag, lowered by reading it.
    bool takeDirectoryChange();

    // For the request transport's relay routing and the verification call.
    const RelayState& state() const { return state_; }
    bool hasSocket() const { return socket_ != nullptr; }
    void setTicket(std::optional<QString> ticket) { state_.ticket = std::move(ticket); }
    // A relayed call was refused: the connection is no longer trusted.
    void refuseRelayedCall();

    bool lifecycleActive() const { return lifecycleActive_; }
    std::optional<Date> lifecycleDeadline() const { return lifecycleDeadline_; }
    // Why the last connection ended; for diagnostics and tests, never shown.
    QString lastFailure() const { return lastFailure_; }

private:
    struct Session {
        QString scope;
        std::int64_t run;
        QString device;
        OnChange onChange;
        std::stop_token stop;
    };

    bool lifecycleAllows() const;
    bool sameSession(const Session& s) const;
    bool notificationAlive(const QString& scope, std::int64_t run) const;
    void dropSocket();
    // A session still running: not stopped, and the state still names its scope and run.
    bool current(const Session& s) const;

    QCoro::Task<void> runNotifications(Session session);
    QCoro::Task<void> connectNotifications(const Session& session);
    QCoro::Task<void> receive(const Session& session, RelaySocket& socket, const std::optional<QString>& ticket);
    QCoro::Task<void> handle(const Session& session, RelaySocket& socket, const QString& text,
                             const std::optional<QString>& ticket);
    QCoro::Task<void> ping(QString scope, std::int64_t run, std::shared_ptr<RelaySocket> socket, std::stop_token stop);
    QCoro::Task<QString> requestTicket(const TemporaryCloudGrant& grant, const QString& anonymous);

    RelayHost& host_;
    RelayEndpoints endpoints_;
    std::function<QSslConfiguration()> ssl_;
    Clock& clock_;

    RelayState& state_;
    std::stop_source session_;
    // Shared with the connection and ping loops that use it, and deleted from the event loop
    // once the last of them lets go: a loop may still be on the socket's call stack.
    std::shared_ptr<RelaySocket> socket_;

    bool lifecycleActive_ = true;
    std::optional<Date> lifecycleDeadline_;
    std::int64_t lifecycleRevision_ = 0;
    std::unique_ptr<Clock::Alarm> lifecycleExpiry_;

    std::function<void()> verificationObserver_;
    QString lastFailure_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tavrin
