// In-process notifications: delivery by name on the poster's thread, and registrations that end.
#include "Platform/System/NotificationCenter.h"

#include <gtest/gtest.h>
#include <thread>

namespace tavrin {
namespace {

// Checks that a post reaches just the observers registered under its name, inside the `post` call
// itself and on the calling thread. Both tests share the one default center, so each registers its
// own `test.` names. A registration object keeps its observer alive, and the tests end or move
// that object to see when delivery stops.
TEST(NotificationCenterTest, DeliversByNameWhileRegistered)
{
    auto& center = NotificationCenter::defaultCenter();
    // Declared before the registrations, so it is destroyed after them and no callback outlives
    // the vector it writes to.
    std::vector<QString> seen;
    std::optional<NotificationCenter::Registration> inbox =
        center.observe(QStringLiteral("test.inbox"), [&](const QString& n) { seen.push_back(n); });
    NotificationCenter::Registration cloud = center.observe(QStringLiteral("test.cloud"), [&](const QString& n) {
        seen.push_back(n);
        center.post(QStringLiteral("test.inbox"));  // an observer may post in turn
    });
    center.post(QStringLiteral("test.cloud"));
    center.post(QStringLiteral("test.other"));
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("test.cloud"), QStringLiteral("test.inbox")}));

    inbox.reset();
    seen.clear();
    center.post(QStringLiteral("test.inbox"));
    EXPECT_TRUE(seen.empty());

    // Size 1 below is the `test.cloud` entry alone: the callback still posts `test.inbox`, but
    // that observer ended with the reset.
    NotificationCenter::Registration moved = std::move(cloud);
    center.post(QStringLiteral("test.cloud"));
    EXPECT_EQ(seen.size(), 1u) << "a moved registration still observes, once";
}

TEST(NotificationCenterTest, ObserversRunOnThePostersThread)
{
    auto& center = NotificationCenter::defaultCenter();
    std::thread::id ran;
    const auto registration = center.observe(QStringLiteral("test.thread"), [&](const QString&) { ran = std::this_thread::get_id(); });
    std::thread::id poster;
    std::thread([&] {
        poster = std::this_thread::get_id();
        center.post(QStringLiteral("test.thread"));
    }).join();
    // The join makes both ids safe to read here. Had the observer not run, `ran` would still be
    // the id of no thread and differ from `poster`.
    EXPECT_EQ(ran, poster);
}

} // namespace
} // namespace tavrin
