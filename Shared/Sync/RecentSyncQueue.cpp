// Window, de-duplication and ordering of the recent-sync queue.
#include "Shared/Sync/RecentSyncQueue.h"

#include <algorithm>

namespace tavrin::CloudProtocol {

void RecentSyncQueue::dropExpired(Date serverNow)
{
    const Date windowStart = serverNow.addingSeconds(-windowSeconds);
    std::erase_if(entries, [&](const Entry& e) { return e.committedAt < windowStart; });
}

void RecentSyncQueue::offer(const std::vector<Entry>& offered, Date serverNow)
{
    dropExpired(serverNow);
    const Date windowStart = serverNow.addingSeconds(-windowSeconds);
    for (const Entry& e : offered) {
        // The upper end of the window applies to offered entries only.
        if (e.committedAt < windowStart || serverNow < e.committedAt || completed.contains(e.id))
            continue;
        const bool queued = std::any_of(entries.begin(), entries.end(), [&](const Entry& q) { return q.id == e.id; });
        if (!queued)
            entries.push_back(e);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.cursor > b.cursor; });
}

std::optional<RecentSyncQueue::Entry> RecentSyncQueue::next(Date serverNow)
{
    dropExpired(serverNow);
    if (entries.empty())
        return std::nullopt;
    Entry first = entries.front();
    entries.erase(entries.begin());
    return first;
}

} // namespace tavrin::CloudProtocol
