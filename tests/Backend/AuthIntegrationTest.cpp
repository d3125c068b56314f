// The auth service over HTTPS: e-mail codes, cookie, session and anonymous tokens, sign-out.
#include "support/CloudBackendFixture.h"

#include "Platform/Core/Base64.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace tavrin::test {
namespace {

using AuthIntegrationTest = CloudBackendTest;

// Takes the claims from the middle of the three dot-separated parts and does not check the
// signature, so a test learns from it what a token says, not whether the server accepts it. The
// part must be valid base64url, as the decoded result is dereferenced unchecked.
json jwtPayload(const QString& token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    EXPECT_EQ(parts.size(), 3);
    if (parts.size() != 3)
        return {};
    return Json::parse(*Base64::decodeUrl(parts[1]));
}

TEST_P(AuthIntegrationTest, SignInCreatesAccountWithCookieAndSessionToken)
{
    auto c = client();
    // The random UUID makes the address new on every run. Its capitals let the comparison after
    // sign-in notice an address that was folded to lower case.
    const QString email = QStringLiteral("Mixed.Case-%1@Example.test").arg(Uuid::upperText(Uuid::random()));
    const auto sent = c->requestCode(email);
    ASSERT_EQ(sent.status, 200) << sent.body.toStdString();
    EXPECT_EQ(sent.object, (json{{"success", true}}));
    const auto code = cloud->latestCode(email);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->size(), 6);

    const auto signedIn = c->signIn(email, *code);
    ASSERT_EQ(signedIn.status, 200) << signedIn.body.toStdString();
    const std::string id = signedIn.object["user"]["id"];
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(signedIn.object["user"]["email"], email.toStdString()) << "the address comes back as typed";

    const QByteArray setCookie = signedIn.header("Set-Cookie");
    EXPECT_TRUE(setCookie.startsWith("tavrin-cloud.session_token=")) << setCookie.toStdString();
    for (const char* attribute : {"Path=/", "Max-Age=", "Secure", "HttpOnly", "SameSite=Lax"})
        EXPECT_TRUE(setCookie.contains(attribute)) << attribute;
    EXPECT_FALSE(setCookie.contains("Domain")) << "host-only cookie";
    // The lifetime is given by Max-Age alone.
    EXPECT_FALSE(setCookie.contains("Expires"));
    const QString cookie = c->cookie();
    ASSERT_FALSE(cookie.isEmpty());

    // The clock is read before the token is requested, so the difference below also contains the
    // time of the request. With now at 1000 and a token made at 1001, exp is 1901 and the
    // difference 901, inside the 5 seconds allowed around 900.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const auto token = c->fetchToken();
    ASSERT_EQ(token.status, 200);
    const json claims = jwtPayload(c->bearer());
    EXPECT_EQ(claims["sub"], id);
    EXPECT_EQ(claims["role"], "authenticated");
    ASSERT_TRUE(claims["exp"].is_number_integer());
    EXPECT_NEAR(double(claims["exp"].get<qint64>() - now), 900.0, 5.0);
    EXPECT_EQ(c->cookie(), cookie) << "the cookie never rotates within a session";

    // The token opens the account's procedures.
    const auto head = c->sync("head");
    EXPECT_EQ(head.status, 200) << head.body.toStdString();
    EXPECT_EQ(head.object, (json{{"cursor", "0"}, {"liveCursor", "0"}}));
}

TEST_P(AuthIntegrationTest, CodesAreSingleUseRateLimitedAndAttemptLimited)
{
    auto c = client();
    EXPECT_EQ(c->requestCode(QStringLiteral("not-an-address")).status, 400);
    EXPECT_EQ(c->auth(QStringLiteral("email-otp/send-verification-otp"), json{{"email", 42}}).status, 400);

    const QString email = QStringLiteral("codes-%1@example.test").arg(Uuid::lowerText(Uuid::random()));
    ASSERT_EQ(c->requestCode(email).status, 200);
    EXPECT_EQ(c->requestCode(email).status, 429) << "one code per address per minute";
    // Read after the refused second request, this code must still sign in further down.
    const QString code = *cloud->latestCode(email);
    // The wrong code must never equal the real one, so a real code of 000000 is answered with
    // 000001. Any other real code is answered with 000000.
    const QString wrong = code == QLatin1String("000000") ? QStringLiteral("000001") : QStringLiteral("000000");

    // Only two of these three refusals name the right address. That stays under the five wrong
    // tries that lock a code, so the correct code must still work straight after them.
    EXPECT_EQ(c->signIn(email, wrong).status, 400);
    EXPECT_EQ(c->signIn(QStringLiteral("other@example.test"), code).status, 400) << "a code belongs to its address";
    EXPECT_EQ(c->signIn(email, QStringLiteral("12ab56")).status, 400);
    ASSERT_EQ(c->signIn(email, code).status, 200);
    EXPECT_EQ(c->signIn(email, code).status, 400) << "a code signs in once";

    // Five wrong tries lock the code, even against the right one.
    const QString locked = QStringLiteral("locked-%1@example.test").arg(Uuid::lowerText(Uuid::random()));
    // A fresh address is needed here: the first one has used its code and is still inside its
    // one-minute limit.
    ASSERT_EQ(c->requestCode(locked).status, 200);
    const QString lockedCode = *cloud->latestCode(locked);
    const QString bad = lockedCode == QLatin1String("999999") ? QStringLiteral("999998") : QStringLiteral("999999");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(c->signIn(locked, bad).status, 400);
    // This sixth try carries the right code. The answer 429, where a wrong code got 400, shows
    // that the lock is what refuses it.
    EXPECT_EQ(c->signIn(locked, lockedCode).status, 429);
}

TEST_P(AuthIntegrationTest, TokensNeedALiveCookieAndAreCheckedOnEveryCall)
{
    auto anonymous = client();
    EXPECT_EQ(anonymous->fetchToken().status, 401) << "no cookie";
    anonymous->setCookie(QStringLiteral("tavrin-cloud.session_token=forged"));
    EXPECT_EQ(anonymous->fetchToken().status, 401);

    const auto anon = anonymous->fetchAnonymousToken();
    ASSERT_EQ(anon.status, 200);
    const QString anonToken = QString::fromStdString(anon.object["token"]);
    const json claims = jwtPayload(anonToken);
    EXPECT_TRUE(QString::fromStdString(claims["sub"]).startsWith(QLatin1String("anon:")));
    EXPECT_EQ(claims["role"], "anon");
    // An anonymous token must have more than 3000 seconds left, well over the 900 seconds of a
    // session token.
    EXPECT_GT(claims["exp"].get<qint64>(), QDateTime::currentSecsSinceEpoch() + 3000);
    anonymous->setBearer(anonToken);
    EXPECT_EQ(anonymous->sync("head").status, 401) << "an anonymous token owns no account";

    auto c = account();
    const QString token = c->bearer();
    // A changed signature, a token of another installation, and no token at all are refused.
    QString tampered = token;
    // The last character of a base64url text can hold unused bits, so changing it might leave the
    // decoded signature as it was. The one before it holds signature bits only, and swapping to A
    // or B always gives a different character.
    tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    c->setBearer(tampered);
    EXPECT_EQ(c->sync("head").status, 401);
    // A second server signs in its own account, so this token is genuine where it was made. The
    // refusal therefore depends on who issued the token and not on its form.
    CloudProcess other;
    ASSERT_TRUE(other.start()) << other.errorText().toStdString();
    CloudTestClient foreign(other);
    foreign.signInNewAccount(other, QStringLiteral("foreign@example.test"));
    c->setBearer(foreign.bearer());
    const auto refused = c->sync("head");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.error(), QStringLiteral("INVALID_LOGIN"));
    c->setBearer(QString());
    EXPECT_EQ(c->sync("head").status, 401);

    // Putting the first token back shows that the refusals above came from the bearer alone and
    // left the account usable. Sign-out comes last because it ends the session that the cookie
    // stands for.
    c->setBearer(token);
    EXPECT_EQ(c->sync("head").status, 200);
    EXPECT_EQ(c->signOut().status, 200);
    EXPECT_EQ(c->fetchToken().status, 401) << "sign-out ends the cookie's session";
}

TEST_P(AuthIntegrationTest, AccountsAndSessionsSurviveRestart)
{
    auto c = account();
    const QString owner = c->ownerId();
    const QString cookie = c->cookie();
    const QString token = c->bearer();
    // One record is published before the restart so that the cursor read at the end must be 1. An
    // account that came back empty would show 0.
    ASSERT_EQ(c->sync("publish", publishBody(uuid(), upperUuid(), "sealed", digestOf("x"))).status, 200);

    // A file that cannot be opened reads as empty. The check for an empty CA below is needed for
    // that reason, since two failed reads would otherwise compare as equal after the restart.
    auto fileBytes = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray ca = fileBytes(cloud->caFile());
    ASSERT_FALSE(ca.isEmpty());
    const QDir data(cloud->dataDirectory());
    // The mask keeps the read and write bits of group and others. Mode 0600 leaves nothing and
    // passes, while 0640 leaves ReadGroup and fails.
    for (const char* secret : {"jwt-secret", "tls/ca-key.pem", "tls/server-key.pem"})
        EXPECT_EQ(QFile::permissions(data.filePath(QLatin1String(secret)))
                      & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
                  QFileDevice::Permissions()) << secret << " is owner-only";

    restart();
    EXPECT_EQ(fileBytes(cloud->caFile()), ca) << "the CA clients trust is made once";
    // The new client starts with the old cookie only, so its token has to come from the stored
    // session. The token from before the restart then replaces it, and the two are tested apart.
    CloudTestClient again(*cloud);
    again.setCookie(cookie);
    ASSERT_EQ(again.fetchToken().status, 200) << "the session is stored";
    EXPECT_EQ(jwtPayload(again.bearer())["sub"], owner.toStdString());
    again.setBearer(token);
    const auto head = again.sync("head");
    ASSERT_EQ(head.status, 200) << "tokens issued before the restart stay valid (same secret)";
    EXPECT_EQ(head.object["cursor"], "1");
}

TAVRIN_CLOUD_BACKENDS(AuthIntegrationTest);

} // namespace
} // namespace tavrin::test
