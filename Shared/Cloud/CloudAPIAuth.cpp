// E-mail code sign-in and the account's access token, loaded once for all callers of one epoch.
#include "Shared/Cloud/CloudAPI.h"

#include "Platform/Core/CancellationError.h"
#include "Shared/Cloud/CloudAnswer.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/ProcedureNames.h"

namespace tavrin {

namespace {

// Longest use of one access token, and how long before its own expiry it is given up.
constexpr double tokenUse = 300;
constexpr double tokenMargin = 30;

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

QCoro::Task<void> CloudAPI::sendCode(QString email, std::stop_token stop)
{
    const json answer = co_await request(authRoute(endpoints_.auth, AuthRoute::sendCode),
                                         codeRequest(email), std::nullopt, true,
                                         {}, std::nullopt, false, stop);
    const auto success = answer.find("success");
    if (success == answer.end() || !success->is_boolean() || !success->get<bool>())
        throw ClipboardFailure(QStringLiteral("验证码尚未发送，请稍后重试"));
}

QCoro::Task<CloudCredentials> CloudAPI::login(QString email, QString code, std::stop_token stop)
{
    ++epoch_;
    rotateSharedSession();
    const QString previousOwner = credentials_.owner;
    const int captures = cookieCaptures_;
    const json answer = co_await request(authRoute(endpoints_.auth, AuthRoute::signIn),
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
        || credentials_.cookie.isEmpty() || cookieCaptures_ == captures)
        throw ClipboardFailure(QStringLiteral("登录服务未返回有效会话"));

    credentials_.owner = Json::fromStd(id->get<std::string>());
    credentials_.email = Json::fromStd(address->get<std::string>());
    credentials_.enabled = false;
    credentials_.temporary.reset();
    if (credentials_.owner != previousOwner)
        credentials_.recoveryKey.reset();
    jwt_.reset();
    persist();
    rotateSharedSession();
    co_return CloudCredentials(credentials_); // a copy: QCoro moves from a named lvalue
}

QCoro::Task<QString> CloudAPI::token(std::stop_token stop)
{
    if (jwt_ && jwt_->expires > clock_.now())
        co_return QString(jwt_->value);
    if (stop.stop_requested())
        throw CancellationError{};

    co_return co_await joinFlight(tokenFlight_, [this] { return loadToken(); });
}

QCoro::Task<QString> CloudAPI::joinFlight(std::optional<SingleFlight<QString>>& flight,
                                          std::function<QCoro::Task<QString>()> load)
{
    // A flight of another epoch is never joined; its result reaches nobody of this epoch.
    if (flight && flight->epoch == epoch_) {
        const int joined = flight->epoch;
        QString value = co_await SingleFlight<QString>::wait(flight->state);
        if (epoch_ != joined)
            throw CancellationError{};
        co_return value;
    }

    const int started = epoch_;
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
    if (epoch_ != started)
        throw CancellationError{};
    co_return value;
}

QCoro::Task<QString> CloudAPI::loadToken()
{
    if (credentials_.owner.isEmpty())
        throw ClipboardFailure(QStringLiteral("请先登录"));
    const QString cookie = credentials_.cookie;
    const json answer = co_await request(authRoute(endpoints_.auth, AuthRoute::token), std::nullopt, std::nullopt, true, {},
                                         std::nullopt, false, {});
    const auto text = answer.find("token");
    if (text == answer.end() || !text->is_string())
        throw ClipboardFailure(QStringLiteral("登录服务未返回令牌"));
    const QString value = Json::fromStd(text->get<std::string>());
    const CloudAnswer::TokenClaims claims = CloudAnswer::tokenClaims(value);
    if (claims.subject != credentials_.owner)
        throw ClipboardFailure(QStringLiteral("账号凭证不匹配，请重新登录"));

    const Date now = clock_.now();
    const Date use = std::min(now.addingSeconds(tokenUse), Date::fromUnixSeconds(claims.expires - tokenMargin));
    if (!(use > now))
        throw ClipboardFailure(QStringLiteral("登录已过期，请重新连接"));
    jwt_ = CachedToken{value, use};
    // A client of the shared session writes only a renewed cookie. Rewriting an unchanged
    // session could put back one that another process replaced after this client read it
    // (a sign-in elsewhere marks the change before it stores the new session).
    if (usesSharedSession_ && credentials_.cookie == cookie) {
        checkSharedSession();
        co_return value;
    }
    persist();
    co_return value;
}

} // namespace tavrin
