// The verification procedure, always at the relay, for account and temporary-grant devices.
#include "Shared/Cloud/CloudAPI.h"

#include "Platform/Core/CancellationError.h"
#include "Shared/Cloud/Relay/RelayEndpoints.h"
#include "Shared/Cloud/Pairing/TemporaryProof.h"
#include "Shared/Model/ClipboardFailure.h"

namespace tavrin {

QCoro::Task<json> CloudAPI::verificationCall(json body, QString device, std::stop_token stop)
{
    checkSharedSession();
    if (!credentials_.enabled || credentials_.owner.isEmpty() || !credentials_.recoveryKey)
        throw ClipboardFailure(QStringLiteral("请登录并开启云同步"));
    const int startEpoch = epoch_;
    const RelayEndpoints relayAt{endpoints_.notificationOrigin.toString(QUrl::FullyEncoded), endpoints_.sync};

    QMap<QString, QString> headers;
    headers.insert(QStringLiteral("x-tv-device"), device);
    QString bearer;
    if (!credentials_.temporary) {
        bearer = co_await token(stop);
    } else {
        const TemporaryCloudGrant grant = *credentials_.temporary;
        if (!TemporaryProof::usable(grant, nowMilliseconds()))
            throw ClipboardFailure(QStringLiteral("临时授权已过期"));
        bearer = co_await anonymousToken(stop);
        // A ticket the relay gave this client is used as it is, whatever scope it came with.
        std::optional<QString> ticket = notification_.ticket;
        if (!ticket) {
            QMap<QString, QString> proof;
            proof.insert(QString::fromLatin1(TemporaryProof::header), TemporaryProof::make(grant));
            const json answer = co_await request(relayAt.ticket(), json::object(), bearer, false, proof, {}, false, stop);
            const auto issued = answer.find("ticket");
            if (issued == answer.end() || !issued->is_string())
                throw ClipboardFailure(QStringLiteral("验证码授权票据缺失"));
            ticket = Json::fromStd(issued->get<std::string>());
            notification_.ticket = ticket;
        }
        headers.insert(QStringLiteral("x-tv-notification-session"), *ticket);
    }

    json answer = co_await request(relayAt.verification(), std::move(body), bearer, false, headers, {}, false, stop);
    if (epoch_ != startEpoch)
        throw CancellationError();
    checkSharedSession();
    co_return answer;
}

} // namespace tavrin
