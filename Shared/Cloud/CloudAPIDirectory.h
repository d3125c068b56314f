// The cloud client's view of the account's device directory: this device's sealed profile out,
// announced again when its heartbeat is due, and every device's profile in.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Core/Date.h"
#include "Platform/Json/Json.h"
#include "Shared/Cloud/CloudDevice.h"
#include "Shared/Cloud/CloudEndpoints.h"
#include "Shared/Model/Wire/CipherEnvelope.h"

#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

#include <stop_token>

namespace tavrin {

class CloudAPIAuth;
class CloudAPIProcedures;
class CloudAPIRelay;
class CloudAPISession;
class CloudAPITransport;

class CloudAPIDirectory {
public:
    CloudAPIDirectory(CloudAPISession& session, CloudAPIAuth& auth, CloudAPITransport& transport,
                      CloudAPIProcedures& procedures, const CloudAPIRelay& relay, const CloudEndpoints& endpoints,
                      Clock& clock);
    CloudAPIDirectory(const CloudAPIDirectory&) = delete;
    CloudAPIDirectory& operator=(const CloudAPIDirectory&) = delete;

    QCoro::Task<QList<CloudDevice>> directory(QString device, QString name, std::stop_token stop);
    // This device's profile sealed for the account.
    CipherEnvelope deviceEnvelope(const QString& device, const QString& name) const;
    // One CloudDevice per entry, in order; the first bad entry fails the whole list.
    QList<CloudDevice> decodeDeviceProfiles(const json& entries, const QString& device) const;
    // The account's devices call with this device's profile (or null for the list only).
    QCoro::Task<json> postProfile(json profile, std::stop_token stop);

    // When the directory next announces this device's profile.
    Date heartbeat() const { return heartbeat_; }
    // Makes the next directory call announce the profile (sync switch-off, relay handshake).
    void resetHeartbeat();

private:
    CloudAPISession& session_;
    CloudAPIAuth& auth_;
    CloudAPITransport& transport_;
    CloudAPIProcedures& procedures_;
    const CloudAPIRelay& relay_;
    const CloudEndpoints& endpoints_;
    Clock& clock_;
    Date heartbeat_;
};

} // namespace tavrin
