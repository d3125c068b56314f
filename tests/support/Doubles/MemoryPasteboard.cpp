// The in-memory pasteboard: items kept as given.
#include "support/Doubles/MemoryPasteboard.h"

namespace tavrin {

std::vector<QStringList> MemoryPasteboard::itemTypes() const
{
    std::vector<QStringList> result;
    result.reserve(items_.size());
    for (const Item& item : items_) {
        QStringList types;
        for (const auto& entry : item)
            types.append(entry.first);
        result.push_back(std::move(types));
    }
    return result;
}

std::optional<QByteArray> MemoryPasteboard::data(std::size_t item, const QString& type) const
{
    if (item >= items_.size())
        return std::nullopt;
    const auto found = items_[item].find(type);
    if (found == items_[item].end())
        return std::nullopt;
    return found->second;
}

void MemoryPasteboard::setItems(const std::vector<Item>& items)
{
    items_ = items;
    ++count_;
}

} // namespace tavrin
