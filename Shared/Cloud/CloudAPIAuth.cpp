// The cloud client's sign-in by e-mail code and its tokens, each loaded once for all callers of
// one epoch.
#include "Shared/Cloud/CloudAPIAuth.h"

#include "Platform/Core/CancellationError.h"
#include "Shared/Cloud/CloudAPISession.h"
#include "Shared/Cloud/CloudAPITransport.h"
#include "Shared/Cloud/CloudAnswer.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/ProcedureNames.h"

namespace tavrin {

namespace {

// Longest use of one access token, and how long before its own expiry it is given up.
constexpr double tokenUse = 300;
constexpr double tokenMargin = 30;

// How long one anonymous token is used: a flat time from receipt, the token is not read.
constexpr double anonymousTokenUse = 3000;

QUrl authRoute(const QUrl& base, QLatin1StringView route)
{
    return base.resolved(QUrl(route));
}

json codeRequest(const QString& email)
{
    return json{{"email", Json::toStd(email)}, {"type", "sign-in"}};
}

json signInRequest(const QString& email, const QString& code)
{
    return json{{"email", Json::toStd(email)}, {"otp", Json::toStd(code)}};
}

} // namespace

CloudAPIAuth::CloudAPIAuth(CloudAPISession& session, CloudAPITransport& transport, const CloudEndpoints& endpoints,
                           Clock& clock)
    : session_(session), transport_(transport), endpoints_(endpoints), clock_(clock)
{
}

QCoro::Task<void> CloudAPIAuth::sendCode(QString email, std::stop_token stop)
{
    const json answer = co_await transport_.request(authRoute(endpoints_.auth, AuthRoute::sendCode),
                                                    codeRequest(email), std::nullopt, true,
                                                    {}, std::nullopt, false, stop);
    const auto success = answer.find("success");
    if (success == answer.end() || !success->is_boolean() || !success->get<bool>())
        throw ClipboardFailure(QStringLiteral("验证码尚未发送，请稍后重试"));
}

QCoro::Task<CloudCredentials> CloudAPIAuth::login(QString email, QString code, std::stop_token stop)
{
    session_.advanceEpoch();
    session_.rotateShared();
    const QString previousOwner = session_.credentials().owner;
    const int captures = session_.cookieCaptures();
    const json answer = co_await transport_.request(authRoute(endpoints_.auth, AuthRoute::signIn),
                                                    signInRequest(email, code), std::nullopt,
                                                    true, {}, std::nullopt, false, stop);
    const auto user = answer.find("user");
    const json* id = nullptr;
    const json* address = nullptr;
    if (user != answer.end() && user->is_object()) {
        id = Json::member(*user, "id");
        address = Json::member(*user, "email");
    }
    // The cookie must come with this answer: one left from an earlier session would pair the new
    // owner with someone else's session.
    if (!id || !id->is_string() || id->get_ref<const std::string&>().empty() || !address || !address->is_string()
        || session_.credentials().cookie.isEmpty() || session_.cookieCaptures() == captures)
        throw ClipboardFailure(QStringLiteral("登录服务未返回有效会话"));

    CloudCredentials& credentials = session_.credentials();
    credentials.owner = Json::fromStd(id->get<std::string>());
    credentials.email = Json::fromStd(address->get<std::string>());
    credentials.enabled = false;
    credentials.temporary.reset();
    if (credentials.owner != previousOwner)
        credentials.recoveryKey.reset();
    session_.jwt().reset();
    session_.persist();
    session_.rotateShared();
    co_return CloudCredentials(session_.credentials()); // a copy: QCoro moves from a named lvalue
}

QCoro::Task<QString> CloudAPIAuth::token(std::stop_token stop)
{
    return cachedOrShared(session_.jwt(), tokenFlight_, [this] { return loadToken(); }, std::move(stop));
}

QCoro::Task<QString> CloudAPIAuth::anonymousToken(std::stop_token stop)
{
    return cachedOrShared(session_.anonymousJWT(), anonymousFlight_, [this] { return loadAnonymousToken(); },
                          std::move(stop));
}

QCoro::Task<QString> CloudAPIAuth::cachedOrShared(const std::optional<CloudAPISession::CachedToken>& cache,
                                                  std::optional<SingleFlight<QString>>& flight,
                                                  std::function<QCoro::Task<QString>()> load, std::stop_token stop)
{
    if (cache && cache->expires > clock_.now())
        co_return QString(cache->value);
    if (stop.stop_requested())
        throw CancellationError{};

    // A flight of another epoch is never joined; its result reaches nobody of this epoch.
    if (flight && flight->epoch == session_.epoch()) {
        const int joined = flight->epoch;
        QString value = co_await SingleFlight<QString>::wait(flight->state);
        if (session_.epoch() != joined)
            throw CancellationError{};
        co_return value;
    }

    const int started = session_.epoch();
    flight = SingleFlight<QString>::start(started, std::move(load));
    const QUuid id = flight->id;
    const auto state = flight->state;
    std::exception_ptr failure;
    QString value;
    try {
        value = co_await SingleFlight<QString>::wait(state);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the caller that started a flight clears it, and only while it is still that flight.
    if (flight && flight->id == id)
        flight.reset();
    if (failure)
        std::rethrow_exception(failure);
    if (session_.epoch() != started)
        throw CancellationError{};
    co_return value;
}

QCoro::Task<QString> CloudAPIAuth::loadToken()
{
    if (session_.credentials().owner.isEmpty())
        throw ClipboardFailure(QStringLiteral("请先登录"));
    const QString cookie = session_.credentials().cookie;
    const json answer = co_await transport_.request(authRoute(endpoints_.auth, AuthRoute::token), std::nullopt,
                                                    std::nullopt, true, {}, std::nullopt, false, {});
    const auto text = answer.find("token");
    if (text == answer.end() || !text->is_string())
        throw ClipboardFailure(QStringLiteral("登录服务未返回令牌"));
    const QString value = Json::fromStd(text->get<std::string>());
    const CloudAnswer::TokenClaims claims = CloudAnswer::tokenClaims(value);
    if (claims.subject != session_.credentials().owner)
        throw ClipboardFailure(QStringLiteral("账号凭证不匹配，请重新登录"));

    const Date now = clock_.now();
    const Date use = std::min(now.addingSeconds(tokenUse), Date::fromUnixSeconds(claims.expires - tokenMargin));
    if (!(use > now))
        throw ClipboardFailure(QStringLiteral("登录已过期，请重新连接"));
    session_.jwt() = CloudAPISession::CachedToken{value, use};
    // A client of the shared session writes only a renewed cookie. Rewriting an unchanged
    // session could put back one that another process replaced after this client read it
    // (a sign-in elsewhere marks the change before it stores the new session).
    if (session_.usesShared() && session_.credentials().cookie == cookie) {
        session_.checkShared();
        co_return value;
    }
    session_.persist();
    co_return value;
}

QCoro::Task<QString> CloudAPIAuth::loadAnonymousToken()
{
    const json answer = co_await transport_.request(endpoints_.auth.resolved(QUrl(AuthRoute::anonymousToken)),
                                                    std::nullopt, std::nullopt, false, {}, std::nullopt, false, {});
    const auto text = answer.find("token");
    if (text == answer.end() || !text->is_string())
        throw ClipboardFailure(QStringLiteral("无法获取扫码连接凭证"));
    const QString value = Json::fromStd(text->get<std::string>());
    session_.anonymousJWT() = CloudAPISession::CachedToken{value, clock_.now().addingSeconds(anonymousTokenUse)};
    co_return value;
}

} // namespace tavrin
