// The cloud client's sync and metadata procedures on their two routes (the account token, or the
// temporary grant's data call), and the download of one part of a recent item raced against the
// head cursor.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Json/Json.h"
#include "Shared/Cloud/CloudEndpoints.h"
#include "Shared/Cloud/Pairing/TemporaryCloudGrant.h"

#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>
#include <stop_token>

namespace tavrin {

class CloudAPIAuth;
class CloudAPIPairingTransport;
class CloudAPISession;
class CloudAPITransport;

class CloudAPIProcedures {
public:
    // Every download also stops on `lifetime`.
    CloudAPIProcedures(CloudAPISession& session, CloudAPIAuth& auth, CloudAPITransport& transport,
                       CloudAPIPairingTransport& pairing, const CloudEndpoints& endpoints, Clock& clock,
                       std::stop_token lifetime);
    CloudAPIProcedures(const CloudAPIProcedures&) = delete;
    CloudAPIProcedures& operator=(const CloudAPIProcedures&) = delete;

    QCoro::Task<json> rpc(QString action, json data, bool prioritizeLatency, std::stop_token stop);
    QCoro::Task<json> metadataRPC(QString action, json data, std::stop_token stop);
    // One part of a recent item, or none as soon as the head cursor moves past `expectedHead`.
    QCoro::Task<std::optional<json>> recentPart(QString id, int part, std::uint64_t expectedHead,
                                                std::stop_token stop);

    // The grant's route: the signed data call with `body` at the pairing endpoint.
    QCoro::Task<json> grantDataCall(const TemporaryCloudGrant& grant, json body, bool prioritizeLatency,
                                    std::stop_token stop);
    // The signed grant data call's body for one action on one channel.
    static json grantBody(const TemporaryCloudGrant& grant, const QString& channel, const QString& action, json data);
    // Throws the grant's message when it has run out (ending it) or speaks another transport version.
    void requireLiveGrant(const TemporaryCloudGrant& grant);

private:
    // The two routes of the data procedures.
    QCoro::Task<json> dataCall(QString channel, QUrl endpoint, QString action, json data, bool prioritizeLatency,
                               std::stop_token stop);

    CloudAPISession& session_;
    CloudAPIAuth& auth_;
    CloudAPITransport& transport_;
    CloudAPIPairingTransport& pairing_;
    const CloudEndpoints& endpoints_;
    Clock& clock_;
    std::stop_token lifetime_;
};

} // namespace tavrin
