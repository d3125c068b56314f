// Publishes committed off the event loop on a bad day: many clients at once, requests pipelined
// on one connection, one announcement per stored event, a client that leaves mid-publish, a publish the database refuses inside a
// batch, the server stopped or killed with publishes queued; batches answer exactly as one-by-one publishes.
#include "support/CloudBackendFixture.h"
#include "support/EventLoopWait.h"
#include "support/RawTlsConnection.h"
#include "support/RelayTestClient.h"

#include "Backend/ChangeBus.h"
#include "Backend/Database.h"
#include "Backend/Procedures.h"
#include "Backend/SyncService.h"

#include <QNetworkReply>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <set>

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

// Every event the account's pull lists: cursor → id, read page by page.
std::map<qint64, std::string> pulled(CloudTestClient& client)
{
    // Keyed by cursor, so the events come out in cursor order however the pages listed them, and a
    // cursor listed twice keeps its first id.
    std::map<qint64, std::string> events;
    std::string after = "0";
    // The loop ends on an empty page, so an account with events costs at least two pulls: one that
    // lists them and a last one that finds nothing after them. A status other than 200 also ends
    // it; the failure is recorded and the events read so far are returned.
    for (;;) {
        const auto page = client.sync("pull", json{{"after", after}, {"originAfter", "0"}});
        EXPECT_EQ(page.status, 200) << page.body.toStdString();
        if (page.status != 200 || page.object["events"].empty())
            return events;
        // Cursors travel as decimal strings in the JSON. As numbers they sort 9 before 10; as text
        // they would not.
        for (const json& event : page.object["events"])
            events.emplace(std::stoll(event["cursor"].get<std::string>()), event["id"].get<std::string>());
        // The server's own `through` is handed back as the next `after`, so the loop moves on only
        // as far as the server says this page reached.
        after = page.object["through"].get<std::string>();
    }
}

// Cursors 1…n with no gap.
bool gapFree(const std::map<qint64, std::string>& events)
{
    // The keys are distinct integers, so n of them with lowest 1 and highest n can only be 1…n.
    // Cursors 1, 2, 4 fail: three entries, but the last is 4. An empty map passes, so a test that
    // needs events has to check for them separately.
    return events.empty() || (events.begin()->first == 1 && events.rbegin()->first == qint64(events.size()));
}

// A raw HTTP/1.1 POST of one sync action.
QByteArray syncRequest(const QString& bearer, const std::string& action, const json& data)
{
    // The body is dumped once and used both for the length header and for the payload. The two
    // must agree to the byte: with several requests in one write, a wrong length would make the
    // server look for the next request at the wrong place.
    const QByteArray body = Json::dump(json{{"p_action", action}, {"p_data", data}});
    // No Connection header is sent. HTTP/1.1 keeps the connection open by default, which is what
    // lets several of these requests follow each other on it.
    return "POST /rest/v1/rpc/clipboard_sync_v3 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + bearer.toUtf8()
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The JSON bodies of the HTTP answers in `bytes`, in the order they came.
std::vector<json> answerBodies(const QByteArray& bytes)
{
    // The caller passes everything received so far on each attempt, so the scan begins at the
    // first answer again and keeps no state between calls.
    std::vector<json> bodies;
    qsizetype at = 0;
    while ((at = bytes.indexOf("HTTP/1.1 ", at)) >= 0) {
        const qsizetype head = bytes.indexOf("\r\n\r\n", at);
        const qsizetype lengthAt = bytes.indexOf("Content-Length: ", at);
        // A length header found beyond the end of this head belongs to something later, so the
        // scan stops there instead of using it. A head that has not fully arrived ends the scan in
        // the same way.
        if (head < 0 || lengthAt < 0 || lengthAt > head)
            break;
        // 16 is the length of "Content-Length: " with its space. For "Content-Length: 57" the
        // slice runs from just after the space to the line's end and gives 57.
        const qsizetype length = bytes.mid(lengthAt + 16, bytes.indexOf("\r\n", lengthAt) - lengthAt - 16).toLongLong();
        bodies.push_back(Json::parse(bytes.mid(head + 4, length)));
        // Continues after the body, so text inside a body that looks like a status line is not
        // taken for another answer. With the head's end at 80 and a length of 20, the search goes
        // on at 104.
        at = head + 4 + length;
    }
    return bodies;
}

class PublishQueueIntegrationTest : public CloudBackendTest {
protected:
    // Publishes started on every client at once, `each` per client; the ids in start order.
    struct Burst {
        // Parallel to `replies`: ids[i] is the event that the request behind replies[i] publishes.
        // The tests match answers to events by this index alone, so both lists must grow together.
        std::vector<std::string> ids;
        std::vector<QNetworkReply*> replies;
    };
    // Starts the requests and returns without waiting for an answer; the caller has to finish or
    // await every reply. An empty `data` gives each publish newly sealed content.
    Burst burst(std::vector<std::unique_ptr<CloudTestClient>>& clients, int each, const std::string& data = {})
    {
        Burst started;
        // Rounds are the outer loop and clients the inner one, so the clients' requests
        // interleave. With 12 clients, entries 0 to 11 are everyone's first publish, and entry i
        // belongs to client i % 12.
        for (int k = 0; k < each; ++k) {
            for (auto& c : clients) {
                const std::string id = uuid();
                started.ids.push_back(id);
                // The digest is made from the fresh id and not from the data, so no two publishes
                // of a burst count as the same content, even when the caller gives them all the
                // same `data`.
                started.replies.push_back(
                    c->beginSync("publish", publishBody(id, upperUuid(), data.empty() ? sealed(300) : data, digestOf(id))).reply);
            }
        }
        return started;
    }

    // Clients of one account.
    std::vector<std::unique_ptr<CloudTestClient>> clientsOf(const CloudTestClient& account, int count)
    {
        std::vector<std::unique_ptr<CloudTestClient>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(client());
            // With the same bearer, every client publishes into the one account, and so into one
            // sequence of cursors.
            clients.back()->setBearer(account.bearer());
        }
        return clients;
    }
};

TEST_P(PublishQueueIntegrationTest, ManyClientsOnManyAccountsGetGapFreeCursorsAndExactReplays)
{
    std::vector<std::unique_ptr<CloudTestClient>> accounts;
    std::vector<std::vector<std::unique_ptr<CloudTestClient>>> clients;
    // Three accounts with 12 clients each and 6 publishes per client make 216 publishes, 72 for
    // each account.
    for (int a = 0; a < 3; ++a) {
        accounts.push_back(account());
        clients.push_back(clientsOf(*accounts.back(), 12));
    }
    // The bursts of all accounts are started before the first answer is awaited. Finishing one
    // account first would leave nothing for the accounts to compete over.
    std::vector<Burst> bursts;
    for (auto& group : clients)
        bursts.push_back(burst(group, 6));

    for (size_t a = 0; a < accounts.size(); ++a) {
        // Built from the answers alone and keyed by cursor, so it can be compared directly with
        // what the pull returns later.
        std::map<qint64, std::string> acknowledged;
        std::map<std::string, QByteArray> answers;
        for (size_t i = 0; i < bursts[a].ids.size(); ++i) {
            // The account's own client waits for replies that its other clients began; the reply
            // is all that is needed to finish a call.
            const auto answer = accounts[a]->finish({bursts[a].replies[i]}, 60'000);
            ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
            EXPECT_EQ(answer.object["event"], bursts[a].ids[i]);
            EXPECT_EQ(answer.object["duplicate"], false);
            EXPECT_TRUE(acknowledged.emplace(cursorOf(answer), bursts[a].ids[i]).second) << "a cursor given twice";
            answers[bursts[a].ids[i]] = answer.body;
        }
        // The account is new, so its 72 events must take exactly the cursors 1 to 72, whatever
        // order the publishes were stored in.
        EXPECT_TRUE(gapFree(acknowledged));
        EXPECT_EQ(pulled(*accounts[a]), acknowledged) << "the pull lists exactly what was acknowledged, in cursor order";
        // A retry of any of them, sent again at once, replays its first answer byte for byte.
        std::vector<std::pair<std::string, CloudTestClient::Pending>> retries;
        // A stride of 7 over 72 entries retries 11 of them, from 0 to 70. Client i % 12 is the one
        // that sent entry i the first time. The device and the sealed content are new in each
        // retry; the id and the digest are the same, so an identical answer cannot have been
        // worked out from the rest of the request.
        for (size_t i = 0; i < bursts[a].ids.size(); i += 7) {
            const std::string& id = bursts[a].ids[i];
            retries.emplace_back(id, clients[a][i % 12]->beginSync("publish", publishBody(id, upperUuid(), sealed(300), digestOf(id))));
        }
        for (auto& [id, pending] : retries)
            EXPECT_EQ(accounts[a]->finish(pending).body, answers[id]);
    }
}

TEST_P(PublishQueueIntegrationTest, PipelinedRequestsAreAnsweredInOrderAndALeavingClientHarmsNoOne)
{
    auto a = account();
    const std::string device = upperUuid();

    // Three calls in one write: a publish answered off the event loop, a head answered at once, and
    // another publish. Their answers come in the order asked, each the right one.
    RawTlsConnection raw(cloud->restBase(), a->sslConfiguration());
    ASSERT_TRUE(raw.encrypted);
    const std::string first = uuid();
    const std::string second = uuid();
    // The three requests are joined into one write, so the second and third can already be with
    // the server while the first publish is still being stored.
    raw.write(syncRequest(a->bearer(), "publish", publishBody(first, device, sealed(200), digestOf(first)))
              + syncRequest(a->bearer(), "head", json::object())
              + syncRequest(a->bearer(), "publish", publishBody(second, device, sealed(200), digestOf(second))));
    QByteArray bytes;
    // Each turn waits up to 10 ms for bytes, adds them to the buffer and counts the answers in it
    // anew, while the event loop keeps running in between.
    ASSERT_TRUE(runEventLoopUntil([&] {
        raw.socket.waitForReadyRead(10);
        bytes += raw.socket.readAll();
        return answerBodies(bytes).size() == 3;
    }, 30s)) << bytes.toStdString();
    const std::vector<json> bodies = answerBodies(bytes);
    // Only a publish answer names its event, and only the head answer is looked up by
    // `liveCursor`. Had the quick head call overtaken the first publish, bodies[0] would not carry
    // the first event's id.
    EXPECT_EQ(bodies[0]["event"], first);
    EXPECT_TRUE(bodies[1].contains("liveCursor")) << bodies[1].dump();
    EXPECT_EQ(bodies[2]["event"], second);

    // A client that sends a publish and leaves before its answer: the event is stored all the
    // same (its retry replays it), and the server goes on serving.
    const std::string abandoned = uuid();
    {
        // The connection lives in its own block, so the object too is gone before the other
        // clients start.
        RawTlsConnection leaving(cloud->restBase(), a->sslConfiguration());
        ASSERT_TRUE(leaving.encrypted);
        leaving.write(syncRequest(a->bearer(), "publish", publishBody(abandoned, device, sealed(200), digestOf(abandoned))));
        leaving.reset();
    }
    // 24 publishes on the same account after the client has left: each must still be answered, and
    // the cursors must still have no gap at the end.
    auto others = clientsOf(*a, 8);
    Burst after = burst(others, 3);
    for (size_t i = 0; i < after.replies.size(); ++i)
        ASSERT_EQ(a->finish({after.replies[i]}, 60'000).status, 200);
    // The retry uses the id and digest of the abandoned publish, and the event in its answer must
    // be that id.
    const auto replay = a->sync("publish", publishBody(abandoned, device, sealed(200), digestOf(abandoned)));
    ASSERT_EQ(replay.status, 200) << replay.body.toStdString();
    EXPECT_EQ(replay.object["event"], abandoned);
    EXPECT_TRUE(gapFree(pulled(*a)));
    EXPECT_TRUE(cloud->running());
}

TEST_P(PublishQueueIntegrationTest, EveryStoredPublishIsAnnouncedOnceOnTheServerThatStoredIt)
{
    auto a = account();
    // On PostgreSQL the worker connections tell the change to every listening server, this one
    // included: it must not announce its own changes twice.
    RelayTestClient listener(cloud->relayBase(), a->sslConfiguration());
    ASSERT_TRUE(listener.openAccount(a->bearer(), QString::fromStdString(upperUuid()))) << listener.errorText().toStdString();
    // Takes the first frame off the socket, so the count below begins after the greeting.
    ASSERT_TRUE(listener.nextJson());
    auto clients = clientsOf(*a, 8);
    Burst started = burst(clients, 5);
    for (QNetworkReply* reply : started.replies)
        ASSERT_EQ(a->finish({reply}, 60'000).status, 200);
    int changes = 0;
    // The count is tested before the wait, so the loop ends right after the 40th change without
    // waiting for another. It also ends when a wait runs out, and the count then comes out too
    // low.
    while (changes < int(started.ids.size()) && listener.waitForChange("sync", 10'000))
        ++changes;
    EXPECT_EQ(changes, int(started.ids.size()));
    // The loop stops at 40 and so cannot see an announcement too many; this silence is what rules
    // out a 41st.
    EXPECT_TRUE(listener.quietFor(500)) << listener.history().join('\n').toStdString();
}

TEST_P(PublishQueueIntegrationTest, APublishTheDatabaseRefusesFailsAloneAndStoresNothing)
{
    auto a = account();
    // The database itself refuses one content, as a full disk or a broken constraint would.
    auto direct = Database::open(cloud->databaseLocation());
    // PostgreSQL needs a function for its trigger to call, while SQLite takes the condition and
    // the body in the trigger itself. Both fail the insert of a part whose data is exactly
    // 'refused', and let the sealed content of the other publishes through.
    if (direct->driver() == Database::Driver::Postgres) {
        direct->exec(QStringLiteral("CREATE FUNCTION tavrin_test_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                                    "IF NEW.data = 'refused' THEN RAISE EXCEPTION 'refused by the test'; END IF; RETURN NEW; END $$"));
        direct->exec(QStringLiteral("CREATE TRIGGER tavrin_test_refuse BEFORE INSERT ON sync_event_parts FOR EACH ROW "
                                    "EXECUTE FUNCTION tavrin_test_refuse()"));
    } else {
        direct->exec(QStringLiteral("CREATE TRIGGER tavrin_test_refuse BEFORE INSERT ON sync_event_parts "
                                    "WHEN NEW.data = 'refused' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
    }
    // The trigger is stored in the database and stays in force after the connection that created
    // it is closed.
    direct.reset();

    // Refused publishes among many others, so some share a batch with good ones.
    auto clients = clientsOf(*a, 16);
    // 64 good publishes are under way when the first four clients add one refused publish each.
    Burst good = burst(clients, 4);
    std::vector<std::pair<std::string, CloudTestClient::Pending>> refused;
    for (int i = 0; i < 4; ++i) {
        const std::string id = uuid();
        refused.emplace_back(id, clients[size_t(i)]->beginSync("publish", publishBody(id, upperUuid(), "refused", digestOf(id))));
    }
    // Filled from the good answers only. The pull must match it exactly, so a good event that was
    // lost and a refused event that was stored would both show.
    std::map<qint64, std::string> acknowledged;
    for (size_t i = 0; i < good.replies.size(); ++i) {
        const auto answer = a->finish({good.replies[i]}, 60'000);
        ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
        EXPECT_EQ(answer.object["event"], good.ids[i]);
        acknowledged.emplace(cursorOf(answer), good.ids[i]);
    }
    for (auto& [id, pending] : refused) {
        const auto answer = a->finish(pending, 60'000);
        // The good publishes have had their 200 by now, so a failure that spread to others in the
        // same batch would already have stopped the test above.
        EXPECT_EQ(answer.status, 500) << answer.body.toStdString();
        EXPECT_EQ(answer.error(), "INTERNAL_ERROR");
    }
    EXPECT_EQ(pulled(*a), acknowledged) << "nothing of a refused publish is stored, and its cursor is not used up";
    // The log is read after the server has stopped, so the lines it wrote up to its end are there
    // to be searched.
    cloud->stop();
    EXPECT_TRUE(cloud->logText().contains(QLatin1String("procedure_failed"))) << "the failure is logged";
}

TEST_P(PublishQueueIntegrationTest, StoppedOrKilledWithPublishesQueuedLosesNoAcknowledgedEvent)
{
    // Stopped while most publishes are still queued or not yet read; killed, as a crash would, once
    // enough were committed that checkpoints ran beside the commits.
    const struct {
        const char* name;
        // How many replies must be finished before the server is ended. It also serves below as
        // the least number of acknowledged events.
        size_t answeredFirst;
        bool kill;
    } cases[] = {{"stopped", 20, false}, {"killed", 400, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = account();
        auto clients = clientsOf(*a, 32);
        // 32 clients with 24 publishes each make 768, well above both thresholds, so that some are
        // still waiting when the server ends.
        Burst started = burst(clients, 24);
        ASSERT_TRUE(runEventLoopUntil([&] {
            return size_t(std::count_if(started.replies.begin(), started.replies.end(),
                                        [](QNetworkReply* r) { return r->isFinished(); })) >= c.answeredFirst;
        }, 60s));
        if (c.kill)
            cloud->kill();
        else
            cloud->stop();
        // The end of the server also finishes the replies it never answered, with an error.
        // Results are read only after that, so that each reply is settled as acknowledged or not.
        ASSERT_TRUE(runEventLoopUntil([&] {
            return std::all_of(started.replies.begin(), started.replies.end(), [](QNetworkReply* r) { return r->isFinished(); });
        }, 60s));

        std::map<std::string, qint64> acknowledged;
        for (size_t i = 0; i < started.replies.size(); ++i) {
            QNetworkReply* reply = started.replies[i];
            // A reply that broke off without an HTTP answer has no status attribute, which reads
            // as 0 here, so it does not count as acknowledged.
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
                acknowledged[started.ids[i]] = std::stoll(Json::parse(reply->readAll())["cursor"].get<std::string>());
            reply->deleteLater();
        }
        // The killed case needs at least 400 and fewer than 768 acknowledged events. If all 768
        // had been answered, nothing would have been waiting, and the case would prove nothing
        // about queued publishes.
        ASSERT_GE(acknowledged.size(), c.answeredFirst);
        ASSERT_LT(acknowledged.size(), started.ids.size()) << "the end came too late to find publishes waiting";

        restart();
        // A new client is made for the restarted server and signs in with the old bearer, so it
        // reads the same account.
        auto after = client();
        after->setBearer(a->bearer());
        // Read before the retries below, because those store the events that were lost and would
        // blur what had survived.
        const auto events = pulled(*after);
        EXPECT_TRUE(gapFree(events));
        // The event must be under the very cursor its answer gave. Finding the id at some other
        // cursor would break the promise made to the client just as much as losing it.
        for (const auto& [id, cursor] : acknowledged) {
            const auto it = events.find(cursor);
            ASSERT_NE(it, events.end()) << "acknowledged event " << id << " at " << cursor << " is gone";
            EXPECT_EQ(it->second, id);
        }
        // What was stored without an answer is found again by its retry.
        const std::set<std::string> stored = [&] {
            // `events` is keyed by cursor; the retries have to ask by id.
            std::set<std::string> ids;
            for (const auto& [cursor, id] : events)
                ids.insert(id);
            return ids;
        }();
        // All 768 ids are sent again. One that was stored must come back with the cursor it
        // already has; one that never reached the database is stored now and only has to succeed.
        for (const std::string& id : started.ids) {
            const auto retry = after->sync("publish", publishBody(id, upperUuid(), sealed(300), digestOf(id)));
            ASSERT_EQ(retry.status, 200) << retry.body.toStdString();
            EXPECT_EQ(retry.object["event"], id);
            if (stored.count(id)) {
                EXPECT_EQ(events.at(cursorOf(retry)), id) << "a stored event answers its retry with its own cursor";
            }
        }
    }
}

TAVRIN_CLOUD_BACKENDS(PublishQueueIntegrationTest);

// The same publishes as one batch and one by one, for two accounts: a replay, a live duplicate
// and a history-only duplicate among them.
class PublishBatchTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        // The location of the SQLite run; for PostgreSQL it is replaced below by the address of a
        // database made for this one test.
        QString location = directory.filePath(QStringLiteral("cloud.sqlite"));
        if (GetParam() == "postgresql") {
            admin = qEnvironmentVariable("TAVRIN_TEST_POSTGRES_URL");
            // Skipping leaves SetUp at once, with `name` empty and no database open. TearDown
            // still runs after a skip and has to cope with that.
            if (admin.isEmpty())
                GTEST_SKIP() << "TAVRIN_TEST_POSTGRES_URL is not set (scripts/with-postgres sets it)";
            // Eight random bytes give 16 hex digits, so runs that share a server do not meet in
            // one database. The name goes into the SQL text because CREATE DATABASE takes no bound
            // parameter, and hex digits need no quoting.
            name = QStringLiteral("tavrin_batch_%1").arg(QString::fromLatin1(Crypto::randomBytes(8).toHex()));
            Database::open(admin)->exec(QStringLiteral("CREATE DATABASE %1").arg(name));
            QUrl url(admin);
            // Only the path of the admin address is exchanged, so host, login and options carry
            // over to the new database.
            url.setPath(QLatin1Char('/') + name);
            location = url.toString();
        }
        database = Database::open(location);
        // The clock is fixed at the same value that the script uses for `now`.
        procedures = std::make_unique<Procedures>(*database, bus, [] { return qint64(1'800'000'000'000); });
    }

    void TearDown() override
    {
        // `procedures` was built on a reference to the database and goes first. The test's own
        // connection must then be closed before the drop, which runs over the admin address
        // because PostgreSQL does not drop the database a session is connected to.
        procedures.reset();
        database.reset();
        if (!name.isEmpty())
            Database::open(admin)->exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    }

    // The script for accounts named with `suffix`.
    static std::vector<SyncService::Publish> script(const QString& suffix)
    {
        // Data and digest depend on the content word alone, so two publishes with the same word
        // are the same content to the server even under different ids.
        const auto publish = [&](const char* owner, const char* id, const char* content, bool historyOnly) {
            SyncService::Publish p;
            // The suffix gives each run its own owners in the shared database. Without it the
            // second run would find the ids and digests of the first, and its answers would be
            // replays.
            p.ownerId = QLatin1String(owner) + suffix;
            p.now = 1'800'000'000'000;
            p.upload.id = QString::fromLatin1(id);
            p.upload.device = QStringLiteral("5A7E0C3B-2F0D-4E1A-8C9B-6D5E4F3A2B1C");
            p.upload.data = QStringLiteral("sealed-") + QLatin1String(content);
            p.upload.digest = QString::fromStdString(CloudBackendTest::digestOf(content));
            p.upload.historyOnly = historyOnly;
            return p;
        };
        // The one publish with origin fields. It gives both runs a row in sync_origins for the
        // test to compare.
        SyncService::Publish withOrigin = publish("a", "00000000-0000-4000-8000-000000000007", "four", false);
        withOrigin.upload.origin = json{{"v", 1}, {"nonce", "bm9uY2Vub25jZTEy"}, {"ciphertext", "c2VhbGVk"}};
        withOrigin.upload.originAt = 1'700'000'000'000;
        withOrigin.upload.originDevice = QStringLiteral("origin-device");
        // The test refers to entries by position: 2 replays 0, 3 repeats the content of 0 under a
        // new id, and 5 repeats 4. Owner b shares an id and a content with owner a, which must not
        // make either a replay or a duplicate of the other.
        return {publish("a", "00000000-0000-4000-8000-000000000001", "one", false),
                publish("b", "00000000-0000-4000-8000-000000000001", "one", false),
                publish("a", "00000000-0000-4000-8000-000000000001", "one", false),   // replay
                publish("a", "00000000-0000-4000-8000-000000000002", "one", false),   // live duplicate
                publish("a", "00000000-0000-4000-8000-000000000003", "two", true),
                publish("a", "00000000-0000-4000-8000-000000000004", "two", true),    // history-only duplicate
                publish("a", "00000000-0000-4000-8000-000000000005", "three", false),
                publish("b", "00000000-0000-4000-8000-000000000006", "three", false),
                withOrigin};
    }

    QTemporaryDir directory;
    QString admin;
    // Set only once a PostgreSQL database is to be created, so TearDown takes an empty name to
    // mean that there is nothing to drop.
    QString name;
    std::unique_ptr<Database> database;
    ChangeBus bus;
    std::unique_ptr<Procedures> procedures;
};

TEST_P(PublishBatchTest, ABatchAnswersExactlyAsItsPublishesOneByOne)
{
    // The plain path runs first and gives the expected answers; the batch then has to reproduce
    // them for fresh owners.
    std::vector<SyncService::Published> alone;
    for (const SyncService::Publish& p : script(QStringLiteral("-alone")))
        alone.push_back(SyncService::publishOne(*database, p.ownerId, p.upload, p.now));
    std::vector<SyncService::Publish> batch = script(QStringLiteral("-batch"));
    // On PostgreSQL a batch holds one account's publishes.
    if (GetParam() == "postgresql")
        batch.erase(std::remove_if(batch.begin(), batch.end(), [](const auto& p) { return p.ownerId.startsWith(QLatin1Char('b')); }), batch.end());
    const std::vector<SyncService::Published> together = SyncService::publishBatch(*database, batch);
    ASSERT_EQ(together.size(), batch.size());
    // `i` walks the full script and `k` the batch. On PostgreSQL entries 1 and 7 belong to owner b
    // and are passed over, so together[1] is compared with alone[2]; elsewhere the two indexes
    // stay equal.
    size_t k = 0;
    const std::vector<SyncService::Publish> all = script(QStringLiteral("-alone"));
    for (size_t i = 0; i < all.size(); ++i) {
        if (GetParam() == "postgresql" && all[i].ownerId.startsWith(QLatin1Char('b')))
            continue;
        EXPECT_EQ(together[k].answer, alone[i].answer) << "publish " << i;
        EXPECT_EQ(together[k].created, alone[i].created) << "publish " << i;
        ++k;
    }
    // The owner is left out of the selected columns, since it differs by suffix and would make
    // equal rows look different.
    const auto origins = [&](const char* owner) {
        return database->exec(QStringLiteral("SELECT digest, envelope, origin_at, origin_device, cursor FROM sync_origins "
                                             "WHERE owner = ?"), {QString::fromLatin1(owner)});
    };
    EXPECT_EQ(origins("a-batch"), origins("a-alone"));
    // Two empty results would also be equal, so the row must be there as well.
    EXPECT_EQ(origins("a-batch").size(), 1u);
    EXPECT_EQ(alone[2].answer, alone[0].answer) << "the script has its replay";
    EXPECT_EQ(alone[3].answer["duplicate"], true) << "and its duplicates";
    EXPECT_EQ(alone[5].answer["duplicate"], true);
}

// The fixture and the test compare the parameter with "postgresql"; any other name takes the path
// of the SQLite file.
TAVRIN_CLOUD_BACKENDS(PublishBatchTest);

} // namespace
} // namespace tavrin::test
