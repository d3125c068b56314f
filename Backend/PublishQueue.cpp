// Worker threads that take queued publishes in batches and commit each batch in one transaction.
#include "Backend/PublishQueue.h"

#include "Backend/Change.h"
#include "Platform/Json/Json.h"
#include "Platform/Core/Log.h"
#include "Shared/Model/Wire/ProcedureNames.h"

#include <QMetaObject>
#include <algorithm>
#include <pthread.h>

namespace tavrin {

PublishQueue::PublishQueue(QString location, Database::Driver driver)
    : location_(std::move(location))
    , driver_(driver)
{
    if (driver_ == Database::Driver::Sqlite)
        checkpoints_.emplace(location_);
    const int workers = driver_ == Database::Driver::Postgres ? postgresWorkers : 1;
    for (int i = 0; i < workers; ++i)
        waiters_.push_back(std::make_unique<Waiter>());
    for (int i = 0; i < workers; ++i)
        workers_.emplace_back([this, i] { work(i); });
}

PublishQueue::~PublishQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    for (const auto& waiter : waiters_)
        waiter->wake.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void PublishQueue::submit(SyncService::Publish publish, SyncService::PublishDone done)
{
    std::lock_guard lock(mutex_);
    // A busy account's worker takes its publishes next itself.
    const bool takeable = driver_ == Database::Driver::Sqlite || !busy_.count(publish.ownerId);
    queued_.push_back({std::move(publish), std::move(done)});
    if (takeable)
        wakeIdle();
}

void PublishQueue::wakeIdle()
{
    if (idle_.empty())
        return;
    Waiter& waiter = *waiters_[size_t(idle_.back())];
    idle_.pop_back();
    waiter.woken = true;
    waiter.wake.notify_one();
}

void PublishQueue::shareChanges(QString channel, QString server)
{
    std::lock_guard lock(mutex_);
    sharing_ = Sharing{std::move(channel), std::move(server)};
}

void PublishQueue::work(int self)
{
    pthread_setname_np(pthread_self(), "publish");
    // Qt Sql connections belong to the thread that opens them: this one opens, uses and closes its own.
    std::unique_ptr<Database> database;
    Committed done;
    for (std::vector<Job> jobs = take(self, done); !jobs.empty(); jobs = take(self, done)) {
        // Answered before the account's next batch can begin, so its answers and announcements
        // reach the event loop in the order of its cursors.
        std::vector<Outcome> outcomes = run(database, jobs);
        done = {jobs.front().publish.ownerId, int(jobs.size())};
        deliver(std::move(jobs), std::move(outcomes));
    }
}

std::vector<PublishQueue::Job> PublishQueue::take(int self, Committed& done)
{
    std::unique_lock lock(mutex_);
    // Under the same lock as the next batch is taken, so no publish of the account just committed
    // goes to a worker other than this one meanwhile.
    if (done.count > 0) {
        if (driver_ == Database::Driver::Postgres)
            busy_.erase(done.owner);
        else
            checkpoints_->committed(done.count);
        done = {};
    }
    Waiter& waiter = *waiters_[size_t(self)];
    for (;;) {
        if (stopping_)
            return {};
        std::vector<Job> batch;
        if (driver_ == Database::Driver::Sqlite) {
            // The only writer: whatever is queued goes into one transaction.
            while (!queued_.empty() && batch.size() < size_t(maxBatch)) {
                batch.push_back(std::move(queued_.front()));
                queued_.pop_front();
            }
        } else {
            // One account per batch, so a transaction holds one account lock and two workers never
            // wait for each other; that account's publishes stay in their queued order.
            const auto first = std::find_if(queued_.begin(), queued_.end(),
                                            [this](const Job& job) { return !busy_.count(job.publish.ownerId); });
            if (first != queued_.end()) {
                const QString owner = first->publish.ownerId;
                std::deque<Job> rest;
                for (Job& job : queued_) {
                    if (job.publish.ownerId == owner && batch.size() < size_t(maxBatch))
                        batch.push_back(std::move(job));
                    else
                        rest.push_back(std::move(job));
                }
                queued_ = std::move(rest);
                busy_.insert(owner);
                // Another account's publishes are left: another worker takes them.
                if (std::any_of(queued_.begin(), queued_.end(), [this](const Job& job) { return !busy_.count(job.publish.ownerId); }))
                    wakeIdle();
            }
        }
        if (!batch.empty())
            return batch;
        idle_.push_back(self);
        waiter.woken = false;
        waiter.wake.wait(lock, [&] { return stopping_ || waiter.woken; });
    }
}

std::vector<PublishQueue::Outcome> PublishQueue::run(std::unique_ptr<Database>& database, const std::vector<Job>& jobs)
{
    // Opened on first use and again after a failed open, so a database that was away is used once back.
    const auto connection = [&]() -> Database& {
        if (!database) {
            database = Database::open(location_);
            if (driver_ == Database::Driver::Sqlite)
                SideCheckpoints::leaveToSide(*database);
        }
        return *database;
    };
    std::optional<Sharing> sharing;
    {
        std::lock_guard lock(mutex_);
        sharing = sharing_;
    }
    std::vector<Outcome> outcomes;
    outcomes.reserve(jobs.size());
    QString failure;
    try {
        std::vector<SyncService::Publish> batch;
        batch.reserve(jobs.size());
        for (const Job& job : jobs) {
            batch.push_back(job.publish);
            if (sharing)
                batch.back().notice = notice(*sharing, job.publish);
        }
        for (SyncService::Published& published : SyncService::publishBatch(connection(), batch, sharing ? sharing->channel : QString()))
            outcomes.push_back({std::move(published), {}});
        return outcomes;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (jobs.size() == 1)
        return {Outcome{std::nullopt, failure}};
    // Nothing of the batch was stored: each publish is tried alone, so one that cannot be stored
    // fails by itself and the others still go in.
    for (const Job& job : jobs) {
        Outcome outcome;
        try {
            const SyncService::Publish& publish = job.publish;
            outcome.published = SyncService::publishOne(connection(), publish.ownerId, publish.upload, publish.now);
        } catch (const std::exception& e) {
            outcome.failure = QString::fromUtf8(e.what());
        }
        outcomes.push_back(std::move(outcome));
    }
    if (sharing)
        share(connection(), *sharing, jobs, outcomes);
    return outcomes;
}

QString PublishQueue::notice(const Sharing& sharing, const SyncService::Publish& publish)
{
    return Change{publish.ownerId, Channel::sync, publish.upload.device}.notice(sharing.server, publish.upload.id);
}

void PublishQueue::share(Database& database, const Sharing& sharing, const std::vector<Job>& jobs, std::vector<Outcome>& outcomes)
{
    json notices = json::array();
    for (size_t i = 0; i < jobs.size(); ++i) {
        const auto& published = outcomes[i].published;
        if (published && published->created && !published->shared)
            notices.push_back(Json::toStd(notice(sharing, jobs[i].publish)));
    }
    if (notices.empty())
        return;
    try {
        // One statement, one round trip; each notice is distinct by its event, so none is folded into another.
        database.exec(QStringLiteral("SELECT pg_notify(?, value) FROM json_array_elements_text(CAST(? AS json))"),
                      {sharing.channel, QString::fromUtf8(Json::dump(notices))});
        for (Outcome& outcome : outcomes)
            if (outcome.published && outcome.published->created)
                outcome.published->shared = true;
    } catch (const std::exception& e) {
        // Stored all the same: the change is told from the event loop instead.
        qCWarning(lcBackend).noquote() << Log::line("relay_notify_failed", {{"reason", QString::fromUtf8(e.what())}});
    }
}

void PublishQueue::deliver(std::vector<Job> jobs, std::vector<Outcome> outcomes)
{
    QMetaObject::invokeMethod(
        &receiver_,
        [jobs = std::move(jobs), outcomes = std::move(outcomes)] {
            for (size_t i = 0; i < jobs.size(); ++i)
                jobs[i].done(outcomes[i].published, outcomes[i].failure);
        },
        Qt::QueuedConnection);
}

} // namespace tavrin
