// The cloud client's call of the verification procedure, always at the relay, for account and
// temporary-grant devices.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Json/Json.h"
#include "Shared/Cloud/CloudEndpoints.h"

#include <QString>
#include <QCoro/QCoroTask>

#include <stop_token>

namespace tavrin {

class CloudAPIAuth;
class CloudAPIRelay;
class CloudAPISession;
class CloudAPITransport;

class CloudAPIVerification {
public:
    CloudAPIVerification(CloudAPISession& session, CloudAPIAuth& auth, CloudAPITransport& transport,
                         CloudAPIRelay& relay, const CloudEndpoints& endpoints, Clock& clock);
    CloudAPIVerification(const CloudAPIVerification&) = delete;
    CloudAPIVerification& operator=(const CloudAPIVerification&) = delete;

    // One call for `device`; a refusal is VerificationAPIError. A grant device without a relay
    // ticket fetches one first and keeps it.
    QCoro::Task<json> call(json body, QString device, std::stop_token stop);

private:
    CloudAPISession& session_;
    CloudAPIAuth& auth_;
    CloudAPITransport& transport_;
    CloudAPIRelay& relay_;
    const CloudEndpoints& endpoints_;
    Clock& clock_;
};

} // namespace tavrin
