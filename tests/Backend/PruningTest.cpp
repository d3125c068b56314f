// Two simulated days of a busy account on the server's own clock, on SQLite and PostgreSQL: every
// table the server writes stays bounded by what is still alive, and pruning works in batches.
#include "support/PairingTestPeer.h"

#include "Backend/AuthService.h"
#include "Backend/ChangeBus.h"
#include "Backend/Database.h"
#include "Backend/PairingService.h"
#include "Backend/Procedures.h"
#include "Backend/SyncService.h"
#include "Backend/Tokens.h"
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Core/Uuid.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

namespace tavrin::test {
namespace {

// The same tests run once for each store named by the parameter. SetUp() opens a database of its
// own and builds the auth, procedure and pairing services on one manual clock; busyTenMinutes()
// then produces traffic through all three, and tableSizes() counts what is left after pruning.
class PruningTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        if (GetParam() == "postgresql") {
            const QString server = qEnvironmentVariable("TAVRIN_TEST_POSTGRES_URL");
            // Skipping here leaves privateName empty. TearDown() still runs after a skip and uses
            // that to know there is no database to drop.
            if (server.isEmpty())
                GTEST_SKIP() << "TAVRIN_TEST_POSTGRES_URL is not set (scripts/with-postgres sets it)";
            // The random name keeps parallel runs apart. It holds only lower-case letters, digits
            // and underscores, so it can stand unquoted in CREATE DATABASE, where a bound
            // parameter is not possible.
            privateName = QStringLiteral("tavrin_prune_%1").arg(QString::fromLatin1(Crypto::randomBytes(8).toHex()));
            adminUrl = server;
            Database::open(server)->exec(QStringLiteral("CREATE DATABASE %1").arg(privateName));
            QUrl url(server);
            // Only the path changes, so host, user and options of the given server stay as they
            // are.
            url.setPath(QLatin1Char('/') + privateName);
            database = Database::open(url.toString());
        } else {
            database = Database::open(directory.filePath("cloud.sqlite"));
        }
        const ServerClock clock = [this] { return now; };
        tokens = std::make_unique<Tokens>(Crypto::randomBytes(32), clock);
        database->ensureSchema(AuthService::schema());
        auth = std::make_unique<AuthService>(*database, *tokens, clock, directory.filePath("outbox"));
        procedures = std::make_unique<Procedures>(*database, bus, clock);
        pairing = std::make_unique<PairingService>(*database, *tokens, *procedures, clock);
        owner.kind = Caller::Kind::Session;
        owner.ownerId = QStringLiteral("owner-1");
        owner.deviceId = QStringLiteral("5A7E0C3B-2F0D-4E1A-8C9B-6D5E4F3A2B1C");
    }

    void TearDown() override
    {
        // Services go before the database they use, and the database is closed before the DROP.
        // PostgreSQL cannot drop the database a session is connected to, so that command goes
        // through adminUrl, and FORCE ends connections still open.
        pairing.reset();
        procedures.reset();
        auth.reset();
        database.reset();
        if (!privateName.isEmpty())
            Database::open(adminUrl)->exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(privateName));
    }

    ProcedureResult call(const char* procedure, const json& body)
    {
        const auto r = procedures->call(QLatin1String(procedure), body, owner);
        // The request is cut to 200 characters in the message because a staged part alone would
        // flood the output.
        EXPECT_TRUE(r.succeeded()) << procedure << " " << body.dump().substr(0, 200) << ": " << r.body.dump();
        return r;
    }

    int post(const char* path, const QByteArray& body)
    {
        HttpRequest r;
        r.method = "POST";
        r.body = body;
        return auth->handle(QLatin1String(path), r).status;
    }

    std::map<std::string, qint64> tableSizes()
    {
        std::map<std::string, qint64> sizes;
        // Table names cannot be bound as parameters, so they are put into the SQL text from this
        // fixed list. COUNT(*) returns a row even for an empty table, so the result can be
        // dereferenced.
        for (const char* table : {"sync_events", "sync_event_parts", "sync_origins", "sync_uploads", "sync_staging", "sync_staged_parts",
                                  "meta_operations", "ver_records", "ver_digests", "ver_tombstones", "ver_clears", "pairings",
                                  "pairing_grants", "pairing_nonces", "auth_codes", "auth_sessions", "auth_backoff"})
            sizes[table] = database->one(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)))->at(0).toLongLong();
        // The auth service also leaves files on disk, which have to stay bounded just like rows.
        sizes["outbox files"] = QDir(directory.filePath("outbox")).entryList({QStringLiteral("*.json")}, QDir::Files).size();
        return sizes;
    }

    // Ten minutes of a busy account and of strangers knocking.
    void busyTenMinutes(int step)
    {
        // The step number goes into digests, ids and addresses. Without it, later rounds would
        // repeat earlier content, be taken as duplicates and add no rows.
        const std::string tag = std::to_string(step);
        for (int i = 0; i < 3; ++i) {
            // 64 equal letters, A, B or C. The data repeats in each round but the digest covers
            // tag and data, so step 5 with i = 1 hashes "5BBB..." and counts as new content.
            const std::string data(64, char('A' + i));
            call("clipboard_sync_v3", json{{"p_action", "publish"},
                                           {"p_data", {{"id", Uuid::lowerText(Uuid::random()).toStdString()},
                                                       {"device", owner.deviceId.toStdString()}, {"parts", 1}, {"part", 0},
                                                       {"data", data}, {"digest", Crypto::sha256(QByteArray::fromStdString(tag + data)).toHex().toStdString()},
                                                       {"historyOnly", false},
                                                       {"origin", {{"v", 1}, {"nonce", Base64::encode(QByteArray(12, 'o')).toStdString()},
                                                                   {"ciphertext", Base64::encode(QByteArray(40, 'o')).toStdString()}}},
                                                       {"originAt", now}, {"originDevice", owner.deviceId.toStdString()}}}});
        }
        // A staged upload that never commits.
        call("clipboard_sync_v3", json{{"p_action", "stage"},
                                       {"p_data", {{"id", Uuid::lowerText(Uuid::random()).toStdString()},
                                                   {"device", owner.deviceId.toStdString()}, {"parts", 2}, {"part", 0},
                                                   {"data", std::string(SyncService::partBytes, 'S')},
                                                   {"digest", Crypto::sha256(QByteArray::fromStdString("staged" + tag)).toHex().toStdString()},
                                                   {"historyOnly", false}}}});
        const std::string entity = Crypto::sha256(QByteArray::fromStdString("entity" + tag)).toHex().toStdString();
        call("clipboard_metadata_v1", json{{"p_action", "put"},
                                           {"p_data", {{"entity", entity}, {"operation", Uuid::lowerText(Uuid::random()).toStdString()},
                                                       {"base", "0"}, {"device", owner.deviceId.toStdString()},
                                                       {"envelope", {{"v", 1}, {"nonce", Base64::encode(QByteArray(12, 'n')).toStdString()},
                                                                     {"ciphertext", Base64::encode(QByteArray(40, 'c')).toStdString()}}},
                                                       {"favorite", false}, {"deleted", false}, {"groupIds", json::array()}, {"reason", ""}}}});
        // The record lives two minutes and a round lasts ten, so it has expired by the time the
        // round's prune runs. That is why at most one row may remain in ver_records.
        call("clipboard_verification_v1", json{{"action", "publish"},
                                               {"record", {{"id", "code-" + tag}, {"digest", Base64::encodeUrl(Crypto::sha256(QByteArray::fromStdString(tag))).toStdString()},
                                                           {"envelope", "sealed"}, {"receivedAt", now - 1000}, {"expiresAt", now + 120'000}}}});
        // The id was never published, yet the deletion has to be remembered for a while, which
        // adds to ver_tombstones.
        call("clipboard_verification_v1", json{{"action", "delete"}, {"id", "gone-" + tag}});
        // The cut-off lies before the record published above, which was received at now - 1000, so
        // the clear does not cover it.
        call("clipboard_verification_v1", json{{"action", "clear"}, {"id", Uuid::lowerText(Uuid::random()).toStdString()}, {"before", now - 5000}});
        // A stranger asks for a code and guesses it wrong; a pairing is opened and left.
        const QByteArray email = QByteArray("s") + QByteArray::number(step) + "@x.test";
        // Each round uses a new address. Codes, outbox files and back-off entries are kept by
        // address, so none of them replaces one from an earlier round.
        post("email-otp/send-verification-otp", "{\"email\":\"" + email + "\",\"type\":\"sign-in\"}");
        // The answers are not checked: the guesses only have to leave back-off entries behind.
        for (int i = 0; i < 6; ++i)
            post("sign-in/email-otp", "{\"email\":\"" + email + "\",\"otp\":\"000001\"}");
        // No phone joins, so the pairing stays pending until it expires and only pruning can
        // remove it.
        PairingTestPeer desktop(unused, "desktop", tokens->issueAnonymous());
        desktop.clock = [this] { return now; };
        desktop.transport = [this](const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& headers, const QUrl& url) {
            HttpRequest request;
            request.method = "POST";
            request.path = url.path();
            request.headers = headers;
            request.body = body;
            const HttpAnswer answer = pairing->handle(request);
            CloudTestClient::Response r;
            r.status = answer.status;
            r.body = answer.body;
            r.object = Json::parse(answer.body);
            return r;
        };
        EXPECT_EQ(desktop.create(false).status, 200);
    }

    QTemporaryDir directory;
    // Carries nothing: pairing calls go straight to the service.
    CloudTestClient unused{QUrl(QStringLiteral("https://127.0.0.1:1")), QString()};
    QString adminUrl;
    QString privateName;
    qint64 now = 1'800'000'000'000;
    ChangeBus bus;
    std::unique_ptr<Database> database;
    std::unique_ptr<Tokens> tokens;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<Procedures> procedures;
    std::unique_ptr<PairingService> pairing;
    Caller owner;
};

TEST_P(PruningTest, ADayOfTrafficLeavesEveryTableBounded)
{
    // Equal to the ten-minute life of a sign-in code, so a code from one round has run out by the
    // next.
    constexpr qint64 step = 10 * 60 * 1000;
    constexpr int stepsPerDay = 24 * 6;
    std::map<std::string, qint64> afterFirstDay;
    // 432 rounds, three simulated days. The first sizes are taken after round 287, at the end of
    // the second day, when rows kept for a day have already begun to leave. The second sizes come
    // at the end of the third day.
    for (int i = 0; i < 3 * stepsPerDay; ++i) {
        busyTenMinutes(i);
        now += step;
        // Pruning follows the move of the clock, so it sees the round's short-lived rows as
        // expired.
        procedures->prune();
        if (i == 2 * stepsPerDay - 1)
            afterFirstDay = tableSizes();
    }
    // Once the retention of a day has passed, a further day adds nothing lasting.
    const auto afterSecondDay = tableSizes();
    for (const auto& [table, size] : afterSecondDay) {
        // Compares two moments a day apart. A table that is never pruned would gain at least 144
        // rows in that time, far more than the 8 allowed for rows near their limit.
        EXPECT_LE(size, afterFirstDay[table] + 8) << table << " keeps growing";
        std::cout << "[ figures  ] " << table << ": " << size << " rows" << std::endl;
    }
    // Three events a round for 144 rounds and two rounds of slack: 3 * 146 = 438.
    EXPECT_LE(afterSecondDay.at("sync_events"), 3 * (stepsPerDay + 2)) << "a day of events";
    EXPECT_LE(afterSecondDay.at("auth_codes"), 3);
    EXPECT_LE(afterSecondDay.at("outbox files"), 3);
    EXPECT_LE(afterSecondDay.at("ver_records"), 1);
    // One pairing is opened each round, so a day's worth and a little more may remain: 144 + 8 =
    // 152.
    EXPECT_LE(afterSecondDay.at("pairings"), stepsPerDay + 8);
}

TEST_P(PruningTest, StagedBytesHaveACapPerAccount)
{
    const std::string piece(SyncService::partBytes, 'S');
    const qint64 pieces = SyncService::maxStagedBytesPerOwner / SyncService::partBytes;
    int accepted = 0;
    ProcedureResult last;
    // Runs one round more than fits, so the last upload is the one that must be refused. Each has
    // its own id and digest and sends only part 0 of 2, so nothing is merged or committed and the
    // staged bytes add up.
    for (qint64 i = 0; i <= pieces; ++i) {
        // Calls the procedures directly because the call() helper would report the expected
        // refusal as a failure.
        last = procedures->call(QStringLiteral("clipboard_sync_v3"),
                                json{{"p_action", "stage"},
                                     {"p_data", {{"id", Uuid::lowerText(Uuid::random()).toStdString()}, {"device", owner.deviceId.toStdString()},
                                                 {"parts", 2}, {"part", 0}, {"data", piece},
                                                 {"digest", Crypto::sha256(QByteArray::number(i)).toHex().toStdString()},
                                                 {"historyOnly", false}}}},
                                owner);
        if (!last.succeeded())
            break;
        ++accepted;
    }
    // Filling the cap exactly is still allowed; the first piece beyond it gets 413.
    EXPECT_EQ(accepted, pieces);
    EXPECT_EQ(last.status, 413);
    EXPECT_EQ(last.body, (json{{"error", "INVALID_REQUEST"}}));
    Caller other = owner;
    // The device id stays the same and only the owner changes, so the bytes are counted by owner
    // and not by device.
    other.ownerId = QStringLiteral("owner-2");
    EXPECT_TRUE(procedures->call(QStringLiteral("clipboard_sync_v3"),
                                 json{{"p_action", "stage"},
                                      {"p_data", {{"id", Uuid::lowerText(Uuid::random()).toStdString()}, {"device", owner.deviceId.toStdString()},
                                                  {"parts", 2}, {"part", 0}, {"data", piece},
                                                  {"digest", Crypto::sha256("other").toHex().toStdString()}, {"historyOnly", false}}}},
                                 other)
                    .succeeded())
        << "the cap is per account";
    // One millisecond past the staging lifetime, a single prune() call has to clear the parts of
    // both owners, `pieces` + 1 rows in all.
    now += SyncService::stagingLifetimeMs + 1;
    procedures->prune();
    EXPECT_EQ(database->one(QStringLiteral("SELECT COUNT(*) FROM sync_staged_parts"))->at(0).toLongLong(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, PruningTest, ::testing::Values(std::string("sqlite"), std::string("postgresql")),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
} // namespace tavrin::test
