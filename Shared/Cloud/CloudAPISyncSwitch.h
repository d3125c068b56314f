// The cloud client's sync switch: on, once the recovery key proves itself against the account's
// vault check; off, telling the other devices when it can and signing out when asked.
#pragma once

#include "Platform/Core/Clock.h"
#include "Shared/Cloud/CloudEndpoints.h"

#include <QString>
#include <QCoro/QCoroTask>

#include <optional>
#include <stop_token>

namespace tavrin {

class CloudAPIDirectory;
class CloudAPIProcedures;
class CloudAPISession;
class CloudAPITransport;

class CloudAPISyncSwitch {
public:
    // A switch-off ends early only when `lifetime` or its caller stops.
    CloudAPISyncSwitch(CloudAPISession& session, CloudAPITransport& transport, CloudAPIProcedures& procedures,
                       CloudAPIDirectory& directory, const CloudEndpoints& endpoints, Clock& clock,
                       std::stop_token lifetime);
    CloudAPISyncSwitch(const CloudAPISyncSwitch&) = delete;
    CloudAPISyncSwitch& operator=(const CloudAPISyncSwitch&) = delete;

    // Switches sync on; returns the recovery key this call generated, if it made one.
    QCoro::Task<std::optional<QString>> enable(std::optional<QString> key, std::stop_token stop);
    QCoro::Task<void> disable(QString device, bool logout, std::stop_token stop);

private:
    QCoro::Task<void> announceDisconnect(QString device, std::stop_token stop);

    CloudAPISession& session_;
    CloudAPITransport& transport_;
    CloudAPIProcedures& procedures_;
    CloudAPIDirectory& directory_;
    const CloudEndpoints& endpoints_;
    Clock& clock_;
    std::stop_token lifetime_;
};

} // namespace tavrin
