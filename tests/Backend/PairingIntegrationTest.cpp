// The pairing endpoint over HTTPS: every path of both sides, the decision rule, refusals of forged,
// replayed, expired and mis-signed calls, grant data calls and their channels, and restarts.
#include "support/CloudBackendFixture.h"
#include "support/PairingTestPeer.h"

#include "BuildConstants.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/Wire/CloudProtocol.h"

namespace tavrin::test {
namespace {

// The fixture gives each test accounts, signed-in or signed-out peers, and the shared steps of a
// pairing. A peer plays one side and signs its own calls, so a test holds both ends and the server
// is the sole go-between. The usual order is create, join, phone confirm with a hello, desktop
// confirm, key from the source, finish by the target. The tests take the answer of one step and
// feed it into the next, because hellos and envelopes are computed from the record as well as the
// code.
class PairingIntegrationTest : public CloudBackendTest {
protected:
    // Peers for a signed-in side are built on this client. Tests declare the account before its
    // peers, so the peers are destroyed first.
    struct Account {
        std::unique_ptr<CloudTestClient> client;
        QString owner;
        QString recoveryKey; // empty when the account holds no vault check
    };

    // With a vault the account publishes a check sealed under a fresh recovery key, and the server
    // can then see that a key exists for it. Without one, a later claim to hold the key counts for
    // nothing, which the "claimed key without a vault" case relies on. The status check is an
    // EXPECT because gtest's ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    Account newAccount(bool withVault)
    {
        Account a;
        a.client = account();
        a.owner = a.client->ownerId();
        if (withVault) {
            a.recoveryKey = CloudProtocol::newKey();
            // The owner id and the event label go in as associated data, which ties the check to
            // this account. The constants are passed with explicit sizes, so nothing depends on a
            // terminating zero.
            const CipherEnvelope check = CipherEnvelope::seal(
                QByteArray(BuildConstants::vaultProof.data(), qsizetype(BuildConstants::vaultProof.size())),
                CloudProtocol::key(a.recoveryKey),
                CloudProtocol::aad(a.owner, QString::fromLatin1(BuildConstants::vaultEventLabel.data(),
                                                                qsizetype(BuildConstants::vaultEventLabel.size()))));
            const auto stored = a.client->sync("vault", json{{"check", check.toJson()}});
            EXPECT_EQ(stored.status, 200) << stored.body.toStdString();
        }
        return a;
    }

    // A failed fetch is recorded but does not stop the test: the token then defaults to an empty
    // string and later calls run with that bearer.
    QString anonymousToken()
    {
        const auto r = anonymous->fetchAnonymousToken();
        EXPECT_EQ(r.status, 200);
        return QString::fromStdString(r.object.value("token", ""));
    }

    // A null account means a signed-out side, which runs on the shared anonymous client with a
    // token fetched for this peer. For a signed-in side the bearer is read here, so the account's
    // client must already have its token.
    std::unique_ptr<PairingTestPeer> peer(const QString& side, const Account* signedIn)
    {
        if (signedIn)
            return std::make_unique<PairingTestPeer>(*signedIn->client, side, signedIn->client->bearer());
        return std::make_unique<PairingTestPeer>(*anonymous, side, anonymousToken());
    }

    void SetUp() override
    {
        CloudBackendTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so control
        // still arrives here. Without a backend there is nothing to build a client for.
        if (!cloud)
            return;
        anonymous = client();
    }

    // For answers that should succeed. Tests also call it and drop the result when success is all
    // that matters. Expected refusals read error() from the response instead, since a refusal
    // would fail the status check here.
    static PairingRecord recordOf(const CloudTestClient::Response& r)
    {
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        return PairingRecord::fromJson(r.object);
    }

    // Desktop created and phone joined; returns the join answer.
    CloudTestClient::Response pair(PairingTestPeer& desktop, bool desktopKey, PairingTestPeer& phone, bool phoneKey)
    {
        // The create must come first, because the phone joins with the code the desktop shows for
        // that pairing. The join answer goes back unparsed, so a caller can check its status or
        // turn it into a record.
        const auto created = desktop.create(desktopKey);
        EXPECT_EQ(created.status, 200) << created.body.toStdString();
        return phone.join(desktop.qr(), phoneKey);
    }

    // Shared by the signed-out peers of a test. As a member of the base fixture it is destroyed
    // after the members of a derived one, so it outlives peers kept there.
    std::unique_ptr<CloudTestClient> anonymous;
};

// Walks the whole temporary path once and tries the forbidden move at each stage before the
// allowed one, so a refusal also has to leave the pairing fit to continue.
TEST_P(PairingIntegrationTest, TemporaryPairingFromSignedInDesktopToSignedOutPhone)
{
    Account a = newAccount(true);
    auto desktop = peer("desktop", &a);
    auto phone = peer("phone", nullptr);

    const auto created = desktop->create(true);
    const PairingRecord fresh = recordOf(created);
    EXPECT_EQ(fresh.version, 2);
    EXPECT_EQ(fresh.revision, 1);
    EXPECT_EQ(fresh.environment, PairingTestPeer::environment());
    EXPECT_EQ(fresh.state, "pending");
    // A pairing lives five minutes, 300'000 ms. The tolerance of 5'000 ms absorbs the request time
    // and rounding: 298'000 left passes, 294'000 does not.
    EXPECT_NEAR(double(fresh.expiresAt - PairingTestPeer::nowMs()), 300'000.0, 5'000.0);
    EXPECT_EQ(fresh.desktop.ownerId, a.owner);
    EXPECT_FALSE(fresh.phone);
    EXPECT_FALSE(fresh.decision);
    // The expected value stands in extra parentheses because the preprocessor does not treat
    // braces as grouping. Without them its commas would split it into several macro arguments.
    EXPECT_EQ(created.object["confirmations"], (json{{"desktop", false}, {"phone", false}}));
    // This looks at the raw answer rather than the parsed record, since contains is also true for
    // a member that is present but null.
    for (const char* absent : {"phone", "decision", "hello", "envelope", "vault", "receipt"})
        EXPECT_FALSE(created.object.contains(absent)) << absent << " is left out, never null";
    EXPECT_EQ(created.header("Content-Type"), "application/json");

    // The phone checks the echo of its join exactly like this.
    const PairingQR qr = desktop->qr();
    const PairingRecord joined = recordOf(phone->join(qr, false));
    EXPECT_EQ(joined.id, qr.pairId);
    EXPECT_EQ(joined.expiresAt, qr.expiresAt);
    EXPECT_EQ(joined.desktop.publicKey, qr.desktopPublicKey);
    ASSERT_TRUE(joined.phone);
    EXPECT_EQ(joined.phone->deviceId, phone->deviceId);
    EXPECT_EQ(joined.phone->publicKey, Base64::encodeUrl(phone->exchange.publicKeyX963()));
    EXPECT_FALSE(joined.phone->ownerId) << "a signed-out phone has no owner";
    EXPECT_EQ(joined.revision, 2);
    ASSERT_TRUE(joined.decision);
    EXPECT_EQ(joined.decision->kind, "temporary");
    EXPECT_EQ(joined.decision->source, "desktop");
    EXPECT_EQ(joined.decision->target, "phone");
    EXPECT_EQ(joined.decision->ownerId, a.owner);
    EXPECT_EQ(joined.decision->sourceDeviceId, desktop->deviceId);
    EXPECT_EQ(joined.decision->targetDeviceId, phone->deviceId);
    EXPECT_FALSE(joined.decision->targetOwnerId);
    ASSERT_TRUE(joined.vault) << "the target checks the received key against the vault";
    EXPECT_NO_THROW(PairingWire::context(qr, joined)) << "the record binds to the scanned code";

    // Key material is refused until both sides confirmed.
    const json early = PairingWire::seal(a.recoveryKey, desktop->exchange, qr, joined, PairingWire::Side::desktop).toJson();
    EXPECT_EQ(desktop->step("/pair/key", {{"envelope", early}}).error(), "PAIR_STATE_INVALID");

    // The phone sends a hello with its confirmation and the desktop sends none. The hello comes
    // back in the record, where the desktop can compare it with the one it computes from the same
    // code and record.
    const PairingRecord phoneConfirmed =
        recordOf(phone->step("/pair/confirm", {{"hello", PairingWire::hello(qr, joined).toStdString()}}));
    EXPECT_EQ(phoneConfirmed.confirmations.at("phone"), true);
    EXPECT_EQ(phoneConfirmed.confirmations.at("desktop"), false);
    EXPECT_EQ(phoneConfirmed.hello, PairingWire::hello(qr, joined)) << "the desktop checks the phone's hello";
    const PairingRecord bothConfirmed = recordOf(desktop->step("/pair/confirm"));
    EXPECT_GT(bothConfirmed.revision, phoneConfirmed.revision);

    // The wrong side tries first, while no envelope is stored yet. Were the desktop to send first,
    // the phone's refusal could also be explained by a key already being in place.
    const PairingEnvelope sealed = PairingWire::seal(a.recoveryKey, desktop->exchange, qr, bothConfirmed, PairingWire::Side::desktop);
    EXPECT_EQ(phone->step("/pair/key", {{"envelope", sealed.toJson()}}).error(), "PAIR_STATE_INVALID")
        << "only the source sends the key";
    const PairingRecord keyed = recordOf(desktop->step("/pair/key", {{"envelope", sealed.toJson()}}));
    ASSERT_TRUE(keyed.envelope);
    const PairingRecord resent = recordOf(desktop->step("/pair/key", {{"envelope", sealed.toJson()}}));
    EXPECT_EQ(resent.revision, keyed.revision) << "an identical re-send changes nothing";
    // Sealing the same key a second time gives a different envelope, and the server compares
    // envelopes, not keys. The byte-for-byte repeat above is accepted without a new revision,
    // while this one would replace what the phone may already have read and is refused.
    const json other = PairingWire::seal(a.recoveryKey, desktop->exchange, qr, bothConfirmed, PairingWire::Side::desktop).toJson();
    EXPECT_EQ(desktop->step("/pair/key", {{"envelope", other}}).error(), "PAIR_STATE_INVALID");

    // The phone opens the key it polls and checks it against the vault, then finishes.
    const PairingRecord polled = recordOf(phone->state());
    EXPECT_EQ(PairingWire::open(phone->exchange, qr, polled), a.recoveryKey);
    EXPECT_EQ(desktop->step("/pair/finish").error(), "PAIR_STATE_INVALID") << "only the target finishes";
    // The clock is read before the call, so the difference below is the grant's life plus at most
    // the request time. A temporary grant lasts 24 hours, 86'400'000 ms, with 10'000 ms allowed
    // either way.
    const qint64 before = PairingTestPeer::nowMs();
    const PairingRecord finished = recordOf(phone->step("/pair/finish"));
    EXPECT_EQ(finished.state, "consumed");
    ASSERT_TRUE(finished.receipt);
    EXPECT_EQ(finished.receipt->id, qr.pairId);
    EXPECT_EQ(finished.receipt->ownerId, a.owner);
    EXPECT_EQ(finished.receipt->deviceId, phone->deviceId);
    EXPECT_EQ(finished.receipt->permanent, false);
    ASSERT_TRUE(finished.receipt->expiresAt);
    EXPECT_NEAR(double(*finished.receipt->expiresAt - before), 86'400'000.0, 10'000.0);
    EXPECT_EQ(recordOf(phone->step("/pair/finish")).revision, finished.revision) << "a repeated finish is a no-op";
    EXPECT_EQ(recordOf(desktop->step("/pair/cancel")).state, "consumed") << "cancel after the end changes nothing";

    // The grant acts for the account on its channels.
    phone->holdGrant(qr.pairId);
    // Both heads are read back to back with nothing published between them, so the whole answers
    // can be compared. A write placed between the two reads would break the equality.
    const auto accountHead = a.client->sync("head");
    const auto grantHead = phone->grantData("sync", "head", json::object());
    ASSERT_EQ(grantHead.status, 200) << grantHead.body.toStdString();
    EXPECT_EQ(grantHead.object, accountHead.object);
}

// Runs one fresh pairing for each combination of account and claimed key and checks the decision
// in the join answer. No confirmation follows, so the cases do not depend on one another.
TEST_P(PairingIntegrationTest, DecisionRuleCoversEverySideCombination)
{
    Account a = newAccount(true);
    Account b = newAccount(true);
    Account noKey = newAccount(false);
    Account aAgain; // a second client of account A, without the key
    aAgain.client = client();
    // The copied session cookie makes this client act for the same account, and it then fetches a
    // token of its own for its peers to carry. The owner id is copied by hand because newAccount
    // did not build this entry.
    aAgain.client->setCookie(a.client->cookie());
    ASSERT_TRUE(aAgain.client->fetchToken().ok());
    aAgain.owner = a.owner;

    struct Side {
        const Account* account;
        bool hasKey;
    };
    // A null targetOwner in a row with a source means the receiving side is signed out. In rows
    // without a source, both owner fields are null and must not be read.
    struct Case {
        const char* name;
        Side desktop;
        Side phone;
        const char* kind;
        const char* source; // nullptr when the decision has no direction
        const Account* owner;
        const Account* targetOwner;
    };
    // With two valid keys the result is noop for one account and choose-source for two. With one,
    // that side is the source: a target on the same account gets permanent-key, any other target
    // gets temporary. A claimed key counts only if the side's account holds a vault, so in the
    // "claimed key without a vault" row both sides claim one, yet neither counts and the result is
    // blocked, just as with no keys.
    const Case cases[] = {
        {"same account, both keys", {&a, true}, {&aAgain, true}, "noop", nullptr, nullptr, nullptr},
        {"different accounts, both keys", {&a, true}, {&b, true}, "choose-source", nullptr, nullptr, nullptr},
        {"desktop key, phone same account", {&a, true}, {&aAgain, false}, "permanent-key", "desktop", &a, &a},
        {"desktop key, phone signed out", {&a, true}, {nullptr, false}, "temporary", "desktop", &a, nullptr},
        {"desktop key, phone other account", {&a, true}, {&noKey, false}, "temporary", "desktop", &a, &noKey},
        {"phone key, desktop same account", {&aAgain, false}, {&a, true}, "permanent-key", "phone", &a, &a},
        {"phone key, desktop signed out", {nullptr, false}, {&b, true}, "temporary", "phone", &b, nullptr},
        {"claimed key without a vault", {&noKey, true}, {nullptr, true}, "blocked", nullptr, nullptr, nullptr},
        {"no keys", {nullptr, false}, {nullptr, false}, "blocked", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto desktop = peer("desktop", c.desktop.account);
        auto phone = peer("phone", c.phone.account);
        const PairingRecord r = recordOf(pair(*desktop, c.desktop.hasKey, *phone, c.phone.hasKey));
        ASSERT_TRUE(r.decision);
        EXPECT_EQ(r.decision->kind, c.kind);
        // A decision without direction names no source and carries no vault. Leaving the iteration
        // here also keeps the lines below from following the null owner pointer.
        if (!c.source) {
            EXPECT_FALSE(r.decision->source);
            EXPECT_FALSE(r.vault);
            continue;
        }
        // The strings are wrapped because comparing two plain char pointers would compare
        // addresses, not text.
        const bool fromDesktop = QLatin1String(c.source) == QLatin1String("desktop");
        EXPECT_EQ(r.decision->source, c.source);
        EXPECT_EQ(r.decision->target, fromDesktop ? "phone" : "desktop");
        EXPECT_EQ(r.decision->ownerId, c.owner->owner);
        EXPECT_EQ(r.decision->sourceDeviceId, fromDesktop ? desktop->deviceId : phone->deviceId);
        EXPECT_EQ(r.decision->targetDeviceId, fromDesktop ? phone->deviceId : desktop->deviceId);
        // Both branches need one common type, hence the spelled-out optional. For "desktop key,
        // phone other account" the expected value is the id of noKey; for a signed-out phone it is
        // an empty optional.
        EXPECT_EQ(r.decision->targetOwnerId, c.targetOwner ? std::optional<QString>(c.targetOwner->owner) : std::nullopt);
        EXPECT_TRUE(r.vault);
    }
}

// Runs two separate pairings: one where the users must pick the source because both accounts hold
// a key, and one that hands the key to another device of the same account.
TEST_P(PairingIntegrationTest, ChooseSourceThenSelectGivesTemporaryAndPermanentKeyEndsWithoutGrant)
{
    Account a = newAccount(true);
    Account b = newAccount(true);
    auto desktop = peer("desktop", &a);
    auto phone = peer("phone", &b);
    EXPECT_EQ(recordOf(pair(*desktop, true, *phone, true)).decision->kind, "choose-source");
    // A hello is sent along on purpose. A phone confirming without one gets INVALID_REQUEST, which
    // would hide the state refusal this line is after.
    EXPECT_EQ(phone->step("/pair/confirm", {{"hello", Base64::encodeUrl(Crypto::randomBytes(32)).toStdString()}}).error(),
              "PAIR_STATE_INVALID")
        << "nothing to confirm before a source is chosen";
    // The bad value is refused as a malformed request and leaves the choice open, as the valid
    // select right after it shows.
    EXPECT_EQ(desktop->step("/pair/select", {{"source", "sideways"}}).error(), "INVALID_REQUEST");
    // Picking the phone makes account B the owner and the desktop's account A the target. The
    // accounts differ, so the result is temporary, never permanent-key.
    const PairingRecord selected = recordOf(desktop->step("/pair/select", {{"source", "phone"}}));
    EXPECT_EQ(selected.decision->kind, "temporary");
    EXPECT_EQ(selected.decision->source, "phone");
    EXPECT_EQ(selected.decision->ownerId, b.owner);
    EXPECT_EQ(selected.decision->targetOwnerId, a.owner);
    // Both confirmations still stand at false after the choice, so each side has yet to agree to
    // the direction that was picked.
    EXPECT_EQ(selected.confirmations, (std::map<QString, bool>{{"desktop", false}, {"phone", false}}));
    EXPECT_EQ(phone->step("/pair/select", {{"source", "desktop"}}).error(), "PAIR_STATE_INVALID")
        << "the decision is frozen once chosen";

    // Permanent key: the phone of the same account receives the key; no grant comes of it.
    Account aAgain;
    aAgain.client = client();
    aAgain.client->setCookie(a.client->cookie());
    ASSERT_TRUE(aAgain.client->fetchToken().ok());
    auto desktop2 = peer("desktop", &a);
    auto phone2 = peer("phone", &aAgain);
    // The phone is on the same account but claims no key, which gives permanent-key. The steps
    // that follow are those of a temporary pairing; the difference shows in the receipt.
    const PairingRecord joined = recordOf(pair(*desktop2, true, *phone2, false));
    ASSERT_EQ(joined.decision->kind, "permanent-key");
    recordOf(phone2->step("/pair/confirm", {{"hello", PairingWire::hello(desktop2->qr(), joined).toStdString()}}));
    const PairingRecord confirmed = recordOf(desktop2->step("/pair/confirm"));
    recordOf(desktop2->step("/pair/key",
                            {{"envelope", PairingWire::seal(a.recoveryKey, desktop2->exchange, desktop2->qr(), confirmed,
                                                            PairingWire::Side::desktop)
                                              .toJson()}}));
    const PairingRecord done = recordOf(phone2->step("/pair/finish"));
    EXPECT_EQ(done.state, "consumed");
    EXPECT_EQ(done.receipt->permanent, true);
    EXPECT_FALSE(done.receipt->expiresAt);
    // The phone acts as if it had a grant under the pairing id. The server answers that there is
    // none, because this pairing ended with the key itself and not with access on loan.
    phone2->holdGrant(desktop2->pairId);
    EXPECT_EQ(phone2->grantData("sync", "head", json::object()).error(), "GRANT_UNAVAILABLE");
}

// One joined pairing serves all cases, so none of the refused calls may change it. The table
// covers calls that fail on their own; the parts after it need an accepted call, a second phone or
// a restart.
TEST_P(PairingIntegrationTest, ForgedReplayedExpiredAndMisSignedCallsAreRefused)
{
    Account a = newAccount(true);
    auto desktop = peer("desktop", &a);
    auto phone = peer("phone", nullptr);
    ASSERT_EQ(pair(*desktop, true, *phone, false).status, 200);
    const json stateInner{{"id", phone->pairId.toStdString()}, {"side", "phone"}};
    const QString statePath = QStringLiteral("/pair/state");

    // Builds a correctly signed call, changes it afterwards and sends it, so the signature no
    // longer fits or the outer form is wrong. Each use starts from a new call, which keeps the
    // cases apart from the replay check.
    auto withOuter = [&](const std::function<void(json&)>& change) {
        json o = phone->outer(statePath, stateInner);
        change(o);
        return phone->send(o);
    };
    // Each case holds a function, so its request is built and sent inside the loop, under its own
    // trace, and not while the table is being filled.
    struct Case {
        const char* name;
        std::function<CloudTestClient::Response()> send;
        int status;
        const char* code;
    };
    // Each variant departs from a good call in one point: the key, or a time 301'000 ms off, one
    // second more than five minutes, in the past or the future.
    PairingTestPeer::Signing foreignKey;
    foreignKey.key = Crypto::randomBytes(32);
    PairingTestPeer::Signing stale;
    stale.time = PairingTestPeer::nowMs() - 301'000;
    PairingTestPeer::Signing early;
    early.time = PairingTestPeer::nowMs() + 301'000;
    // The signature covers the raw bytes: the changed body gains a space after its first
    // character, so it is still the same JSON but is refused. The time must be an integer, so the
    // same digits as text fail too. The p_key field must be present even when no key belongs in
    // it. The cases that call http.send directly skip the signing and test what the server does
    // with a body it cannot take apart, or with one of 3 MiB.
    const Case cases[] = {
        {"signed with another key", [&] { return phone->call(statePath, stateInner, foreignKey); }, 400, "BAD_SIGNED_REQUEST"},
        {"signed the desktop's way", [&] { return desktop->call(statePath, stateInner); }, 400, "BAD_SIGNED_REQUEST"},
        {"older than the window", [&] { return phone->call(statePath, stateInner, stale); }, 400, "BAD_SIGNED_REQUEST"},
        {"from the future", [&] { return phone->call(statePath, stateInner, early); }, 400, "BAD_SIGNED_REQUEST"},
        {"body changed after signing",
         [&] { return withOuter([](json& o) { o["p_raw"] = std::string(o["p_raw"]).replace(1, 0, " "); }); }, 400,
         "BAD_SIGNED_REQUEST"},
        {"path changed after signing", [&] { return withOuter([](json& o) { o["p_path"] = "/pair/cancel"; }); }, 400,
         "BAD_SIGNED_REQUEST"},
        {"time as text", [&] { return withOuter([](json& o) { o["p_time"] = std::to_string(o["p_time"].get<qint64>()); }); },
         400, "BAD_SIGNED_REQUEST"},
        {"time with a fraction", [&] { return withOuter([](json& o) { o["p_time"] = o["p_time"].get<double>() + 0.5; }); },
         400, "BAD_SIGNED_REQUEST"},
        {"key where none belongs", [&] { return withOuter([&](json& o) { o["p_key"] = Base64::encodeUrl(phone->requestKey).toStdString(); }); },
         400, "BAD_SIGNED_REQUEST"},
        {"p_key missing", [&] { return withOuter([](json& o) { o.erase("p_key"); }); }, 400, "BAD_SIGNED_REQUEST"},
        {"short nonce", [&] { return withOuter([](json& o) { o["p_nonce"] = "abc"; }); }, 400, "BAD_SIGNED_REQUEST"},
        {"raw not an object", [&] {
             // The array is signed like any other content, so its shape is the one thing wrong
             // with the call.
             PairingTestPeer::Signing s;
             json o = phone->outer(statePath, json::array({1, 2}), s);
             return phone->send(o);
         },
         400, "BAD_SIGNED_REQUEST"},
        {"broken JSON", [&] { return phone->http.send(phone->pairingUrl(), "{\"p_path\":", {{"Authorization", "Bearer " + phone->bearer.toLatin1()}}); },
         400, "BAD_SIGNED_REQUEST"},
        {"oversized body", [&] { return phone->http.send(phone->pairingUrl(), QByteArray(3 * 1024 * 1024, ' '), {{"Authorization", "Bearer " + phone->bearer.toLatin1()}}); },
         413, "INVALID_REQUEST"},
        {"outer body an array", [&] { return phone->http.send(phone->pairingUrl(), "[]", {{"Authorization", "Bearer " + phone->bearer.toLatin1()}}); },
         400, "BAD_SIGNED_REQUEST"},
        {"forged bearer", [&] {
             // The key and pairing id are the real ones and the bearer alone is spoiled, so the
             // 401 comes from the login and not from the signature.
             PairingTestPeer forged(phone->http, "phone", phone->bearer + "x");
             forged.requestKey = phone->requestKey;
             forged.pairId = phone->pairId;
             return forged.state();
         },
         401, "INVALID_LOGIN"},
        {"no bearer", [&] { return phone->http.send(phone->pairingUrl(), PairingTestPeer::canonical(phone->outer(statePath, stateInner))); },
         401, "INVALID_LOGIN"},
        {"unknown pairing", [&] { return phone->call(statePath, json{{"id", Base64::encodeUrl(Crypto::randomBytes(32)).toStdString()}, {"side", "phone"}}); },
         404, "PAIR_UNAVAILABLE"},
        {"account changed", [&] {
             // The phone joined signed out, and here the same key and pairing arrive under account
             // A's login. A valid signature is not enough: the caller's account must still be the
             // one that joined.
             PairingTestPeer signedIn(*a.client, "phone", a.client->bearer());
             signedIn.requestKey = phone->requestKey;
             signedIn.pairId = phone->pairId;
             return signedIn.state();
         },
         409, "ACCOUNT_CHANGED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = c.send();
        EXPECT_EQ(r.status, c.status) << r.body.toStdString();
        EXPECT_EQ(r.error(), c.code);
        // Refusals are JSON as well, including those for an oversized body or a missing login, so
        // a client can always read the code.
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }

    // A replay of an accepted call is refused, and so is a join with a wrong bootstrap proof.
    const json once = phone->outer(statePath, stateInner);
    EXPECT_EQ(phone->send(once).status, 200);
    const auto replay = phone->send(once);
    EXPECT_EQ(replay.status, 400);
    EXPECT_EQ(replay.error(), "BAD_SIGNED_REQUEST");

    // The id and the desktop's key stay right and the bootstrap alone is random. Nobody has
    // confirmed yet, so another phone could still take over, and the proof is what stops this one.
    PairingQR wrong = desktop->qr();
    wrong.bootstrap = Base64::encodeUrl(Crypto::randomBytes(32));
    auto intruder = peer("phone", nullptr);
    EXPECT_EQ(intruder->join(wrong, false).error(), "JOIN_SECRET_INVALID");

    // The nonce memory survives a restart inside the window.
    const json beforeRestart = phone->outer(statePath, stateInner);
    EXPECT_EQ(phone->send(beforeRestart).status, 200);
    restart();
    CloudTestClient fresh(*cloud);
    PairingTestPeer again(fresh, "phone", phone->bearer);
    EXPECT_EQ(again.send(beforeRestart).error(), "BAD_SIGNED_REQUEST");
}

// Follows one pairing from join to cancel and tries each side's steps too early, twice or too
// late, then turns to a blocked pairing and to bad create calls.
TEST_P(PairingIntegrationTest, StepsOutOfOrderOrAfterTheEndAreRefused)
{
    Account a = newAccount(true);
    auto desktop = peer("desktop", &a);
    auto phone = peer("phone", nullptr);
    const PairingRecord joined = recordOf(pair(*desktop, true, *phone, false));
    // Neither refusal may count as progress. If the confirm without a hello were recorded, the
    // take-over by a second phone below would be turned away.
    EXPECT_EQ(phone->step("/pair/finish").error(), "PAIR_STATE_INVALID") << "nothing to finish without a key";
    EXPECT_EQ(phone->step("/pair/confirm").error(), "INVALID_REQUEST") << "the phone confirms with its hello";

    // Another phone may take over while nobody confirmed; the record follows it.
    auto second = peer("phone", nullptr);
    const PairingRecord retaken = recordOf(second->join(desktop->qr(), false));
    EXPECT_EQ(retaken.phone->deviceId, second->deviceId);
    EXPECT_EQ(retaken.decision->targetDeviceId, second->deviceId);
    // Joining replaced the request key along with the device, so the first phone now fails at the
    // signature instead of being told that it was replaced.
    EXPECT_EQ(phone->state().error(), "BAD_SIGNED_REQUEST") << "the replaced phone's key no longer signs";
    EXPECT_EQ(recordOf(second->join(desktop->qr(), false)).revision, retaken.revision) << "a repeated join changes nothing";

    // The hello is computed from the retaken record, which names the second phone; the earlier one
    // still describes the first. This confirmation is what closes the pairing to other phones.
    recordOf(second->step("/pair/confirm", {{"hello", PairingWire::hello(desktop->qr(), retaken).toStdString()}}));
    auto third = peer("phone", nullptr);
    EXPECT_EQ(third->join(desktop->qr(), false).error(), "PAIR_ALREADY_FINISHED") << "no take-over after a confirmation";
    EXPECT_EQ(recordOf(second->join(desktop->qr(), false)).phone->deviceId, second->deviceId)
        << "the joined phone may repeat its join";

    // Either side may cancel, even after a confirmation. The cancel raises the revision once; the
    // phone's own cancel further down finds the pairing ended and leaves the number as it is.
    const PairingRecord cancelled = recordOf(desktop->step("/pair/cancel"));
    EXPECT_EQ(cancelled.state, "cancelled");
    EXPECT_GT(cancelled.revision, retaken.revision);
    EXPECT_EQ(recordOf(second->state()).state, "cancelled");
    EXPECT_EQ(desktop->step("/pair/confirm").error(), "PAIR_ALREADY_FINISHED");
    EXPECT_EQ(recordOf(second->step("/pair/cancel")).revision, cancelled.revision);
    EXPECT_EQ(third->join(desktop->qr(), false).error(), "PAIR_ALREADY_FINISHED");

    // A blocked pairing has nothing to confirm; a taken pairing id cannot be created again.
    auto lonelyDesktop = peer("desktop", nullptr);
    auto lonelyPhone = peer("phone", nullptr);
    ASSERT_EQ(recordOf(pair(*lonelyDesktop, false, *lonelyPhone, false)).decision->kind, "blocked");
    EXPECT_EQ(lonelyDesktop->step("/pair/confirm").error(), "PAIR_STATE_INVALID");
    // A second desktop with the same login but its own keys. The create body is written out by
    // hand so that the id, and later the public key, can be chosen freely.
    PairingTestPeer copy(*anonymous, "desktop", lonelyDesktop->bearer);
    json inner{{"id", lonelyDesktop->pairId.toStdString()}, {"side", "desktop"}, {"deviceId", "D"}, {"hasKey", false},
               {"publicKey", Base64::encodeUrl(copy.exchange.publicKeyX963()).toStdString()},
               {"signingKey", Base64::encodeUrl(copy.signing.publicKeyX963()).toStdString()},
               {"tokenHash", std::string(64, 'a')},
               {"joinSecret", Base64::encodeUrl(Crypto::randomBytes(32)).toStdString()}};
    PairingTestPeer::Signing withKey;
    withKey.sendKey = true;
    EXPECT_EQ(copy.call("/pair/create", inner, withKey).error(), "PAIR_STATE_INVALID");
    // A new id removes the reason for the previous refusal, so what remains is the key. It has the
    // form of an uncompressed point, 65 bytes as 1 + 32 + 32 with a leading 0x04, so a check of
    // length and prefix alone would let it through.
    inner["id"] = Base64::encodeUrl(Crypto::randomBytes(32)).toStdString();
    inner["publicKey"] = Base64::encodeUrl(QByteArray(65, '\x04')).toStdString();
    EXPECT_EQ(copy.call("/pair/create", inner, withKey).error(), "INVALID_REQUEST") << "not a point on the curve";
    Q_UNUSED(joined);
}

// Starts each test with a grant already in use, so the tests deal with what a grant can do and how
// it ends. The pairing itself is covered by the tests on the parent fixture.
class GrantIntegrationTest : public PairingIntegrationTest {
protected:
    // A finished temporary pairing: account A's desktop gave a signed-out phone a grant.
    void SetUp() override
    {
        // The parent must run first: it creates the anonymous client on which the holder's peer is
        // built.
        PairingIntegrationTest::SetUp();
        if (!cloud)
            return;
        owner = newAccount(true);
        desktop = peer("desktop", &owner);
        holder = peer("phone", nullptr);
        // The steps have to run in this order, since the server takes no key before both sides
        // confirmed and no finish before the key. The envelope is sealed for the record returned
        // by the last confirmation.
        const PairingRecord joined = recordOf(pair(*desktop, true, *holder, false));
        recordOf(holder->step("/pair/confirm", {{"hello", PairingWire::hello(desktop->qr(), joined).toStdString()}}));
        const PairingRecord confirmed = recordOf(desktop->step("/pair/confirm"));
        recordOf(desktop->step("/pair/key", {{"envelope", PairingWire::seal(owner.recoveryKey, desktop->exchange, desktop->qr(),
                                                                           confirmed, PairingWire::Side::desktop)
                                                               .toJson()}}));
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on with
        // a half-finished pairing.
        ASSERT_EQ(recordOf(holder->step("/pair/finish")).state, "consumed");
        holder->holdGrant(desktop->pairId);
    }

    // Declared before the peers and therefore destroyed after them, because the desktop peer is
    // built on this account's client.
    Account owner;
    std::unique_ptr<PairingTestPeer> desktop;
    std::unique_ptr<PairingTestPeer> holder;
};

TEST_P(GrantIntegrationTest, GrantSeesOnlyWhatItsChannelAllowsAndOnlyItsOwner)
{
    const std::string ownDevice = holder->deviceId.toStdString();
    const std::string digest = digestOf("grant-visible");
    // The owner and a stranger publish one event each. The count of exactly one further down
    // therefore proves both that the owner's event is visible and that the stranger's is not.
    ASSERT_EQ(owner.client->sync("publish", publishBody(uuid(), upperUuid(), sealed(64), digest)).status, 200);
    Account stranger = newAccount(true);
    ASSERT_EQ(stranger.client->sync("publish", publishBody(uuid(), upperUuid(), sealed(64), digestOf("stranger"))).status, 200);

    struct Case {
        const char* channel;
        const char* action;
        json data;
        int status;
        const char* code; // nullptr on success
    };
    // What is allowed depends on the data as well as on the action. Reading the vault passes while
    // sending a check is refused, and a heartbeat may name the holder's own device but no other.
    // An unknown channel is answered like a forbidden action, and data of the wrong shape on an
    // allowed action is a 400.
    const Case cases[] = {
        {"sync", "head", json::object(), 200, nullptr},
        {"sync", "recent", json{{"after", "0"}}, 200, nullptr},
        {"sync", "vault", json::object(), 200, nullptr},
        {"sync", "vault", json{{"check", envelope()}}, 403, "ACTION_NOT_ALLOWED"},
        {"sync", "wipe", json::object(), 403, "ACTION_NOT_ALLOWED"},
        {"metadata", "pull", json{{"after", "0"}}, 200, nullptr},
        {"metadata", "put", json{{"entity", digest}}, 403, "ACTION_NOT_ALLOWED"},
        {"devices", "heartbeat", nullptr, 200, nullptr},
        {"devices", "heartbeat", json{{"id", ownDevice}, {"envelope", envelope()}}, 200, nullptr},
        {"devices", "heartbeat", json{{"id", upperUuid()}, {"envelope", envelope()}}, 403, "ACTION_NOT_ALLOWED"},
        {"devices", "directory", nullptr, 403, "ACTION_NOT_ALLOWED"},
        {"verification", "read", json{{"since", 0}}, 403, "ACTION_NOT_ALLOWED"},
        {"admin", "head", json::object(), 403, "ACTION_NOT_ALLOWED"},
        {"sync", "head", json::array(), 400, "INVALID_REQUEST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.channel) + " " + c.action + " " + c.data.dump());
        const auto r = holder->grantData(c.channel, c.action, c.data);
        EXPECT_EQ(r.status, c.status) << r.body.toStdString();
        if (c.code) {
            EXPECT_EQ(r.error(), c.code);
        } else {
            EXPECT_FALSE(r.object.contains("error"));
        }
    }

    // The grant reads its owner's events, never another account's.
    const auto recent = holder->grantData("sync", "recent", json{{"after", "0"}});
    // Size first, then content: the grant must return the same list that the owner gets for the
    // same question.
    ASSERT_EQ(recent.object["events"].size(), 1u) << recent.body.toStdString();
    EXPECT_EQ(recent.object["events"], owner.client->sync("recent", json{{"after", "0"}}).object["events"]);
    const auto vault = holder->grantData("sync", "vault", json::object());
    EXPECT_EQ(vault.object["check"], owner.client->sync("vault").object["check"]);

    // The grant device shows in the owner's directory until its grant ends.
    const auto directory = owner.client->devices(nullptr);
    const auto& entries = directory.object["devices"];
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const json& e) { return e["id"] == ownDevice; });
    ASSERT_NE(entry, entries.end()) << directory.body.toStdString();
    EXPECT_TRUE(entry->contains("temporaryExpiresAt"));
}

// Three peers each get one thing wrong and are otherwise able to call; after that the real holder
// is used until the desktop takes the grant away.
TEST_P(GrantIntegrationTest, WrongTokenUnknownGrantAndRevocationAreRefused)
{
    // The request key and grant id are right but the token is the peer's own. The answer is the
    // same as for a grant that does not exist, so it does not tell a caller that the id was right.
    PairingTestPeer wrongToken(holder->http, "phone", holder->bearer);
    wrongToken.requestKey = holder->requestKey;
    wrongToken.holdGrant(holder->grantId_);
    EXPECT_EQ(wrongToken.grantData("sync", "head", json::object()).error(), "GRANT_UNAVAILABLE");
    PairingTestPeer unknown(holder->http, "phone", holder->bearer);
    unknown.holdGrant(Base64::encodeUrl(Crypto::randomBytes(32)));
    EXPECT_EQ(unknown.grantData("sync", "head", json::object()).status, 403);
    EXPECT_EQ(unknown.grantData("sync", "head", json::object()).error(), "GRANT_UNAVAILABLE");
    // The reverse case: the token is right and the key is the peer's own, so the call already
    // fails at its signature.
    PairingTestPeer wrongKey(holder->http, "phone", holder->bearer);
    wrongKey.token = holder->token;
    wrongKey.holdGrant(holder->grantId_);
    EXPECT_EQ(wrongKey.grantData("sync", "head", json::object()).error(), "BAD_SIGNED_REQUEST");
    const json once = holder->outer("/grant/data", holder->grantInner("sync", "head", json::object()));
    EXPECT_EQ(holder->send(once).status, 200);
    EXPECT_EQ(holder->send(once).error(), "BAD_SIGNED_REQUEST") << "grant calls are replay-checked too";

    // This must come before the desktop's revoke, while the grant is still alive. The source can
    // revoke although the pairing itself is long consumed.
    EXPECT_EQ(holder->step("/pair/revoke").error(), "PAIR_STATE_INVALID") << "only the source revokes";
    const auto revoked = desktop->step("/pair/revoke");
    EXPECT_EQ(revoked.object, (json{{"revoked", true}}));
    // A revoked grant is still known to the server, and so it gets a different code from one that
    // never existed.
    const auto after = holder->grantData("sync", "head", json::object());
    EXPECT_EQ(after.status, 403);
    EXPECT_EQ(after.error(), "GRANT_EXPIRED_OR_REVOKED");
}

TEST_P(GrantIntegrationTest, HolderRevokesItselfAndRestartKeepsEveryPairing)
{
    const auto state = recordOf(desktop->state());
    restart();
    CloudTestClient fresh(*cloud);
    // The bearer, request key and pairing id are all a side needs to carry on after a restart;
    // nothing else is copied from the old peer.
    PairingTestPeer desktopAgain(fresh, "desktop", desktop->bearer);
    desktopAgain.requestKey = desktop->requestKey;
    desktopAgain.pairId = desktop->pairId;
    // The fresh answer is compared with the old record written back to JSON, so this also needs
    // parsing and writing to keep every field unchanged.
    EXPECT_EQ(desktopAgain.state().object, PairingRecord(state).toJson()) << "the record comes back as it was";
    PairingTestPeer holderAgain(fresh, "phone", holder->bearer);
    holderAgain.requestKey = holder->requestKey;
    holderAgain.token = holder->token;
    holderAgain.holdGrant(holder->grantId_);
    EXPECT_EQ(holderAgain.grantData("sync", "head", json::object()).status, 200) << "the grant survives the restart";

    // The holder ends its grant with the grant id and token on a path of its own. The pairing's
    // revoke step is refused to it, as the previous test shows.
    const auto revoked = holderAgain.send(
        holderAgain.outer("/grant/revoke", json{{"id", holder->grantId_.toStdString()}, {"token", holder->token.toStdString()}}));
    EXPECT_EQ(revoked.object, (json{{"revoked", true}}));
    EXPECT_EQ(holderAgain.grantData("sync", "head", json::object()).error(), "GRANT_EXPIRED_OR_REVOKED");
}

TEST_P(PairingIntegrationTest, PrepareAnswersReadyForAnyValidBearer)
{
    auto phone = peer("phone", nullptr);
    // Prepare is signed with a throw-away key: the server cannot and does not check its MAC.
    PairingTestPeer::Signing throwAway;
    throwAway.key = Crypto::randomBytes(32);
    const auto ready = phone->call("/pair/prepare", json::object(), throwAway);
    EXPECT_EQ(ready.status, 200);
    EXPECT_EQ(ready.object, (json{{"ready", true}}));
    // Three parts joined by dots have the look of a token, but no server issued it. The MAC does
    // not count here, so the bearer is the one thing that can be refused.
    PairingTestPeer forged(*anonymous, "phone", QStringLiteral("a.b.c"));
    EXPECT_EQ(forged.call("/pair/prepare", json::object()).status, 401);
    EXPECT_EQ(phone->call("/pair/unknown", json::object()).error(), "INVALID_REQUEST");
}

// Parameterized tests run only when their suite is instantiated, and this is done per fixture
// class. The derived fixture needs its own line and does not run the parent's tests again.
TAVRIN_CLOUD_BACKENDS(PairingIntegrationTest);
TAVRIN_CLOUD_BACKENDS(GrantIntegrationTest);

} // namespace
} // namespace tavrin::test
