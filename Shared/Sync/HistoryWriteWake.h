// A registration with the history store that tells an object on its own thread, by a queued call,
// that this process has just written the history; it ends when the registration goes.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

namespace tavrin {

class HistoryStore;

class HistoryWriteWake {
public:
    // `onWrite` runs on `context`'s thread after each write; `context` outlives the registration.
    HistoryWriteWake(HistoryStore& store, QObject* context, std::function<void()> onWrite);
    ~HistoryWriteWake();
    HistoryWriteWake(const HistoryWriteWake&) = delete;
    HistoryWriteWake& operator=(const HistoryWriteWake&) = delete;

    bool watches(const HistoryStore& store) const { return store_ == &store; }

private:
    HistoryStore* store_;
    std::uint64_t id_;
};

} // namespace tavrin
