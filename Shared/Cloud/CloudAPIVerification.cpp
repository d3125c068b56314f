// The cloud client's call of the verification procedure, always at the relay.
#include "Shared/Cloud/CloudAPIVerification.h"

#include "Platform/Core/CancellationError.h"
#include "Shared/Cloud/CloudAPIAuth.h"
#include "Shared/Cloud/CloudAPIRelay.h"
#include "Shared/Cloud/CloudAPISession.h"
#include "Shared/Cloud/CloudAPITransport.h"
#include "Shared/Cloud/Relay/RelayEndpoints.h"
#include "Shared/Cloud/Pairing/TemporaryProof.h"
#include "Shared/Model/ClipboardFailure.h"

namespace tavrin {

CloudAPIVerification::CloudAPIVerification(CloudAPISession& session, CloudAPIAuth& auth, CloudAPITransport& transport,
                                           CloudAPIRelay& relay, const CloudEndpoints& endpoints, Clock& clock)
    : session_(session), auth_(auth), transport_(transport), relay_(relay), endpoints_(endpoints), clock_(clock)
{
}

QCoro::Task<json> CloudAPIVerification::call(json body, QString device, std::stop_token stop)
{
    session_.checkShared();
    const CloudCredentials& credentials = session_.credentials();
    if (!credentials.enabled || credentials.owner.isEmpty() || !credentials.recoveryKey)
        throw ClipboardFailure(QStringLiteral("请登录并开启云同步"));
    const int startEpoch = session_.epoch();
    const RelayEndpoints relayAt{endpoints_.notificationOrigin.toString(QUrl::FullyEncoded), endpoints_.sync};

    QMap<QString, QString> headers;
    headers.insert(QStringLiteral("x-tv-device"), device);
    QString bearer;
    if (!credentials.temporary) {
        bearer = co_await auth_.token(stop);
    } else {
        const TemporaryCloudGrant grant = *credentials.temporary;
        if (!TemporaryProof::usable(grant, clock_.now().truncatedUnixMilliseconds()))
            throw ClipboardFailure(QStringLiteral("临时授权已过期"));
        bearer = co_await auth_.anonymousToken(stop);
        // A ticket the relay gave this client is used as it is, whatever scope it came with.
        std::optional<QString> ticket = relay_.state().ticket;
        if (!ticket) {
            QMap<QString, QString> proof;
            proof.insert(QString::fromLatin1(TemporaryProof::header), TemporaryProof::make(grant));
            const json answer =
                co_await transport_.request(relayAt.ticket(), json::object(), bearer, false, proof, {}, false, stop);
            const auto issued = answer.find("ticket");
            if (issued == answer.end() || !issued->is_string())
                throw ClipboardFailure(QStringLiteral("验证码授权票据缺失"));
            ticket = Json::fromStd(issued->get<std::string>());
            relay_.state().ticket = ticket;
        }
        headers.insert(QStringLiteral("x-tv-notification-session"), *ticket);
    }

    json answer =
        co_await transport_.request(relayAt.verification(), std::move(body), bearer, false, headers, {}, false, stop);
    if (session_.epoch() != startEpoch)
        throw CancellationError();
    session_.checkShared();
    co_return answer;
}

} // namespace tavrin
