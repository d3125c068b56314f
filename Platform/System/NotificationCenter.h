// In-process notifications by name, the stand-in for the default notification centre: posted
// without an object, delivered on the poster's thread before post returns, never crossing to
// another process. An observer that lives on another thread forwards the call itself.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tavrin {

namespace NotificationName {
// Asks the running verification cloud exchange for a synchronisation.
inline const QString verificationCloudChanged = QStringLiteral("TavrinVerificationCloudChanged");
// Tells the screens that the code inbox or the mailbox list may have changed.
inline const QString verificationInboxChanged = QStringLiteral("TavrinVerificationInboxChanged");
} // namespace NotificationName

class NotificationCenter {
public:
    using Observer = std::function<void(const QString& name)>;

    // Keeps an observer registered for as long as it lives.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        ~Registration();

    private:
        friend class NotificationCenter;
        Registration(NotificationCenter* center, std::uint64_t id) : center_(center), id_(id) {}
        NotificationCenter* center_ = nullptr;
        std::uint64_t id_ = 0;
    };

    static NotificationCenter& defaultCenter();

    // Calls observer for every later post of name.
    [[nodiscard]] Registration observe(const QString& name, Observer observer);
    void post(const QString& name);

private:
    NotificationCenter() = default;
    void remove(std::uint64_t id);

    struct Entry {
        QString name;
        std::shared_ptr<Observer> observer;
    };
    std::mutex mutex_;
    std::uint64_t nextID_ = 1;
    std::map<std::uint64_t, Entry> observers_;
};

} // namespace tavrin
