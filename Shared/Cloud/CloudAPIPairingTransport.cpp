// The cloud client's signed POST to the pairing endpoint.
#include "Shared/Cloud/CloudAPIPairingTransport.h"

#include "Platform/System/Info.h"
#include "Shared/Cloud/CloudAPIAuth.h"
#include "Shared/Cloud/CloudAPITransport.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Model/Wire/ProcedureNames.h"

namespace tavrin {

namespace {

// The outer object of a signed pairing call: the inner body as canonical text and its signature.
json signedRequest(const QString& path, const json& body, const P256PrivateKey& signing)
{
    // The same bytes are signed and sent as p_raw. Serializing the body a second time for sending
    // could give text that the signature does not cover.
    const QByteArray raw = PairingWire::json(body);
    const QMap<QString, QString> signature = PairingWire::headers(path, CloudProtocol::environment(), raw, signing);
    json outer{{"p_path", Json::toStd(path)},
               {"p_raw", raw.toStdString()},
               {"p_time", signature.value(PairingWire::timeHeader).toLongLong()},
               {"p_nonce", Json::toStd(signature.value(PairingWire::nonceHeader))},
               {"p_mac", Json::toStd(signature.value(PairingWire::signatureHeader))},
               {"p_key", nullptr}};
    // Join is the one path that carries the public request key; other paths keep p_key as null, so
    // the field is present either way.
    if (path == PairingPath::join)
        outer["p_key"] = Json::toStd(PairingWire::encode(PairingWire::requestKey(signing)));
    return outer;
}

// An endpoint handed in wins even if it is unusable, since url() judges it later. A configured
// value that is empty or fails strict parsing counts as none.
std::optional<QUrl> configuredEndpoint(std::optional<QUrl> given)
{
    if (given)
        return given;
    const QUrl configured(Info::value(Info::pairingURLKey), QUrl::StrictMode);
    if (configured.isValid() && !configured.isEmpty())
        return configured;
    return std::nullopt;
}

} // namespace

// The endpoint is resolved once, here, and a bad one does not throw; a client without pairing can
// still be built.
CloudAPIPairingTransport::CloudAPIPairingTransport(std::optional<QUrl> endpoint, CloudAPIAuth& auth,
                                                   CloudAPITransport& transport)
    : endpoint_(configuredEndpoint(std::move(endpoint))), auth_(auth), transport_(transport)
{
}

// Two failures are told apart: no usable https address, or an address whose path does not end in
// the pairing procedure. A query, a fragment or a trailing slash after the procedure name is
// enough to be refused.
QUrl CloudAPIPairingTransport::url() const
{
    if (!endpoint_ || endpoint_->scheme() != QLatin1String("https") || endpoint_->hasQuery()
        || endpoint_->hasFragment())
        throw ClipboardFailure(QStringLiteral("扫码授权服务尚未接通，请继续使用邮箱登录和恢复密钥"));
    if (!endpoint_->path().endsWith(QStringLiteral("/rpc/") + Procedure::pairing))
        throw ClipboardFailure(QStringLiteral("扫码服务配置需要更新"));
    return *endpoint_;
}

QCoro::Task<json> CloudAPIPairingTransport::post(QString path, json body, P256PrivateKey signing,
                                                 std::optional<QString> loginToken, bool prioritizeLatency,
                                                 std::stop_token stop)
{
    // Not a conditional around the co_await: gcc 12 destroys its result twice there.
    QString bearer;
    // Presence decides, not content: a login token that is set is used as it stands, and the
    // anonymous token is fetched only for nullopt.
    if (loginToken)
        bearer = *loginToken;
    else
        bearer = co_await auth_.anonymousToken(stop);
    json signedBody = signedRequest(path, body, signing);
    // A wrong endpoint throws here, before the POST, though an anonymous token may already have
    // been fetched.
    const QUrl url = this->url();
    co_return co_await transport_.request(url, std::move(signedBody), bearer, false, {}, std::nullopt,
                                          prioritizeLatency, stop);
}

} // namespace tavrin
