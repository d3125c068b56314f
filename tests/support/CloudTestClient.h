// A small HTTPS client for tavrin-cloud written from the service contract: auth calls with the
// session cookie, bearer-authenticated procedure calls, and concurrent calls for load tests.
// It trusts only the server's own CA and never turns verification off.
#pragma once

#include "Platform/Json/Json.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <optional>

class QNetworkReply;

namespace tavrin::test {

class CloudProcess;

class CloudTestClient {
public:
    struct Response {
        int status = 0;          // 0 when no HTTP answer arrived (TLS failure, time-out)
        QString networkError;    // empty on an HTTP answer
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        json object;             // the parsed body when it is JSON, else null

        QByteArray header(const QByteArray& name) const;
        bool ok() const { return status >= 200 && status < 300; }
        // {"error": code} as text, empty when absent.
        QString error() const;
    };

    // A call started with begin…(); finish() waits for it.
    struct Pending {
        QNetworkReply* reply = nullptr;
    };

    CloudTestClient(const QUrl& restBase, const QString& caFile);
    explicit CloudTestClient(const CloudProcess& cloud);
    ~CloudTestClient();
    CloudTestClient(const CloudTestClient&) = delete;
    CloudTestClient& operator=(const CloudTestClient&) = delete;

    static constexpr int defaultTimeoutMs = 15'000;

    QSslConfiguration sslConfiguration() const { return ssl_; }
    QUrl restBase() const { return base_; }

    // Raw HTTPS request: GET when `body` is empty, else POST with Content-Type application/json.
    Pending begin(const QUrl& url, const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& headers = {});
    Response finish(Pending pending, int timeoutMs = defaultTimeoutMs);
    Response send(const QUrl& url, const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& headers = {},
                  int timeoutMs = defaultTimeoutMs);

    // Auth service (…/auth/…), with Origin and the held cookie as the client sends them.
    Response auth(const QString& subpath, const std::optional<json>& body);
    Response requestCode(const QString& email);
    Response signIn(const QString& email, const QString& code);
    Response fetchToken();
    Response fetchAnonymousToken();
    Response signOut();
    // Code request, sign-in with the code from the outbox, and the session JWT; returns the user id.
    QString signInNewAccount(const CloudProcess& cloud, const QString& email);

    QString cookie() const { return cookie_; }       // "name=value" or empty
    void setCookie(const QString& cookie) { cookie_ = cookie; }
    QString bearer() const { return bearer_; }
    void setBearer(const QString& token) { bearer_ = token; }
    QString ownerId() const { return ownerId_; }
    // x-tv-device sent with procedure calls when non-empty.
    void setDevice(const QString& deviceId) { device_ = deviceId; }

    QUrl procedureUrl(const QString& procedure) const;
    // POST /rest/v1/rpc/<procedure> with the bearer (and x-tv-device when set).
    Response call(const QString& procedure, const json& body);
    Pending beginCall(const QString& procedure, const json& body);
    // {"p_action": action, "p_data": data} at clipboard_sync_v3 / clipboard_metadata_v1.
    Response sync(const std::string& action, const json& data = json::object());
    Pending beginSync(const std::string& action, const json& data);
    Response metadata(const std::string& action, const json& data = json::object());
    Pending beginMetadata(const std::string& action, const json& data);
    // {"p_profile": profile} at clipboard_devices_v2.
    Response devices(const json& profile);
    // {"action": action, …fields} at clipboard_verification_v1.
    Response verification(const std::string& action, json fields = json::object());

private:
    QList<QPair<QByteArray, QByteArray>> procedureHeaders() const;
    void captureCookie(const Response& response);

    QUrl base_;
    QSslConfiguration ssl_;
    QNetworkAccessManager network_;
    QString cookie_;
    QString bearer_;
    QString ownerId_;
    QString device_;
};

} // namespace tavrin::test
