// The phone's pairing calls of the cloud client: warm-up, the join base, signed session requests
// with their receipts, the proven recovery key and the installation of what a pairing grants.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Core/Date.h"
#include "Platform/Crypto/P256.h"
#include "Platform/Json/Json.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Cloud/Pairing/PairingReceipts.h"
#include "Shared/Cloud/Pairing/PairingRecord.h"

#include <QString>
#include <QCoro/QCoroTask>

#include <optional>
#include <stop_token>

namespace tavrin {

class CloudAPIAuth;
class CloudAPIPairingTransport;
class CloudAPIProcedures;
class CloudAPISession;

class CloudAPIPairing {
public:
    CloudAPIPairing(CloudAPISession& session, CloudAPIAuth& auth, CloudAPIProcedures& procedures,
                    CloudAPIPairingTransport& transport, Clock& clock);
    CloudAPIPairing(const CloudAPIPairing&) = delete;
    CloudAPIPairing& operator=(const CloudAPIPairing&) = delete;

    // Fills the token cache (and the proof of the stored key) before the first pairing call.
    QCoro::Task<void> prewarm(std::stop_token stop);
    // {"deviceId", "hasKey"}; makes no network call.
    QCoro::Task<json> prepare(QString device);
    // One signed session call; its record is kept when it is a receipt.
    QCoro::Task<PairingRecord> request(QString path, json body, P256PrivateKey signing);
    // The account's recovery key once proven against its vault check; none without one.
    QCoro::Task<std::optional<QString>> recoveryKey();
    // Checks the consumed record and installs what it grants.
    QCoro::Task<CloudCredentials> install(QString id, QString key, QString token, P256PrivateKey signing);

private:
    struct Verified {
        int epoch = 0;
        QString key;
        Date until;
    };

    CloudAPISession& session_;
    CloudAPIAuth& auth_;
    CloudAPIProcedures& procedures_;
    CloudAPIPairingTransport& transport_;
    Clock& clock_;
    // Kept for the phone's pairing: last record per pairing id, and the lately confirmed key.
    PairingReceipts receipts_;
    std::optional<Verified> verified_;
};

} // namespace tavrin
