// HTTPS calls to tavrin-cloud over QNetworkAccessManager, waited for in a local event loop.
#include "CloudTestClient.h"

#include "CloudProcess.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QTimer>

namespace tavrin::test {

// Sends HTTPS requests to the test server and turns each reply into a Response, so HTTP errors
// come back as values and are not thrown. begin() starts a request and finish() waits for it in a
// local event loop; using the two apart lets several calls be in flight together. Session state
// builds up in order: signIn() brings the session cookie, fetchToken() uses it to get the bearer
// token, and procedure calls send that token with the device id.
QByteArray CloudTestClient::Response::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Empty when the body is not a JSON object or its "error" is not a string, so an empty result does
// not mean success; check the status as well.
QString CloudTestClient::Response::error() const
{
    if (object.is_object()) {
        const auto it = object.find("error");
        if (it != object.end() && it->is_string())
            return QString::fromStdString(it->get<std::string>());
    }
    return {};
}

CloudTestClient::CloudTestClient(const QUrl& restBase, const QString& caFile)
    : base_(restBase)
{
    ssl_ = QSslConfiguration::defaultConfiguration();
    // Replaces the default certificate list, so with VerifyPeer the handshake fails unless the
    // server's certificate chains to this file.
    ssl_.setCaCertificates(QSslCertificate::fromPath(caFile, QSsl::Pem));
    ssl_.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Redirects are not followed, so a test sees the 3xx reply itself.
    network_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

CloudTestClient::CloudTestClient(const CloudProcess& cloud)
    : CloudTestClient(cloud.restBase(), cloud.caFile())
{
}

CloudTestClient::~CloudTestClient() = default;

CloudTestClient::Pending CloudTestClient::begin(const QUrl& url, const QByteArray& body,
                                                const QList<QPair<QByteArray, QByteArray>>& headers)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(ssl_);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Keeps Qt's cookie jar out of it: the only cookie sent is the header auth() adds, and the
    // only one kept is what captureCookie() picks.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Set before the caller's headers, so a caller's own "Accept" replaces it.
    request.setRawHeader("Accept", "application/json");
    for (const auto& [key, value] : headers)
        request.setRawHeader(key, value);
    // An empty body means GET. A POST without data therefore needs at least "{}", which is what
    // signOut() passes.
    if (body.isEmpty())
        return {network_.get(request)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return {network_.post(request, body)};
}

CloudTestClient::Response CloudTestClient::finish(Pending pending, int timeoutMs)
{
    QNetworkReply* reply = pending.reply;
    Response response;
    // The reply may have finished while another call's loop was running. Its signal would not come
    // again, and waiting for it would last the whole time-out.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeoutMs);
        loop.exec();
        // Either signal ends the loop, so the reply's own state tells which one it was.
        if (!reply->isFinished()) {
            reply->abort();
            response.networkError = QStringLiteral("time-out");
        }
    }
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP answer arrived, as after a refused connection. A 404 leaves
    // networkError empty and shows only in the status; "time-out" set above is not overwritten.
    if (response.status == 0 && response.networkError.isEmpty())
        response.networkError = reply->errorString();
    response.body = reply->readAll();
    response.headers = reply->rawHeaderPairs();
    if (!response.body.isEmpty()) {
        // A body that is not JSON is no failure here: object keeps its initial value and the raw
        // bytes stay in body.
        try {
            response.object = Json::parse(response.body);
        } catch (const DecodeError&) {
        }
    }
    // The reply is deleted later by an event loop, so a Pending may be finished only once.
    reply->deleteLater();
    return response;
}

CloudTestClient::Response CloudTestClient::send(const QUrl& url, const QByteArray& body,
                                                const QList<QPair<QByteArray, QByteArray>>& headers, int timeoutMs)
{
    return finish(begin(url, body, headers), timeoutMs);
}

// Matches the end of the cookie's name, so any prefix before ".session_token" is accepted. An
// empty value, the usual way to clear a cookie, is ignored and the old one stays in use.
void CloudTestClient::captureCookie(const Response& response)
{
    if (!response.ok())
        return;
    for (const auto& [key, value] : response.headers) {
        if (key.compare("Set-Cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (const QNetworkCookie& c : QNetworkCookie::parseCookies(value)) {
            if (c.name().endsWith(".session_token") && !c.value().isEmpty())
                cookie_ = QString::fromLatin1(c.name() + '=' + c.value());
        }
    }
}

CloudTestClient::Response CloudTestClient::auth(const QString& subpath, const std::optional<json>& body)
{
    QUrl url = base_;
    url.setPath(QStringLiteral("/auth/") + subpath);
    QList<QPair<QByteArray, QByteArray>> headers{{"Origin", "https://" + base_.host().toLatin1()}};
    if (!cookie_.isEmpty())
        headers.append({"Cookie", cookie_.toLatin1()});
    Response response = send(url, body ? Json::dump(*body) : QByteArray(), headers);
    captureCookie(response);
    return response;
}

CloudTestClient::Response CloudTestClient::requestCode(const QString& email)
{
    return auth(QStringLiteral("email-otp/send-verification-otp"), json{{"email", Json::toStd(email)}, {"type", "sign-in"}});
}

CloudTestClient::Response CloudTestClient::signIn(const QString& email, const QString& code)
{
    Response response = auth(QStringLiteral("sign-in/email-otp"), json{{"email", Json::toStd(email)}, {"otp", Json::toStd(code)}});
    if (response.ok() && response.object.is_object() && response.object.contains("user"))
        ownerId_ = QString::fromStdString(response.object["user"].value("id", std::string()));
    return response;
}

// Sent as a GET with the session cookie, so signIn() has to come first. On failure the earlier
// bearer token is kept.
CloudTestClient::Response CloudTestClient::fetchToken()
{
    Response response = auth(QStringLiteral("token"), std::nullopt);
    if (response.ok() && response.object.is_object() && response.object.contains("token"))
        bearer_ = QString::fromStdString(response.object["token"].get<std::string>());
    return response;
}

// Goes around auth(), so neither cookie nor Origin is sent, and the token is not stored: the
// caller reads it from the response.
CloudTestClient::Response CloudTestClient::fetchAnonymousToken()
{
    QUrl url = base_;
    url.setPath(QStringLiteral("/auth/token/anonymous"));
    return send(url, {});
}

// Clears nothing in this client: the bearer token and owner id stay, so later procedure calls
// still send the old token.
CloudTestClient::Response CloudTestClient::signOut()
{
    return auth(QStringLiteral("sign-out"), json::object());
}

QString CloudTestClient::signInNewAccount(const CloudProcess& cloud, const QString& email)
{
    if (!requestCode(email).ok())
        return {};
    const auto code = cloud.latestCode(email);
    // The order matters: the code is needed to sign in, and the cookie from signing in is needed
    // for the token. The first failure ends the chain with an empty result.
    if (!code || !signIn(email, *code).ok() || !fetchToken().ok())
        return {};
    return ownerId_;
}

QUrl CloudTestClient::procedureUrl(const QString& procedure) const
{
    QUrl url = base_;
    url.setPath(QStringLiteral("/rest/v1/rpc/") + procedure);
    return url;
}

// Empty values add no header, so a call made before fetchToken() goes out without authorization.
QList<QPair<QByteArray, QByteArray>> CloudTestClient::procedureHeaders() const
{
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!bearer_.isEmpty())
        headers.append({"Authorization", "Bearer " + bearer_.toLatin1()});
    if (!device_.isEmpty())
        headers.append({"x-tv-device", device_.toUtf8()});
    return headers;
}

// Address and headers are fixed here, so a token or device changed later does not affect a call
// already begun.
CloudTestClient::Pending CloudTestClient::beginCall(const QString& procedure, const json& body)
{
    return begin(procedureUrl(procedure), Json::dump(body), procedureHeaders());
}

CloudTestClient::Response CloudTestClient::call(const QString& procedure, const json& body)
{
    return finish(beginCall(procedure, body));
}

CloudTestClient::Pending CloudTestClient::beginSync(const std::string& action, const json& data)
{
    return beginCall(QStringLiteral("clipboard_sync_v3"), json{{"p_action", action}, {"p_data", data}});
}

CloudTestClient::Response CloudTestClient::sync(const std::string& action, const json& data)
{
    return finish(beginSync(action, data));
}

CloudTestClient::Pending CloudTestClient::beginMetadata(const std::string& action, const json& data)
{
    return beginCall(QStringLiteral("clipboard_metadata_v1"), json{{"p_action", action}, {"p_data", data}});
}

CloudTestClient::Response CloudTestClient::metadata(const std::string& action, const json& data)
{
    return finish(beginMetadata(action, data));
}

CloudTestClient::Response CloudTestClient::devices(const json& profile)
{
    return call(QStringLiteral("clipboard_devices_v2"), json{{"p_profile", profile}});
}

CloudTestClient::Response CloudTestClient::verification(const std::string& action, json fields)
{
    // The action sits beside the other fields instead of in a p_action and p_data pair, and
    // replaces any "action" already there. fields is a copy, so the caller's object is unchanged.
    fields["action"] = action;
    return call(QStringLiteral("clipboard_verification_v1"), fields);
}

} // namespace tavrin::test
