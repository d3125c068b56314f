// The signed POST to the pairing endpoint and the anonymous token that authorises calls
// made without an account.
#include "Shared/Cloud/CloudAPI.h"

#include "Platform/Core/CancellationError.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Model/Wire/ProcedureNames.h"

namespace tavrin {

namespace {

// How long one anonymous token is used: a flat time from receipt, the token is not read.
constexpr double anonymousTokenUse = 3000;

// The outer object of a signed pairing call: the inner body as canonical text and its signature.
json signedRequest(const QString& path, const json& body, const P256PrivateKey& signing)
{
    const QByteArray raw = PairingWire::json(body);
    const QMap<QString, QString> signature = PairingWire::headers(path, CloudProtocol::environment(), raw, signing);
    json outer{{"p_path", Json::toStd(path)},
               {"p_raw", raw.toStdString()},
               {"p_time", signature.value(PairingWire::timeHeader).toLongLong()},
               {"p_nonce", Json::toStd(signature.value(PairingWire::nonceHeader))},
               {"p_mac", Json::toStd(signature.value(PairingWire::signatureHeader))},
               {"p_key", nullptr}};
    if (path == PairingPath::join)
        outer["p_key"] = Json::toStd(PairingWire::encode(PairingWire::requestKey(signing)));
    return outer;
}

} // namespace

QUrl CloudAPI::pairingURL() const
{
    if (!pairingEndpoint_ || pairingEndpoint_->scheme() != QLatin1String("https") || pairingEndpoint_->hasQuery()
        || pairingEndpoint_->hasFragment())
        throw ClipboardFailure(QStringLiteral("扫码授权服务尚未接通，请继续使用邮箱登录和恢复密钥"));
    if (!pairingEndpoint_->path().endsWith(QStringLiteral("/rpc/") + Procedure::pairing))
        throw ClipboardFailure(QStringLiteral("扫码服务配置需要更新"));
    return *pairingEndpoint_;
}

QCoro::Task<json> CloudAPI::pairingTransport(QString path, json body, P256PrivateKey signing,
                                             std::optional<QString> loginToken, bool prioritizeLatency,
                                             std::stop_token stop)
{
    // Not a conditional around the co_await: gcc 12 destroys its result twice there.
    QString bearer;
    if (loginToken)
        bearer = *loginToken;
    else
        bearer = co_await anonymousToken(stop);
    json signedBody = signedRequest(path, body, signing);
    const QUrl url = pairingURL();
    co_return co_await request(url, std::move(signedBody), bearer, false, {}, std::nullopt, prioritizeLatency, stop);
}

QCoro::Task<QString> CloudAPI::anonymousToken(std::stop_token stop)
{
    if (anonymousJWT_ && anonymousJWT_->expires > clock_.now())
        co_return QString(anonymousJWT_->value);
    if (stop.stop_requested())
        throw CancellationError{};

    co_return co_await joinFlight(anonymousFlight_, [this] { return loadAnonymousToken(); });
}

QCoro::Task<QString> CloudAPI::loadAnonymousToken()
{
    const json answer = co_await request(endpoints_.auth.resolved(QUrl(AuthRoute::anonymousToken)),
                                         std::nullopt, std::nullopt, false, {}, std::nullopt, false, {});
    const auto text = answer.find("token");
    if (text == answer.end() || !text->is_string())
        throw ClipboardFailure(QStringLiteral("无法获取扫码连接凭证"));
    const QString value = Json::fromStd(text->get<std::string>());
    anonymousJWT_ = CachedToken{value, clock_.now().addingSeconds(anonymousTokenUse)};
    co_return value;
}

} // namespace tavrin
