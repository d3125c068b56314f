// SQLite checkpoints on a thread and a connection of their own, beside a writer whose commits never
// wait for them: copying the write-ahead log into the database file costs two fsyncs and the pages'
// writes, a quarter of a publish writer's time when it checkpoints itself.
#pragma once

#include "Backend/Database.h"

#include <QString>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavrin {

class SideCheckpoints {
public:
    // Publishes committed between two checkpoints (at five to fifteen pages of log each, about the
    // thousand pages SQLite checkpoints at by itself).
    static constexpr int every = 128;
    // Pages of log at which the writer still checkpoints itself: checkpoints beside its commits never
    // catch up with the end of the log, and the log starts over only once one has.
    static constexpr int writerBoundPages = 10'000;

    // Checkpoints the SQLite file `location` from a thread of its own.
    explicit SideCheckpoints(QString location);
    // Lets a checkpoint under way finish.
    ~SideCheckpoints();
    SideCheckpoints(const SideCheckpoints&) = delete;
    SideCheckpoints& operator=(const SideCheckpoints&) = delete;

    // Sets the writer's connection to leave checkpoints to this, up to the bound.
    static void leaveToSide(Database& writer);
    // The writer committed `publishes` more; a checkpoint starts once `every` are in.
    void committed(int publishes);

private:
    void run(const QString& location);

    std::mutex mutex_;
    std::condition_variable wake_;
    int due_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tavrin
