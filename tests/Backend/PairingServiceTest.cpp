// The pairing service in-process on a real SQLite store with a server clock the test moves:
// the lifetimes of codes, signatures, nonces and grants, which cannot be waited for over HTTPS.
#include "support/PairingTestPeer.h"

#include "Backend/ChangeBus.h"
#include "Backend/Database.h"
#include "Backend/DeviceDirectory.h"
#include "Backend/PairingService.h"
#include "Backend/Procedures.h"
#include "Backend/Tokens.h"
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin::test {
namespace {

// Requests built by two PairingTestPeer objects go straight into PairingService::handle, and its
// answers come back as client responses, with no network between. Service, tokens, procedures and
// peers read the same `now`, so adding to it ages codes, signatures, tokens and grants together. A
// test usually pairs with pairTemporary(), calls finish() where it needs a grant, then moves the
// clock to either side of a limit.
class PairingServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        database = Database::open(directory.filePath("cloud.sqlite"));
        const ServerClock clock = [this] { return now; };
        tokens = std::make_unique<Tokens>(Crypto::randomBytes(32), [this] { return now; });
        procedures = std::make_unique<Procedures>(*database, bus, clock);
        service = std::make_unique<PairingService>(*database, *tokens, *procedures, clock);
        QObject::connect(&bus, &ChangeBus::changed, [this](const Change& c) { changes.push_back(c); });
    }

    std::unique_ptr<PairingTestPeer> peer(const QString& side, const QString& bearer)
    {
        auto p = std::make_unique<PairingTestPeer>(unused, side, bearer);
        // The peer signs with the server's time. On the real clock its signatures could fall
        // outside the five-minute window and be refused before the rule under test is reached.
        p->clock = [this] { return now; };
        p->transport = [this](const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& headers, const QUrl& url) {
            HttpRequest request;
            request.method = "POST";
            // Only the path is passed on, so the host in the URL has no influence.
            request.path = url.path();
            request.headers = headers;
            request.body = body;
            const HttpAnswer answer = service->handle(request);
            CloudTestClient::Response r;
            r.status = answer.status;
            r.body = answer.body;
            r.object = Json::parse(answer.body);
            return r;
        };
        return p;
    }

    // A signed-in desktop holding the key and a signed-out phone, joined: decision "temporary".
    void pairTemporary()
    {
        // The vault check is stored before the phone joins, because the decision at join depends
        // on the owner's vault. Calling this again in one test replaces both peers and opens a new
        // pairing.
        const QString owner = QStringLiteral("owner-1");
        Caller account;
        account.kind = Caller::Kind::Session;
        account.ownerId = owner;
        const json check{{"v", 1},
                         {"nonce", Base64::encode(Crypto::randomBytes(12)).toStdString()},
                         {"ciphertext", Base64::encode(Crypto::randomBytes(40)).toStdString()}};
        ASSERT_TRUE(procedures->call("clipboard_sync_v3", json{{"p_action", "vault"}, {"p_data", {{"check", check}}}}, account).succeeded());
        desktop = peer("desktop", tokens->issueSession(owner));
        phone = peer("phone", tokens->issueAnonymous());
        ASSERT_EQ(desktop->create(true).status, 200);
        const auto joined = phone->join(desktop->qr(), false);
        ASSERT_EQ(joined.object["decision"]["kind"], "temporary") << joined.body.toStdString();
    }

    // Takes the joined pair through the remaining steps in order: the phone confirms with its
    // hello, the desktop confirms, the desktop hands over the key envelope, and the phone
    // finishes, which leaves the record "consumed". holdGrant() comes last and lets the phone make
    // /grant/data calls. The clock does not move here, so the grant starts at the same `now` as
    // the pairing.
    void finish()
    {
        ASSERT_EQ(phone->step("/pair/confirm", {{"hello", Base64::encodeUrl(Crypto::randomBytes(32)).toStdString()}}).status, 200);
        ASSERT_EQ(desktop->step("/pair/confirm").status, 200);
        // The key envelope is encoded with encodeUrl, unlike the vault check above, which uses
        // encode. Random bytes are enough because no test decrypts them.
        const json key{{"v", 1},
                       {"nonce", Base64::encodeUrl(Crypto::randomBytes(12)).toStdString()},
                       {"ciphertext", Base64::encodeUrl(Crypto::randomBytes(48)).toStdString()}};
        ASSERT_EQ(desktop->step("/pair/key", {{"envelope", key}}).status, 200);
        ASSERT_EQ(phone->step("/pair/finish").object["state"], "consumed");
        phone->holdGrant(desktop->pairId);
    }

    QTemporaryDir directory;
    qint64 now = 1'800'000'000'000;
    CloudTestClient unused{QUrl(QStringLiteral("https://127.0.0.1:9")), QString()};
    // Members are destroyed in reverse order, so the service, procedures and tokens go before the
    // bus and the database they were built from.
    std::unique_ptr<Database> database;
    ChangeBus bus;
    std::unique_ptr<Tokens> tokens;
    std::unique_ptr<Procedures> procedures;
    std::unique_ptr<PairingService> service;
    std::unique_ptr<PairingTestPeer> desktop;
    std::unique_ptr<PairingTestPeer> phone;
    std::vector<Change> changes;
};

TEST_F(PairingServiceTest, PendingCodeExpiresAfterFiveMinutesButAConsumedRecordStaysReadable)
{
    pairTemporary();
    now += 299'999;
    EXPECT_EQ(phone->state().status, 200);
    // This makes exactly 300,000 ms. The limit itself already counts as expired, while 299,999 ms
    // did not.
    now += 1;
    const auto expired = phone->state();
    EXPECT_EQ(expired.status, 410);
    EXPECT_EQ(expired.error(), "PAIR_EXPIRED");
    EXPECT_EQ(desktop->step("/pair/confirm").error(), "PAIR_EXPIRED");
    // A new phone with a fresh token gets the same answer, so the refusal comes from the age of
    // the code and not from who asks.
    EXPECT_EQ(peer("phone", tokens->issueAnonymous())->join(desktop->qr(), false).error(), "PAIR_EXPIRED");

    // A pairing finished in time is still answered after its code expired.
    now -= 300'000;
    // The clock is back at its starting value here, as 299,999 + 1 - 300,000 is 0.
    pairTemporary();
    finish();
    // One hour is far past the code's five minutes but within the life of the phone's anonymous
    // token, so only the code has run out.
    now += 3'600'000;
    const auto late = phone->state();
    EXPECT_EQ(late.status, 200);
    EXPECT_EQ(late.object["state"], "consumed");
}

TEST_F(PairingServiceTest, SignatureTimeWindowIsFiveMinutesEitherWay)
{
    pairTemporary();
    const json inner{{"id", phone->pairId.toStdString()}, {"side", "phone"}};
    const struct {
        qint64 skew;
        int status;
    } cases[] = {{-300'000, 200}, {300'000, 200}, {-300'001, 400}, {300'001, 400}, {0, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skew);
        // A new object in each round keeps one case's signing values out of the next, so that the
        // time is what differs.
        PairingSigning signing;
        signing.time = now + c.skew;
        EXPECT_EQ(phone->call("/pair/state", inner, signing).status, c.status);
    }
}

TEST_F(PairingServiceTest, NonceIsRememberedForTenMinutes)
{
    pairTemporary();
    finish();
    const json call = phone->grantInner("sync", "head", json::object());
    PairingSigning signing;
    signing.nonce = PairingTestPeer::freshNonce();
    EXPECT_EQ(phone->call("/grant/data", call, signing).status, 200);
    // Signed again with the current time, the same nonce stays a replay for the whole window.
    now += 599'999;
    // The time of the signature is valid again here, so the repeated nonce is what causes the
    // refusal.
    EXPECT_EQ(phone->call("/grant/data", call, signing).error(), "BAD_SIGNED_REQUEST");
    // Now 600,001 ms after the first use. Only 2 ms have passed since the refused replay, so a
    // refusal does not start the ten minutes again.
    now += 2;
    EXPECT_EQ(phone->call("/grant/data", call, signing).status, 200) << "forgotten once the window has passed";
    EXPECT_EQ(phone->call("/grant/data", call, signing).error(), "BAD_SIGNED_REQUEST") << "and remembered afresh";
}

TEST_F(PairingServiceTest, GrantEndsAfterTwentyFourHoursAndIsAnnouncedOnce)
{
    pairTemporary();
    finish();
    const QString grantDevice = phone->deviceId;
    // The heartbeat puts the phone into the owner's device list, which gives the end of the grant
    // something to remove.
    ASSERT_EQ(phone->grantData("devices", "heartbeat",
                               json{{"id", grantDevice.toStdString()},
                                    {"envelope", {{"v", 1},
                                                  {"nonce", Base64::encode(Crypto::randomBytes(12)).toStdString()},
                                                  {"ciphertext", Base64::encode(Crypto::randomBytes(40)).toStdString()}}}})
                  .status,
              200);
    EXPECT_EQ(procedures->devices().entries("owner-1").size(), 1u);
    EXPECT_TRUE(service->takeEndedGrants().empty());

    now += 86'400'000 - 1;
    phone->bearer = tokens->issueAnonymous(); // the first anonymous token has run out by now
    EXPECT_EQ(phone->grantData("sync", "head", json::object()).status, 200);
    now += 1;
    // At exactly 86,400,000 ms the grant is refused. The bearer was renewed a millisecond earlier,
    // so the 403 comes from the grant and not from the token.
    const auto ended = phone->grantData("sync", "head", json::object());
    EXPECT_EQ(ended.status, 403);
    EXPECT_EQ(ended.error(), "GRANT_EXPIRED_OR_REVOKED");

    // Drops the changes recorded so far, so that what is counted below comes from
    // takeEndedGrants() alone.
    changes.clear();
    const auto gone = service->takeEndedGrants();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].deviceId, grantDevice);
    EXPECT_TRUE(procedures->devices().entries("owner-1").empty());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].channel, "devices");
    EXPECT_TRUE(service->takeEndedGrants().empty()) << "each ended grant is reported once";
}

TEST_F(PairingServiceTest, AnUnreadableVaultIsAnErrorNotAMissingKey)
{
    const QString owner = QStringLiteral("owner-2");
    desktop = peer("desktop", tokens->issueSession(owner));
    phone = peer("phone", tokens->issueAnonymous());
    ASSERT_EQ(desktop->create(true).status, 200);
    // The pairing already exists, so create() is unaffected and the join is the first step to meet
    // the lost table. A failed read must not look like an owner who has no vault.
    database->exec(QStringLiteral("DROP TABLE sync_vault"));
    const auto joined = phone->join(desktop->qr(), false);
    EXPECT_EQ(joined.status, 500) << joined.body.toStdString();
    EXPECT_EQ(joined.object.value("error", ""), "INTERNAL_ERROR") << "not a \"blocked\" decision";
}

} // namespace
} // namespace tavrin::test
