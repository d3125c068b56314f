// The phone's pairing through the real cloud client and tavrin-cloud, with the desktop test peer on
// the other side: every direction (phone as source and as target; permanent key and 24 h grant),
// a cancelled, an expired and a replayed pairing, and a server that swaps keys after the join.
#include "support/CloudClientFixture.h"
#include "support/DesktopPairing.h"
#include "support/PairingTestPeer.h"
#include "support/Probes.h"

#include "BuildConstants.h"
#include "support/Doubles/ManualClock.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Cloud/Pairing/PhonePairing.h"
#include "Shared/Cloud/VerificationAPIError.h"
#include "Shared/Model/Wire/CloudProtocol.h"

using namespace std::chrono_literals;

namespace tavrin::test {
namespace {

using Desktop = DesktopPairing;

// Passes the phone's calls to the cloud client, letting a test play a server that rewrites answers.
class TamperingCalls final : public PairingCalls {
public:
    // Keeps a reference, not a copy, so the client must outlive this object. The one test that
    // uses it creates the wrapper inside its loop body, after the client of that round was made,
    // and both it and the session are gone before the next round replaces the client.
    explicit TamperingCalls(CloudAPI& api) : api(api) {}

    QCoro::Task<json> pairingPrepare(QString device) override { return api.pairingPrepare(std::move(device)); }
    QCoro::Task<PairingRecord> pairingRequest(QString path, json body, P256PrivateKey signing) override
    {
        // Noted before the request is awaited, so a call that fails still counts as sent.
        // pairingPrepare is passed on unrecorded and never shows up in this list.
        paths.append(path);
        PairingRecord record = co_await api.pairingRequest(path, std::move(body), std::move(signing));
        // The join answer stays as the server gave it, so the phone gets past its check of the
        // echo and holds a running session. Only answers to later paths are rewritten.
        if (tamper && path != QLatin1String("/pair/join"))
            tamper(record);
        co_return record;
    }
    QCoro::Task<std::optional<QString>> pairingRecoveryKey() override
    {
        ++recoveryKeys;
        return api.pairingRecoveryKey();
    }
    QCoro::Task<CloudCredentials> pairingInstall(QString id, QString key, QString token, P256PrivateKey signing) override
    {
        ++installs;
        return api.pairingInstall(std::move(id), std::move(key), std::move(token), std::move(signing));
    }

    CloudAPI& api;
    std::function<void(PairingRecord&)> tamper;
    QStringList paths;
    int recoveryKeys = 0;
    int installs = 0;
};

// Each test gets a running cloud from the base fixture and one phone client. Tests that need a
// phone without earlier credentials replace `phone` with a new client. The tests are
// parameterized, so every one runs once per value the suite is instantiated with at the end.
class PhonePairingIntegrationTest : public CloudClientTest {
protected:
    void SetUp() override
    {
        CloudClientTest::SetUp();
        // Without a cloud there is no relay address to publish and nothing to connect a client to,
        // so set-up ends here.
        if (!cloud)
            return;
        // Set before the client is made, so the client finds the relay address from its first
        // moment. The member is declared ahead of `phone` and is therefore destroyed after it,
        // which keeps the variable in place for the client's whole life.
        relayInfo = std::make_unique<ScopedEnvironment>("TAVRIN_INFO_TavrinNotificationsURL",
                                                        cloud->relayBase().toString().toUtf8());
        phone = makeClient();
    }

    // A desktop signed in to a new account (with a vault when `withKey`), or a signed-out one.
    Desktop desktop(bool signedIn, bool withKey, const QString& email = newEmail())
    {
        return DesktopPairing::create(*cloud, signedIn, withKey, email);
    }

    QString code(const Desktop& d) const { return d.code(); }

    // Runs the join to its end and turns its failure back into an exception the test can see. The
    // session goes on sending through `calls` and reading `clock` on later ticks, so both have to
    // outlive the returned pointer.
    std::unique_ptr<PhonePairing> join(const Desktop& d, PairingCalls& calls, Clock& clock = Clock::system())
    {
        auto settled = watch(PhonePairing::join(code(d), calls, device, clock));
        runUntilFinished(settled);
        if (settled->error)
            std::rethrow_exception(settled->error);
        return std::move(*settled->value);
    }

    // Folds every way a task can end into one string: the failure's message, "(no failure)", or
    // "(did not finish)" when 20 s were not enough. Tests can then compare a step's result with a
    // single expected text.
    static QString outcome(QCoro::Task<void>&& task)
    {
        const auto settled = runUntilFinished(std::move(task), 20s);
        if (!settled.error)
            return settled.finished() ? QStringLiteral("(no failure)") : QStringLiteral("(did not finish)");
        return failureOf(std::function<void()>([&] { std::rethrow_exception(settled.error); }));
    }

    // Polls the phone, answers its screen's questions and lets the desktop act, until the pairing ends.
    QString drive(PhonePairing& pairing, Desktop& d, const QString& choice = QStringLiteral("desktop"))
    {
        // The desktop acts before the phone polls, so a tick already sees what the desktop did in
        // the same round. The limit of 30 rounds turns a pairing that makes no progress into
        // "(still running)" instead of a hang.
        for (int i = 0; i < 30 && !pairing.completed(); ++i) {
            d.step();
            const QString polled = outcome(pairing.tick());
            if (polled != "(no failure)")
                return polled;
            const PairingRecord& row = pairing.row();
            if (!row.decision)
                continue;
            // The phone confirms only while its own confirmation is absent or false. Once the
            // record shows it as true, the loop just keeps polling until the key has moved.
            const auto phoneConfirmed = row.confirmations.find("phone");
            if (row.decision->kind == "choose-source") {
                const QString chosen = outcome(pairing.select(choice));
                if (chosen != "(no failure)")
                    return chosen;
            } else if ((row.decision->kind == "temporary" || row.decision->kind == "permanent-key")
                       && (phoneConfirmed == row.confirmations.end() || !phoneConfirmed->second)) {
                const QString confirmed = outcome(pairing.confirm());
                if (confirmed != "(no failure)")
                    return confirmed;
            }
        }
        return pairing.completed() ? QStringLiteral("(completed)") : QStringLiteral("(still running)");
    }

    // Returns the recovery key that enabling the account produced. The result is empty when
    // `withKey` is false or when enabling gave no key, so callers that compare keys should first
    // check that it isn't empty.
    QString signInPhone(const QString& email, bool withKey)
    {
        signIn(*phone, email);
        if (withKey)
            return settle(phone->enable(std::nullopt)).value_or(QString());
        return {};
    }

    std::unique_ptr<ScopedEnvironment> relayInfo;
    std::unique_ptr<CloudAPI> phone;
    QString device = Uuid::upperText(Uuid::random());
};

TEST_P(PhonePairingIntegrationTest, DesktopKeyGivesASignedOutPhoneA24HourGrantThatWorksOverTheRelay)
{
    Desktop d = desktop(true, true);
    auto pairing = join(d, *phone);
    EXPECT_EQ(drive(*pairing, d).toStdString(), "(completed)");

    const CloudCredentials installed = phone->snapshot();
    ASSERT_TRUE(installed.temporary);
    EXPECT_EQ(installed.owner, d.owner);
    EXPECT_EQ(installed.recoveryKey, d.key);
    EXPECT_TRUE(installed.enabled);
    // The phone never signed in, so it has no session cookie. Its access rests on the grant alone.
    EXPECT_EQ(installed.cookie, "");
    EXPECT_EQ(installed.email, "临时授权连接");
    EXPECT_EQ(installed.temporary->id, d.peer->pairId);
    EXPECT_EQ(installed.temporary->transportVersion, 2);
    // 24 h are 24 × 3600 × 1000 = 86,400,000 ms. The tolerance of 60,000 ms allows a minute for
    // the pairing itself and for clocks that differ a little.
    EXPECT_NEAR(double(installed.temporary->expiresAt - PairingTestPeer::nowMs()), 86'400'000.0, 60'000.0);

    // The grant acts for the desktop's account, straight and through the relay with a ticket.
    EXPECT_TRUE(settle(phone->rpc("head")).contains("cursor"));
    int changes = 0;
    phone->startNotifications(device, 1, [&](RelayWake) -> QCoro::Task<void> {
        ++changes;
        co_return;
    });
    ASSERT_TRUE(runUntil([&] { return phone->notificationConnectionState() == true; }));
    ASSERT_TRUE(phone->notification().ticket);
    // Started after the direct call above, so the counts below cover only calls made once the
    // relay connection was up.
    LogCapture log;
    EXPECT_TRUE(settle(phone->rpc("head")).contains("cursor"));
    EXPECT_EQ(log.count("operation=/grant/data route=cloudflare"), 1) << log.lines().join('\n').toStdString();

    // Without the relay's ticket the relayed call proves the grant itself.
    const std::optional<QString> ticket = phone->notification().ticket;
    // A copy was taken first because the verification part needs the same ticket again. The log
    // count is cumulative, so this second relayed call brings it from 1 to 2.
    phone->notification().ticket.reset();
    EXPECT_TRUE(settle(phone->rpc("head")).contains("cursor"));
    EXPECT_EQ(log.count("operation=/grant/data route=cloudflare"), 2);

    // The verification procedure: the relay's ticket first, a new one once it was refused.
    phone->notification().ticket = ticket;
    EXPECT_TRUE(settle(phone->verificationCall(json{{"action", "read"}, {"since", 0}}, device)).contains("sequence"));
    EXPECT_EQ(log.count("operation=session"), 0) << "the ready message's ticket serves the call";
    phone->notification().ticket = QStringLiteral("not-a-ticket");
    const auto refused = runUntilFinished(phone->verificationCall(json{{"action", "read"}, {"since", 0}}, device));
    ASSERT_TRUE(refused.threw<VerificationAPIError>());
    try {
        std::rethrow_exception(refused.error);
    } catch (const VerificationAPIError& e) {
        EXPECT_EQ(e.status(), 401);
    }
    EXPECT_FALSE(phone->notification().ticket) << "a 401 drops the ticket";
    // Earlier steps may already have asked for tickets, so the check is relative: exactly one more
    // request than at this point.
    const int ticketsBefore = log.count("operation=session");
    EXPECT_TRUE(settle(phone->verificationCall(json{{"action", "read"}, {"since", 0}}, device)).contains("sequence"));
    EXPECT_EQ(log.count("operation=session"), ticketsBefore + 1) << "the next call asks for a ticket of its own";
    EXPECT_TRUE(phone->notification().ticket);

    // A device holding a grant pairs nothing further.
    EXPECT_EQ(failureOf(phone->pairingPrepare(device)), "临时授权设备不能继续授权其他设备");
    EXPECT_EQ(failureOf(phone->pairingRecoveryKey()), "临时授权设备不能导出恢复密钥");
    // The wake handler holds a reference to the local `changes`, so notifications have to stop
    // before the test returns.
    phone->stopNotifications();
}

TEST_P(PhonePairingIntegrationTest, DesktopKeyReachesAPhoneOfTheSameAccountAsItsPermanentKey)
{
    const QString email = newEmail();
    Desktop d = desktop(true, true, email);
    // The desktop has just signed in with this address and the phone is about to do the same, so
    // the wait between two codes for one address has to be passed first.
    skipCodeCooldown();
    signInPhone(email, false);
    // Taken after the sign-in and before the pairing, to show below that the permanent key is
    // added to the existing session: the cookie stays the same, and no grant replaces it.
    const CloudCredentials before = phone->snapshot();
    auto pairing = join(d, *phone);
    ASSERT_EQ(pairing->row().decision->kind, "permanent-key");
    EXPECT_EQ(drive(*pairing, d).toStdString(), "(completed)");

    const CloudCredentials installed = phone->snapshot();
    EXPECT_FALSE(installed.temporary);
    EXPECT_EQ(installed.owner, d.owner);
    EXPECT_EQ(installed.recoveryKey, d.key);
    EXPECT_TRUE(installed.enabled);
    EXPECT_EQ(installed.cookie, before.cookie);
    EXPECT_EQ(installed.email, email);
    EXPECT_EQ(settle(phone->pairingRecoveryKey()), d.key) << "the installed key proves itself against the vault";
}

TEST_P(PhonePairingIntegrationTest, PhoneKeyGoesToADesktopAsAGrantOrAsTheAccountsKey)
{
    struct Case {
        const char* name;
        bool desktopSameAccount;
        const char* kind;
    };
    for (const Case c : {Case{"signed-out desktop", false, "temporary"}, Case{"desktop of the account", true, "permanent-key"}}) {
        const QString email = newEmail();
        // A new client for each case, so the account and key of the first case don't influence the
        // decision in the second.
        phone = makeClient();
        const QString key = signInPhone(email, true);
        // An empty key would make the comparison with what the desktop received meaningless, so
        // the test stops here.
        ASSERT_FALSE(key.isEmpty());
        skipCodeCooldown();
        Desktop d = c.desktopSameAccount ? desktop(true, false, email) : desktop(false, false);
        auto pairing = join(d, *phone);
        ASSERT_TRUE(pairing->row().decision) << c.name;
        EXPECT_EQ(pairing->row().decision->kind, c.kind) << c.name;
        EXPECT_EQ(drive(*pairing, d), "(completed)") << c.name;
        EXPECT_EQ(d.received, key) << c.name << ": the desktop opened the phone's key";
        EXPECT_EQ(phone->snapshot().recoveryKey, key) << c.name << ": the source keeps its session";
        EXPECT_FALSE(phone->snapshot().temporary) << c.name;
    }
}

TEST_P(PhonePairingIntegrationTest, TwoKeyedAccountsChooseTheSourceAndThePhoneTakesAGrant)
{
    signInPhone(newEmail(), true);
    Desktop d = desktop(true, true);
    auto pairing = join(d, *phone);
    // Both sides hold a key for a different account, so neither is the obvious source and someone
    // has to choose. Picking the desktop makes the phone the target, and it ends up with the
    // desktop's owner and key as a grant.
    ASSERT_EQ(pairing->row().decision->kind, "choose-source");
    EXPECT_EQ(drive(*pairing, d, QStringLiteral("desktop")), "(completed)");
    const CloudCredentials installed = phone->snapshot();
    ASSERT_TRUE(installed.temporary);
    EXPECT_EQ(installed.owner, d.owner);
    EXPECT_EQ(installed.recoveryKey, d.key);
}

TEST_P(PhonePairingIntegrationTest, CancelledExpiredAndReplayedPairingsInstallNothing)
{
    const CloudCredentials signedOut = phone->snapshot();

    // The desktop cancels.
    Desktop cancelled = desktop(true, true);
    auto first = join(cancelled, *phone);
    ASSERT_TRUE(cancelled.peer->step("/pair/cancel").ok());
    EXPECT_EQ(outcome(first->tick()), "电脑已取消配对，请重新扫码");

    // The code runs out while the phone waits: refused before any key moves.
    ManualClock late(Date::now());
    Desktop expiring = desktop(true, true);
    auto second = join(expiring, *phone, late);
    late.advance(301s);
    EXPECT_EQ(outcome(second->tick()), "二维码已过期，请刷新");
    // Scanning reports expiry with the same text as a wrong version or environment, unlike the
    // tick above, which names expiry alone.
    EXPECT_EQ(failureOf(std::function<void()>(
                  [&] { PhonePairing::scan(code(expiring), late.now().truncatedUnixMilliseconds()); })),
              "二维码已过期、版本不兼容或来自其他环境，请更新两端并刷新");

    // A finished pairing's code scanned again by another phone.
    Desktop used = desktop(true, true);
    auto third = join(used, *phone);
    EXPECT_EQ(drive(*third, used), "(completed)");
    // Gives the second client a home of its own before it is created, so it doesn't share stored
    // state with the first phone.
    TemporaryHome otherHome;
    auto otherPhone = makeClient();
    const auto replayed = watch(PhonePairing::join(code(used), *otherPhone, Uuid::upperText(Uuid::random())));
    runUntilFinished(replayed);
    EXPECT_EQ(messageOf(*replayed), "配对已结束，请刷新二维码");
    EXPECT_FALSE(otherPhone->snapshot().temporary);

    // The receipt of that pairing belongs to the epoch before the install: replaying the install
    // asks the server again, which a grant holder may not.
    const auto again = runUntilFinished(phone->pairingInstall(used.peer->pairId, used.key, QStringLiteral("other-token"),
                                                              P256PrivateKey::generate()));
    EXPECT_EQ(messageOf(again), "无效的配对请求");
    EXPECT_EQ(phone->snapshot().temporary->id, used.peer->pairId);
    (void)signedOut;
}

TEST_P(PhonePairingIntegrationTest, WarmUpAndTheProvenKeyCostOneCallEach)
{
    LogCapture log;
    settle(phone->prewarmPairing());
    EXPECT_EQ(log.count("operation=/pair/prepare"), 1) << "a signed-out phone checks the pairing endpoint";

    const QString key = signInPhone(newEmail(), true);
    // Read after the sign-in, because enabling the vault may use this operation too. From here the
    // warm-up may add one vault call, and fetching the key afterwards none.
    const int vaults = log.count("operation=vault");
    settle(phone->prewarmPairing());
    EXPECT_EQ(log.count("operation=/pair/prepare"), 1) << "a signed-in phone does not";
    EXPECT_EQ(log.count("operation=vault"), vaults + 1);
    EXPECT_EQ(settle(phone->pairingRecoveryKey()), key);
    EXPECT_EQ(log.count("operation=vault"), vaults + 1) << "the proof is reused within 300 s";
    EXPECT_EQ(settle(phone->pairingPrepare(device)), (json{{"deviceId", Json::toStd(device)}, {"hasKey", true}}));
    EXPECT_EQ(failureOf(phone->pairingRequest("/pair/prepare", json::object(), P256PrivateKey::generate())),
              "无效的配对请求");
}

// A server that answers with keys of its own once the phone joined learns nothing.
TEST_P(PhonePairingIntegrationTest, RecordsRewrittenAfterTheJoinEndThePairingWithoutTheKeyOrAnInstall)
{
    struct Case {
        const char* name;
        bool phoneIsSource;
    };
    for (const Case c : {Case{"phone hands its key over", true}, Case{"phone receives the key", false}}) {
        phone = makeClient();
        QString phoneKey;
        if (c.phoneIsSource)
            phoneKey = signInPhone(newEmail(), true);
        const CloudCredentials before = phone->snapshot();
        // The desktop is given the opposite role: without a key when the phone is the source, with
        // an account and key when the phone is the target. In both cases an honest server would
        // let the pairing complete.
        Desktop d = c.phoneIsSource ? desktop(false, false) : desktop(true, true);
        TamperingCalls server(*phone);
        auto pairing = join(d, server);
        const P256PrivateKey serverKey = P256PrivateKey::generate();
        // Only the phone's exchange key is replaced, so the id, device and signing key still
        // match. The hook is set after the join and captures `serverKey` by reference, which lives
        // until the round ends.
        server.tamper = [&](PairingRecord& r) {
            if (r.phone)
                r.phone->publicKey = PairingWire::encode(serverKey.publicKeyX963());
        };
        EXPECT_EQ(drive(*pairing, d), "配对信息不匹配，请重新扫码") << c.name;
        EXPECT_EQ(server.recoveryKeys, 0) << c.name;
        EXPECT_EQ(server.installs, 0) << c.name;
        EXPECT_FALSE(server.paths.contains("/pair/key")) << c.name;
        EXPECT_FALSE(server.paths.contains("/pair/finish")) << c.name;
        const int calls = server.paths.size();
        // The results of these three calls don't matter here. What counts is that the ended
        // session sends nothing for any of them, so the number of recorded paths stays the same.
        runUntilFinished(pairing->tick());
        runUntilFinished(pairing->confirm());
        runUntilFinished(pairing->close());
        EXPECT_EQ(server.paths.size(), calls) << c.name << ": nothing further is sent";
        // Read through the desktop's peer, so this is the server's real record and not the
        // rewritten copy the phone got. Its state is still pending, which shows that no cancel
        // arrived either.
        const PairingRecord onServer = PairingRecord::fromJson(d.peer->state().object);
        // The envelope matters only when the phone is the source, since it would then carry the
        // phone's key. In the other case the expression is false whatever the record holds.
        EXPECT_FALSE(onServer.envelope && c.phoneIsSource) << c.name;
        EXPECT_EQ(onServer.state, "pending") << c.name;
        EXPECT_EQ(phone->snapshot(), before) << c.name << ": no credentials installed";
    }
}

// Tests written with TEST_P run only when their suite is instantiated, so this line has to stay
// with the fixture.
TAVRIN_CLOUD_CLIENT_SUITE(PhonePairingIntegrationTest);

} // namespace
} // namespace tavrin::test
