// The controller's frame: its state and properties, its start, the foreground and the loop
// control; the parts it composes do the rest.
#include "Shared/Sync/CloudController.h"

#include "Platform/Core/Async.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Log.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/Sync/AccountActions.h"
#include "Shared/Sync/ControllerTasks.h"
#include "Shared/Sync/OwnerBinding.h"
#include "Shared/Sync/SyncConnection.h"
#include "Shared/Sync/SyncErrors.h"
#include "Shared/Sync/SyncLoop.h"
#include "Shared/Sync/SyncWait.h"

#include <QCoreApplication>

namespace tavrin {

namespace {

// Holds the sync state that observers follow through change signals, and decides when background
// work starts and stops. The account, connection and loop parts act on that state through the
// controller. bootstrap() loads the session and ends in restart(), which raises the generation,
// refreshes the connection and starts the loop if the conditions hold. The generation ties work to
// the run it was started for: valid() and the checks after a wait turn away work that carries an
// older number. shutdown() is final, and later restarts do nothing.
const QString autoReceiveKey = QStringLiteral("autoReceiveClipboard");

} // namespace

CloudController::CloudController(bool isKeyboard, QObject* parent) : CloudController(isKeyboard, Environment{}, parent)
{
}

// Environment fields left empty fall back to the real client, the system clock and the local
// history. As listed, the parts are built before api_, clock_ and store_, so their constructors
// may keep host() but must not call through it to those three.
CloudController::CloudController(bool isKeyboard, Environment environment, QObject* parent)
    : QObject(parent),
      isKeyboard_(isKeyboard),
      tasks_(std::make_unique<ControllerTasks>()),
      waits_(std::make_unique<SyncWait>(host())),
      connection_(std::make_unique<SyncConnection>(host(), *waits_)),
      loop_(std::make_unique<SyncLoop>(host(), *this, *waits_, *connection_)),
      account_(std::make_unique<AccountActions>(host())),
      api_(environment.api ? std::move(environment.api) : std::make_unique<CloudAPI>()),
      clock_(environment.clock ? environment.clock : &Clock::system()),
      store_(environment.store ? std::move(environment.store) : std::function<HistoryStore&()>(&LocalHistory::store)),
      status_(QStringLiteral("未连接")),
      autoReceive_(CloudPreferences::boolValue(autoReceiveKey))
{
}

CloudController::~CloudController()
{
    shutdown();
}

void CloudController::shutdown()
{
    if (shutDown_)
        return;
    // Set before anything is stopped, so that a restart() or setForeground() called while tasks
    // unwind returns at once and starts nothing new.
    shutDown_ = true;
    ++generation_;
    // No relay message reaches the controller from here on.
    api_->stopNotifications();
    // The loop releases the lease as it unwinds.
    tasks_->stopAll();
    // Follows the stop requests, so a task that wakes here already sees its own stop.
    waits_->wake();
    // The tasks capture this and use the members, so the destructor must not go on until they have
    // ended.
    tasks_->awaitAll();
    loopTask_.reset();
    expiryTask_.reset();
}

// --- Properties ------------------------------------------------------------------------------------

std::optional<QString> CloudController::email() const
{
    // An empty owner hides any address still in the credentials. bootstrap() and restart() use
    // this as their test for a signed-in account.
    if (credentials_.owner.isEmpty())
        return std::nullopt;
    return credentials_.email;
}

void CloudController::setCredentials(CloudCredentials value)
{
    credentials_ = std::move(value);
    // Emitted on every call, with no comparison to the old value as in the setters that follow.
    emit credentialsChanged();
}

void CloudController::setDevices(QList<CloudDevice> value)
{
    if (devices_ == value)
        return;
    devices_ = std::move(value);
    emit devicesChanged();
}

void CloudController::setAuthoritativePresence(bool value)
{
    if (authoritativePresence_ == value)
        return;
    authoritativePresence_ = value;
    emit authoritativePresenceChanged();
}

void CloudController::setConnected(bool value)
{
    if (isConnected_ == value)
        return;
    isConnected_ = value;
    qCInfo(lcCloudSync).noquote() << Log::line("sync_connection", {{"connected", Log::flag(value)},
                                                                   {"active", Log::flag(foreground_)},
                                                                   {"keyboard", Log::flag(isKeyboard_)}});
    emit isConnectedChanged();
}

void CloudController::setLocalDeviceID(const QString& value)
{
    if (localDeviceID_ == value)
        return;
    localDeviceID_ = value;
    emit localDeviceIDChanged();
}

void CloudController::setBusy(bool value)
{
    if (busy_ == value)
        return;
    busy_ = value;
    emit busyChanged();
}

void CloudController::setStatus(const QString& value)
{
    if (status_ == value)
        return;
    status_ = value;
    emit statusChanged();
}

void CloudController::setDownloadingHistory(bool value)
{
    if (isDownloadingHistory_ == value)
        return;
    isDownloadingHistory_ = value;
    emit isDownloadingHistoryChanged();
}

void CloudController::setHistoryStatus(std::optional<QString> value)
{
    if (historyStatus_ == value)
        return;
    historyStatus_ = std::move(value);
    emit historyStatusChanged();
}

void CloudController::setMessage(std::optional<QString> value, bool isError)
{
    // An error mark without a message is dropped, so (nullopt, true) is stored as (nullopt, false)
    // and equals a message that is already cleared.
    isError = isError && value.has_value();
    if (message_ == value && messageIsError_ == isError)
        return;
    message_ = std::move(value);
    messageIsError_ = isError;
    emit messageChanged();
}

void CloudController::setMessageText(const QString& value)
{
    // Empty text stands for no message, so a plain string is enough to clear it.
    setMessage(value.isEmpty() ? std::nullopt : std::optional<QString>(value));
}

void CloudController::setGeneratedRecoveryKey(std::optional<QString> value)
{
    if (generatedRecoveryKey_ == value)
        return;
    generatedRecoveryKey_ = std::move(value);
    emit generatedRecoveryKeyChanged();
}

void CloudController::setGeneratedRecoveryKeyText(const QString& value)
{
    setGeneratedRecoveryKey(value.isEmpty() ? std::nullopt : std::optional<QString>(value));
}

void CloudController::setAutoReceive(bool value)
{
    if (autoReceive_ != value) {
        autoReceive_ = value;
        emit autoReceiveChanged();
    }
    // Saving and restarting also happen for an unchanged value; only the signal depends on a
    // change.
    CloudPreferences::set(value, autoReceiveKey);
    restart();
}

HistoryStore& CloudController::store() const
{
    return store_();
}

ControllerTasks& CloudController::tasks() const
{
    return *tasks_;
}

// --- Start ---------------------------------------------------------------------------------------

QCoro::Task<void> CloudController::bootstrap()
{
    if (bootstrapped_)
        co_return;
    // Set before the work, so a second call does nothing even if the first one failed.
    bootstrapped_ = true;
    setCredentials(api_->snapshot());
    try {
        // Uses the credentials set just above, so the snapshot must be taken before this
        // transaction.
        const QString device =
            store().transaction([&](HistoryState& s) { return OwnerBinding::bootstrapIdentity(s, credentials_); });
        setLocalDeviceID(device);
        if (!isKeyboard_) {
            SecureKeychain::prepareBackgroundCloudSession();
            SecureKeychain::set(localDeviceID_.toUtf8(), QStringLiteral("verification-device-id-v1"), false, true);
        }
    } catch (...) {
        // A failure is shown but does not end the start: the status and the restart below still
        // follow.
        setMessage(failureText(std::current_exception()), true);
    }
    if (!email())
        setStatus(QStringLiteral("未登录"));
    else
        setStatus(credentials_.enabled ? QStringLiteral("等待连接") : QStringLiteral("同步未开启"));
    restart();
}

// --- Foreground and loop control -------------------------------------------------------------------

void CloudController::setForeground(bool active)
{
    if (active == foreground_ || shutDown_)
        return;
    foreground_ = active;
    qCInfo(lcCloudSync).noquote() << Log::line("sync_foreground",
                                               {{"active", Log::flag(active)}, {"keyboard", Log::flag(isKeyboard_)}});
    if (isKeyboard_) {
        tasks_->spawn([this, active](std::stop_token) -> QCoro::Task<void> {
            api_->setLifecycle(active, false);
            // The state may have flipped back before this point; the restart is then left to the
            // task of the newer change.
            if (foreground_ == active)
                restart();
            co_return;
        });
        return;
    }
    // Remembered so that the tasks below can tell whether a restart or stop has happened since.
    const std::int64_t g = generation_;
    if (active) {
        waits_->resumed();
        tasks_->spawn([this, g](std::stop_token) -> QCoro::Task<void> {
            api_->setLifecycle(true, true);
            if (!foreground_ || generation_ != g)
                co_return;
            // Without a relay there is no live wake-up.
            if (!loopTask_ || api_->notificationConnectionState() != true)
                restart();
            // Reads generation_ afresh and not g, because the restart() above may just have raised
            // it.
            co_await connection_->refresh(generation_, std::nullopt);
        });
    } else {
        tasks_->spawn([this, g](std::stop_token stop) -> QCoro::Task<void> {
            api_->setLifecycle(false, true);
            co_await sleepFor(std::chrono::seconds(30), stop, clock());
            // Coming back within the 30 seconds skips this refresh: after a return at second 10,
            // foreground_ is true when the wait ends.
            if (generation_ != g || foreground_)
                co_return;
            co_await connection_->refresh(g, std::nullopt);
        });
    }
    // Last: a woken loop resumes at once and must see the new state.
    waits_->wake();
}

void CloudController::restart()
{
    if (shutDown_)
        return;
    // The old timer goes first, so at most one current timer exists and it belongs to the grant in
    // the present credentials.
    if (expiryTask_) {
        expiryTask_->request_stop();
        expiryTask_.reset();
    }
    if (credentials_.temporary) {
        // Copied, because credentials_ may be replaced while the timer waits.
        const TemporaryCloudGrant grant = *credentials_.temporary;
        expiryTask_ = tasks_->spawn(
            [this, grant](std::stop_token stop) -> QCoro::Task<void> { co_await account_->expireGrant(grant, stop); });
    }
    // Ends the previous loop run as well, so the old run is already told to stop before a new one
    // is spawned.
    const std::int64_t g = nextGeneration();
    tasks_->spawn([this, g](std::stop_token) -> QCoro::Task<void> {
        api_->stopNotifications(int(g));
        co_await connection_->refresh(g, std::nullopt);
    });
    // The loop needs the foreground, no open pairing screen, sync switched on and an account. If
    // one is missing, the refresh above still runs but the connection is shown as off.
    if (foreground_ && !pairingActive_ && credentials_.enabled && email()) {
        loopTask_ = tasks_->spawn([this, g](std::stop_token stop) -> QCoro::Task<void> {
            co_await loop_->run(g, stop);
            // Only the current run may clear the handle. If run 7 unwinds after a restart made
            // generation 8, loopTask_ already belongs to run 8.
            if (generation_ == g)
                loopTask_.reset();
        });
        return;
    }
    setConnected(false);
}

std::int64_t CloudController::nextGeneration()
{
    // Raised before the stop and the wake, so whatever wakes below finds its own number outdated.
    ++generation_;
    if (loopTask_) {
        loopTask_->request_stop();
        // Drops only the handle; the stopped task may still be unwinding, and shutdown() waits for
        // the tasks as a group.
        loopTask_.reset();
    }
    waits_->wake();
    return generation_;
}

void CloudController::stopLoop()
{
    // Unlike restart(), this starts no new run and no refresh, and leaves the expiry timer of a
    // temporary grant running.
    const std::int64_t g = nextGeneration();
    tasks_->spawn([this, g](std::stop_token) -> QCoro::Task<void> {
        api_->stopNotifications(int(g));
        co_return;
    });
}

void CloudController::valid(std::int64_t epoch, const std::stop_token& stop) const
{
    // Tested before the foreground, so an outdated run is cancelled even in the background: epoch
    // 4 fails once generation_ is 5. LifecyclePause therefore reaches only a run that is still
    // current.
    if (stop.stop_requested() || epoch != generation_ || !credentials_.enabled
        || CloudPreferences::boolValue(QStringLiteral("cloudSuspended")))
        throw CancellationError();
    if (!foreground_)
        throw LifecyclePause();
}

// --- Account and pairing actions -------------------------------------------------------------------

QCoro::Task<void> CloudController::sendCode(QString email)
{
    return account_->sendCode(std::move(email));
}

QCoro::Task<void> CloudController::login(QString email, QString code)
{
    return account_->login(std::move(email), std::move(code));
}

QCoro::Task<void> CloudController::enable(std::optional<QString> recoveryKey)
{
    return account_->enable(std::move(recoveryKey));
}

QCoro::Task<void> CloudController::disable(bool logout)
{
    return account_->disable(logout);
}

void CloudController::downloadHistory()
{
    account_->downloadHistory();
}

void CloudController::setPairingActive(bool active)
{
    // Set before restart(), which reads it: opening the screen stops the loop, and closing it lets
    // the loop start again.
    pairingActive_ = active;
    restart();
    account_->warmUpPairing(active);
}

QCoro::Task<void> CloudController::checkPairingAvailable()
{
    return account_->checkPairingAvailable();
}

QCoro::Task<std::unique_ptr<PhonePairing>> CloudController::joinPairing(QString text)
{
    return account_->joinPairing(std::move(text));
}

QCoro::Task<void> CloudController::pairingCompleted()
{
    return account_->pairingCompleted();
}

// --- Relay -----------------------------------------------------------------------------------------

QCoro::Task<void> CloudController::notificationChanged(std::int64_t epoch, RelayWake kind)
{
    return connection_->notificationChanged(epoch, kind);
}

} // namespace tavrin
