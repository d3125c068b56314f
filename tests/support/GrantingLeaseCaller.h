// A stand-in for the verification remote procedure's "lease" action: grants every mailbox asked
// for (or refuses, or fails, as a test sets it) and keeps the requests it was sent.
#pragma once

#include "Platform/Core/CancellationError.h"
#include "Shared/Mail/VerificationCaller.h"

#include <functional>
#include <stdexcept>
#include <vector>

namespace tavrin::test {

class GrantingLeaseCaller : public VerificationCaller {
public:
    enum class Mode { grant, refuse, fail };

    QCoro::Task<json> verificationCall(json request, QString device, std::stop_token stop) override
    {
        if (stop.stop_requested())
            throw CancellationError{};
        requests.push_back(request);
        devices.push_back(device);
        if (onRequest)
            onRequest(request);
        if (mode == Mode::fail)
            throw std::runtime_error("lease call failed");
        json leases = json::object();
        for (const auto& id : request.at("ids")) {
            if (mode == Mode::grant && request.at("eligible").get<bool>())
                leases[id.get<std::string>()] = {{"acquired", true}, {"validForMs", validForMs}, {"fence", fence}};
            else
                leases[id.get<std::string>()] = {{"acquired", false}, {"validForMs", 0}};
        }
        co_return json{{"leases", leases}};
    }

    Mode mode = Mode::grant;
    double validForMs = 15000;
    qint64 fence = 7;
    std::vector<json> requests;
    std::vector<QString> devices;
    std::function<void(const json&)> onRequest;
};

} // namespace tavrin::test
