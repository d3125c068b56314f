// Passive checkpoints from their own thread, each once enough publishes were committed.
#include "Backend/SideCheckpoints.h"

#include "Platform/Core/Log.h"

#include <pthread.h>

namespace tavrin {

SideCheckpoints::SideCheckpoints(QString location)
    : thread_([this, location = std::move(location)] { run(location); })
{
}

SideCheckpoints::~SideCheckpoints()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SideCheckpoints::leaveToSide(Database& writer)
{
    writer.exec(QStringLiteral("PRAGMA wal_autocheckpoint=%1").arg(writerBoundPages));
}

void SideCheckpoints::committed(int publishes)
{
    {
        std::lock_guard lock(mutex_);
        due_ += publishes;
        if (due_ < every)
            return;
    }
    wake_.notify_one();
}

void SideCheckpoints::run(const QString& location)
{
    pthread_setname_np(pthread_self(), "checkpoint");
    // Qt Sql connections belong to the thread that opens them: this one opens, uses and closes its own.
    std::unique_ptr<Database> database;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || due_ >= every; });
        if (stopping_)
            return;
        due_ = 0;
        lock.unlock();
        try {
            if (!database)
                database = Database::open(location);
            // Copies what the log holds while the writer goes on adding to it; never waits for it.
            database->exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        } catch (const std::exception& e) {
            // The writer's own checkpoints keep the log bounded meanwhile.
            qCWarning(lcBackend).noquote() << Log::line("checkpoint_failed", {{"reason", QString::fromUtf8(e.what())}});
            database.reset();
        }
        lock.lock();
    }
}

} // namespace tavrin
