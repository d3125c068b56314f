// The process's default notification centre: named, argument-less announcements from one part
// of a program to observers in another, on the thread that posts them.
#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace tavrin::NotificationCenter {

// Keeps an observer registered; destroying it removes the observer.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<void> handle) : handle_(std::move(handle)) {}

private:
    std::shared_ptr<void> handle_;
};

// Calls `observer` for every later post of `name`, until the subscription goes.
[[nodiscard]] Subscription observe(const QString& name, std::function<void()> observer);
// Calls every current observer of `name`, in the order they subscribed.
void post(const QString& name);

} // namespace tavrin::NotificationCenter
