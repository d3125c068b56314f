// A list of observers per name.
#include "Platform/NotificationCenter.h"

#include <list>
#include <map>
#include <vector>

namespace tavrin::NotificationCenter {

namespace {

struct Entry {
    QString name;
    std::function<void()> observer;
};

// Held weakly by the registry; a subscription owns its entry.
std::list<std::weak_ptr<Entry>>& registry()
{
    static std::list<std::weak_ptr<Entry>> entries;
    return entries;
}

} // namespace

Subscription observe(const QString& name, std::function<void()> observer)
{
    auto entry = std::make_shared<Entry>(Entry{name, std::move(observer)});
    registry().push_back(entry);
    return Subscription(entry);
}

void post(const QString& name)
{
    // Observers may subscribe or unsubscribe while being told: they act on a copy of the list.
    std::vector<std::shared_ptr<Entry>> current;
    auto& entries = registry();
    for (auto it = entries.begin(); it != entries.end();) {
        if (auto entry = it->lock()) {
            if (entry->name == name)
                current.push_back(std::move(entry));
            ++it;
        } else {
            it = entries.erase(it);
        }
    }
    for (const auto& entry : current)
        entry->observer();
}

} // namespace tavrin::NotificationCenter
