// The four calls of the cloud client that a phone pairing session makes; the cloud client
// implements them, tests may script them.
#pragma once

#include "Platform/Json/Json.h"
#include "Platform/Crypto/P256.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Cloud/Pairing/PairingRecord.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace tavrin {

class PairingCalls {
public:
    virtual ~PairingCalls() = default;

    // {"deviceId", "hasKey"}; makes no network call.
    virtual QCoro::Task<json> pairingPrepare(QString device) = 0;
    // One signed session call; the server's record of this protocol version and deployment.
    virtual QCoro::Task<PairingRecord> pairingRequest(QString path, json body, P256PrivateKey signing) = 0;
    // The account's recovery key once proven against its vault check; none without one.
    virtual QCoro::Task<std::optional<QString>> pairingRecoveryKey() = 0;
    // Checks the consumed record and installs what it grants.
    virtual QCoro::Task<CloudCredentials> pairingInstall(QString id, QString key, QString token,
                                                         P256PrivateKey signing) = 0;
};

} // namespace tavrin
