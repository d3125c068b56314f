// The cloud client's one HTTPS exchange: relay routing, headers, time-outs, the bounded answer,
// its mapping to results and failures, and one log line per call.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Json/Json.h"
#include "Shared/Cloud/CloudEndpoints.h"

#include <QByteArray>
#include <QMap>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <map>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;
class QObject;

namespace tavrin {

class CloudAPIRelay;
class CloudAPISession;

class CloudAPITransport {
public:
    using Seconds = std::chrono::duration<double>;

    struct Timeouts {
        // Longest silence on one exchange.
        Seconds request;
        // Longest whole exchange.
        Seconds resource;
    };

    // The connections belong to `owner`; every exchange also stops on `lifetime`.
    CloudAPITransport(QObject* owner, CloudAPISession& session, CloudAPIRelay& relay, const CloudEndpoints& endpoints,
                      Clock& clock, Timeouts timeouts, std::stop_token lifetime);
    CloudAPITransport(const CloudAPITransport&) = delete;
    CloudAPITransport& operator=(const CloudAPITransport&) = delete;

    // One HTTPS exchange: POST with `body` (or `rawBody` in its place) else GET; returns the
    // answer's JSON object, or throws the failure the answer maps to. `stop` cancels it.
    QCoro::Task<json> request(QUrl url, std::optional<json> body, std::optional<QString> token, bool auth,
                              QMap<QString, QString> headers, std::optional<QByteArray> rawBody,
                              bool prioritizeLatency, std::stop_token stop);
    // The headers that authenticate a relayed call on behalf of `device`.
    QMap<QString, QString> notificationHeaders(const QString& device) const;
    // The TLS settings of every connection (also for the relay socket), made on first use: a
    // process that never connects never loads the TLS library.
    const QSslConfiguration& tls() const;

private:
    QNetworkAccessManager* makeNetwork();
    // Ends one call's hold on `network`; a retired manager goes once its last call has ended.
    void release(QNetworkAccessManager* network);

    QObject* owner_;
    // New calls go here. A manager whose connection a failed answer may have left half-closed
    // is retired: Qt keeps such a connection busy for as long as the server keeps its side open,
    // and only deleting its manager closes it. Calls still under way on it finish there.
    QNetworkAccessManager* network_;
    // Calls under way on each manager, the current one and those retired.
    std::map<QNetworkAccessManager*, int> calls_;
    mutable std::optional<QSslConfiguration> tls_;
    CloudAPISession& session_;
    CloudAPIRelay& relay_;
    const CloudEndpoints& endpoints_;
    Clock& clock_;
    Timeouts timeouts_;
    std::stop_token lifetime_;
};

} // namespace tavrin
