// The account and pairing actions: send a code, sign in, switch sync on and off, download the
// history, and the pairing screen's calls.
#include "Shared/Sync/CloudController.h"

#include "Platform/Core/CancellationError.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Cloud/Pairing/PhonePairing.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Sync/CloudControllerTasks.h"
#include "Shared/Sync/OwnerBinding.h"

#include <algorithm>

namespace tavrin {

// --- Account actions -------------------------------------------------------------------------------

CloudController::TaskCall CloudController::startCall()
{
    // Every action that calls startCall() ends here with CancellationError once the controller is
    // shut down, before any request goes out.
    if (shutDown_)
        throw CancellationError();
    // Callers keep this object across their remote call and run check() on the answer before they
    // touch the controller's state.
    return TaskCall(*tasks_);
}

QCoro::Task<void> CloudController::sendCode(QString email)
{
    const bool blank = std::any_of(email.begin(), email.end(), [](QChar c) { return c.isSpace(); });
    // The limit counts UTF-8 bytes, not characters: 254 bytes pass, 255 fail, and a Chinese
    // character takes three. An empty address fails for lack of an @.
    if (email.toUtf8().size() > 254 || !email.contains(u'@') || blank)
        throw ClipboardFailure::unavailable(QStringLiteral("请输入有效邮箱"));
    const TaskCall call = startCall();
    co_await api_->sendCode(email, call.token());
    call.check();
}

QCoro::Task<void> CloudController::login(QString email, QString code)
{
    // Only ASCII digits count, so full-width digits are refused. The size test also rejects an
    // empty code, for which all_of alone would be true.
    const bool digits = code.size() == 6
        && std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!digits)
        throw ClipboardFailure::unavailable(QStringLiteral("请输入 6 位验证码"));
    // login() reports a busy controller to its caller, while enable() and disable() return
    // silently.
    if (busy_)
        throw ClipboardFailure::unavailable(QStringLiteral("请等待当前操作完成"));
    const TaskCall call = startCall();
    // Set before the first co_await, so an action started on this thread while the request is out
    // already finds the controller busy.
    setBusy(true);
    try {
        CloudCredentials session = co_await api_->login(email, code, call.token());
        call.check();
        setCredentials(std::move(session));
        setDevices({});
        setConnected(false);
        setStatus(QStringLiteral("已登录，等待开启同步"));
        // Signing in binds no owner to the history; that happens in enable().
        store().transaction([](HistoryState& s) { OwnerBinding::clearActiveOwner(s); });
    } catch (...) {
        // Once the token has stopped, the state is left as it is and only the exception goes on.
        if (!call.token().stop_requested())
            setBusy(false);
        throw;
    }
    setBusy(false);
}

QCoro::Task<void> CloudController::enable(std::optional<QString> recoveryKey)
{
    if (busy_)
        co_return;
    const TaskCall call = startCall();
    setBusy(true);
    try {
        std::optional<QString> key;
        if (recoveryKey)
            key = recoveryKey->trimmed();
        const std::optional<QString> generated = co_await api_->enable(key, call.token());
        call.check();
        // Must come before scopedOwner() is read, because the scope is taken from the credentials
        // that enabling has just changed.
        setCredentials(api_->snapshot());
        const QString scoped = credentials_.scopedOwner();
        // The owner is adopted before restart(): a loop whose scope differs from activeOwner gets
        // a CancellationError in syncMetadata() and ends.
        store().transaction([&](HistoryState& s) { OwnerBinding::adoptEnabledOwner(s, scoped); });
        setGeneratedRecoveryKey(generated);
        restart();
    } catch (...) {
        if (!call.token().stop_requested())
            setBusy(false);
        throw;
    }
    setBusy(false);
}

QCoro::Task<void> CloudController::disable(bool logout)
{
    if (busy_)
        co_return;
    const TaskCall call = startCall();
    setBusy(true);
    // From here on, anything still working with the old epoch fails its comparison with
    // generation_.
    ++generation_;
    if (loop_) {
        // This only requests the stop. The loop's coroutine unwinds on its own and gives the lease
        // back at its end.
        loop_->request_stop();
        loop_.reset();
    }
    // The loop may be asleep, for up to 60 seconds in the background, and has to wake to notice
    // the stop.
    wakeWait();
    const std::int64_t g = generation_;
    tasks_->spawn([this, g](std::stop_token) -> QCoro::Task<void> {
        api_->stopNotifications(int(g));
        co_return;
    });
    setConnected(false);
    setDevices({});
    setDownloadingHistory(false);
    setHistoryStatus(std::nullopt);
    std::exception_ptr failure;
    try {
        // The history is unbound before the remote call, so it stays unbound even when that call
        // fails.
        const QString device = store().transaction([](HistoryState& s) {
            OwnerBinding::clearActiveOwner(s);
            return s.deviceID;
        });
        co_await api_->disable(device, logout, call.token());
    } catch (...) {
        failure = std::current_exception();
    }
    // Outside the try on purpose: a stopped call throws here and leaves credentials, message and
    // busy flag untouched.
    call.check();
    // Adopted after a failure too, so the display follows what the client now holds and not the
    // outcome of the call.
    setCredentials(api_->snapshot());
    if (failure)
        setMessage(failureText(failure), true);
    else
        setStatus(logout ? QStringLiteral("未登录") : QStringLiteral("同步已关闭"));
    setBusy(false);
}

void CloudController::downloadHistory()
{
    if (!credentials_.enabled || !isConnected_ || isDownloadingHistory_)
        return;
    // The flag keeps runSync() from taking its idle path until the loop reports that the recent
    // content has arrived.
    setDownloadingHistory(true);
    setHistoryStatus(QStringLiteral("正在接收最近内容…"));
    restart();
}

// --- Pairing actions -------------------------------------------------------------------------------

void CloudController::setPairingActive(bool active)
{
    pairingActive_ = active;
    restart();
    if (!active) {
        if (pairingWarmup_) {
            pairingWarmup_->request_stop();
            pairingWarmup_.reset();
        }
        return;
    }
    // An earlier warm-up still running is left to finish; only the newest one is cancelled on close.
    pairingWarmup_ = tasks_->spawn([this](std::stop_token stop) -> QCoro::Task<void> {
        try {
            co_await api_->prewarmPairing(stop);
        } catch (...) {
            // Only a head start: the pairing's own calls report their failures.
        }
    });
}

QCoro::Task<void> CloudController::checkPairingAvailable()
{
    const TaskCall call = startCall();
    co_await api_->pairingPrepare(localDeviceID_);
    call.check();
}

QCoro::Task<std::unique_ptr<PhonePairing>> CloudController::joinPairing(QString text)
{
    // The pairing calls stop with the client, which the controller outlives.
    const TaskCall call = startCall();
    std::unique_ptr<PhonePairing> pairing = co_await PhonePairing::join(std::move(text), *api_, localDeviceID_, clock());
    // If the call was stopped meanwhile, this throws and the joined pairing is destroyed with the
    // local pointer.
    call.check();
    co_return pairing;
}

QCoro::Task<void> CloudController::pairingCompleted()
{
    setCredentials(api_->snapshot());
    const CloudCredentials installed = credentials_;
    store().transaction([&](HistoryState& s) { OwnerBinding::adoptPairedOwner(s, installed); });
    // The list and the connection flag belong to the state before the pairing; they are cleared
    // before the new loop can report its own.
    setDevices({});
    setConnected(false);
    restart();
    co_return;
}

} // namespace tavrin
