// The collector's workers and their lease heartbeats. Every task is a coroutine on the event-loop
// thread; what a task needs it carries in its Context, so no task reaches back into the collector.
#include "Shared/Mail/MobileMailCollector.h"

#include "Platform/Core/Async.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Core/LiveCount.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/Json/Json.h"
#include "Platform/Files/LockFile.h"
#include "Platform/System/NotificationCenter.h"
#include "Platform/Files/SharedContainer.h"
#include "Shared/Mail/MailCollectorStorage.h"
#include "Shared/Mail/MailMessageParser.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "Shared/Model/Wire/ProcedureNames.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>

namespace tavrin {

// Values a worker shares with its lease heartbeat.
struct MobileMailCollector::WorkerState {
    Clock* clock = nullptr;
    std::function<std::optional<MailIMAPConnection::Server>(const QString&)> server;
    std::shared_ptr<int> live;
    // The worker connects only once steady time has reached this.
    Clock::TimePoint retryAt{};
    bool connected = false;
    // The message whose content fails, and when it first did: it is passed only once it is too
    // old to give a valid code, and fetched again after each back-off until then.
    struct ContentFailure {
        quint32 uid = 0;
        Date since;
    };
    std::optional<ContentFailure> contentFailure;
};

namespace {

// Failures that belong to one message rather than to the connection, the lease or the session:
// retried for ever, they would hold every later message of the mailbox back for good.
bool isContentFailure(const ClipboardFailure& failure)
{
    static const QStringList messages{QStringLiteral("邮件内容不完整"), QStringLiteral("邮件接收时间无效"),
                                      QStringLiteral("邮件正文过大"), QStringLiteral("验证码格式或有效期无效")};
    return messages.contains(failure.errorDescription());
}

// Restarts the session at once, without a back-off: the message in hand has been handled.
class SessionRestart : public std::exception {};

void post(const QString& name)
{
    NotificationCenter::defaultCenter().post(name);
}

} // namespace

MobileMailCollector& MobileMailCollector::shared()
{
    // Never destroyed: its tasks run on the event loop, which may be gone at exit.
    static auto* collector = new MobileMailCollector(Options::configured());
    return *collector;
}

MobileMailCollector::Options MobileMailCollector::Options::configured()
{
    Options options;
    if (const std::optional<MailIMAPConnection::Server> server = MailIMAPConnection::configuredServer())
        options.server = [server](const QString&) { return server; };
    return options;
}

MobileMailCollector::MobileMailCollector() : MobileMailCollector(Options{}) {}

MobileMailCollector::MobileMailCollector(Options options) : options_(std::move(options)), clock_(*options_.clock) {}

MobileMailCollector::~MobileMailCollector()
{
    stopAll();
    // Stopped tasks unwind at once; a reply still finishing gets a bounded while of the event loop.
    if (QCoreApplication::instance()) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (*live_ > 0 && elapsed.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

void MobileMailCollector::update(std::shared_ptr<VerificationCaller> api, const CloudCredentials& credentials,
                                 const QString& device, const std::vector<MailCollectionAuthorization>& accounts,
                                 const QUuid& runID)
{
    const QString scope = credentials.scopedOwner() + u'\n' + credentials.cookie + u'\n'
                          + credentials.recoveryKey.value_or(QString());
    if (scope != scope_) {
        stopAll();
        scope_ = scope;
    }
    currentRunID_ = runID;

    for (auto it = workers_.begin(); it != workers_.end();) {
        const bool listed = std::any_of(accounts.begin(), accounts.end(),
                                        [&](const MailCollectionAuthorization& a) { return a.id == it->first; });
        if (listed) {
            ++it;
            continue;
        }
        Worker worker = std::move(it->second);
        it = workers_.erase(it);
        end(worker);
    }

    for (const MailCollectionAuthorization& account : accounts) {
        // The identifier names a lock file and keychain items.
        if (!MailCollectionAuthorization::isMailboxID(account.id))
            continue;
        if (const auto found = workers_.find(account.id); found != workers_.end()) {
            if (found->second.authorization == account)
                continue;
            Worker old = std::move(found->second);
            workers_.erase(found);
            end(old);
        }
        auto state = std::make_shared<WorkerState>();
        state->clock = &clock_;
        state->server = options_.server;
        state->live = live_;
        Context context{api, credentials, device, account, std::make_shared<MailCollectionPermit>(clock_), state};
        Worker worker{account, context.permit, std::make_shared<std::stop_source>(), ++generations_};
        workers_[account.id] = worker;
        collect(std::move(context), worker.stop->get_token()); // detached; ends when stopped
    }
}

void MobileMailCollector::stop(const QUuid& runID)
{
    if (currentRunID_ == runID)
        stopAll();
}

void MobileMailCollector::stopAll()
{
    auto workers = std::exchange(workers_, {});
    for (auto& [id, worker] : workers)
        end(worker);
    scope_.clear();
    currentRunID_.reset();
}

void MobileMailCollector::end(Worker& worker)
{
    worker.permit->stop();
    // The worker unwinds before this returns; the source stays alive through it.
    auto stop = worker.stop;
    stop->request_stop();
}

std::optional<qint64> MobileMailCollector::fence(const QString& mailbox) const
{
    const auto found = workers_.find(mailbox);
    if (found == workers_.end())
        return std::nullopt;
    return found->second.permit->fence();
}

std::vector<QString> MobileMailCollector::mailboxes() const
{
    std::vector<QString> out;
    for (const auto& [id, worker] : workers_)
        out.push_back(id);
    return out;
}

std::optional<quint64> MobileMailCollector::workerGeneration(const QString& mailbox) const
{
    const auto found = workers_.find(mailbox);
    if (found == workers_.end())
        return std::nullopt;
    return found->second.generation;
}

QCoro::Task<void> MobileMailCollector::collect(Context context, std::stop_token stop)
{
    const LiveCount live(context.state->live);
    WorkerState& state = *context.state;
    Clock& clock = *state.clock;

    QString container;
    try {
        container = SharedContainer::root();
    } catch (const FileError&) {
        co_return;
    }
    const QString lockPath = container + u'/'
                             + MailCollectorStorage::name(context.credentials.scopedOwner(), context.account.id)
                             + QStringLiteral(".lock");
    // One worker per mailbox across processes: the run lock is taken without waiting, retried later.
    LockFile runLock;
    while (true) {
        if (stop.stop_requested())
            co_return;
        if (runLock.open(lockPath) == 0 && runLock.tryLock(LockFile::Mode::exclusive) == 0)
            break;
        runLock.close();
        try {
            co_await sleepFor(runLockRetry, stop, clock);
        } catch (const CancellationError&) {
            co_return;
        }
    }

    state.retryAt = {};
    state.connected = false;
    std::stop_source heartbeatStop;
    heartbeat(context, &clock, heartbeatStop.get_token()); // detached; stopped below
    struct StopOnExit {
        std::stop_source& source;
        ~StopOnExit()
        {
            auto copy = source;
            copy.request_stop();
        }
    } stopHeartbeat{heartbeatStop};

    while (!stop.stop_requested()) {
        if (!(context.permit->valid() && clock.steadyNow() >= state.retryAt)) {
            try {
                co_await sleepFor(permitWait, stop, clock);
            } catch (const CancellationError&) {
                break;
            }
            continue;
        }
        bool failed = false;
        try {
            co_await session(context, stop);
        } catch (const SessionRestart&) {
        } catch (const CancellationError&) {
        } catch (const MailConnectionError&) {
            // The connection was cut under the session: by a lost lease, that is no failure of ours.
            failed = context.permit->valid();
        } catch (...) {
            failed = true;
        }
        state.connected = false;
        context.permit->setConnection(std::nullopt);
        if (stop.stop_requested())
            break;
        if (failed)
            state.retryAt = clock.steadyNow() + backOff;
        try {
            co_await sleepFor(failurePause, stop, clock);
        } catch (const CancellationError&) {
            break;
        }
    }
    context.permit->stop();
}

QCoro::Task<void> MobileMailCollector::session(Context& context, std::stop_token stop)
{
    WorkerState& state = *context.state;
    Clock& clock = *state.clock;
    const MailCollectionAuthorization& account = context.account;
    const QString owner = context.credentials.scopedOwner();
    if (stop.stop_requested())
        throw CancellationError{};

    MailIMAPConnection imap(account.email, clock, state.server ? state.server(account.email) : std::nullopt);
    context.permit->setConnection(imap.handle());
    struct Disconnect {
        MailIMAPConnection& imap;
        WorkerState& state;
        ~Disconnect()
        {
            state.connected = false;
            imap.handle().cancel();
        }
    } disconnect{imap, state};

    co_await imap.login(account.email, account.authorizationCode, stop);
    state.connected = true;
    const QString validity = co_await imap.selectInbox(stop);
    std::optional<MailCollectorStorage::Cursor> cursor;
    try {
        cursor = MailCollectorStorage::cursor(owner, account.id, std::nullopt);
    } catch (const DecodeError&) {
        // An unreadable cursor is as good as none; the first handled message writes a new one.
        cursor.reset();
    }
    quint32 current = cursor && cursor->validity == validity ? cursor->uid : 0;

    while (true) {
        if (stop.stop_requested() || !context.permit->valid()) {
            // Lease gone: leave the session and wait for the permit again, with no back-off.
            throw CancellationError{};
        }
        const QList<quint32> uids = co_await imap.newUIDs(current, stop);
        for (const quint32 uid : uids) {
            if (stop.stop_requested() || !context.permit->valid())
                throw CancellationError{};
            bool handledAfterRetry = false;
            try {
                const MailIMAPConnection::Message message = co_await imap.message(uid, stop);
                if (!context.permit->valid())
                    throw CancellationError{};
                const Date now = clock.now();
                auto code = MailMessageParser::code(message.body, message.receivedAt, account.email, now);
                if (code) {
                    code->sourceDeviceID = context.device;
                    // A record the inbox would refuse is no code, not a reason to stop the mailbox.
                    if (code->isValid(now)) {
                        VerificationInboxStore::capture(*code, account.id, owner, now);
                        post(NotificationName::verificationCloudChanged);
                        post(NotificationName::verificationInboxChanged);
                    }
                }
            } catch (const ClipboardFailure& failure) {
                if (!isContentFailure(failure))
                    throw;
                const Date now = clock.now();
                if (!state.contentFailure || state.contentFailure->uid != uid)
                    state.contentFailure = WorkerState::ContentFailure{uid, now};
                // The message arrived before its first failure: past the age window from then, no
                // fetch of it can give a code any more.
                const double window = MailMessageParser::maximumAge + MailMessageParser::allowedSkew;
                if (state.contentFailure->since.addingSeconds(window) > now)
                    throw;
                handledAfterRetry = true;
            }
            MailCollectorStorage::cursor(owner, account.id, MailCollectorStorage::Cursor{validity, uid});
            current = uid;
            if (state.contentFailure && state.contentFailure->uid == uid)
                state.contentFailure.reset();
            // The failed command may have left the connection out of step: start a fresh one.
            if (handledAfterRetry)
                throw SessionRestart{};
        }
        co_await sleepFor(pollPause, stop, clock);
    }
}

QCoro::Task<void> MobileMailCollector::heartbeat(Context context, Clock* clock, std::stop_token stop)
{
    const LiveCount live(context.state->live);
    const std::string id = Json::toStd(context.account.id);
    while (!stop.stop_requested()) {
        const Clock::TimePoint start = clock->steadyNow();
        json request{{"action", VerificationAction::lease.data()},
                     {"ids", json::array({id})},
                     {"eligible", clock->steadyNow() >= context.state->retryAt},
                     {"connected", json{{id, context.state->connected}}}};
        try {
            const json answer = co_await context.api->verificationCall(std::move(request), context.device, stop);
            json entry = json::object();
            if (answer.is_object()) {
                const auto leases = answer.find("leases");
                if (leases != answer.end() && leases->is_object()) {
                    if (const auto found = leases->find(id); found != leases->end())
                        entry = *found;
                }
            }
            context.permit->update(entry, clock->steadyNow() - start);
            if (context.permit->valid()) {
                try {
                    const auto inbox = VerificationInboxStore::read(clock->now());
                    const bool waiting = std::any_of(inbox.pendingMailboxes.begin(), inbox.pendingMailboxes.end(),
                                                     [&](const auto& pending) { return pending.second == context.account.id; });
                    if (waiting)
                        post(NotificationName::verificationCloudChanged);
                } catch (...) {
                }
            }
        } catch (...) {
            if (stop.stop_requested())
                co_return;
            context.permit->update(json::object(), Clock::Duration::zero());
        }
        try {
            co_await sleepFor(leasePause, stop, *clock);
        } catch (const CancellationError&) {
            co_return;
        }
    }
}

} // namespace tavrin
