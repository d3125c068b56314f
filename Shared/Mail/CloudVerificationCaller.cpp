// Forwards to the cloud client, keeping it alive through the call.
#include "Shared/Mail/CloudVerificationCaller.h"

namespace tavrin {

QCoro::Task<json> CloudVerificationCaller::verificationCall(json request, QString device, std::stop_token stop)
{
    const std::shared_ptr<CloudAPI> api = api_;
    co_return co_await api->verificationCall(std::move(request), std::move(device), stop);
}

} // namespace tavrin
