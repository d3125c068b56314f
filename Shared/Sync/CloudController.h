// The one object through which a program sees and drives cloud sync: the session and connection
// state the screens show, the account and pairing actions, and the sync loop with its lease.
//
// It lives on the main thread. Its loop and helper tasks are coroutines on that thread; each owns
// a stop source, and every wait and remote call of theirs stops on it. Destroying the controller
// (or shutdown()) moves the generation on, stops every task, waits until each has unwound and
// releases the sync lease, so no task ever outlives the object.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Json/Json.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Cloud/CloudDevice.h"
#include "Shared/Cloud/Relay/RelayWake.h"
#include "Shared/Sync/SyncHost.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace tavrin {

class AccountActions;
class CloudAPI;
class ControllerTasks;
class HistoryStore;
class PhonePairing;
class SyncConnection;
class SyncLoop;
class SyncWait;

// The frame that composes the parts: the loop with its phases (SyncLoop), its waits (SyncWait), the
// connection display (SyncConnection) and the account actions (AccountActions). They see the
// controller as their SyncHost.
class CloudController : public QObject, private SyncHost {
    Q_OBJECT
    Q_PROPERTY(bool authoritativePresence READ authoritativePresence NOTIFY authoritativePresenceChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(QString localDeviceID READ localDeviceID NOTIFY localDeviceIDChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool isDownloadingHistory READ isDownloadingHistory NOTIFY isDownloadingHistoryChanged)
    Q_PROPERTY(QString historyStatus READ historyStatusText NOTIFY historyStatusChanged)
    Q_PROPERTY(QString message READ messageText WRITE setMessageText NOTIFY messageChanged)
    // Whether the message reports a failure; screens show it in the error style.
    Q_PROPERTY(bool messageIsError READ messageIsError NOTIFY messageChanged)
    Q_PROPERTY(QString generatedRecoveryKey READ generatedRecoveryKeyText WRITE setGeneratedRecoveryKeyText NOTIFY
                   generatedRecoveryKeyChanged)
    Q_PROPERTY(bool autoReceive READ autoReceive WRITE setAutoReceive NOTIFY autoReceiveChanged)
    Q_PROPERTY(QString email READ emailText NOTIFY credentialsChanged)
    Q_PROPERTY(bool enabled READ enabled NOTIFY credentialsChanged)

public:
    // What a controller works with; tests give their own.
    struct Environment {
        std::unique_ptr<CloudAPI> api;           // a client of the build's endpoints when empty
        Clock* clock = nullptr;                  // the system clock when null
        std::function<HistoryStore&()> store;    // the process's shared history when empty
    };

    explicit CloudController(bool isKeyboard = false, QObject* parent = nullptr);
    CloudController(bool isKeyboard, Environment environment, QObject* parent = nullptr);
    ~CloudController() override;

    // Moves the generation on, stops the loop, the waits and every helper task, waits until they
    // have ended and releases the sync lease. Idempotent; the controller stays usable as a display.
    void shutdown();

    // --- Observable state ---------------------------------------------------------------------

    const CloudCredentials& credentials() const override { return credentials_; }
    const QList<CloudDevice>& devices() const override { return devices_; }
    bool authoritativePresence() const { return authoritativePresence_; }
    bool isConnected() const override { return isConnected_; }
    const QString& localDeviceID() const override { return localDeviceID_; }
    bool busy() const override { return busy_; }
    const QString& status() const { return status_; }
    bool isDownloadingHistory() const override { return isDownloadingHistory_; }
    const std::optional<QString>& historyStatus() const { return historyStatus_; }
    const std::optional<QString>& message() const { return message_; }
    bool messageIsError() const { return messageIsError_; }
    void setMessage(std::optional<QString> value, bool isError = false) override;
    const std::optional<QString>& generatedRecoveryKey() const { return generatedRecoveryKey_; }
    void setGeneratedRecoveryKey(std::optional<QString> value) override;
    bool autoReceive() const override { return autoReceive_; }
    // Stores and persists the switch and restarts the loop, also when the value is unchanged.
    void setAutoReceive(bool value);
    // The e-mail of the signed-in user, none while nobody is signed in.
    std::optional<QString> email() const;
    bool enabled() const { return credentials_.enabled; }

    bool isKeyboard() const override { return isKeyboard_; }
    CloudAPI& api() const override { return *api_; }
    std::int64_t generation() const override { return generation_; }
    bool isForeground() const override { return foreground_; }
    // Whether a sync loop task is running.
    bool hasLoop() const { return loopTask_ != nullptr; }
    // Inputs passed over since the start because they can never succeed.
    std::int64_t skippedInputs() const { return skippedInputs_; }

    // --- Start and foreground ------------------------------------------------------------------

    // Loads the session, binds the history to it and starts the loop as far as the state allows.
    // Only the first call does anything.
    QCoro::Task<void> bootstrap();
    void setForeground(bool active);

    // --- Account actions ------------------------------------------------------------------------

    QCoro::Task<void> sendCode(QString email);
    QCoro::Task<void> login(QString email, QString code);
    QCoro::Task<void> enable(std::optional<QString> recoveryKey);
    QCoro::Task<void> disable(bool logout);
    void downloadHistory();

    // --- Pairing actions ------------------------------------------------------------------------

    // The pairing screen opened or closed: the loop does not run while it is open, and opening it
    // warms the pairing endpoint up.
    void setPairingActive(bool active);
    bool pairingActive() const { return pairingActive_; }
    // Fails when this device may not start a pairing (it holds only a temporary grant).
    QCoro::Task<void> checkPairingAvailable();
    // The phone's side of the pairing the scanned text names.
    QCoro::Task<std::unique_ptr<PhonePairing>> joinPairing(QString text);
    // Adopts the credentials a pairing installed.
    QCoro::Task<void> pairingCompleted();

    // --- Relay ------------------------------------------------------------------------------------

    // Called for relay messages and at the end of every relay connection; `kind` tells a "change"
    // message from the others.
    QCoro::Task<void> notificationChanged(std::int64_t epoch, RelayWake kind);

signals:
    void credentialsChanged();
    void devicesChanged();
    void authoritativePresenceChanged();
    void isConnectedChanged();
    void localDeviceIDChanged();
    void busyChanged();
    void statusChanged();
    void isDownloadingHistoryChanged();
    void historyStatusChanged();
    void messageChanged();
    void generatedRecoveryKeyChanged();
    void autoReceiveChanged();

private:
    // --- What the parts see ----------------------------------------------------------------------

    SyncHost& host() { return *this; }
    Clock& clock() const override { return *clock_; }
    HistoryStore& store() const override;
    ControllerTasks& tasks() const override;
    bool isShutDown() const override { return shutDown_; }
    void valid(std::int64_t epoch, const std::stop_token& stop) const override;
    void restart() override;
    void stopLoop() override;
    std::int64_t countSkipped() override { return ++skippedInputs_; }
    // Moves the generation on and stops the running loop and its wait; returns the new generation.
    std::int64_t nextGeneration();

    // Property writers: each notifies only on a real change, credentials always.
    void setCredentials(CloudCredentials value) override;
    void setDevices(QList<CloudDevice> value) override;
    void setAuthoritativePresence(bool value) override;
    void setConnected(bool value) override;
    void setLocalDeviceID(const QString& value);
    void setBusy(bool value) override;
    void setStatus(const QString& value) override;
    void setDownloadingHistory(bool value) override;
    void setHistoryStatus(std::optional<QString> value) override;
    QString historyStatusText() const { return historyStatus_.value_or(QString()); }
    QString messageText() const { return message_.value_or(QString()); }
    void setMessageText(const QString& value);
    QString generatedRecoveryKeyText() const { return generatedRecoveryKey_.value_or(QString()); }
    void setGeneratedRecoveryKeyText(const QString& value);
    QString emailText() const { return email().value_or(QString()); }

    const bool isKeyboard_;
    // Before the client: a task the client's end resumes still finds its list and the parts.
    std::unique_ptr<ControllerTasks> tasks_;
    std::unique_ptr<SyncWait> waits_;
    std::unique_ptr<SyncConnection> connection_;
    std::unique_ptr<SyncLoop> loop_;
    std::unique_ptr<AccountActions> account_;
    std::unique_ptr<CloudAPI> api_;
    Clock* clock_;
    std::function<HistoryStore&()> store_;

    CloudCredentials credentials_;
    QList<CloudDevice> devices_;
    bool authoritativePresence_ = false;
    bool isConnected_ = false;
    QString localDeviceID_;
    bool busy_ = false;
    QString status_;
    bool isDownloadingHistory_ = false;
    std::optional<QString> historyStatus_;
    std::optional<QString> message_;
    bool messageIsError_ = false;
    std::optional<QString> generatedRecoveryKey_;
    bool autoReceive_ = false;

    // The running loop's stop source; null while no loop runs.
    std::shared_ptr<std::stop_source> loopTask_;
    std::shared_ptr<std::stop_source> expiryTask_;
    std::int64_t generation_ = 0;
    bool foreground_ = false;
    bool pairingActive_ = false;
    // Rows, writes, records and origins passed over because they can never succeed.
    std::int64_t skippedInputs_ = 0;
    bool bootstrapped_ = false;
    bool shutDown_ = false;
};

} // namespace tavrin
