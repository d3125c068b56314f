#include "Tavrin/History/ClipList.h"

namespace tavrin {

const Clip* ClipList::find(const QUuid& id) const
{
    for (const Clip& clip : records_) {
        if (clip.id == id)
            return &clip;
    }
    return nullptr;
}

void ClipList::edit(std::vector<Clip> next)
{
    if (next == records_)
        return;
    std::vector<Clip> previous = std::exchange(records_, std::move(next));
    emit changed();
    if (saver_)
        saver_(records_, previous);
}

bool ClipList::adopt(std::vector<Clip> loaded)
{
    if (loaded == records_)
        return false;
    records_ = std::move(loaded);
    emit changed();
    return true;
}

} // namespace tavrin
