// The cloud client as the mail workers' verification caller: each lease request goes through
// the verification procedure at the relay.
#pragma once

#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Mail/VerificationCaller.h"

#include <memory>

namespace tavrin {

class CloudVerificationCaller final : public VerificationCaller {
public:
    // Workers keep the client they started with for as long as they run.
    explicit CloudVerificationCaller(std::shared_ptr<CloudAPI> api) : api_(std::move(api)) {}

    QCoro::Task<json> verificationCall(json request, QString device, std::stop_token stop) override;

private:
    std::shared_ptr<CloudAPI> api_;
};

} // namespace tavrin
