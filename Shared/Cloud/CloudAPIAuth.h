// The cloud client's sign-in by e-mail code and its tokens: the account's access token and the
// anonymous one for calls without an account, each loaded once for all callers of one epoch.
#pragma once

#include "Platform/Core/Clock.h"
#include "Shared/Cloud/CloudAPISession.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Cloud/CloudEndpoints.h"
#include "Shared/Cloud/SingleFlight.h"

#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <stop_token>

namespace tavrin {

class CloudAPITransport;

class CloudAPIAuth {
public:
    CloudAPIAuth(CloudAPISession& session, CloudAPITransport& transport, const CloudEndpoints& endpoints,
                 Clock& clock);
    CloudAPIAuth(const CloudAPIAuth&) = delete;
    CloudAPIAuth& operator=(const CloudAPIAuth&) = delete;

    QCoro::Task<void> sendCode(QString email, std::stop_token stop);
    QCoro::Task<CloudCredentials> login(QString email, QString code, std::stop_token stop);
    // The account's access token: cached, else one load shared by every caller of this epoch.
    QCoro::Task<QString> token(std::stop_token stop);
    // A freshly loaded access token; only token() calls it.
    QCoro::Task<QString> loadToken();
    // A bearer token for calls without an account; cached 3,000 s, one load per epoch.
    QCoro::Task<QString> anonymousToken(std::stop_token stop);

private:
    QCoro::Task<QString> loadAnonymousToken();
    // The token in `cache` while it lasts; else waits for the load in `flight` when it belongs to
    // this epoch, or starts `load` there.
    QCoro::Task<QString> cachedOrShared(const std::optional<CloudAPISession::CachedToken>& cache,
                                        std::optional<SingleFlight<QString>>& flight,
                                        std::function<QCoro::Task<QString>()> load, std::stop_token stop);

    CloudAPISession& session_;
    CloudAPITransport& transport_;
    const CloudEndpoints& endpoints_;
    Clock& clock_;
    std::optional<SingleFlight<QString>> tokenFlight_;
    std::optional<SingleFlight<QString>> anonymousFlight_;
};

} // namespace tavrin
