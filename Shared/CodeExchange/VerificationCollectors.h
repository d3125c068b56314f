// The mailbox logins addressed to this device, handed to its mail workers, and the re-seal of one
// mailbox per pass to the account's collectors that cannot open it yet.
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Cloud/CloudCredentials.h"

#include <QString>
#include <QUuid>
#include <QCoro/QCoroTask>

#include <memory>
#include <stop_token>

namespace tavrin {
class MobileMailCollector;
}

namespace tavrin::VerificationCollectors {

// Opens the logins of `response`, the pass's read answer, checks them, re-seals the first mailbox
// that a listed collector is missing from and configures `workers` for run `runID`. Throws when
// the answer or a login addressed to this device is not what it should be.
QCoro::Task<void> configure(std::shared_ptr<CloudAPI> api, CloudCredentials credentials, QString device,
                            json response, MobileMailCollector& workers, QUuid runID, std::stop_token stop);

} // namespace tavrin::VerificationCollectors
