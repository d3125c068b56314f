// The cloud client against a real tavrin-cloud over HTTPS: e-mail sign-in, the shared session,
// access tokens (cache, single flight, epoch), remote procedures and sign-out.
#include "support/CloudClientFixture.h"

#include "Platform/Core/CancellationError.h"
#include "support/Doubles/ManualClock.h"
#include "Shared/Model/Settings/SecureKeychain.h"

using namespace tavrin;
using namespace tavrin::test;
using namespace std::chrono_literals;

namespace {

// Drives `CloudAPI` against a running server and checks three places for each step: the client's
// own credentials and epoch, the session stored in the keychain, and the captured log. The log
// shows how many requests were really made, which is how caching and shared loads are told apart
// from repeated ones. Sign-in comes first wherever an account token is needed, and each sign-in or
// sign-out moves the epoch, which ends loads begun before it. Calls are either settled one at a
// time or watched together when they must overlap.
std::optional<CloudCredentials> storedSession()
{
    const auto bytes = SecureKeychain::get(QStringLiteral("cloud-session"), true);
    if (!bytes)
        return std::nullopt;
    return CloudCredentials::fromJson(Json::parse(*bytes));
}

// Returned as raw bytes, since the marker is compared with the client's `sharedGeneration` and not
// parsed.
std::optional<QByteArray> storedGeneration()
{
    return SecureKeychain::get(QStringLiteral("cloud-session-generation"), true);
}

} // namespace

class CloudAPIIntegrationTest : public CloudClientTest {};

TEST_P(CloudAPIIntegrationTest, SignsInWithTheMailedCodeAndSharesTheSession)
{
    auto api = makeClient();
    const QString email = newEmail();
    const CloudCredentials signedIn = signIn(*api, email);

    EXPECT_FALSE(signedIn.owner.isEmpty());
    EXPECT_EQ(signedIn.email, email);
    EXPECT_TRUE(signedIn.cookie.contains(QStringLiteral(".session_token=")));
    EXPECT_FALSE(signedIn.enabled);
    // A sign-in counts as one step of the epoch; asking for the code adds none.
    EXPECT_EQ(api->epoch(), 1);
    ASSERT_TRUE(storedSession());
    EXPECT_EQ(*storedSession(), signedIn);
    EXPECT_EQ(storedGeneration(), api->sharedGeneration());

    // Another client of the same container starts from the stored session.
    auto other = makeClient();
    EXPECT_EQ(other->snapshot(), signedIn);
}

// The recovery key belongs to the account, while `enabled` belongs to the sign-in: the same
// address gets its key back but has to enable sync again, and another address gets neither.
TEST_P(CloudAPIIntegrationTest, ASecondSignInKeepsTheRecoveryKeyOnlyForTheSameAccount)
{
    auto api = makeClient();
    const QString email = newEmail();
    signIn(*api, email);
    const auto key = settle(api->enable(std::nullopt));
    ASSERT_TRUE(key);

    // The same address was mailed a code a moment ago. The sign-in further down uses a new address
    // and needs no such skip.
    skipCodeCooldown();
    const CloudCredentials again = signIn(*api, email);
    EXPECT_EQ(again.recoveryKey, key);
    EXPECT_FALSE(again.enabled);

    const CloudCredentials other = signIn(*api, newEmail());
    EXPECT_FALSE(other.recoveryKey);
    EXPECT_FALSE(other.enabled);
}

TEST_P(CloudAPIIntegrationTest, WrongCodesAndMissingSessionsFailWithTheirMessages)
{
    auto api = makeClient();
    const QString email = newEmail();
    settle(api->sendCode(email));
    const auto code = cloud->latestCode(email);
    ASSERT_TRUE(code);
    // Picked so that it can't equal the mailed code: 000000 is answered with 111111, any other
    // code with 000000.
    const QString wrong = *code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");

    EXPECT_EQ(failureOf(api->login(email, wrong)), QStringLiteral("云端请求失败（HTTP 400），请检查验证码、网络或稍后重试"));
    // The failed sign-in moved the epoch but stored nothing.
    EXPECT_EQ(api->epoch(), 1);
    EXPECT_FALSE(storedSession());
    EXPECT_EQ(failureOf(api->token()), QStringLiteral("请先登录"));
    EXPECT_EQ(failureOf(api->rpc(QStringLiteral("head"))), QStringLiteral("请先登录"));
}

TEST_P(CloudAPIIntegrationTest, TokensAreCachedAndLoadedOnceForConcurrentCallers)
{
    auto api = makeClient();
    signIn(*api, newEmail());

    // Capturing starts after the sign-in, so the counts cover only the calls below.
    LogCapture log;
    // All three calls are made before any of them is waited for, so the later two find the first
    // one's load still running and join it. The last is awaited first, which shows that a joiner
    // finishes without its starter being waited on.
    auto first = watch(api->token());
    auto second = watch(api->token());
    auto third = watch(api->token());
    runUntilFinished(third);
    runUntilFinished(first);
    runUntilFinished(second);
    ASSERT_TRUE(first->value && second->value && third->value);
    EXPECT_EQ(*first->value, *second->value);
    EXPECT_EQ(*first->value, *third->value);
    EXPECT_EQ(log.count(QStringLiteral("operation=token ")), 1);

    // Cached: procedure calls reuse it without asking again.
    const json head = settle(api->rpc(QStringLiteral("head")));
    EXPECT_TRUE(head.contains("cursor"));
    settle(api->metadataRPC(QStringLiteral("pull"), json{{"after", "0"}}));
    EXPECT_EQ(log.count(QStringLiteral("operation=token ")), 1);
    EXPECT_EQ(log.count(QStringLiteral("operation=head route=neon ")), 1);
    EXPECT_EQ(log.count(QStringLiteral("operation=pull route=neon ")), 1);
}

// The starter and the joiner wait on one load of the old epoch. The login moves the epoch before
// that load ends, so both get a cancellation instead of a token of the earlier sign-in.
TEST_P(CloudAPIIntegrationTest, ASignInWhileATokenLoadsCancelsTheLoadForEveryWaiter)
{
    auto api = makeClient();
    const QString email = newEmail();
    signIn(*api, email);
    skipCodeCooldown();
    // The code is fetched before the token calls, so that the login can start right behind them
    // while their load is still under way.
    settle(api->sendCode(email));
    const auto code = cloud->latestCode(email);
    ASSERT_TRUE(code);

    auto starter = watch(api->token());
    auto joiner = watch(api->token());
    auto login = watch(api->login(email, *code));
    runUntilFinished(starter);
    runUntilFinished(joiner);
    runUntilFinished(login);
    EXPECT_TRUE(starter->threw<CancellationError>());
    EXPECT_TRUE(joiner->threw<CancellationError>());
    ASSERT_TRUE(login->value);

    // The next caller starts a fresh load for the new epoch.
    LogCapture log;
    EXPECT_FALSE(settle(api->token()).isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("operation=token ")), 1);
}

TEST_P(CloudAPIIntegrationTest, SignOutEndsTheSessionHereAndAtTheServer)
{
    auto api = makeClient();
    signIn(*api, newEmail());
    // Copied now because signing out clears the client's credentials; the raw request at the end
    // needs the old cookie.
    const QString cookie = api->credentials().cookie;
    settle(api->token());
    const int epoch = api->epoch();

    settle(api->disable(QStringLiteral("7A1D7A43-0B53-4C59-9A8A-5D0A51C1D0C2"), true));
    EXPECT_EQ(api->credentials(), CloudCredentials());
    // Signing out is one epoch step too, so a token load still running from before it would count
    // as stale.
    EXPECT_EQ(api->epoch(), epoch + 1);
    ASSERT_TRUE(storedSession());
    // The stored item isn't removed: it is overwritten with empty credentials, which read as
    // signed out.
    EXPECT_EQ(*storedSession(), CloudCredentials());
    EXPECT_EQ(failureOf(api->token()), QStringLiteral("请先登录"));

    CloudTestClient raw(*cloud);
    raw.setCookie(cookie);
    // Sent with the old cookie and without `CloudAPI`, so the 401 comes from the server having
    // ended the session and not from the client having forgotten it.
    EXPECT_EQ(raw.fetchToken().status, 401);
}

// No sign-in takes place here: anonymous tokens need no session. Two overlapping calls share one
// load and the third call is answered from the cache, hence a single request.
TEST_P(CloudAPIIntegrationTest, AnonymousTokensAreSharedAndCached)
{
    auto api = makeClient();
    LogCapture log;
    auto first = watch(api->anonymousToken());
    auto second = watch(api->anonymousToken());
    runUntilFinished(first);
    runUntilFinished(second);
    ASSERT_TRUE(first->value && second->value);
    EXPECT_EQ(*first->value, *second->value);
    EXPECT_EQ(settle(api->anonymousToken()), *first->value);
    EXPECT_EQ(log.count(QStringLiteral("operation=anonymous ")), 1);
}

TEST_P(CloudAPIIntegrationTest, TokensAreUsedForTheirTimeOnTheClientsClock)
{
    // Starts at the real time and then moves only by `advance`. The client holds a pointer to it,
    // so the clock is declared first and outlives the client.
    ManualClock clock(Date::now());
    CloudAPI::Options options;
    options.clock = &clock;
    auto api = makeClient(options);
    signIn(*api, newEmail());

    // The account token: 300 s from loading (the server's own lasts longer).
    LogCapture log;
    const QString first = settle(api->token());
    // The limit is exclusive: at 299 s the token is still handed out, at 300 s it is loaded again.
    clock.advance(299s);
    EXPECT_EQ(settle(api->token()), first);
    EXPECT_EQ(log.count(QStringLiteral("operation=token ")), 1);
    clock.advance(1s);
    settle(api->token());
    EXPECT_EQ(log.count(QStringLiteral("operation=token ")), 2);

    // The anonymous token: a flat 3,000 s.
    const QString anonymous = settle(api->anonymousToken());
    // Counted from the load just above, not from the start of the test: 2,999 s later the token is
    // reused, and one second more brings a second request.
    clock.advance(2999s);
    EXPECT_EQ(settle(api->anonymousToken()), anonymous);
    EXPECT_EQ(log.count(QStringLiteral("operation=anonymous ")), 1);
    clock.advance(1s);
    settle(api->anonymousToken());
    EXPECT_EQ(log.count(QStringLiteral("operation=anonymous ")), 2);

    // A sign-in while an anonymous token loads: its answer arrives under the new epoch, so the
    // waiter is cancelled and the next caller loads one for the new epoch.
    clock.advance(3000s);
    const QString email = newEmail();
    settle(api->sendCode(email));
    const auto code = cloud->latestCode(email);
    ASSERT_TRUE(code);
    // The cached anonymous token has run out with the 3,000 s step, so this call must go to the
    // server. With a token still in the cache there would be no load for the login to overtake.
    auto waiting = watch(api->anonymousToken());
    auto login = watch(api->login(email, *code));
    runUntilFinished(waiting);
    runUntilFinished(login);
    EXPECT_TRUE(waiting->threw<CancellationError>());
    // Only the difference counts from here: the two calls that follow may add one request between
    // them, the second being served from the cache.
    const int loads = log.count(QStringLiteral("operation=anonymous "));
    settle(api->anonymousToken());
    settle(api->anonymousToken());
    EXPECT_EQ(log.count(QStringLiteral("operation=anonymous ")), loads + 1);
}

TEST_P(CloudAPIIntegrationTest, NoSecretReachesTheLog)
{
    // Opened before the client exists, so that its start and its sign-in are searched as well.
    LogCapture log;
    auto api = makeClient();
    const QString email = newEmail();
    settle(api->sendCode(email));
    const auto code = cloud->latestCode(email);
    ASSERT_TRUE(code);
    const CloudCredentials signedIn = settle(api->login(email, *code));
    const QString token = settle(api->token());
    const auto key = settle(api->enable(std::nullopt));
    ASSERT_TRUE(key);
    settle(api->directory(QStringLiteral("5B0C6B0E-7D63-4D43-9E07-3C2B4D1A9E11"), QStringLiteral("手机")));
    settle(api->rpc(QStringLiteral("head")));
    const QString anonymous = settle(api->anonymousToken());
    settle(api->disable(QStringLiteral("5B0C6B0E-7D63-4D43-9E07-3C2B4D1A9E11"), true));

    // Eight calls were settled above, from sending the code to signing out. Without this floor an
    // empty log would pass the search below.
    ASSERT_GE(log.count(QStringLiteral("cloud operation=")), 8);
    // Only the part after the first `=` is secret; the cookie's name may appear in a line.
    const QString cookieValue = signedIn.cookie.mid(signedIn.cookie.indexOf(u'=') + 1);
    // The token's middle piece is listed on its own, so a line that holds just the claims is
    // caught too. An empty entry would fail the test, since every string contains the empty
    // string.
    const QStringList secrets{cookieValue, token, token.section(u'.', 1, 1), *key, *code, anonymous};
    for (const QString& line : log.lines()) {
        for (const QString& secret : secrets)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
}

TAVRIN_CLOUD_CLIENT_SUITE(CloudAPIIntegrationTest);
