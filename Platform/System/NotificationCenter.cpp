// The process's one notification centre and its observer registry.
#include "Platform/System/NotificationCenter.h"

#include <utility>
#include <vector>

namespace tavrin {

// Keeps observers in a map keyed by a rising id and ties each entry's life to a Registration.
// observe() hands out the id, post() copies the matching callables under mutex_ and then calls
// them in id order, the order they registered in, and remove() erases an entry. Moving a
// Registration nulls the source's centre, so one id is removed once.
NotificationCenter::Registration::Registration(Registration&& other) noexcept
    : center_(std::exchange(other.center_, nullptr)), id_(other.id_)
{
}

NotificationCenter::Registration& NotificationCenter::Registration::operator=(Registration&& other) noexcept
{
    if (this != &other) {
        if (center_)
            center_->remove(id_);
        center_ = std::exchange(other.center_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

NotificationCenter::Registration::~Registration()
{
    if (center_)
        center_->remove(id_);
}

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Never deleted, so a Registration destroyed during static teardown still finds a live centre
    // to call.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter::Registration NotificationCenter::observe(const QString& name, Observer observer)
{
    std::lock_guard guard(mutex_);
    const std::uint64_t id = nextID_++;
    observers_.emplace(id, Entry{name, std::make_shared<Observer>(std::move(observer))});
    return Registration(this, id);
}

void NotificationCenter::post(const QString& name)
{
    // Observers run outside the lock, so one may observe, post or unregister in turn.
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard guard(mutex_);
        for (const auto& [id, entry] : observers_) {
            if (entry.name == name)
                matching.push_back(entry.observer);
        }
    }
    // The copies keep their callables alive, so an observer unregistered after the copy is still
    // called this once.
    for (const auto& observer : matching)
        (*observer)(name);
}

void NotificationCenter::remove(std::uint64_t id)
{
    std::lock_guard guard(mutex_);
    observers_.erase(id);
}

} // namespace tavrin
