// Runs publishes off the event loop: worker threads, each with a database connection of its own,
// commit queued publishes in batches and hand every caller its own answer back on the event loop.
// On SQLite a thread of its own copies the write-ahead log into the database file (checkpoints),
// so no publish waits for that.
#pragma once

#include "Backend/Database.h"
#include "Backend/SideCheckpoints.h"
#include "Backend/SyncService.h"

#include <QObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace tavrin {

class PublishQueue {
public:
    // Publishes one transaction takes at most.
    static constexpr int maxBatch = 64;
    // Connections a PostgreSQL queue works on (SQLite has one writer, so one there).
    static constexpr int postgresWorkers = 4;

    // Opens its connections to `location` (what Database::open takes) on its own threads, first
    // when work arrives. Made on the thread whose event loop receives the answers.
    PublishQueue(QString location, Database::Driver driver);
    // Lets the batches being committed finish (their answers are not delivered any more) and
    // drops, unanswered and unstored, the publishes not begun.
    ~PublishQueue();
    PublishQueue(const PublishQueue&) = delete;
    PublishQueue& operator=(const PublishQueue&) = delete;

    // Queues one publish; `done` runs on the event loop once it is stored or has failed. One
    // account's publishes are committed in the order they were queued.
    void submit(SyncService::Publish publish, SyncService::PublishDone done);
    // From now on every stored publish is told to the servers sharing the database, by the
    // connection that stored it: a notification on `channel` naming `server`. Its answer then
    // comes with `shared` set.
    void shareChanges(QString channel, QString server);

private:
    struct Job {
        SyncService::Publish publish;
        SyncService::PublishDone done;
    };
    struct Outcome {
        std::optional<SyncService::Published> published;
        QString failure;
    };
    struct Sharing {
        QString channel;
        QString server;
    };

    void work(int self);
    // The batch a worker committed last.
    struct Committed {
        QString owner;
        int count = 0;
    };
    // Takes the next batch for worker `self`, waiting for one, once the batch it committed last
    // (`done`, emptied) is counted off; empty once stopping.
    std::vector<Job> take(int self, Committed& done);
    // Under the lock: wakes the worker that went idle last, whose connection (and on PostgreSQL
    // its server process) is the likeliest to be warm.
    void wakeIdle();
    std::vector<Outcome> run(std::unique_ptr<Database>& database, const std::vector<Job>& jobs);
    static QString notice(const Sharing& sharing, const SyncService::Publish& publish);
    // Sends the notices of the events `outcomes` created that none was sent for yet, in one
    // statement; a failure is logged and leaves them to the event loop.
    static void share(Database& database, const Sharing& sharing, const std::vector<Job>& jobs, std::vector<Outcome>& outcomes);
    void deliver(std::vector<Job> jobs, std::vector<Outcome> outcomes);

    const QString location_;
    const Database::Driver driver_;
    // Lives on the constructing thread: answers are posted to it, and die with it.
    QObject receiver_;
    struct Waiter {
        std::condition_variable wake;
        bool woken = false;
    };
    std::mutex mutex_;
    std::vector<std::unique_ptr<Waiter>> waiters_;
    // Workers waiting for publishes, the one that went idle last at the back.
    std::vector<int> idle_;
    std::deque<Job> queued_;
    // Accounts a PostgreSQL worker is committing for: the others leave their publishes queued, so a
    // connection never waits for another one's account lock.
    std::set<QString> busy_;
    bool stopping_ = false;
    std::optional<Sharing> sharing_;
    // SQLite: the checkpoints beside the writer.
    std::optional<SideCheckpoints> checkpoints_;
    std::vector<std::thread> workers_;
};

} // namespace tavrin
