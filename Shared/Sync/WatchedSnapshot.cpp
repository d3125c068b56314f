// Holding the last snapshot of the history and the watch that says when it is out of date.
#include "Shared/Sync/WatchedSnapshot.h"

#include "Shared/Model/History/HistoryStore.h"

namespace tavrin {

bool WatchedSnapshot::stale(const HistoryStore& store) const
{
    return !state_ || store_ != &store || !watch_.unchanged();
}

std::shared_ptr<const HistoryState> WatchedSnapshot::current(HistoryStore& store)
{
    if (!stale(store))
        return state_;
    state_.reset();
    store_ = &store;
    state_ = std::make_shared<const HistoryState>(store.snapshot(watch_));
    return state_;
}

} // namespace tavrin
