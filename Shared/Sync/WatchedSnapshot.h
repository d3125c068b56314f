// The shared history as the sync loop last read it, read again only when its file changed, so that
// a loop with nothing to do costs one stat per look instead of a decrypted snapshot.
#pragma once

#include "Shared/Model/History/HistoryState.h"
#include "Shared/Model/History/HistoryWatch.h"

#include <memory>

namespace tavrin {

class HistoryStore;

class WatchedSnapshot {
public:
    // The state of `store` now: the one held while its file is the one it was read from, else a
    // new snapshot. Throws what the snapshot throws, and then holds nothing.
    std::shared_ptr<const HistoryState> current(HistoryStore& store);
    // Whether the next current() would read the file again.
    bool stale(const HistoryStore& store) const;

private:
    const HistoryStore* store_ = nullptr;
    HistoryWatch watch_;
    std::shared_ptr<const HistoryState> state_;
};

} // namespace tavrin
