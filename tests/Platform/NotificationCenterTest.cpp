// Named in-process announcements: who is told, in which order, and that a dropped subscription is not.
#include "Platform/NotificationCenter.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <optional>

namespace tavrin {
namespace {

TEST(NotificationCenterTest, ObserversOfTheNameAreToldInOrderUntilTheirSubscriptionGoes)
{
    QStringList told;
    auto a = NotificationCenter::observe("Changed", [&] { told.append("a"); });
    std::optional<NotificationCenter::Subscription> b = NotificationCenter::observe("Changed", [&] { told.append("b"); });
    auto other = NotificationCenter::observe("Other", [&] { told.append("other"); });

    NotificationCenter::post("Changed");
    EXPECT_EQ(told, (QStringList{"a", "b"}));

    b.reset();
    told.clear();
    NotificationCenter::post("Changed");
    EXPECT_EQ(told, QStringList{"a"});

    // An observer that drops another's subscription while being told does not break the post.
    std::optional<NotificationCenter::Subscription> late = NotificationCenter::observe("Changed", [&] { told.append("late"); });
    auto dropper = NotificationCenter::observe("Changed", [&] { late.reset(); });
    told.clear();
    NotificationCenter::post("Changed");
    EXPECT_EQ(told, (QStringList{"a", "late"}));
    told.clear();
    NotificationCenter::post("Changed");
    EXPECT_EQ(told, QStringList{"a"});
    NotificationCenter::post("Nobody");
}

} // namespace
} // namespace tavrin
