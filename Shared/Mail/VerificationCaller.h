// What the mail collector needs of the cloud client: the verification remote procedure.
#pragma once

#include "Platform/Json/Json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <stop_token>

namespace tavrin {

class VerificationCaller {
public:
    virtual ~VerificationCaller() = default;
    // Posts `request` to the verification procedure for device `device` and gives the answer's
    // object. Every failure is thrown; a stop throws CancellationError.
    virtual QCoro::Task<json> verificationCall(json request, QString device, std::stop_token stop) = 0;
};

} // namespace tavrin
