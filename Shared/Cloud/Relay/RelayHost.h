// What the relay connection needs of the cloud client that owns it: the session and its scope,
// tokens, the client's HTTP transport, and the device profile rules.
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Cloud/CloudDevice.h"
#include "Shared/Model/Wire/CipherEnvelope.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

namespace tavrin {

class RelayHost {
public:
    virtual ~RelayHost() = default;

    // Changes with the account or grant, the client's epoch and the sync switch.
    virtual QString currentNotificationScope() const = 0;
    virtual CloudCredentials relayCredentials() const = 0;
    // The account's session JWT; the anonymous JWT of a device without an account session.
    virtual QCoro::Task<QString> token() = 0;
    virtual QCoro::Task<QString> anonymousToken() = 0;
    // A JSON POST through the client's transport with a bearer token and extra headers.
    virtual QCoro::Task<json> relayRequest(QUrl url, json body, QString bearer, QMap<QString, QString> headers) = 0;
    // The profiles of a relay message as devices, opened with the account key; throws on the first bad one.
    virtual QList<CloudDevice> decodeDeviceProfiles(const json& profiles, const QString& device) = 0;
    // This device's profile sealed for the account.
    virtual CipherEnvelope deviceEnvelope(const QString& device) = 0;
    // Makes the next device-directory call announce this device's profile again.
    virtual void resetHeartbeat() = 0;
};

} // namespace tavrin
