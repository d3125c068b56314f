// Lease arithmetic of a worker's permit in virtual time, and the connection it cuts.
#include "Shared/Mail/MailCollectionPermit.h"

#include "support/Doubles/ManualClock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tavrin {
namespace {

json granted(double validForMs, qint64 fence = 7)
{
    return {{"acquired", true}, {"validForMs", validForMs}, {"fence", fence}};
}

TEST(MailCollectionPermitTest, ValidForTheLeaseLessTheCallsDuration)
{
    ManualClock clock;
    MailCollectionPermit permit(clock);
    EXPECT_FALSE(permit.valid());
    EXPECT_EQ(permit.fence(), std::nullopt);

    permit.update(granted(10000), 3s);
    EXPECT_TRUE(permit.valid());
    EXPECT_EQ(permit.fence(), 7);
    clock.advance(6999ms);
    EXPECT_TRUE(permit.valid());
    clock.advance(1ms);
    EXPECT_FALSE(permit.valid());
    EXPECT_EQ(permit.fence(), std::nullopt);

    permit.update(granted(2000), 3s);
    EXPECT_FALSE(permit.valid());
}

TEST(MailCollectionPermitTest, AnythingButAGrantEndsTheLease)
{
    const json refusals[] = {
        json{{"acquired", false}, {"validForMs", 10000}, {"fence", 1}},
        json{{"acquired", true}, {"validForMs", 10000}},
        json{{"acquired", true}, {"fence", 1}},
        json{{"acquired", "true"}, {"validForMs", 10000}, {"fence", 1}},
        json{{"acquired", true}, {"validForMs", "10000"}, {"fence", 1}},
        json{{"acquired", true}, {"validForMs", 10000}, {"fence", 1.5}},
        json::object(),
        json::array(),
        json(nullptr),
    };
    ManualClock clock;
    for (const json& entry : refusals) {
        MailCollectionPermit permit(clock);
        permit.update(granted(10000), 0s);
        ASSERT_TRUE(permit.valid());
        permit.update(entry, 0s);
        EXPECT_FALSE(permit.valid()) << entry.dump();
    }
    MailCollectionPermit permit(clock);
    permit.update(granted(1e300), 0s);
    EXPECT_TRUE(permit.valid());
    permit.update(granted(-5), 0s);
    EXPECT_FALSE(permit.valid());
}

TEST(MailCollectionPermitTest, StopEndsTheLease)
{
    ManualClock clock;
    MailCollectionPermit permit(clock);
    permit.update(granted(10000), 0s);
    permit.stop();
    EXPECT_FALSE(permit.valid());
    EXPECT_EQ(permit.fence(), std::nullopt);
}

} // namespace
} // namespace tavrin
