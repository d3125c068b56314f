// The account and pairing actions behind the controller's operations: send a code, sign in, switch
// sync on and off, download the history, the pairing screen's calls, and the end of a temporary
// grant.
#pragma once

#include "Shared/Cloud/Pairing/TemporaryCloudGrant.h"
#include "Shared/Sync/ControllerTasks.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <stop_token>

namespace tavrin {

class PhonePairing;
class SyncHost;

class AccountActions {
public:
    explicit AccountActions(SyncHost& host) : host_(host) {}

    QCoro::Task<void> sendCode(QString email);
    QCoro::Task<void> login(QString email, QString code);
    QCoro::Task<void> enable(std::optional<QString> recoveryKey);
    QCoro::Task<void> disable(bool logout);
    void downloadHistory();

    // The pairing screen opened or closed: opening it warms the pairing endpoint up, closing it
    // stops the newest warm-up.
    void warmUpPairing(bool active);
    QCoro::Task<void> checkPairingAvailable();
    QCoro::Task<std::unique_ptr<PhonePairing>> joinPairing(QString text);
    QCoro::Task<void> pairingCompleted();

    // Waits for `grant` to run out, then takes the session the client holds and starts anew.
    QCoro::Task<void> expireGrant(TemporaryCloudGrant grant, std::stop_token stop);

private:
    // Tracks an action the caller awaits; refused once the controller shut down.
    ControllerTasks::Call startCall();

    SyncHost& host_;
    std::shared_ptr<std::stop_source> pairingWarmup_;
};

} // namespace tavrin
