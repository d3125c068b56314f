// How tests wait: a real QEventLoop runs until a condition holds or a limit passes, so timers,
// queued calls and deferred deletes happen as they do in the programs.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace tavrin::test {

// Runs the event loop until `done()` holds or `limit` has passed; returns done(). Objects
// deleted later are gone when it returns, so a use after such a delete shows under the sanitizer.
inline bool runEventLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    QTimer check; // done() may turn true in any event, not only in one that tells the loop
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (!done()) {
        check.start(std::chrono::milliseconds(2));
        deadline.start(limit);
        loop.exec();
    }
    // The test's own frame holds nothing that is deleted later, so every pending delete may run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return done();
}

// Runs the event loop for `span`, for "nothing happens" checks.
inline void runEventLoopFor(std::chrono::milliseconds span)
{
    runEventLoopUntil([] { return false; }, span);
}

} // namespace tavrin::test
