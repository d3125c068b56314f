// clipboard_sync_v3 over HTTPS: vault check, cursors, duplicates, staging, the live window, pull and parts.
#include "support/CloudBackendFixture.h"

#include <QDateTime>
#include <set>

namespace tavrin::test {
namespace {

using SyncIntegrationTest = CloudBackendTest;

TEST_P(SyncIntegrationTest, VaultCheckIsWrittenOnceAndReadBack)
{
    auto c = account();
    auto read = c->sync("vault");
    ASSERT_EQ(read.status, 200);
    EXPECT_FALSE(read.object.contains("check"));

    const json first = envelope(40);
    auto stored = c->sync("vault", json{{"check", first}});
    ASSERT_EQ(stored.status, 200) << stored.body.toStdString();
    EXPECT_EQ(stored.object["check"], first);
    auto second = c->sync("vault", json{{"check", envelope(40)}});
    EXPECT_EQ(second.object["check"], first) << "the first writer wins";
    EXPECT_EQ(c->sync("vault").object["check"], first);

    for (const json& bad : {json{{"check", "text"}}, json{{"check", json{{"v", 2}, {"nonce", "AAAA"}, {"ciphertext", "AAAA"}}}}})
        EXPECT_EQ(c->sync("vault", bad).status, 400) << bad.dump();
}

TEST_P(SyncIntegrationTest, PublishAssignsCursorsAndListsLiveEvents)
{
    auto c = account();
    const std::string device = upperUuid();
    const std::string id = uuid();
    const std::string text = sealed(1000, 'x');
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    auto published = c->sync("publish", publishBody(id, device, text, digestOf("one")));
    ASSERT_EQ(published.status, 200) << published.body.toStdString();
    EXPECT_EQ(published.object["duplicate"], false);
    EXPECT_EQ(published.object["event"], id);
    EXPECT_EQ(published.object["cursor"], "1");
    EXPECT_EQ(c->sync("head").object, (json{{"cursor", "1"}, {"liveCursor", "1"}}));

    auto recent = c->sync("recent", json{{"after", "0"}});
    ASSERT_EQ(recent.status, 200);
    ASSERT_EQ(recent.object["events"].size(), 1u);
    const json event = recent.object["events"][0];
    EXPECT_EQ(event["id"], id) << "the uploader's id, byte for byte";
    EXPECT_EQ(event["device"], device) << "the device as sent, upper case kept";
    EXPECT_EQ(event["cursor"], "1");
    EXPECT_EQ(event["parts"], 1);
    EXPECT_EQ(event["wireBytes"], 1000);
    EXPECT_EQ(event["inline"], text);
    EXPECT_TRUE(recent.object["serverNow"].is_number_integer());
    EXPECT_GE(event["committedAt"].get<qint64>(), before);
    EXPECT_LE(event["committedAt"].get<qint64>(), recent.object["serverNow"].get<qint64>());
    EXPECT_EQ(recent.object["head"], "1");

    auto part = c->sync("part", json{{"id", id}, {"part", 0}});
    EXPECT_EQ(part.object, (json{{"data", text}}));
    EXPECT_EQ(c->sync("part", json{{"id", uuid()}, {"part", 0}}).object, (json{{"deleted", true}}));
    EXPECT_EQ(c->sync("part", json{{"id", id}, {"part", 1}}).status, 400);
}

TEST_P(SyncIntegrationTest, DuplicatesFollowTheNewestLiveEventAndRetriesReplay)
{
    auto c = account();
    const std::string device = upperUuid();
    const std::string x = digestOf("x");
    const std::string y = digestOf("y");
    const std::string firstId = uuid();
    const json first = publishBody(firstId, device, "sealed-x", x);
    ASSERT_EQ(cursorOf(c->sync("publish", first)), 1);

    auto retry = c->sync("publish", first);
    EXPECT_EQ(retry.object["cursor"], "1");
    EXPECT_EQ(retry.object["duplicate"], false) << "a retried id replays its first answer";

    auto again = c->sync("publish", publishBody(uuid(), device, "sealed-x2", x));
    EXPECT_EQ(again.object["duplicate"], true);
    EXPECT_EQ(again.object["event"], firstId);
    EXPECT_EQ(again.object["cursor"], "1");

    ASSERT_EQ(cursorOf(c->sync("publish", publishBody(uuid(), device, "sealed-y", y))), 2);
    auto xAfterY = c->sync("publish", publishBody(uuid(), device, "sealed-x3", x));
    EXPECT_EQ(xAfterY.object["duplicate"], false) << "copying X again after Y is a new live event";
    EXPECT_EQ(xAfterY.object["cursor"], "3");

    // History-only uploads are duplicates of any retained event of that content, and never live.
    auto history = c->sync("publish", publishBody(uuid(), device, "sealed-y-history", y, true));
    EXPECT_EQ(history.object["duplicate"], true);
    const std::string z = digestOf("z");
    auto fresh = c->sync("publish", publishBody(uuid(), device, "sealed-z", z, true));
    EXPECT_EQ(fresh.object["cursor"], "4");
    EXPECT_EQ(c->sync("head").object, (json{{"cursor", "4"}, {"liveCursor", "3"}}));
    auto recent = c->sync("recent", json{{"after", "0"}});
    for (const json& e : recent.object["events"])
        EXPECT_NE(e["cursor"], "4") << "history-only events are not in the live window";
    EXPECT_EQ(recent.object["events"].size(), 3u);

    // A history-only upload of a content whose metadata row is deleted is refused as deleted.
    const std::string gone = digestOf("gone");
    ASSERT_EQ(c->metadata("put", json{{"entity", gone}, {"operation", uuid()}, {"base", "0"}, {"device", device},
                                      {"envelope", envelope()}, {"favorite", false}, {"deleted", true},
                                      {"groupIds", json::array()}, {"reason", "explicit"}})
                  .status,
              200);
    auto deleted = c->sync("publish", publishBody(uuid(), device, "sealed-gone", gone, true));
    EXPECT_EQ(deleted.object["deleted"], true);
    EXPECT_EQ(c->sync("head").object["cursor"], "4") << "nothing stored";
}

TEST_P(SyncIntegrationTest, StagedPartsCommitIntoOneEvent)
{
    auto c = account();
    const std::string device = upperUuid();
    const std::string id = uuid();
    const std::string digest = digestOf("image");
    const int size = 524'288;
    const std::vector<std::string> pieces{sealed(size, 'a'), sealed(size, 'b'), sealed(1234, 'c')};
    auto stage = [&](int k, const std::string& data, int parts = 3) {
        return c->sync("stage", json{{"id", id}, {"device", device}, {"parts", parts}, {"part", k}, {"data", data},
                                     {"digest", digest}, {"historyOnly", false}});
    };

    EXPECT_EQ(stage(0, sealed(100, 'a')).status, 400) << "a piece before the last is exactly one part long";
    auto staged = stage(2, pieces[2]);
    ASSERT_EQ(staged.status, 200) << staged.body.toStdString();
    EXPECT_EQ(staged.object["staged"], 3);
    ASSERT_EQ(stage(0, pieces[0]).status, 200);
    auto incomplete = c->sync("commit", json{{"id", id}, {"digest", digest}, {"historyOnly", false}});
    EXPECT_EQ(incomplete.status, 409);
    EXPECT_EQ(incomplete.error(), QStringLiteral("PARTS_INCOMPLETE"));
    ASSERT_EQ(stage(1, pieces[1]).status, 200);
    ASSERT_EQ(stage(1, pieces[1]).status, 200) << "a re-staged part overwrites";

    auto committed = c->sync("commit", json{{"id", id}, {"digest", digest}, {"historyOnly", false}});
    ASSERT_EQ(committed.status, 200) << committed.body.toStdString();
    EXPECT_EQ(committed.object["cursor"], "1");
    EXPECT_EQ(c->sync("commit", json{{"id", id}, {"digest", digest}, {"historyOnly", false}}).object, committed.object);

    auto recent = c->sync("recent", json{{"after", "0"}});
    ASSERT_EQ(recent.object["events"].size(), 1u);
    EXPECT_EQ(recent.object["events"][0]["parts"], 3);
    EXPECT_EQ(recent.object["events"][0]["wireBytes"], 2 * size + 1234);
    EXPECT_FALSE(recent.object["events"][0].contains("inline"));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(c->sync("part", json{{"id", id}, {"part", k}}).object["data"], pieces[size_t(k)]) << k;

    // Another part count for an id restarts its staging.
    const std::string other = uuid();
    auto stageOther = [&](int k, int parts, const std::string& data) {
        return c->sync("stage", json{{"id", other}, {"device", device}, {"parts", parts}, {"part", k}, {"data", data},
                                     {"digest", digestOf("other")}, {"historyOnly", false}});
    };
    ASSERT_EQ(stageOther(0, 3, pieces[0]).status, 200);
    ASSERT_EQ(stageOther(1, 2, "tail").status, 200);
    EXPECT_EQ(c->sync("commit", json{{"id", other}, {"digest", digestOf("other")}, {"historyOnly", false}}).status, 409);
    ASSERT_EQ(stageOther(0, 2, pieces[0]).status, 200);
    EXPECT_EQ(c->sync("commit", json{{"id", other}, {"digest", digestOf("other")}, {"historyOnly", false}}).object["cursor"], "2");
}

TEST_P(SyncIntegrationTest, RecentPagesThroughTheWindowAndPullListsEverything)
{
    auto c = account();
    const std::string device = upperUuid();
    for (int i = 1; i <= 25; ++i)
        ASSERT_EQ(cursorOf(c->sync("publish", publishBody(uuid(), device, "s" + std::to_string(i), digestOf(std::to_string(i))))), i);

    auto first = c->sync("recent", json{{"after", "0"}});
    ASSERT_EQ(first.object["events"].size(), 20u);
    EXPECT_EQ(first.object["events"][0]["cursor"], "25") << "newest first";
    EXPECT_EQ(first.object["events"][19]["cursor"], "6");
    auto next = c->sync("recent", json::object());
    ASSERT_EQ(next.object["events"].size(), 5u) << "{} is the page after the first";
    EXPECT_EQ(next.object["events"][0]["cursor"], "5");
    EXPECT_EQ(next.object["before"], "1");
    auto before = c->sync("recent", json{{"before", "6"}});
    EXPECT_EQ(before.object["events"].size(), 5u);
    EXPECT_EQ(c->sync("recent", json{{"before", "1"}}).object.contains("before"), false);

    auto pull = c->sync("pull", json{{"after", "0"}, {"originAfter", "0"}});
    ASSERT_EQ(pull.status, 200);
    EXPECT_EQ(pull.object["scanned"], 20);
    EXPECT_EQ(pull.object["through"], "20");
    EXPECT_EQ(pull.object["events"][0]["cursor"], "1") << "oldest first";
    auto rest = c->sync("pull", json{{"after", "20"}, {"originAfter", "0"}});
    EXPECT_EQ(rest.object["scanned"], 5);
    EXPECT_EQ(rest.object["through"], "25");
    EXPECT_EQ(c->sync("pull", json{{"after", "25"}, {"originAfter", "0"}}).object["through"], "25");
}

TEST_P(SyncIntegrationTest, OriginsKeepTheEarliestCapture)
{
    auto c = account();
    const std::string device = upperUuid();
    const std::string digest = digestOf("content");
    const json lateOrigin = envelope(80);
    const json earlyOrigin = envelope(80);
    auto withOrigin = [&](const std::string& text, const json& origin, qint64 at, const std::string& originDevice) {
        json body = publishBody(uuid(), device, text, digest);
        body["origin"] = origin;
        body["originAt"] = at;
        body["originDevice"] = originDevice;
        return body;
    };
    ASSERT_EQ(c->sync("publish", withOrigin("a", lateOrigin, 2000, "late-device")).status, 200);
    ASSERT_EQ(c->sync("publish", publishBody(uuid(), device, "b", digestOf("between"))).status, 200);
    auto pulled = c->sync("pull", json{{"after", "0"}, {"originAfter", "0"}});
    ASSERT_EQ(pulled.object["origins"].size(), 1u);
    EXPECT_EQ(pulled.object["origins"][0], (json{{"digest", digest}, {"envelope", lateOrigin}, {"capturedAt", 2000},
                                                 {"device", "late-device"}}));
    EXPECT_EQ(pulled.object["originThrough"], "1");

    ASSERT_EQ(c->sync("publish", withOrigin("c", earlyOrigin, 1000, "early-device")).status, 200);
    ASSERT_EQ(c->sync("publish", publishBody(uuid(), device, "d", digestOf("between2"))).status, 200);
    ASSERT_EQ(c->sync("publish", withOrigin("e", lateOrigin, 3000, "later-device")).status, 200);
    auto update = c->sync("pull", json{{"after", "0"}, {"originAfter", "1"}});
    ASSERT_EQ(update.object["origins"].size(), 1u);
    EXPECT_EQ(update.object["origins"][0]["envelope"], earlyOrigin);
    EXPECT_EQ(update.object["origins"][0]["capturedAt"], 1000);
    EXPECT_EQ(update.object["originThrough"], "3");
}

TEST_P(SyncIntegrationTest, MalformedUploadsAreRefused)
{
    auto c = account();
    const json good = publishBody(uuid(), upperUuid(), "sealed", digestOf("g"));
    struct Case {
        const char* what;
        std::function<void(json&)> change;
    };
    const std::vector<Case> cases{
        {"id not a UUID", [](json& b) { b["id"] = "pending-1"; }},
        {"device not a UUID", [](json& b) { b["device"] = 7; }},
        {"upper-case digest", [](json& b) { b["digest"] = QString::fromStdString(b["digest"]).toUpper().toStdString(); }},
        {"short digest", [](json& b) { b["digest"] = "abc"; }},
        {"parts 2 on publish", [](json& b) { b["parts"] = 2; }},
        {"parts as text", [](json& b) { b["parts"] = "1"; }},
        {"part as float", [](json& b) { b["part"] = 0.0; }},
        {"empty data", [](json& b) { b["data"] = ""; }},
        {"non-ASCII data", [](json& b) { b["data"] = "\xc3\xa9"; }},
        {"data over one part", [](json& b) { b["data"] = std::string(524'289, 'a'); }},
        {"historyOnly missing", [](json& b) { b.erase("historyOnly"); }},
        {"origin without originAt", [](json& b) { b["origin"] = CloudBackendTest::envelope(); }},
    };
    for (const Case& c2 : cases) {
        json body = good;
        c2.change(body);
        auto answer = c->sync("publish", body);
        EXPECT_EQ(answer.status, 400) << c2.what;
        EXPECT_EQ(answer.error(), QStringLiteral("INVALID_REQUEST")) << c2.what;
    }
    EXPECT_EQ(c->sync("head").object["cursor"], "0");
    for (const json& bad : {json{{"after", "-1"}}, json{{"after", 5}}, json{{"after", "1e3"}}, json{{"before", "x"}}})
        EXPECT_EQ(c->sync("recent", bad).status, 400) << bad.dump();
    EXPECT_EQ(c->sync("recent", json{{"after", "+0"}}).status, 200) << "a leading + is accepted";
}

TAVRIN_CLOUD_BACKENDS(SyncIntegrationTest);

} // namespace
} // namespace tavrin::test
