// Two tavrin-cloud processes on one PostgreSQL database serving one account from both sides at
// once: gap-free cursors, one event per upload and per live content, no lost metadata
// compare-and-set, one pairing per id and no lost pairing step, and changes published on one server
// reaching relay sockets on the other.
#include "support/CloudBackendFixture.h"
#include "support/PairingTestPeer.h"
#include "support/RelayTestClient.h"

#include "Backend/Database.h"
#include "BuildConstants.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/Wire/CloudProtocol.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <set>

namespace tavrin::test {
namespace {

using Pending = CloudTestClient::Pending;

// SetUp creates a fresh database, starts server a and then b on it, and signs one account in
// through a. Both clients then carry that account's bearer, so a test picks a server by picking
// onA or onB. TearDown stops the processes before it drops the database.
class TwoServersIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        admin = qEnvironmentVariable("TAVRIN_TEST_POSTGRES_URL");
        // GoogleTest skips the test body after a skip in SetUp but still runs TearDown, which then
        // finds a and b null and shared empty and does nothing.
        if (admin.isEmpty())
            GTEST_SKIP() << "TAVRIN_TEST_POSTGRES_URL is not set (scripts/with-postgres sets it)";
        // Eight random bytes become 16 hex digits, so concurrent runs get separate databases.
        // Lowercase letters, digits and underscores also make the name usable in SQL without
        // quotes.
        shared = QStringLiteral("tavrin_two_%1").arg(QString::fromLatin1(Crypto::randomBytes(8).toHex()));
        // CREATE DATABASE takes no bound parameters, so the name has to be part of the statement
        // text.
        Database::open(admin)->exec(QStringLiteral("CREATE DATABASE %1").arg(shared));
        QUrl url(admin);
        // Replaces just the path, which names the database in a PostgreSQL URL; host, user and
        // options stay those of the admin URL.
        url.setPath(QLatin1Char('/') + shared);
        // The order matters: b copies a file from a's data directory, so a must have started
        // first. The loop runs over the addresses of the members, which lets the body tell the
        // servers apart and assign to them.
        for (auto* server : {&a, &b}) {
            CloudProcess::Options options;
            options.dataDirectory = home.filePath(server == &a ? QStringLiteral("a") : QStringLiteral("b"));
            if (server == &b) {
                // One installation: the second server signs with the first one's token secret.
                QDir().mkpath(options.dataDirectory);
                // Has to happen before b starts. The bearer is issued by a and later sent to b,
                // which could not verify it with a different secret.
                QFile::copy(QDir(a->dataDirectory()).filePath(QStringLiteral("jwt-secret")),
                            QDir(options.dataDirectory).filePath(QStringLiteral("jwt-secret")));
            }
            options.database = url.toString();
            options.sharedDatabase = true;
            // Virtual, and called from SetUp rather than a constructor, so a derived fixture's
            // override applies to both servers.
            options.environment = environment();
            *server = std::make_unique<CloudProcess>(options);
            // The process is stored in the member before it is started, so TearDown can still
            // print its log when the start fails.
            ASSERT_TRUE((*server)->start()) << (*server)->errorText().toStdString();
        }
        onA = std::make_unique<CloudTestClient>(*a);
        ASSERT_FALSE(onA->signInNewAccount(*a, QStringLiteral("two@example.test")).isEmpty());
        onB = std::make_unique<CloudTestClient>(*b);
        // No second sign-in: b gets the bearer that a issued, which makes both clients the same
        // account.
        onB->setBearer(onA->bearer());
    }

    void TearDown() override
    {
        for (auto* server : {&a, &b}) {
            // The log must be read before the reset below destroys the process object.
            if (*server && HasFailure())
                std::cerr << "tavrin-cloud log:\n" << (*server)->logText().toStdString() << std::endl;
            server->reset();
        }
        // FORCE ends connections that are still open, which would otherwise make PostgreSQL refuse
        // the drop. IF EXISTS covers a SetUp that failed before the database was created.
        if (!shared.isEmpty())
            Database::open(admin)->exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(shared));
    }

    virtual QStringList environment() const { return {}; }

    // The same call started on both servers before either answers; both answers.
    std::pair<CloudTestClient::Response, CloudTestClient::Response> onBoth(const std::function<Pending(CloudTestClient&)>& begin)
    {
        // Both calls are under way before either finish, which is what makes them race. The
        // callback runs once per client: a body built outside it is identical on both servers,
        // while ids generated inside it differ.
        Pending first = begin(*onA);
        Pending second = begin(*onB);
        auto r1 = onA->finish(first);
        auto r2 = onB->finish(second);
        return {std::move(r1), std::move(r2)};
    }

    // Declared before the processes and so destroyed after them; their data directories outlive
    // them.
    QTemporaryDir home;
    QString admin;
    QString shared;
    std::unique_ptr<CloudProcess> a;
    std::unique_ptr<CloudProcess> b;
    std::unique_ptr<CloudTestClient> onA;
    std::unique_ptr<CloudTestClient> onB;
};

TEST_F(TwoServersIntegrationTest, OneAccountServedFromBothSides)
{
    const std::string device = CloudBackendTest::upperUuid();

    // A change published on one server reaches the other server's sockets, and back.
    RelayTestClient relayA(a->relayBase(), onA->sslConfiguration());
    RelayTestClient relayB(b->relayBase(), onB->sslConfiguration());
    ASSERT_TRUE(relayA.openAccount(onA->bearer(), QString::fromStdString(CloudBackendTest::upperUuid()))) << relayA.errorText().toStdString();
    ASSERT_TRUE(relayB.openAccount(onA->bearer(), QString::fromStdString(CloudBackendTest::upperUuid()))) << relayB.errorText().toStdString();
    // Takes the first frame from both sockets before anything is published, so neither can miss
    // the change by still being opened.
    ASSERT_TRUE(relayA.nextJson() && relayB.nextJson());
    // This upload takes sync cursor 1, which the set of cursors below starts from.
    ASSERT_EQ(onA->sync("publish", CloudBackendTest::publishBody(CloudBackendTest::uuid(), device, "first", CloudBackendTest::digestOf("first"))).status, 200);
    EXPECT_TRUE(relayB.waitForChange("sync", 10'000)) << relayB.history().join('\n').toStdString();
    EXPECT_TRUE(relayA.waitForChange("sync", 10'000)) << "the publishing server's own sockets hear it too";
    const json put0{{"entity", CloudBackendTest::digestOf("first")}, {"operation", CloudBackendTest::uuid()}, {"base", "0"},
                    {"device", device}, {"envelope", CloudBackendTest::envelope()}, {"favorite", true}, {"deleted", false},
                    {"groupIds", json::array()}, {"reason", ""}};
    ASSERT_EQ(onB->metadata("put", put0).status, 200);
    EXPECT_TRUE(relayA.waitForChange("metadata", 10'000)) << relayA.history().join('\n').toStdString();
    EXPECT_TRUE(relayB.quietFor(300) || relayB.waitForChange("metadata", 1)) << "each socket hears a change once";
    relayA.clear();
    relayB.clear();

    // Both servers publish at once: every cursor is used exactly once.
    std::vector<Pending> pending;
    for (int i = 0; i < 40; ++i) {
        const std::string text = "clip " + std::to_string(i);
        // Even numbers go to b and odd ones to a, 20 uploads each, all begun before the first is
        // finished. Ids and contents are all different, so none may be answered as a duplicate.
        pending.push_back((i % 2 ? *onA : *onB).beginSync("publish", CloudBackendTest::publishBody(CloudBackendTest::uuid(), device, text,
                                                                                                 CloudBackendTest::digestOf(text))));
    }
    std::set<qint64> cursors{1};
    for (size_t i = 0; i < pending.size(); ++i) {
        // The same parity test as above, so an answer is collected by the client that began the
        // call.
        const auto r = (i % 2 ? *onA : *onB).finish(pending[i]);
        ASSERT_EQ(r.status, 200) << r.body.toStdString();
        EXPECT_TRUE(cursors.insert(CloudBackendTest::cursorOf(r)).second) << "a cursor given twice";
    }
    // The set holds 41 different cursors: the first upload and these 40. If they run from 1
    // without a gap the largest is 41; one skipped number would make it 42 or more.
    EXPECT_EQ(*cursors.rbegin(), qint64(cursors.size())) << "no gaps";

    for (int round = 0; round < 10; ++round) {
        // A retried upload reaching both servers at once makes one event, and both hear the same answer.
        const json upload = CloudBackendTest::publishBody(CloudBackendTest::uuid(), device, "retry " + std::to_string(round),
                                                          CloudBackendTest::digestOf("retry " + std::to_string(round)));
        // The body is built outside the callback, so both servers receive the same upload id.
        const auto [r1, r2] = onBoth([&](CloudTestClient& c) { return c.beginSync("publish", upload); });
        ASSERT_EQ(r1.status, 200) << r1.body.toStdString();
        ASSERT_EQ(r2.status, 200) << r2.body.toStdString();
        EXPECT_EQ(r1.object, r2.object) << "one upload id, one answer";
        // Together with the equality above this holds for both answers: repeating an upload id
        // replays the first answer instead of reporting a duplicate.
        EXPECT_EQ(r1.object["duplicate"], false);

        // The same new content from two devices at once: one event, the other a duplicate of it.
        const std::string text = "same " + std::to_string(round);
        // Here the body is built inside the callback, so the two uploads differ in id and device
        // and share just the content digest.
        const auto [s1, s2] = onBoth([&](CloudTestClient& c) {
            return c.beginSync("publish", CloudBackendTest::publishBody(CloudBackendTest::uuid(), CloudBackendTest::upperUuid(), text,
                                                                        CloudBackendTest::digestOf(text)));
        });
        ASSERT_EQ(s1.status, 200) << s1.body.toStdString();
        ASSERT_EQ(s2.status, 200) << s2.body.toStdString();
        // Which server wins is open, so the check asks that one flag is true and the other false,
        // whichever way round.
        EXPECT_NE(s1.object["duplicate"], s2.object["duplicate"]) << s1.body.toStdString() << " / " << s2.body.toStdString();
        EXPECT_EQ(s1.object["cursor"], s2.object["cursor"]) << "the duplicate names the one event";
    }
    const qint64 head = std::stoll(onB->sync("head").object["cursor"].get<std::string>());
    // The rounds did not add to the set, which still counts 41. Ten rounds with two events each
    // bring the head to 61; a retry or duplicate that took a cursor of its own would push it
    // higher.
    EXPECT_EQ(head, qint64(cursors.size()) + 20) << "one event per upload and per content";

    // The same metadata base put from both servers at once, ten times: one put accepted, and every
    // answer names the row it made.
    const std::string entity = CloudBackendTest::digestOf("entity");
    std::vector<Pending> puts;
    for (int i = 0; i < 10; ++i) {
        // All ten puts claim base 0 for an entity that has no row yet, and each has its own
        // operation id, which identifies the winner afterwards.
        const json put{{"entity", entity}, {"operation", CloudBackendTest::uuid()}, {"base", "0"}, {"device", device},
                       {"envelope", CloudBackendTest::envelope()}, {"favorite", false}, {"deleted", false},
                       {"groupIds", json::array()}, {"reason", ""}};
        puts.push_back((i % 2 ? *onA : *onB).beginMetadata("put", put));
    }
    std::set<std::string> operations;
    for (size_t i = 0; i < puts.size(); ++i) {
        const auto r = (i % 2 ? *onA : *onB).finish(puts[i]);
        // A put that lost is also answered with 200 and carries the winner's row, so the status
        // cannot show who won; the operation in the row does.
        ASSERT_EQ(r.status, 200) << r.body.toStdString();
        EXPECT_EQ(r.object["row"]["revision"], "1");
        operations.insert(r.object["row"]["operation"].get<std::string>());
    }
    EXPECT_EQ(operations.size(), 1u) << "two puts from base 0 were both accepted";
    // Metadata has its own cursor, separate from the sync cursor, which is at 61 by now. The put
    // of the "first" entity took 1, so reading after 1 leaves the one accepted put at 2.
    const auto pulled = onB->metadata("pull", json{{"after", "1"}});
    ASSERT_EQ(pulled.object["changes"].size(), 1u);
    EXPECT_EQ(pulled.object["changes"][0]["cursor"], "2") << "exactly one put moved the metadata cursor";
}

TEST_F(TwoServersIntegrationTest, PairingsAreCreatedOnceAndNoStepIsLost)
{
    // The desktop is signed in (with a vault check); the phone is signed out and talks to the other server.
    const QString recoveryKey = CloudProtocol::newKey();
    const QString owner = onA->ownerId();
    // The check is a fixed proof sealed under the new recovery key, with the owner id and event
    // label as additional data. Both constants are passed by pointer and size, so no terminator is
    // relied on.
    const CipherEnvelope check = CipherEnvelope::seal(
        QByteArray(BuildConstants::vaultProof.data(), qsizetype(BuildConstants::vaultProof.size())), CloudProtocol::key(recoveryKey),
        CloudProtocol::aad(owner, QString::fromLatin1(BuildConstants::vaultEventLabel.data(), qsizetype(BuildConstants::vaultEventLabel.size()))));
    ASSERT_EQ(onA->sync("vault", json{{"check", check.toJson()}}).status, 200);
    CloudTestClient anonymousB(*b);
    // A missing token falls back to an empty string, which the next assertion catches.
    const QString anonymous = QString::fromStdString(anonymousB.fetchAnonymousToken().object.value("token", ""));
    ASSERT_FALSE(anonymous.isEmpty());
    // The racing calls go through begin directly instead of the peer's own methods, so the peer's
    // bearer has to be added by hand.
    const auto headers = [](const PairingTestPeer& peer) {
        return QList<QPair<QByteArray, QByteArray>>{{"Authorization", "Bearer " + peer.bearer.toLatin1()}};
    };
    const auto text = [](const QByteArray& bytes) { return Base64::encodeUrl(bytes).toStdString(); };

    // Which request gets there first varies from run to run, so the races are repeated, with a new
    // pairing id each time.
    for (int round = 0; round < 8; ++round) {
        // One pairing id created on both servers at once: one is made, the other refused as such.
        PairingTestPeer first(*onA, QStringLiteral("desktop"), onA->bearer());
        PairingTestPeer second(*onB, QStringLiteral("desktop"), onA->bearer());
        // Generated once and used in both bodies; two ids would give two valid pairings and no
        // conflict.
        const std::string id = text(Crypto::randomBytes(32));
        const auto createBody = [&](const PairingTestPeer& peer) {
            // The peer's token is sent as a SHA-256 hash in hex, while the keys and the join
            // secret are base64url.
            const json inner{{"id", id}, {"side", "desktop"}, {"deviceId", peer.deviceId.toStdString()}, {"hasKey", true},
                             {"publicKey", text(peer.exchange.publicKeyX963())}, {"signingKey", text(peer.signing.publicKeyX963())},
                             {"tokenHash", Crypto::sha256(peer.token.toUtf8()).toHex().toStdString()},
                             {"joinSecret", text(Crypto::randomBytes(32))}};
            PairingSigning withKey;
            withKey.sendKey = true;
            return PairingTestPeer::canonical(peer.outer(QStringLiteral("/pair/create"), inner, withKey));
        };
        const Pending p1 = onA->begin(first.pairingUrl(), createBody(first), headers(first));
        const Pending p2 = onB->begin(second.pairingUrl(), createBody(second), headers(second));
        const auto c1 = onA->finish(p1);
        const auto c2 = onB->finish(p2);
        // Adding the two results accepts either winner and still fails when both or neither
        // succeed.
        EXPECT_EQ(int(c1.ok()) + int(c2.ok()), 1) << c1.body.toStdString() << " / " << c2.body.toStdString();
        EXPECT_EQ((c1.ok() ? c2 : c1).error().toStdString(), "PAIR_STATE_INVALID");

        // Both sides confirm at once, each on its own server: both confirmations are kept.
        PairingTestPeer desktop(*onA, QStringLiteral("desktop"), onA->bearer());
        PairingTestPeer phone(anonymousB, QStringLiteral("phone"), anonymous);
        ASSERT_EQ(desktop.create(true).status, 200);
        // The pairing was created on a and is joined on b, so b has to find it in the shared
        // database.
        const auto joined = phone.join(desktop.qr(), false);
        ASSERT_EQ(joined.status, 200) << joined.body.toStdString();
        // The join answer is the baseline: the phone's hello is computed from it, and its revision
        // is what the final count starts from.
        const PairingRecord record = PairingRecord::fromJson(joined.object);
        // The extra fields are taken by value, so adding the id and side leaves the caller's
        // object unchanged.
        const auto stepBody = [](const PairingTestPeer& peer, json extra) {
            extra["id"] = peer.pairId.toStdString();
            extra["side"] = peer.side.toStdString();
            return PairingTestPeer::canonical(peer.outer(QStringLiteral("/pair/confirm"), extra));
        };
        const Pending d = onA->begin(desktop.pairingUrl(), stepBody(desktop, json::object()), headers(desktop));
        // The phone must prove its step with a hello derived from the QR data and the joined
        // record; the desktop sends just its id and side.
        const Pending p = anonymousB.begin(phone.pairingUrl(),
                                           stepBody(phone, json{{"hello", PairingWire::hello(desktop.qr(), record).toStdString()}}),
                                           headers(phone));
        const auto confirmedD = onA->finish(d);
        const auto confirmedP = anonymousB.finish(p);
        ASSERT_EQ(confirmedD.status, 200) << confirmedD.body.toStdString();
        ASSERT_EQ(confirmedP.status, 200) << confirmedP.body.toStdString();
        const auto state = desktop.state();
        ASSERT_EQ(state.status, 200);
        // A server that wrote back a record read before the other's confirmation would erase that
        // confirmation and leave one side unconfirmed.
        EXPECT_EQ(state.object["confirmations"], (json{{"desktop", true}, {"phone", true}})) << state.body.toStdString();
        // With revision n after the join, two accepted confirmations must give n + 2; n + 1 would
        // mean that one step was written over the other.
        EXPECT_EQ(state.object["revision"], *record.revision + 2) << "one revision per accepted step";
    }
}

// Silent sockets and servers are given up on after a few seconds here, not after 75.
class TwoServersPresenceTest : public TwoServersIntegrationTest {
protected:
    static constexpr int silenceMs = 6'000;
    QStringList environment() const override { return {QStringLiteral("TAVRIN_CLOUD_RELAY_SILENCE_MS=%1").arg(silenceMs)}; }
};

TEST_F(TwoServersPresenceTest, DevicesOnEitherServerArePresentOnBoth)
{
    // A frame without a device list counts as listing nobody. The const reference keeps the
    // returned copy alive while it is searched.
    const auto lists = [](const json& frame, const QString& device) {
        const auto& devices = frame.value("devices", json::array());
        return std::find(devices.begin(), devices.end(), device.toStdString()) != devices.end();
    };
    const QString phoneId = QString::fromStdString(CloudBackendTest::upperUuid());
    const QString desktopId = QString::fromStdString(CloudBackendTest::upperUuid());
    RelayTestClient phone(a->relayBase(), onA->sslConfiguration());
    ASSERT_TRUE(phone.openAccount(onA->bearer(), phoneId)) << phone.errorText().toStdString();
    ASSERT_TRUE(phone.nextJson());
    RelayTestClient desktop(b->relayBase(), onB->sslConfiguration());
    ASSERT_TRUE(desktop.openAccount(onA->bearer(), desktopId)) << desktop.errorText().toStdString();
    const auto ready = desktop.waitFor([](const json& f) { return f["type"] == "ready"; });
    ASSERT_TRUE(ready);
    // The phone may already be in the desktop's ready frame or arrive in a later presence frame,
    // depending on how fast news travels between the servers; both are accepted.
    const bool listedAtOnce = lists(*ready, phoneId);
    EXPECT_TRUE(listedAtOnce || desktop.waitFor([&](const json& f) { return f["type"] == "presence" && lists(f, phoneId); }, 5'000))
        << "the other server's device is present here: " << desktop.history().join('\n').toStdString();
    EXPECT_TRUE(phone.waitFor([&](const json& f) { return f["type"] == "presence" && lists(f, desktopId); }, 5'000))
        << phone.history().join('\n').toStdString();

    // Going to the background on one server takes the device out of presence on the other.
    phone.sendJson(json{{"type", "lifecycle"}, {"state", "suspended"}});
    EXPECT_TRUE(desktop.waitFor([&](const json& f) { return f["type"] == "presence" && !lists(f, phoneId); }, 5'000))
        << desktop.history().join('\n').toStdString();
    // The same socket brings the device back; no reconnect is needed after a suspension.
    phone.sendJson(json{{"type", "lifecycle"}, {"state", "active"}});
    EXPECT_TRUE(desktop.waitFor([&](const json& f) { return f["type"] == "presence" && lists(f, phoneId); }, 5'000));

    // A server that stops cannot say so: its devices leave presence after the silence limit.
    a->stop();
    QElapsedTimer timer;
    timer.start();
    std::optional<json> left;
    // Waits up to 26 seconds: the 6 second limit plus ample slack for a slow machine. Each turn
    // waits at most 500 ms, so the text sent in the loop goes out well within the limit.
    while (!left && timer.elapsed() < silenceMs + 20'000) {
        desktop.sendText(QStringLiteral("state")); // keeps this socket from falling silent itself
        left = desktop.waitFor([&](const json& f) { return f["type"] == "presence" && !lists(f, phoneId); }, 500);
    }
    ASSERT_TRUE(left) << desktop.history().join('\n').toStdString();
    // The desktop is connected to the server that still runs, so it must stay listed when the
    // stopped server's phone is dropped.
    EXPECT_TRUE(lists(*left, desktopId));
}

} // namespace
} // namespace tavrin::test
