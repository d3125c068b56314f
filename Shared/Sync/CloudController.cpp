// The controller's state and properties, its start, the foreground and the loop control; the
// connection display and the account and pairing actions have files of their own.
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
#include "Shared/Sync/CloudControllerTasks.h"
#include "Shared/Sync/OwnerBinding.h"
#include "Shared/Sync/SyncErrors.h"

#include <QCoreApplication>

namespace tavrin {

namespace {

const QString autoReceiveKey = QStringLiteral("autoReceiveClipboard");

} // namespace

CloudController::CloudController(bool isKeyboard, QObject* parent) : CloudController(isKeyboard, Environment{}, parent)
{
}

CloudController::CloudController(bool isKeyboard, Environment environment, QObject* parent)
    : QObject(parent),
      isKeyboard_(isKeyboard),
      tasks_(std::make_unique<Tasks>()),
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
    shutDown_ = true;
    ++generation_;
    // No relay message reaches the controller from here on.
    api_->stopNotifications();
    // The loop releases the lease as it unwinds.
    tasks_->stopAll();
    wakeWait();
    tasks_->awaitAll();
    loop_.reset();
    expiryTask_.reset();
}

// --- Properties ------------------------------------------------------------------------------------

std::optional<QString> CloudController::email() const
{
    if (credentials_.owner.isEmpty())
        return std::nullopt;
    return credentials_.email;
}

void CloudController::setCredentials(CloudCredentials value)
{
    credentials_ = std::move(value);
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
    isError = isError && value.has_value();
    if (message_ == value && messageIsError_ == isError)
        return;
    message_ = std::move(value);
    messageIsError_ = isError;
    emit messageChanged();
}

void CloudController::setMessageText(const QString& value)
{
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
    CloudPreferences::set(value, autoReceiveKey);
    restart();
}

HistoryStore& CloudController::store() const
{
    return store_();
}

double CloudController::uptime() const
{
    return std::chrono::duration<double>(clock_->steadyNow().time_since_epoch()).count();
}

// --- Start ---------------------------------------------------------------------------------------

QCoro::Task<void> CloudController::bootstrap()
{
    if (bootstrapped_)
        co_return;
    bootstrapped_ = true;
    setCredentials(api_->snapshot());
    try {
        const QString device =
            store().transaction([&](HistoryState& s) { return OwnerBinding::bootstrapIdentity(s, credentials_); });
        setLocalDeviceID(device);
        if (!isKeyboard_) {
            SecureKeychain::prepareBackgroundCloudSession();
            SecureKeychain::set(localDeviceID_.toUtf8(), QStringLiteral("verification-device-id-v1"), false, true);
        }
    } catch (...) {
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
            if (foreground_ == active)
                restart();
            co_return;
        });
        return;
    }
    const std::int64_t g = generation_;
    if (active) {
        ++resumeRevision_;
        tasks_->spawn([this, g](std::stop_token) -> QCoro::Task<void> {
            api_->setLifecycle(true, true);
            if (!foreground_ || generation_ != g)
                co_return;
            if (!loop_ || relayConnected() != true)
                restart();
            co_await refreshConnection(generation_, std::nullopt);
        });
    } else {
        tasks_->spawn([this, g](std::stop_token stop) -> QCoro::Task<void> {
            api_->setLifecycle(false, true);
            co_await sleepFor(std::chrono::seconds(30), stop, clock());
            if (generation_ != g || foreground_)
                co_return;
            co_await refreshConnection(g, std::nullopt);
        });
    }
    // Last: a woken loop resumes at once and must see the new state.
    wakeWait();
}

void CloudController::restart()
{
    if (shutDown_)
        return;
    if (expiryTask_) {
        expiryTask_->request_stop();
        expiryTask_.reset();
    }
    if (credentials_.temporary) {
        const TemporaryCloudGrant grant = *credentials_.temporary;
        expiryTask_ = tasks_->spawn(
            [this, grant](std::stop_token stop) -> QCoro::Task<void> { co_await expireGrant(grant, stop); });
    }
    const std::int64_t g = ++generation_;
    if (loop_) {
        loop_->request_stop();
        loop_.reset();
    }
    wakeWait();
    tasks_->spawn([this, g](std::stop_token) -> QCoro::Task<void> {
        api_->stopNotifications(int(g));
        co_await refreshConnection(g, std::nullopt);
    });
    if (foreground_ && !pairingActive_ && credentials_.enabled && email()) {
        loop_ = tasks_->spawn([this, g](std::stop_token stop) -> QCoro::Task<void> {
            co_await run(g, stop);
            if (generation_ == g)
                loop_.reset();
        });
        return;
    }
    setConnected(false);
}

QCoro::Task<void> CloudController::expireGrant(TemporaryCloudGrant grant, std::stop_token stop)
{
    const double now = clock().now().unixSeconds();
    const double remaining = std::max(0.0, double(grant.expiresAt) / 1000 - now);
    co_await sleepFor(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(remaining)), stop,
                      clock());
    if (!credentials_.temporary || credentials_.temporary->id != grant.id)
        co_return;
    setCredentials(api_->snapshot());
    if (!credentials_.temporary && credentials_.owner.isEmpty()) {
        try {
            store().transaction([](HistoryState& s) { OwnerBinding::clearActiveOwner(s); });
        } catch (...) {
        }
        setConnected(false);
        setDevices({});
        setStatus(QStringLiteral("临时授权已到期，请重新扫码"));
    }
    restart();
}

QCoro::Task<void> CloudController::waitForSync(double seconds, std::stop_token stop)
{
    const std::int64_t w = ++waitRevision_;
    syncWait_.emplace();
    std::stop_source wait = *syncWait_;
    // The loop's own stop ends the wait too.
    std::stop_callback forward(stop, [wait]() mutable { wait.request_stop(); });
    try {
        co_await sleepFor(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)),
                          wait.get_token(), clock());
    } catch (const CancellationError&) {
    }
    if (waitRevision_ == w)
        syncWait_.reset();
}

void CloudController::wakeWait()
{
    ++wakeCount_;
    if (syncWait_) {
        std::stop_source wait = *syncWait_;
        wait.request_stop();
    }
}

QCoro::Task<void> CloudController::run(std::int64_t epoch, std::stop_token stop)
{
    const std::exception_ptr failure = adoptSharedSession(epoch);
    if (epoch != generation_)
        co_return;
    if (failure) {
        co_await refreshConnection(epoch, std::nullopt);
        setStatus(failureText(failure));
        co_return;
    }
    co_await runSync(epoch, stop);
}

std::exception_ptr CloudController::adoptSharedSession(std::int64_t epoch)
{
    try {
        CloudCredentials session = api_->reloadSharedSession();
        if (epoch == generation_)
            setCredentials(std::move(session));
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

void CloudController::valid(std::int64_t epoch, const std::stop_token& stop) const
{
    if (stop.stop_requested() || epoch != generation_ || !credentials_.enabled
        || CloudPreferences::boolValue(QStringLiteral("cloudSuspended")))
        throw CancellationError();
    if (!foreground_)
        throw LifecyclePause();
}

} // namespace tavrin
