// Running the account and pairing actions against the client and the history.
#include "Shared/Sync/AccountActions.h"

#include "Platform/Core/Async.h"
#include "Platform/Core/CancellationError.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Cloud/Pairing/PhonePairing.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Sync/OwnerBinding.h"
#include "Shared/Sync/SyncHost.h"

#include <algorithm>
#include <chrono>

namespace tavrin {

// --- Account actions -------------------------------------------------------------------------------

ControllerTasks::Call AccountActions::startCall()
{
    // shutdown() stops and awaits the tracked tasks only once, so a call that began after it would
    // not be covered.
    if (host_.isShutDown())
        throw CancellationError();
    return ControllerTasks::Call(host_.tasks());
}

QCoro::Task<void> AccountActions::sendCode(QString email)
{
    const bool blank = std::any_of(email.begin(), email.end(), [](QChar c) { return c.isSpace(); });
    // The limit counts UTF-8 bytes, not characters: 100 three-byte characters already make 300 and
    // are refused.
    if (email.toUtf8().size() > 254 || !email.contains(u'@') || blank)
        throw ClipboardFailure::unavailable(QStringLiteral("请输入有效邮箱"));
    const ControllerTasks::Call call = startCall();
    co_await host_.api().sendCode(email, call.token());
    call.check();
}

QCoro::Task<void> AccountActions::login(QString email, QString code)
{
    // Only ASCII digits pass; QChar::isDigit() would also let digits of other scripts through.
    const bool digits = code.size() == 6
        && std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!digits)
        throw ClipboardFailure::unavailable(QStringLiteral("请输入 6 位验证码"));
    // No co_await lies between this test and setBusy(true), so another action on the same thread
    // cannot slip in between.
    if (host_.busy())
        throw ClipboardFailure::unavailable(QStringLiteral("请等待当前操作完成"));
    const ControllerTasks::Call call = startCall();
    host_.setBusy(true);
    try {
        CloudCredentials session = co_await host_.api().login(email, code, call.token());
        // The host may have been stopped during the await, so this comes before its state is
        // touched.
        call.check();
        host_.setCredentials(std::move(session));
        host_.setDevices({});
        host_.setConnected(false);
        host_.setStatus(QStringLiteral("已登录，等待开启同步"));
        // Signing in does not switch sync on: the active owner is cleared here and enable() adopts
        // one later.
        host_.store().transaction([](HistoryState& s) { OwnerBinding::clearActiveOwner(s); });
    } catch (...) {
        // Any failure other than a stop must release the flag; otherwise login() would keep
        // throwing and enable() and disable() would keep returning early.
        if (!call.token().stop_requested())
            host_.setBusy(false);
        throw;
    }
    host_.setBusy(false);
}

QCoro::Task<void> AccountActions::enable(std::optional<QString> recoveryKey)
{
    // Unlike login(), a call made while another action runs ends without an error.
    if (host_.busy())
        co_return;
    const ControllerTasks::Call call = startCall();
    host_.setBusy(true);
    try {
        std::optional<QString> key;
        // A missing key stays missing and does not become empty text; only a key that was given is
        // trimmed.
        if (recoveryKey)
            key = recoveryKey->trimmed();
        const std::optional<QString> generated = co_await host_.api().enable(key, call.token());
        call.check();
        // The order matters: scopedOwner() must be read from the new session, and restart() must
        // come after the owner is adopted, so that the new run starts with both in place.
        host_.setCredentials(host_.api().snapshot());
        const QString scoped = host_.credentials().scopedOwner();
        host_.store().transaction([&](HistoryState& s) { OwnerBinding::adoptEnabledOwner(s, scoped); });
        host_.setGeneratedRecoveryKey(generated);
        host_.restart();
    } catch (...) {
        if (!call.token().stop_requested())
            host_.setBusy(false);
        throw;
    }
    host_.setBusy(false);
}

QCoro::Task<void> AccountActions::disable(bool logout)
{
    if (host_.busy())
        co_return;
    const ControllerTasks::Call call = startCall();
    host_.setBusy(true);
    // Also raises the generation, so valid() rejects the old loop's epoch from here on, before the
    // owner is cleared below.
    host_.stopLoop();
    host_.setConnected(false);
    host_.setDevices({});
    host_.setDownloadingHistory(false);
    host_.setHistoryStatus(std::nullopt);
    std::exception_ptr failure;
    try {
        // The owner is cleared before the server is asked, so a failed request still leaves the
        // history without an active owner.
        const QString device = host_.store().transaction([](HistoryState& s) {
            OwnerBinding::clearActiveOwner(s);
            return s.deviceID;
        });
        co_await host_.api().disable(device, logout, call.token());
    } catch (...) {
        // Kept and not rethrown: the local side is already switched off, so the credentials must
        // still be taken over and the busy flag released. The failure is then shown as a message.
        failure = std::current_exception();
    }
    call.check();
    host_.setCredentials(host_.api().snapshot());
    if (failure)
        host_.setMessage(failureText(failure), true);
    else
        host_.setStatus(logout ? QStringLiteral("未登录") : QStringLiteral("同步已关闭"));
    host_.setBusy(false);
}

void AccountActions::downloadHistory()
{
    if (!host_.credentials().enabled || !host_.isConnected() || host_.isDownloadingHistory())
        return;
    // No request is made here. The flag is set before restart(), so it already stands when the new
    // run begins.
    host_.setDownloadingHistory(true);
    host_.setHistoryStatus(QStringLiteral("正在接收最近内容…"));
    host_.restart();
}

// --- Pairing actions -------------------------------------------------------------------------------

void AccountActions::warmUpPairing(bool active)
{
    if (!active) {
        if (pairingWarmup_) {
            pairingWarmup_->request_stop();
            pairingWarmup_.reset();
        }
        return;
    }
    // An earlier warm-up still running is left to finish; only the newest one is cancelled on close.
    pairingWarmup_ = host_.tasks().spawn([this](std::stop_token stop) -> QCoro::Task<void> {
        try {
            co_await host_.api().prewarmPairing(stop);
        } catch (...) {
            // Only a head start: the pairing's own calls report their failures.
        }
    });
}

QCoro::Task<void> AccountActions::checkPairingAvailable()
{
    const ControllerTasks::Call call = startCall();
    // There is no result to return: finishing means pairing is available, and a failure reaches
    // the caller as an exception.
    co_await host_.api().pairingPrepare(host_.localDeviceID());
    call.check();
}

QCoro::Task<std::unique_ptr<PhonePairing>> AccountActions::joinPairing(QString text)
{
    // The pairing calls stop with the client, which the controller outlives.
    const ControllerTasks::Call call = startCall();
    std::unique_ptr<PhonePairing> pairing =
        co_await PhonePairing::join(std::move(text), host_.api(), host_.localDeviceID(), host_.clock());
    // If this throws, the unique_ptr destroys the new pairing as the coroutine unwinds.
    call.check();
    co_return pairing;
}

QCoro::Task<void> AccountActions::pairingCompleted()
{
    host_.setCredentials(host_.api().snapshot());
    const CloudCredentials installed = host_.credentials();
    host_.store().transaction([&](HistoryState& s) { OwnerBinding::adoptPairedOwner(s, installed); });
    host_.setDevices({});
    host_.setConnected(false);
    // While the pairing screen is still marked active, this does not start the loop;
    // setPairingActive(false) restarts once more and then can.
    host_.restart();
    co_return;
}

// --- Temporary grant -------------------------------------------------------------------------------

QCoro::Task<void> AccountActions::expireGrant(TemporaryCloudGrant grant, std::stop_token stop)
{
    const double now = host_.clock().now().unixSeconds();
    // expiresAt is in milliseconds and now in seconds: 1700000060000 against 1700000000 leaves 60
    // seconds. A grant that is already over gives 0, not a negative wait.
    const double remaining = std::max(0.0, double(grant.expiresAt) / 1000 - now);
    co_await sleepFor(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(remaining)), stop,
                      host_.clock());
    // The session may have changed during the wait; a grant with another id must not be ended by
    // this timer.
    if (!host_.credentials().temporary || host_.credentials().temporary->id != grant.id)
        co_return;
    host_.setCredentials(host_.api().snapshot());
    // The client may hold an account or another grant by now. The owner is cleared only when it
    // holds neither.
    if (!host_.credentials().temporary && host_.credentials().owner.isEmpty()) {
        // A failed transaction is ignored so that the connection, devices and status are still
        // reset and the restart below still happens.
        try {
            host_.store().transaction([](HistoryState& s) { OwnerBinding::clearActiveOwner(s); });
        } catch (...) {
        }
        host_.setConnected(false);
        host_.setDevices({});
        host_.setStatus(QStringLiteral("临时授权已到期，请重新扫码"));
    }
    // Comes last because restart() also requests a stop of the expiry task, which is the task
    // running this code.
    host_.restart();
}

} // namespace tavrin
