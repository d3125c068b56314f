// clipboard_devices_v2 over HTTPS: profiles kept per device in registration order, lastSeen and disconnect.
#include "support/CloudBackendFixture.h"

#include <QDateTime>

namespace tavrin::test {
namespace {

using DevicesIntegrationTest = CloudBackendTest;

TEST_P(DevicesIntegrationTest, ProfilesAreListedInRegistrationOrderWithLastSeen)
{
    auto c = account();
    const std::string phone = upperUuid();
    const std::string desktop = uuid();
    const json phoneProfile = envelope(120);
    const json desktopProfile = envelope(90);

    auto first = c->devices(json{{"id", phone}, {"envelope", phoneProfile}});
    ASSERT_EQ(first.status, 200) << first.body.toStdString();
    ASSERT_EQ(first.object["devices"].size(), 1u);
    const json entry = first.object["devices"][0];
    EXPECT_EQ(entry["id"], phone) << "ids come back exactly as announced";
    EXPECT_EQ(entry["profile"], phoneProfile);
    const QDateTime seen = QDateTime::fromString(QString::fromStdString(entry["lastSeen"]), Qt::ISODateWithMs);
    ASSERT_TRUE(seen.isValid()) << entry["lastSeen"];
    EXPECT_LT(std::abs(seen.msecsTo(QDateTime::currentDateTimeUtc())), 10'000);
    EXPECT_FALSE(entry.contains("temporaryExpiresAt"));

    ASSERT_EQ(c->devices(json{{"id", desktop}, {"envelope", desktopProfile}}).status, 200);
    const json newer = envelope(120);
    auto listed = c->devices(json{{"id", phone}, {"envelope", newer}});
    ASSERT_EQ(listed.object["devices"].size(), 2u);
    EXPECT_EQ(listed.object["devices"][0]["id"], phone) << "order of first registration";
    EXPECT_EQ(listed.object["devices"][0]["profile"], newer) << "the last profile is kept";
    EXPECT_EQ(listed.object["devices"][1]["id"], desktop);

    EXPECT_EQ(c->devices(nullptr).object["devices"], listed.object["devices"]) << "a null profile only lists";

    ASSERT_EQ(c->devices(json{{"id", desktop}, {"disconnect", true}}).status, 200);
    const json afterDisconnect = c->devices(nullptr).object["devices"];
    ASSERT_EQ(afterDisconnect.size(), 2u) << "a disconnect keeps the profile";
    EXPECT_FALSE(afterDisconnect[1].contains("lastSeen"));
    EXPECT_EQ(afterDisconnect[1]["profile"], desktopProfile);
}

TEST_P(DevicesIntegrationTest, MalformedProfilesAreRefused)
{
    auto c = account();
    for (const json& body : {json::object(), json{{"p_profile", "x"}}, json{{"p_profile", json{{"id", "not-a-uuid"}, {"envelope", envelope()}}}},
                             json{{"p_profile", json{{"id", uuid()}}}},
                             json{{"p_profile", json{{"id", uuid()}, {"envelope", json{{"v", 1}}}}}}}) {
        auto answer = c->call(QStringLiteral("clipboard_devices_v2"), body);
        EXPECT_EQ(answer.status, 400) << body.dump();
        EXPECT_EQ(answer.error(), QStringLiteral("INVALID_REQUEST"));
    }
    EXPECT_EQ(c->devices(nullptr).object["devices"].size(), 0u);
}

TAVRIN_CLOUD_BACKENDS(DevicesIntegrationTest);

} // namespace
} // namespace tavrin::test
