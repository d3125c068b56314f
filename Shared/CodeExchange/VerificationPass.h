// What every step of one code-exchange pass works on: the pass's client, its session, this
// device's identifier, the content key and the pass's stop.
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Cloud/CloudCredentials.h"

#include <QByteArray>
#include <QString>
#include <QCoro/QCoroTask>

#include <memory>
#include <stop_token>
#include <utility>

namespace tavrin {

struct VerificationPass {
    std::shared_ptr<CloudAPI> api;
    CloudCredentials credentials;
    QString device;
    // 32 bytes from the session's recovery key; seals and opens records and keys every digest.
    QByteArray key;
    std::stop_token stop;

    // A temporary grant turns most steps off.
    bool full() const { return !credentials.temporary; }
    // One request of the pass.
    QCoro::Task<json> call(json body) const { return api->verificationCall(std::move(body), device, stop); }
};

} // namespace tavrin
