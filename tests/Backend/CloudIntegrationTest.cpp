// Whole-service properties over HTTPS: accounts are isolated, concurrent writers lose nothing,
// bad input gets JSON error answers without harming the server, and a restart keeps every record.
#include "support/CloudBackendFixture.h"

#include "Platform/Crypto/P256.h"

#include <QDateTime>
#include <map>
#include <set>

namespace tavrin::test {
namespace {

using CloudIntegrationTest = CloudBackendTest;

// Parts are numbered from 0, so a two-part upload sends 0 and 1. The digest names the whole
// upload: each part of one id repeats it, and the commit gives it again.
json stageBody(const std::string& id, const std::string& device, int parts, int part, const std::string& data,
               const std::string& digest)
{
    return json{{"id", id}, {"device", device}, {"parts", parts}, {"part", part}, {"data", data}, {"digest", digest},
                {"historyOnly", false}};
}

// The base is the revision the writer believes is current, "0" for an entity not yet stored. The
// operation is an id for this one write, which the row in the answer carries back, so a writer can
// tell whether its own put was accepted.
json putBody(const std::string& entity, const std::string& operation, const std::string& base)
{
    return json{{"entity", entity}, {"operation", operation}, {"base", base}, {"device", "D"},
                {"envelope", CloudBackendTest::envelope()}, {"favorite", true}, {"deleted", false},
                {"groupIds", json::array()}, {"reason", ""}};
}

// Account A first fills every kind of store used here, then B asks for each of them. The writes
// are asserted, because an empty answer to B would prove nothing if A had stored nothing.
TEST_P(CloudIntegrationTest, AccountsNeverSeeEachOthersData)
{
    auto a = account();
    auto b = account();
    const std::string device = upperUuid();
    const std::string eventId = uuid();
    const std::string digest = digestOf("private");
    a->setDevice(QString::fromStdString(device));
    // The origin fields give A something that could show up in the origins list of B's pull, which
    // is checked apart from its events.
    json withOrigin = publishBody(eventId, device, "sealed", digest);
    withOrigin["origin"] = envelope();
    withOrigin["originAt"] = 10;
    withOrigin["originDevice"] = device;
    ASSERT_EQ(a->sync("publish", withOrigin).status, 200);
    ASSERT_EQ(a->sync("vault", json{{"check", envelope()}}).status, 200);
    // This upload is complete but deliberately left uncommitted, so that B can try to commit it by
    // its id and digest.
    const std::string stagedId = uuid();
    ASSERT_EQ(a->sync("stage", stageBody(stagedId, device, 1, 0, "piece", digestOf("staged"))).status, 200);
    ASSERT_EQ(a->metadata("put", putBody(digest, uuid(), "0")).status, 200);
    ASSERT_EQ(a->devices(json{{"id", device}, {"envelope", envelope()}}).status, 200);
    ASSERT_EQ(a->verification("register", json{{"kind", "mobile"}, {"collectorVersion", 2}, {"platform", "ios"},
                                               {"publicKey", Base64::encode(P256PrivateKey::generate().publicKeyX963()).toStdString()}})
                  .status,
              200);
    // The record expires 60 seconds from now, so it is still live when B reads. B's empty list
    // then cannot be put down to expiry.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ASSERT_EQ(a->verification("publish", json{{"record", json{{"id", "code"}, {"digest", "ZGlnZXN0"}, {"envelope", "{}"},
                                                              {"receivedAt", now}, {"expiresAt", now + 60'000}}}})
                  .status,
              200);

    b->setDevice(QString::fromStdString(upperUuid()));
    EXPECT_EQ(b->sync("head").object, (json{{"cursor", "0"}, {"liveCursor", "0"}}));
    EXPECT_FALSE(b->sync("vault").object.contains("check"));
    EXPECT_EQ(b->sync("recent", json{{"after", "0"}}).object["events"], json::array());
    const auto pulled = b->sync("pull", json{{"after", "0"}, {"originAfter", "0"}});
    EXPECT_EQ(pulled.object["events"], json::array());
    EXPECT_EQ(pulled.object["origins"], json::array());
    EXPECT_EQ(b->sync("part", json{{"id", eventId}, {"part", 0}}).object, (json{{"deleted", true}}));
    // B knows the right id and digest, yet the part staged by A does not count for B, and the
    // commit is a conflict.
    EXPECT_EQ(b->sync("commit", json{{"id", stagedId}, {"digest", digestOf("staged")}, {"historyOnly", false}}).status, 409);
    EXPECT_EQ(b->metadata("pull", json{{"after", "0"}}).object["changes"], json::array());
    EXPECT_EQ(b->devices(nullptr).object["devices"], json::array());
    const auto read = b->verification("read", json{{"since", 0}});
    EXPECT_EQ(read.object["records"], json::array());
    EXPECT_EQ(read.object["devices"], json::array());

    // The same ids and contents in another account are that account's own.
    const auto own = b->sync("publish", publishBody(eventId, device, "sealed", digest));
    // Event id, device and digest all match what A published, so a duplicate check that reached
    // across accounts would answer true here.
    EXPECT_EQ(own.object["duplicate"], false);
    EXPECT_EQ(own.object["cursor"], "1");
    EXPECT_EQ(b->metadata("put", putBody(digest, uuid(), "0")).object["row"]["revision"], "1");
    // Cursors are counted per account: B's publish took B's cursor 1 and A's stays at 1. A shared
    // counter would have moved on to 2.
    EXPECT_EQ(a->sync("head").object["cursor"], "1");
}

TEST_P(CloudIntegrationTest, ConcurrentWritersGetUniqueOrderedCursorsAndRevisions)
{
    // All six clients use the bearer of this one account, so their writes compete for the same
    // cursors and revisions.
    auto first = account();
    std::vector<std::unique_ptr<CloudTestClient>> clients;
    for (int i = 0; i < 6; ++i) {
        auto c = client();
        c->setBearer(first->bearer());
        clients.push_back(std::move(c));
    }
    const int perClient = 10;

    // Every client fires all its publishes at once.
    std::vector<std::pair<std::string, CloudTestClient::Pending>> pending;
    for (auto& c : clients) {
        const std::string device = upperUuid();
        for (int k = 0; k < perClient; ++k) {
            // The fresh id also goes into the data and the digest, so no two publishes look alike
            // and each must answer that it is no duplicate.
            const std::string id = uuid();
            pending.emplace_back(id, c->beginSync("publish", publishBody(id, device, "sealed-" + id, digestOf(id))));
        }
    }
    // Keyed by cursor, the map refuses a cursor that was already given, and it keeps the events in
    // the order the pull has to list them.
    std::map<qint64, std::string> byCursor;
    for (size_t i = 0; i < pending.size(); ++i) {
        // Requests were queued client by client, ten each, so the division finds the sender:
        // request 23 belongs to client 2.
        auto answer = clients[i / perClient]->finish(pending[i].second);
        ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
        ASSERT_EQ(answer.object["duplicate"], false);
        EXPECT_TRUE(byCursor.emplace(cursorOf(answer), pending[i].first).second) << "cursor given twice";
    }
    // Sixty different cursors with 1 as the lowest and 60 as the highest can only be 1 to 60
    // without a hole.
    ASSERT_EQ(byCursor.size(), size_t(6 * perClient));
    EXPECT_EQ(byCursor.begin()->first, 1);
    EXPECT_EQ(byCursor.rbegin()->first, 6 * perClient) << "no gaps";

    // Multi-part uploads staged in interleaved order by four clients, committed at once.
    const int size = 524'288;
    std::vector<std::string> stagedIds;
    std::vector<CloudTestClient::Pending> stages;
    // Part 1 of every upload is sent before any part 0, so the server cannot rely on parts
    // beginning in order. The first pass creates the four ids and the second reuses them.
    for (int part : {1, 0}) {
        for (int c = 0; c < 4; ++c) {
            if (stagedIds.size() < 4)
                stagedIds.push_back(uuid());
            const std::string& id = stagedIds[size_t(c)];
            // Letter and length differ by client, so parts mixed up between uploads would be
            // noticed when read back. Client 2 asks for 102 with the letter m as its part 1.
            const std::string data = part == 0 ? sealed(size, char('a' + c)) : sealed(100 + c, char('k' + c));
            stages.push_back(clients[size_t(c)]->beginSync("stage", stageBody(id, upperUuid(), 2, part, data, digestOf("big" + id))));
        }
    }
    // Every stage must be answered before the first commit starts, or a commit could arrive while
    // one of its parts is still on the way. Each pass queued four requests, so the remainder gives
    // the client: request 5 is client 1.
    for (size_t i = 0; i < stages.size(); ++i)
        ASSERT_EQ(clients[i % 4]->finish(stages[i]).status, 200);
    std::vector<CloudTestClient::Pending> commits;
    for (int c = 0; c < 4; ++c) {
        const std::string& id = stagedIds[size_t(c)];
        commits.push_back(clients[size_t(c)]->beginSync("commit", json{{"id", id}, {"digest", digestOf("big" + id)}, {"historyOnly", false}}));
    }
    for (int c = 0; c < 4; ++c) {
        auto answer = clients[size_t(c)]->finish(commits[size_t(c)]);
        ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
        // The commits join the same map, which then holds 64 events, and their cursors must not
        // repeat any from the publishes.
        EXPECT_TRUE(byCursor.emplace(cursorOf(answer), stagedIds[size_t(c)]).second);
        // Client 0 reads every upload, including the three it did not send, since the clients
        // share one account.
        EXPECT_EQ(clients[0]->sync("part", json{{"id", stagedIds[size_t(c)]}, {"part", 1}}).object["data"], sealed(100 + c, char('k' + c)));
    }

    // The pull lists exactly what was acknowledged, in cursor order.
    std::vector<std::pair<qint64, std::string>> listed;
    std::string after = "0";
    for (;;) {
        auto page = clients[0]->sync("pull", json{{"after", after}, {"originAfter", "0"}});
        // Cursors travel as text and are turned into numbers to match the map's keys. As text,
        // "10" would sort before "9".
        for (const json& e : page.object["events"])
            listed.emplace_back(std::stoll(e["cursor"].get<std::string>()), e["id"].get<std::string>());
        // A page that scanned 20 may have more behind it, and a shorter one is the last. The 64
        // events take three pages of 20 and one of 4.
        if (page.object["scanned"] != 20)
            break;
        after = page.object["through"];
    }
    EXPECT_EQ(listed, (std::vector<std::pair<qint64, std::string>>(byCursor.begin(), byCursor.end())));

    // Metadata: distinct entities in parallel each start at revision 1 with unique cursors;
    // racing puts on one entity from the same base accept exactly one.
    std::vector<CloudTestClient::Pending> puts;
    for (size_t c = 0; c < clients.size(); ++c)
        for (int k = 0; k < 5; ++k)
            puts.push_back(clients[c]->beginMetadata("put", putBody(digestOf("m" + std::to_string(c) + "-" + std::to_string(k)), uuid(), "0")));
    std::set<std::string> metaCursors;
    for (size_t i = 0; i < puts.size(); ++i) {
        auto answer = clients[i / 5]->finish(puts[i]);
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.object["row"]["revision"], "1");
        // Revisions count per entity and are all 1 here, while cursors run across the account, so
        // the 30 puts must leave 30 different values in the set.
        metaCursors.insert(answer.object["row"]["cursor"]);
    }
    EXPECT_EQ(metaCursors.size(), puts.size());

    const std::string shared = digestOf("shared");
    qint64 revision = 0;
    // In each round all six clients put the same entity from the same base, so only the first one
    // accepted still matches the current revision.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> operations;
        std::vector<CloudTestClient::Pending> racing;
        for (auto& c : clients) {
            operations.push_back(uuid());
            racing.push_back(c->beginMetadata("put", putBody(shared, operations.back(), std::to_string(revision))));
        }
        int winners = 0;
        std::set<std::string> seenRevisions;
        for (size_t i = 0; i < clients.size(); ++i) {
            auto answer = clients[i]->finish(racing[i]);
            // Losing the race is no error: the loser also gets 200, with the row that was accepted
            // in its place.
            ASSERT_EQ(answer.status, 200);
            seenRevisions.insert(answer.object["row"]["revision"]);
            // A client has won if the row carries its own operation id. The losers see the
            // winner's id, so the sum over six answers must be 1.
            winners += answer.object["row"]["operation"] == operations[i] ? 1 : 0;
        }
        EXPECT_EQ(winners, 1) << "round " << round;
        // One single value in the set means that winner and losers were all shown the same row
        // state. In round 0 the base is 0 and the set must be just "1".
        EXPECT_EQ(seenRevisions, (std::set<std::string>{std::to_string(revision + 1)}));
        ++revision;
    }
}

TEST_P(CloudIntegrationTest, BadInputGetsJsonErrorsAndNeverHarmsTheServer)
{
    auto c = account();
    const QUrl sync = c->procedureUrl(QStringLiteral("clipboard_sync_v3"));
    const QList<QPair<QByteArray, QByteArray>> auth{{"Authorization", "Bearer " + c->bearer().toLatin1()}};
    struct Case {
        const char* what;
        QByteArray body;
        int status;
    };
    // The brackets are balanced, so the refusal expected here is for the depth of nesting and not
    // for broken syntax.
    QByteArray deep = "{\"p_action\":\"head\",\"p_data\":{\"x\":" + QByteArray(100'000, '[') + QByteArray(100'000, ']') + "}}";
    // The bodies are raw bytes because several of them could not be built as a JSON value. The
    // cursor of twenty nines is about 10 to the power 20, beyond even an unsigned 64-bit number,
    // whose limit is near 1.8 times 10 to the power 19.
    const std::vector<Case> cases{
        {"broken JSON", "{\"p_action\":", 400},
        {"array body", "[1,2]", 400},
        {"string body", "\"head\"", 400},
        {"invalid UTF-8", "{\"p_action\":\"he\xff\",\"p_data\":{}}", 400},
        {"two documents", "{}{}", 400},
        {"p_data missing", "{\"p_action\":\"head\"}", 400},
        {"p_data null", "{\"p_action\":\"head\",\"p_data\":null}", 400},
        {"p_data array", "{\"p_action\":\"head\",\"p_data\":[]}", 400},
        {"p_action number", "{\"p_action\":7,\"p_data\":{}}", 400},
        {"unknown action", "{\"p_action\":\"explode\",\"p_data\":{}}", 400},
        {"cursor beyond 64 bits", "{\"p_action\":\"pull\",\"p_data\":{\"after\":\"99999999999999999999\"}}", 400},
        {"oversized body", "{\"p_action\":\"head\",\"p_data\":{\"x\":\"" + QByteArray(3 * 1024 * 1024, 'a') + "\"}}", 413},
        {"nested far deeper than any record", deep, 400},
    };
    for (const Case& k : cases) {
        // Each body is sent with a valid bearer, so its status comes from the body and not from a
        // missing login.
        auto answer = c->send(sync, k.body, auth);
        EXPECT_EQ(answer.status, k.status) << k.what << ": " << answer.body.left(200).toStdString();
        EXPECT_EQ(answer.header("Content-Type"), "application/json") << k.what;
        EXPECT_TRUE(answer.object.is_object()) << k.what;
        if (k.status >= 400) {
            EXPECT_FALSE(answer.error().isEmpty()) << k.what;
        }
    }

    // Paths, methods and procedures that do not exist.
    QUrl unknown = c->restBase();
    unknown.setPath(QStringLiteral("/nowhere"));
    // The requests run while this list is being built, and the loop below only checks the stored
    // answers. A known procedure called in the wrong way gives 405, while unknown names give 404.
    const std::vector<std::pair<CloudTestClient::Response, int>> routes{
        {c->send(unknown, {}), 404},
        {c->send(c->procedureUrl(QStringLiteral("clipboard_sync_v3")), {}, auth), 405},
        {c->call(QStringLiteral("clipboard_teleport_v1"), json{{"p_action", "head"}, {"p_data", json::object()}}), 404},
        {c->auth(QStringLiteral("nothing"), json::object()), 404},
        {c->auth(QStringLiteral("sign-in/email-otp"), std::nullopt), 404},
    };
    for (const auto& [answer, status] : routes) {
        EXPECT_EQ(answer.status, status) << answer.body.toStdString();
        EXPECT_EQ(answer.header("Content-Type"), "application/json");
        EXPECT_TRUE(answer.object.is_object());
    }
    EXPECT_EQ(c->send(sync, "{\"p_action\":\"head\",\"p_data\":{}}").status, 401) << "no bearer";

    // The last step shows that the process outlived all of the above and that the same login still
    // works.
    ASSERT_TRUE(cloud->running());
    EXPECT_EQ(c->sync("head").status, 200);
}

TEST_P(CloudIntegrationTest, RestartKeepsEveryAccountAndRecord)
{
    auto a = account();
    auto b = account();
    const std::string device = upperUuid();
    a->setDevice(QString::fromStdString(device));
    ASSERT_EQ(a->sync("vault", json{{"check", envelope()}}).status, 200);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(a->sync("publish", publishBody(uuid(), device, "s" + std::to_string(i), digestOf(std::to_string(i)))).status, 200);
    // Only the first of two parts is staged before the restart. The second follows after it, and
    // the commit succeeds only if the first was kept.
    const std::string staged = uuid();
    ASSERT_EQ(a->sync("stage", stageBody(staged, device, 2, 0, sealed(524'288), digestOf("s"))).status, 200);
    ASSERT_EQ(a->metadata("put", putBody(digestOf("1"), uuid(), "0")).status, 200);
    ASSERT_EQ(a->devices(json{{"id", device}, {"envelope", envelope()}}).status, 200);
    // Two minutes of life let the code outlast the restart, since an expired record could make the
    // two snapshots differ.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ASSERT_EQ(a->verification("publish", json{{"record", json{{"id", "c1"}, {"digest", "ZA"}, {"envelope", "{}"}, {"receivedAt", now},
                                                              {"expiresAt", now + 120'000}}}})
                  .status,
              200);
    ASSERT_EQ(b->sync("publish", publishBody(uuid(), device, "b", digestOf("b"))).status, 200);

    // The lambda holds the client variables by reference, so after they are given new clients the
    // same call reads through those. The server's clock is removed because it differs between any
    // two calls.
    auto snapshot = [&] {
        json recent = a->sync("recent", json{{"after", "0"}}).object;
        recent.erase("serverNow");
        return json{{"vault", a->sync("vault").object}, {"head", a->sync("head").object}, {"recent", recent},
                    {"pull", a->sync("pull", json{{"after", "0"}, {"originAfter", "0"}}).object},
                    {"metadata", a->metadata("pull", json{{"after", "0"}}).object},
                    {"devices", a->devices(nullptr).object},
                    {"verification", a->verification("read", json{{"since", 0}}).object},
                    {"other", b->sync("head").object}};
    };
    json before = snapshot();
    // The three publishes give cursor 3, and the staged part takes no cursor until it is
    // committed.
    ASSERT_EQ(before["head"]["cursor"], "3");

    restart();
    // The tokens are copied out before the old clients are replaced. The new clients never sign
    // in, so these old tokens must still open both accounts.
    const QString aToken = a->bearer();
    const QString bToken = b->bearer();
    a = client();
    a->setBearer(aToken);
    a->setDevice(QString::fromStdString(device));
    b = client();
    b->setBearer(bToken);
    json after = snapshot();
    // lastSeen moves with the listing call itself, so compare the devices without it.
    for (json* listing : {&after, &before})
        for (json& d : (*listing)["devices"]["devices"])
            d.erase("lastSeen");
    EXPECT_EQ(after, before);

    // Cursors continue where they were, and the staged part is still held.
    ASSERT_EQ(a->sync("stage", stageBody(staged, device, 2, 1, "tail", digestOf("s"))).status, 200);
    // Cursor 4 follows the three publishes made before the restart, so the counter was neither
    // reset nor advanced by it.
    EXPECT_EQ(a->sync("commit", json{{"id", staged}, {"digest", digestOf("s")}, {"historyOnly", false}}).object["cursor"], "4");
}

TAVRIN_CLOUD_BACKENDS(CloudIntegrationTest);

} // namespace
} // namespace tavrin::test
