// The cloud client's signed POST to the pairing endpoint, which carries the phone's pairing calls
// and a temporary grant's data calls.
#pragma once

#include "Platform/Crypto/P256.h"
#include "Platform/Json/Json.h"

#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <optional>
#include <stop_token>

namespace tavrin {

class CloudAPIAuth;
class CloudAPITransport;

class CloudAPIPairingTransport {
public:
    // `endpoint` none: the information-dictionary entry "TavrinPairingURL". Checked when used.
    CloudAPIPairingTransport(std::optional<QUrl> endpoint, CloudAPIAuth& auth, CloudAPITransport& transport);
    CloudAPIPairingTransport(const CloudAPIPairingTransport&) = delete;
    CloudAPIPairingTransport& operator=(const CloudAPIPairingTransport&) = delete;

    // The configured pairing endpoint once it is an https URL of the pairing procedure.
    QUrl url() const;
    // A signed POST of `body` to the pairing endpoint; the bearer is `loginToken` or the anonymous token.
    QCoro::Task<json> post(QString path, json body, P256PrivateKey signing, std::optional<QString> loginToken,
                           bool prioritizeLatency, std::stop_token stop);

private:
    std::optional<QUrl> endpoint_;
    CloudAPIAuth& auth_;
    CloudAPITransport& transport_;
};

} // namespace tavrin
