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
#include "Shared/Sync/CloudSyncLease.h"
#include "Shared/Model/History/PendingCapture.h"
#include "Shared/Model/History/SharedMetadataPending.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>

namespace tavrin {

class CloudAPI;
class HistoryStore;
class WatchedSnapshot;
class PhonePairing;
struct HistoryState;

class CloudController : public QObject {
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

    const CloudCredentials& credentials() const { return credentials_; }
    const QList<CloudDevice>& devices() const { return devices_; }
    bool authoritativePresence() const { return authoritativePresence_; }
    bool isConnected() const { return isConnected_; }
    const QString& localDeviceID() const { return localDeviceID_; }
    bool busy() const { return busy_; }
    const QString& status() const { return status_; }
    bool isDownloadingHistory() const { return isDownloadingHistory_; }
    const std::optional<QString>& historyStatus() const { return historyStatus_; }
    const std::optional<QString>& message() const { return message_; }
    bool messageIsError() const { return messageIsError_; }
    void setMessage(std::optional<QString> value, bool isError = false);
    const std::optional<QString>& generatedRecoveryKey() const { return generatedRecoveryKey_; }
    void setGeneratedRecoveryKey(std::optional<QString> value);
    bool autoReceive() const { return autoReceive_; }
    // Stores and persists the switch and restarts the loop, also when the value is unchanged.
    void setAutoReceive(bool value);
    // The e-mail of the signed-in user, none while nobody is signed in.
    std::optional<QString> email() const;
    bool enabled() const { return credentials_.enabled; }

    bool isKeyboard() const { return isKeyboard_; }
    CloudAPI& api() const { return *api_; }
    std::int64_t generation() const { return generation_; }
    bool isForeground() const { return foreground_; }
    // Whether a sync loop task is running.
    bool hasLoop() const { return loop_ != nullptr; }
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

    // Called for relay messages and at the end of every relay connection.
    QCoro::Task<void> notificationChanged(std::int64_t epoch);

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
    struct LoopState;
    struct Cycle;
    class Tasks;
    class TaskCall;

    // Tracks an action the caller awaits; refused once the controller shut down.
    TaskCall startCall();

    // Property writers: each notifies only on a real change, credentials always.
    void setCredentials(CloudCredentials value);
    void setDevices(QList<CloudDevice> value);
    void setAuthoritativePresence(bool value);
    void setConnected(bool value);
    void setLocalDeviceID(const QString& value);
    void setBusy(bool value);
    void setStatus(const QString& value);
    void setDownloadingHistory(bool value);
    void setHistoryStatus(std::optional<QString> value);
    QString historyStatusText() const { return historyStatus_.value_or(QString()); }
    QString messageText() const { return message_.value_or(QString()); }
    void setMessageText(const QString& value);
    QString generatedRecoveryKeyText() const { return generatedRecoveryKey_.value_or(QString()); }
    void setGeneratedRecoveryKeyText(const QString& value);
    QString emailText() const { return email().value_or(QString()); }

    HistoryStore& store() const;
    Clock& clock() const { return *clock_; }
    double uptime() const;

    // Loop control.
    void restart();
    QCoro::Task<void> run(std::int64_t epoch, std::stop_token stop);
    // Takes the shared session another process may have changed; the failure, if any.
    std::exception_ptr adoptSharedSession(std::int64_t epoch);
    QCoro::Task<void> waitForSync(double seconds, std::stop_token stop);
    void wakeWait();
    // The wait after a cycle: also ends when the history gains a quick capture the cycle did not see.
    QCoro::Task<void> waitForCycle(double seconds, LoopState& loop, const Cycle& cycle, std::stop_token stop);
    // This process wrote the history: the wait between cycles looks at it at once.
    void historyWritten();
    void valid(std::int64_t epoch, const std::stop_token& stop) const;
    QCoro::Task<void> refreshConnection(std::int64_t epoch, std::optional<QList<CloudDevice>> directory);
    QCoro::Task<void> expireGrant(TemporaryCloudGrant grant, std::stop_token stop);

    // The cycle and its phases.
    QCoro::Task<void> runSync(std::int64_t epoch, std::stop_token stop);
    // One cycle: prepare, choose the route and run it. The seconds to wait before the next one;
    // negative for no wait.
    QCoro::Task<double> runCycle(std::int64_t epoch, LoopState& loop, Cycle& cycle, std::stop_token stop);
    QCoro::Task<void> fullCycle(std::int64_t epoch, LoopState& loop, Cycle& cycle, std::stop_token stop);
    QCoro::Task<void> upload(std::int64_t epoch, LoopState& loop, Cycle& cycle, PendingCapture chosen,
                             std::size_t ownPending, std::stop_token stop);
    QCoro::Task<void> deviceDirectory(std::int64_t epoch, LoopState& loop, Cycle& cycle, std::stop_token stop);
    QCoro::Task<std::vector<json>> syncMetadata(std::int64_t epoch, HistoryStore& history, WatchedSnapshot& view,
                                                QString scoped, QByteArray key, std::stop_token stop);
    QCoro::Task<void> receive(std::int64_t epoch, LoopState& loop, Cycle& cycle, std::vector<json> backfill,
                              std::stop_token stop);
    // Forgets the pieces of events no list of this cycle names.
    void dropStrandedPieces(LoopState& loop, const Cycle& cycle, const std::vector<json>& backfill);
    QCoro::Task<void> receiveOne(std::int64_t epoch, LoopState& loop, Cycle& cycle, const json& description,
                                 std::stop_token stop);
    // One metadata row: applied, or passed (logged and counted unless from a repair page) when it
    // fails its checks.
    void applyMetadataRow(const json& row, HistoryStore& history, const QString& scoped, const QByteArray& key,
                          bool initialized, bool advance, bool repair = false);
    // Whether a queued metadata write can ever be sent; one that cannot is logged and counted.
    bool writable(const CloudProtocol::SharedMetadataPending& write);
    // Logs and counts an input that can never succeed and is passed over.
    void noteSkipped(const QString& kind, const std::exception_ptr& failure);
    // Whether the loop goes on.
    QCoro::Task<bool> failCycle(std::int64_t epoch, LoopState& loop, Cycle& cycle, std::exception_ptr failure,
                                std::stop_token stop);
    // Runs one sync procedure call beside the history watcher.
    QCoro::Task<json> interruptibleRPC(QString action, json data, HistoryStore& history, QString owner,
                                       QSet<QString> queuedText, std::stop_token stop);
    void releaseLease(LoopState& loop);

    // The relay's change callback: notificationChanged() while the controller is not shutting down.
    QCoro::Task<void> relayChanged(std::int64_t epoch);
    // The relay's view, read from the client; without a relay there is no live wake-up.
    std::optional<bool> relayConnected() const;
    bool usesEventOnly() const;
    bool hasPushDirectory() const;
    bool usesCloudPresence() const;
    bool takeDirectoryChange();

    const bool isKeyboard_;
    // Before the client: a task the client's end resumes still finds its list.
    std::unique_ptr<Tasks> tasks_;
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
    std::shared_ptr<std::stop_source> loop_;
    std::shared_ptr<std::stop_source> expiryTask_;
    std::shared_ptr<std::stop_source> pairingWarmup_;
    std::int64_t generation_ = 0;
    bool foreground_ = false;
    // The wait the loop sleeps in; stopping it wakes the loop.
    std::optional<std::stop_source> syncWait_;
    std::int64_t resumeRevision_ = 0;
    std::int64_t notificationRevision_ = 0;
    std::int64_t waitRevision_ = 0;
    // Counts wakeWait() calls, so a sliced wait tells a wake-up from the end of a slice.
    std::int64_t wakeCount_ = 0;
    bool betweenCycles_ = false;
    // Uptime before which a relay change does not wake the loop; the distant past at first.
    double relayWakeAfter_ = -std::numeric_limits<double>::infinity();
    bool pairingActive_ = false;
    std::optional<QString> metadataRepairCursor_;
    std::optional<QString> metadataRepairOwner_;
    double metadataRepairDue_ = -1e300; // wall seconds; the distant past
    bool metadataMore_ = false;
    // "<scoped owner>:<event id>" of backfill events whose content failed to open or to match.
    QSet<QString> abandonedBackfill_;
    // Rows, writes, records and origins passed over because they can never succeed.
    std::int64_t skippedInputs_ = 0;
    bool bootstrapped_ = false;
    bool shutDown_ = false;
};

} // namespace tavrin
