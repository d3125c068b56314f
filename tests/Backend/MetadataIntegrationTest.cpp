// clipboard_metadata_v1 over HTTPS: per-entity revisions, compare-and-swap puts, pulls and event links.
#include "support/CloudBackendFixture.h"

namespace tavrin::test {
namespace {

using MetadataIntegrationTest = CloudBackendTest;

json putBody(const std::string& entity, const std::string& operation, const std::string& base, const json& envelope,
             bool favorite = true, json groupIds = json::array(), bool deleted = false)
{
    return json{{"entity", entity}, {"operation", operation}, {"base", base}, {"device", "D"}, {"envelope", envelope},
                {"favorite", favorite}, {"deleted", deleted}, {"groupIds", std::move(groupIds)}, {"reason", ""}};
}

TEST_P(MetadataIntegrationTest, RevisionsArePerEntityAndStaleBasesGetTheCurrentRow)
{
    auto c = account();
    const std::string entity = digestOf("record");
    const json firstEnvelope = envelope(64);
    const std::string firstOp = uuid();
    auto first = c->metadata("put", putBody(entity, firstOp, "0", firstEnvelope, true, json{"g1", "g2"}));
    ASSERT_EQ(first.status, 200) << first.body.toStdString();
    const json row = first.object["row"];
    EXPECT_EQ(row["entity"], entity);
    EXPECT_EQ(row["operation"], firstOp);
    EXPECT_EQ(row["revision"], "1");
    EXPECT_EQ(row["envelope"], firstEnvelope);
    EXPECT_EQ(row["favorite"], true);
    EXPECT_EQ(row["deleted"], false);
    EXPECT_EQ(row["groupIds"], (json{"g1", "g2"}));
    EXPECT_EQ(row["cursor"], "1");
    EXPECT_FALSE(row.contains("event")) << "no content event yet";

    EXPECT_EQ(c->metadata("put", putBody(entity, firstOp, "0", firstEnvelope, true, json{"g1", "g2"})).object["row"], row)
        << "a retried operation changes nothing";

    // Another entity has its own revision, while the cursor is the owner's.
    auto groups = c->metadata("put", putBody("groups", uuid(), "0", envelope(), false));
    EXPECT_EQ(groups.object["row"]["revision"], "1");
    EXPECT_EQ(groups.object["row"]["cursor"], "2");

    const std::string secondOp = uuid();
    auto second = c->metadata("put", putBody(entity, secondOp, "1", envelope(), false));
    EXPECT_EQ(second.object["row"]["revision"], "2");
    EXPECT_EQ(second.object["row"]["cursor"], "3");
    auto stale = c->metadata("put", putBody(entity, uuid(), "1", envelope(), true));
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.object["row"]["operation"], secondOp) << "a stale base stores nothing";
    EXPECT_EQ(stale.object["row"]["revision"], "2");
    auto ahead = c->metadata("put", putBody(entity, uuid(), "7", envelope(), true));
    EXPECT_EQ(ahead.object["row"]["revision"], "8") << "a base ahead of the server is accepted";

    auto pull = c->metadata("pull", json{{"after", "0"}});
    ASSERT_EQ(pull.status, 200);
    EXPECT_EQ(pull.object["initialized"], true);
    ASSERT_EQ(pull.object["changes"].size(), 2u) << "the latest state of each entity";
    EXPECT_EQ(pull.object["changes"][0]["entity"], "groups");
    EXPECT_EQ(pull.object["changes"][1]["revision"], "8");
    EXPECT_EQ(pull.object["changes"][1]["cursor"], "4");
    EXPECT_EQ(c->metadata("pull", json{{"after", "4"}}).object["changes"].size(), 0u);

    // The row links the newest content event of its entity.
    const std::string eventId = uuid();
    ASSERT_EQ(c->sync("publish", publishBody(eventId, upperUuid(), "sealed", entity)).status, 200);
    const json linked = c->metadata("pull", json{{"after", "0"}}).object["changes"][1];
    EXPECT_EQ(linked["event"]["id"], eventId);
    EXPECT_EQ(linked["event"]["cursor"], "1");
    EXPECT_EQ(linked["event"]["parts"], 1);
    EXPECT_EQ(linked["event"]["historyOnly"], false);
}

TEST_P(MetadataIntegrationTest, PagesHoldAHundredRows)
{
    auto c = account();
    for (int i = 0; i < 105; ++i)
        ASSERT_EQ(c->metadata("put", putBody(digestOf("e" + std::to_string(i)), uuid(), "0", envelope())).status, 200);
    auto page = c->metadata("pull", json{{"after", "0"}});
    ASSERT_EQ(page.object["changes"].size(), 100u);
    const std::string last = page.object["changes"][99]["cursor"];
    EXPECT_EQ(last, "100");
    EXPECT_EQ(c->metadata("pull", json{{"after", last}}).object["changes"].size(), 5u);
}

TEST_P(MetadataIntegrationTest, MalformedPutsAreRefused)
{
    auto c = account();
    const json good = putBody(digestOf("x"), uuid(), "0", envelope());
    const std::vector<std::pair<const char*, std::function<void(json&)>>> cases{
        {"entity neither groups nor hex", [](json& b) { b["entity"] = "favorites"; }},
        {"operation not a UUID", [](json& b) { b["operation"] = "op"; }},
        {"base as a number", [](json& b) { b["base"] = 0; }},
        {"base negative", [](json& b) { b["base"] = "-1"; }},
        {"envelope missing nonce", [](json& b) { b["envelope"].erase("nonce"); }},
        {"envelope as text", [](json& b) { b["envelope"] = "{}"; }},
        {"favorite as text", [](json& b) { b["favorite"] = "true"; }},
        {"groupIds not strings", [](json& b) { b["groupIds"] = json{1}; }},
        {"too many groupIds", [](json& b) { b["groupIds"] = json(std::vector<std::string>(257, "g")); }},
        {"unknown reason", [](json& b) { b["reason"] = "because"; }},
    };
    for (const auto& [what, change] : cases) {
        json body = good;
        change(body);
        EXPECT_EQ(c->metadata("put", body).status, 400) << what;
    }
    EXPECT_EQ(c->metadata("pull", json{{"after", "0"}}).object["changes"].size(), 0u);
    EXPECT_EQ(c->metadata("pull", json::object()).status, 400);
}

TEST_P(MetadataIntegrationTest, InitializedCanBeSwitchedOffForTests)
{
    CloudProcess::Options options;
    options.database = GetParam() == "postgresql" ? qEnvironmentVariable("TAVRIN_TEST_POSTGRES_URL") : QString();
    options.extraArguments = {QStringLiteral("--metadata-uninitialized")};
    CloudProcess uninitialized(options);
    ASSERT_TRUE(uninitialized.start()) << uninitialized.errorText().toStdString();
    CloudTestClient c(uninitialized);
    ASSERT_FALSE(c.signInNewAccount(uninitialized, QStringLiteral("u-%1@example.test").arg(Uuid::lowerText(Uuid::random()))).isEmpty());
    EXPECT_EQ(c.metadata("pull", json{{"after", "0"}}).object, (json{{"changes", json::array()}, {"initialized", false}}));
    EXPECT_EQ(account()->metadata("pull", json{{"after", "0"}}).object["initialized"], true) << "the default";
}

TAVRIN_CLOUD_BACKENDS(MetadataIntegrationTest);

} // namespace
} // namespace tavrin::test
