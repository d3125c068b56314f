/*
 * Swaps one immutable list for another and emits changed when the content differs. Edits reach the
 * saver as well; adopted lists do not.
 */
#include "Tavrin/History/ClipList.h"

namespace tavrin {

const Clip* ClipList::find(const QUuid& id) const
{
    for (const Clip& clip : *records_) {
        if (clip.id == id)
            return &clip;
    }
    return nullptr;
}

void ClipList::edit(std::vector<Clip> next)
{
    if (next == *records_)
        return;
    // The old list is held past the signal because the saver takes both by reference.
    const auto previous = std::exchange(records_, std::make_shared<const std::vector<Clip>>(std::move(next)));
    emit changed();
    if (saver_)
        saver_(*records_, *previous);
}

bool ClipList::adopt(std::vector<Clip> loaded)
{
    if (loaded == *records_)
        return false;
    records_ = std::make_shared<const std::vector<Clip>>(std::move(loaded));
    emit changed();
    return true;
}

} // namespace tavrin
