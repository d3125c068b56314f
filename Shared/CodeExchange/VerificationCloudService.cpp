// When passes run and what a failed one leaves behind: the run loop, the one-pass-at-a-time
// rule, the client per scope, the device identifier of a pass and the order of a pass's steps.
#include "Shared/CodeExchange/VerificationCloudService.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Core/Log.h"
#include "Platform/System/NotificationCenter.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Cloud/JointStop.h"
#include "Shared/CodeExchange/VerificationCollectors.h"
#include "Shared/CodeExchange/VerificationMailboxUpload.h"
#include "Shared/Mail/MobileMailCollector.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Verification/VerificationInboxStore.h"

#include <QMetaObject>

#include <coroutine>
#include <utility>

namespace tavrin {

namespace {

// Shown for each way passDevice() can fail: nothing stored, stored bytes that are not UTF-8, or
// text that is not a UUID.
const QString deviceMissing = QStringLiteral("请解锁并打开 App 一次以准备短信同步");
// The inbox gets only this general text after a failed pass; the detail goes to the log.
const QString passFailed = QStringLiteral("云端连接待恢复");

// The wake-ups of one run. Any number of signals before the consumer takes them are one pass;
// a signal resumes the waiting consumer from the event loop, never inside the poster's call.
class Wakeups {
public:
    // Skips suspension when a signal is already pending or the run is finished, so a wake-up that
    // came before the wait is not slept through. There is one waiter slot, so only one coroutine
    // may wait at a time.
    struct Awaiter {
        Wakeups& wakeups;
        bool await_ready() const noexcept { return wakeups.pending_ || wakeups.finished_; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { wakeups.waiter_ = waiter; }
        void await_resume() const noexcept {}
    };

    void signal()
    {
        // Set even when nobody waits: a signal that arrives during a pass is found by the next
        // take().
        pending_ = true;
        // With no waiter there is nothing to resume, and with a resume already queued a second is
        // needless. Three signals in a row while the consumer waits queue one call and lead to one
        // pass.
        if (!waiter_ || scheduled_)
            return;
        scheduled_ = true;
        QMetaObject::invokeMethod(&context_, [this] {
            // Cleared before resuming, because the consumer may reach its next wait inside
            // resume(), and a signal after that must be able to queue again. The resumed run may
            // also end there and destroy this object, so nothing here may touch it afterwards.
            scheduled_ = false;
            resume();
        }, Qt::QueuedConnection);
    }
    // The run was stopped: the consumer goes on at once.
    void finish()
    {
        // Stays set for good, so a consumer that was busy at this moment does not suspend at a
        // later wait() either.
        finished_ = true;
        resume();
    }
    bool take() { return std::exchange(pending_, false); }
    Awaiter wait() { return Awaiter{*this}; }

private:
    void resume()
    {
        // The handle is taken out before the call, since the consumer can store a new one by
        // waiting again inside resume(). Clearing it afterwards would lose that new handle.
        if (auto waiter = std::exchange(waiter_, {}))
            waiter.resume();
    }

    // Queued resumes die with it, so none outlives the run.
    QObject context_;
    std::coroutine_handle<> waiter_;
    bool pending_ = true; // the first pass starts at once
    bool finished_ = false;
    bool scheduled_ = false;
};

// Runs inside the request_stop() call that triggers it, so a waiting run leaves its loop there and
// then.
struct FinishWakeups {
    Wakeups* wakeups;
    void operator()() const noexcept { wakeups->finish(); }
};

} // namespace

VerificationCloudService& VerificationCloudService::shared()
{
    // Never destroyed: its runs and the mail workers live on the event loop, which may be gone at exit.
    static auto* service = new VerificationCloudService(std::nullopt);
    return *service;
}

VerificationCloudService::VerificationCloudService(std::optional<QString> deviceID, QObject* parent)
    : VerificationCloudService(std::move(deviceID), Options(), parent)
{
}

// Members are initialised in the order of their declaration, not of this list. codes_ is built
// from *clock_ and *collector_, so both must stay declared above it, and options_ above them.
VerificationCloudService::VerificationCloudService(std::optional<QString> deviceID, Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &Clock::system()),
      collector_(options_.collector ? options_.collector : &MobileMailCollector::shared()),
      codes_(*clock_, *collector_),
      deviceID_(std::move(deviceID))
{
}

VerificationCloudService::~VerificationCloudService()
{
    // The body runs before the members are destroyed, so stop callbacks that fire inside this call
    // still find them in place.
    lifetime_.request_stop();
}

QCoro::Task<void> VerificationCloudService::run(bool includeMail, std::stop_token callerStop)
{
    const QUuid runID = QUuid::createUuid();
    // A later run overwrites the member, which is the id handed to the workers. The local copy is
    // what this run uses to stop its own.
    collectionRunID_ = runID;
    const JointStop joint(callerStop, lifetime_.get_token());
    const std::stop_token stop = joint.token();
    if (stop.stop_requested())
        co_return;
    // Copied out so that StopWorkers needs no member of the service when the coroutine is left.
    MobileMailCollector* collector = collector_;
    struct StopWorkers {
        MobileMailCollector* collector;
        QUuid runID;
        // Only when this run is still the collector's last one, so a newer run keeps its workers.
        ~StopWorkers() { collector->stop(runID); }
    } stopWorkers{collector, runID};

    // Declared ahead of the observer, the ticker and the stop callback, so it is destroyed after
    // them; all three lead back to it.
    Wakeups wakeups;
    const auto changed = NotificationCenter::defaultCenter().observe(NotificationName::verificationCloudChanged,
                                                                     [&wakeups](const QString&) { wakeups.signal(); });
    std::unique_ptr<Clock::Alarm> ticker;
    // Each beat arms the next, whether or not a pass is running. A pass that starts on a beat and
    // takes 70 s sees two more, at 30 s and 60 s, and they leave one pending pass. The function
    // refers to itself by reference, so it has to live in this frame.
    std::function<void()> beat = [&] {
        wakeups.signal();
        ticker = clock_->schedule(tick, beat);
    };
    ticker = clock_->schedule(tick, beat);
    // If the stop comes before this line, the callback runs in the constructor; no one waits yet,
    // so it only marks the wake-ups finished.
    const std::stop_callback finish(stop, FinishWakeups{&wakeups});

    while (!stop.stop_requested()) {
        // After a wait the loop starts over instead of going straight to a pass, because finish()
        // also ends the wait and the stop has to be checked first.
        if (!wakeups.take()) {
            co_await wakeups.wait();
            continue;
        }
        co_await synchronize(includeMail, true, stop);
    }
}

QCoro::Task<bool> VerificationCloudService::synchronize(bool includeMail, bool collectMail, std::stop_token callerStop)
{
    // The running pass is repeated in place of a second one beside it. The repeat uses the
    // arguments of the call that is already running, not those of this one, and this caller gets
    // false without waiting.
    if (busy_) {
        repeatRequested_ = true;
        co_return false;
    }
    busy_ = true;
    const JointStop joint(callerStop, lifetime_.get_token());
    const std::stop_token stop = joint.token();
    bool result = false;
    for (;;) {
        // Cleared before the pass, not after it, so that a request made during the pass survives
        // until the check below.
        repeatRequested_ = false;
        try {
            result = co_await pass(includeMail, collectMail, stop);
        } catch (const CancellationError&) {
            // Cancellation is not a failure: the client, the stream position and the status text
            // stay as they are, and a repeat asked for meanwhile is dropped.
            busy_ = false;
            co_return false;
        } catch (...) {
            // An earlier round of this loop may have left true here.
            result = false;
            qCWarning(lcVerification).noquote()
                << Log::line("verification_pass", {{"result", QStringLiteral("failed")},
                                                   {"reason", failureDetail(std::current_exception())}});
            // The next pass makes a new client and reads from the start of the stream.
            api_.reset();
            // Writing the status is best effort. An exception escaping from here would leave busy_
            // set, and each later call would then return at once without a pass.
            try {
                if (const auto session = VerificationInboxStore::credentials(clock_->now()))
                    VerificationInboxStore::status(session->scopedOwner(), passFailed, clock_->now());
            } catch (...) {
            }
        }
        if (repeatRequested_ && !stop.stop_requested())
            continue;
        busy_ = false;
        co_return result;
    }
}

QCoro::Task<bool> VerificationCloudService::pass(bool includeMail, bool collectMail, std::stop_token stop)
{
    // Read anew on each pass, so a changed login takes effect without restarting the run. When a
    // condition is not met the pass ends quietly: no exception, no new status text and the client
    // kept.
    const std::optional<CloudCredentials> session = VerificationInboxStore::credentials(clock_->now());
    if (!session || !session->enabled || CloudPreferences::boolValue(QString::fromLatin1(CloudPreferences::cloudSuspendedKey))
        || !session->recoveryKey)
        co_return false;

    const QString scope = scopeOf(*session);
    // Without a client, as after a failed pass, or with changed credentials, the stream is read
    // from 0 again. The registration remembered in codes_ is kept, so the same scope does not
    // register twice.
    if (!api_ || scope_ != scope) {
        api_ = makeClient(*session);
        scope_ = scope;
        codes_.restart();
    }
    // Resolved before the first request, so a pass without a usable identifier sends nothing.
    const QString device = passDevice();
    const QByteArray key = CloudProtocol::key(*session->recoveryKey);
    co_await exchange(api_, *session, device, key, includeMail, collectMail, stop);

    NotificationCenter::defaultCenter().post(NotificationName::verificationInboxChanged);
    // Depends on the inbox as it is now, since uploads may have emptied the pending set during the
    // pass.
    co_return VerificationInboxStore::read(clock_->now()).pendingIDs.empty();
}

QCoro::Task<void> VerificationCloudService::exchange(std::shared_ptr<CloudAPI> api, CloudCredentials credentials,
                                                     QString device, QByteArray key, bool includeMail, bool collectMail,
                                                     std::stop_token stop)
{
    // The arguments are moved from here on; later steps must go through step. Only stop is copied,
    // because it is used again below.
    const VerificationPass step{std::move(api), std::move(credentials), std::move(device), std::move(key), stop};
    VerificationCodeExchange::Read read = co_await codes_.exchange(step, scope_, collectMail);

    // The upload's answer replaces the read's, and the collectors below work from that one.
    if (includeMail && step.full())
        read.response = co_await VerificationMailboxUpload::upload(step, std::move(read.response), codes_.cursor());

    if (collectMail && step.full()) {
        try {
            co_await configureCollectors(step.api, step.credentials, step.device, read.response, stop);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            // By now the codes are stored, so a collector failure only marks the pass. Letting it
            // out would make synchronize() drop the client and read the whole stream again.
            read.failed = true;
        }
    }
    // Last, so that the text covers the collectors too. A pass that throws earlier does not get
    // here and receives its text from synchronize().
    codes_.report(step.credentials.scopedOwner(), read.failed);
}

QCoro::Task<void> VerificationCloudService::configureCollectors(std::shared_ptr<CloudAPI> api, CloudCredentials credentials,
                                                                QString device, json response, std::stop_token stop)
{
    co_await VerificationCollectors::configure(std::move(api), std::move(credentials), std::move(device),
                                               std::move(response), *collector_, collectionRunID_, stop);
}

QString VerificationCloudService::passDevice() const
{
    QString device;
    if (deviceID_) {
        device = *deviceID_;
    } else {
        const std::optional<QByteArray> stored = SecureKeychain::get(deviceAccount, false);
        if (!stored)
            throw ClipboardFailure(deviceMissing);
        device = QString::fromUtf8(*stored);
        // fromUtf8() replaces invalid bytes instead of failing, so the text is encoded back and
        // compared: a stored byte FF returns as EF BF BD and is rejected.
        if (device.toUtf8() != *stored)
            throw ClipboardFailure(deviceMissing);
    }
    // Both sources are checked alike: the keyboard hands over an empty identifier when it could
    // not read the history, and it must not become the device header.
    if (!Uuid::parse(QStringView(device)))
        throw ClipboardFailure(deviceMissing);
    return device;
}

// A client is built around one set of credentials; when they change, pass() makes another.
std::shared_ptr<CloudAPI> VerificationCloudService::makeClient(const CloudCredentials& credentials) const
{
    CloudAPI::Options options;
    options.initialCredentials = credentials;
    options.pairingEndpoint = QUrl();
    options.requestTimeout = requestTimeout;
    options.resourceTimeout = resourceTimeout;
    options.endpoints = options_.endpoints;
    options.clock = clock_;
    return std::make_shared<CloudAPI>(std::move(options));
}

QString VerificationCloudService::scopeOf(const CloudCredentials& credentials)
{
    // A change in any of the three parts gives a new scope, and with it a new client, a reread and
    // a new registration. The line breaks keep "ab" + "c" apart from "a" + "bc". Hashing means the
    // remembered scope holds neither the cookie nor the key itself.
    const QString text = credentials.scopedOwner() + u'\n' + credentials.cookie + u'\n'
                         + credentials.recoveryKey.value_or(QString());
    return QString::fromLatin1(Crypto::sha256(text.toUtf8()).toHex());
}

} // namespace tavrin
