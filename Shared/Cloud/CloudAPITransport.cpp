// The cloud client's one HTTPS exchange: relay routing, headers, time-outs, the bounded answer,
// its mapping to results and failures, and one log line per call.
#include "Shared/Cloud/CloudAPITransport.h"

#include "Platform/Core/Async.h"
#include "Platform/Core/Log.h"
#include "Shared/Cloud/CloudAPIRelay.h"
#include "Shared/Cloud/CloudAPISession.h"
#include "Shared/Cloud/CloudAnswer.h"
#include "Shared/Cloud/CloudNetworkError.h"
#include "Shared/Cloud/CloudTrust.h"
#include "Shared/Cloud/JointStop.h"
#include "Shared/Cloud/NoRedirect.h"
#include "Shared/Cloud/Pairing/TemporaryProof.h"
#include "Shared/Cloud/VerificationAPIError.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/ProcedureNames.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>

namespace tavrin {

namespace {

using namespace std::chrono_literals;

using Seconds = CloudAPITransport::Seconds;

// request() picks one of these and caps it with the resource limit. A verification call has 8 s,
// but 2 s when latency is prioritized; with a resource limit of 1 s it has 1 s.
constexpr Seconds defaultTimeout = 60s;
constexpr Seconds verificationTimeout = 8s;
constexpr Seconds latencyTimeout = 2s;

// The pairing answers after which request() ends this client's temporary grant.
bool isGrantCode(const QString& code)
{
    return code == QLatin1String("GRANT_EXPIRED_OR_REVOKED") || code == QLatin1String("GRANT_UNAVAILABLE");
}

// "/a/b" gives "b". Without a slash lastIndexOf() is -1, so mid(0) returns the whole path; a
// trailing slash gives an empty name.
QString lastPathComponent(const QUrl& url)
{
    const QString path = url.path();
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// A missing body, a missing key and a value that is not a string all give nullopt, so callers can
// chain fallbacks.
std::optional<QString> bodyString(const std::optional<json>& body, const char* key)
{
    if (!body || !body->is_object())
        return std::nullopt;
    const auto it = body->find(key);
    if (it == body->end() || !it->is_string())
        return std::nullopt;
    return Json::fromStd(it->get<std::string>());
}

bool sameHost(const QUrl& a, const QUrl& b)
{
    return a.host().compare(b.host(), Qt::CaseInsensitive) == 0;
}

// The cookie parser's domain rule for cookies set by an answer for `url`.
bool cookieFits(const QNetworkCookie& cookie, const QUrl& url)
{
    // A cookie without a domain belongs to the answering host. For ".example.com" the dot is
    // removed, then put back for the suffix test: "auth.example.com" fits, "notexample.com" does
    // not.
    QString domain = cookie.domain();
    if (domain.isEmpty())
        return true;
    if (domain.startsWith(u'.'))
        domain.remove(0, 1);
    const QString host = url.host();
    return host.compare(domain, Qt::CaseInsensitive) == 0
        || host.endsWith(u'.' + domain, Qt::CaseInsensitive);
}

// Written once when the call ends, however it ends.
struct TransportLog {
    QString operation;
    QString route;
    QElapsedTimer elapsed;
    // The defaults mark what was not reached: status stays 0 when the call ends before its status
    // is accepted, and the two timings stay -1 without a Server-Timing header.
    int status = 0;
    int urlError = 0;
    long neonMs = -1;
    long roomMs = -1;

    ~TransportLog()
    {
        qCInfo(lcCloudTransport).noquote()
            << Log::line("cloud", {{"operation", operation},
                                   {"route", route},
                                   {"elapsed_ms", QString::number(elapsed.elapsed())},
                                   {"status", QString::number(status)},
                                   {"url_error", QString::number(urlError)},
                                   {"neon_ms", QString::number(neonMs)},
                                   {"room_ms", QString::number(roomMs)}});
    }
};

// Qt does not allow deleting a reply directly in a slot connected to its own signals;
// deleteLater() leaves that to the event loop.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// The answer stopped before its end: fewer bytes than its Content-Length (Qt drops that header
// when it inflates a compressed body), or the connection failed while the body came.
bool cutShort(const QNetworkReply& reply, qsizetype received)
{
    // Qt numbers its network-layer errors below the proxy errors and those made from HTTP statuses
    // above them. A complete 404 therefore is not cut short here and goes on to the status
    // mapping.
    const QNetworkReply::NetworkError error = reply.error();
    if (error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError)
        return true;
    bool known = false;
    // With a Content-Length of 500 and 320 bytes received the answer was cut; without the header
    // the length proves nothing and the result is false.
    const qlonglong length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    return known && received < length;
}

} // namespace

// Built on the first call and kept for later ones.
const QSslConfiguration& CloudAPITransport::tls() const
{
    if (!tls_)
        tls_ = CloudTrust::configuration();
    return *tls_;
}

// makeNetwork() uses owner_, so owner_ must be declared before network_: members are initialized
// in declaration order.
CloudAPITransport::CloudAPITransport(QObject* owner, CloudAPISession& session, CloudAPIRelay& relay,
                                     const CloudEndpoints& endpoints, Clock& clock, Timeouts timeouts,
                                     std::stop_token lifetime)
    : owner_(owner)
    , network_(makeNetwork())
    , session_(session)
    , relay_(relay)
    , endpoints_(endpoints)
    , clock_(clock)
    , timeouts_(timeouts)
    , lifetime_(std::move(lifetime))
{
}

QNetworkAccessManager* CloudAPITransport::makeNetwork()
{
    // Parented to owner_, so a manager that is still in use when the owner goes is deleted with
    // it.
    auto* network = new QNetworkAccessManager(owner_);
    // No cache and no cookie jar: the one cookie kept is the auth service's, in the credentials.
    network->setCookieJar(nullptr);
    network->setCache(nullptr);
    NoRedirect::apply(*network);
    return network;
}

// Pairs with the ++calls_ in request(); without that entry `it` would not be valid. Example: two
// calls share manager A and the first is cut short, so network_ becomes B. The first release takes
// A from 2 to 1, the second to 0, and A is deleted. Had the second failed too, it would have left
// B in place, since A is no longer network_.
void CloudAPITransport::release(QNetworkAccessManager* network)
{
    const auto it = calls_.find(network);
    if (--it->second > 0)
        return;
    calls_.erase(it);
    // Later: the last reply may still be emitting; its own delete comes first.
    if (network != network_)
        network->deleteLater();
}

QCoro::Task<json> CloudAPITransport::request(QUrl url, std::optional<json> body, std::optional<QString> token,
                                             bool auth, QMap<QString, QString> headers,
                                             std::optional<QByteArray> rawBody, bool prioritizeLatency,
                                             std::stop_token stop)
{
    TransportLog log;
    log.elapsed.start();
    // The log names the call by p_path, else by p_action, else by the end of the URL, taken before
    // relay routing changes the URL.
    log.operation = bodyString(body, "p_path").value_or(bodyString(body, "p_action").value_or(lastPathComponent(url)));
    log.route = auth ? QStringLiteral("neon_auth") : QStringLiteral("neon");

    // Throws before anything is sent when another process has changed the shared session; the same
    // check runs again on the answer.
    session_.checkShared();

    // Relay routing: a live relay session of this very account state carries the data procedures.
    const RelayState& notification = relay_.state();
    const QString procedure = lastPathComponent(url);
    bool relayed = false;
    // The scope contains the epoch and the enabled flag, so a relay session opened under
    // "owner:3:true" stops matching once the epoch is 4 or sync is off, and the call goes the
    // direct way.
    if (notification.scope && *notification.scope == session_.notificationScope() && !notification.device.isEmpty()
        && url.path().contains(QLatin1String("/rpc/"))
        && (procedure == Procedure::sync || procedure == Procedure::metadata || procedure == Procedure::devices
            || procedure == Procedure::pairing)) {
        const auto path = bodyString(body, "p_path");
        // Of the pairing calls, just grant data and grant revocation take the relay; the others go
        // to the original URL.
        relayed = procedure != Procedure::pairing
            || (path && (*path == PairingPath::grantData || *path == PairingPath::grantRevoke));
    }
    if (relayed) {
        QUrl routed = endpoints_.notificationOrigin;
        routed.setPath(QStringLiteral("/v1/rpc/") + procedure);
        // url itself is replaced, so the host check on the answer expects the relay's host. The
        // last path component stays the same, which keeps the later tests on `procedure` valid.
        url = routed;
        log.route = QStringLiteral("cloudflare");
    }
    // Taken before the wait, to recognize an answer that belongs to an account state that has
    // ended meanwhile.
    const int startEpoch = session_.epoch();

    Seconds timeout = defaultTimeout;
    if (procedure == Procedure::verification)
        timeout = verificationTimeout;
    if (prioritizeLatency)
        timeout = latencyTimeout;
    timeout = std::min(timeout, timeouts_.resource);

    QNetworkRequest request(url);
    request.setSslConfiguration(tls());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Cookies are handled by hand: sent in the auth branch below and picked out of Set-Cookie at
    // the end.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // A redirect comes back as its 3xx status and fails as any status outside 200 to 299.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt applies this limit to a transfer without progress. The deadline raced below bounds the
    // whole exchange, including an answer that keeps trickling in.
    request.setTransferTimeout(int(std::chrono::duration_cast<std::chrono::milliseconds>(timeouts_.request).count()));
    request.setRawHeader("Accept", "application/json");
    QByteArray payload;
    // rawBody is sent only together with body, which is still needed for the log name and the
    // relay choice. Without a body the request becomes a GET.
    if (body) {
        // Not one ?: of a copy and a new array: g++ 12 copies without a reference in coroutines.
        if (rawBody)
            payload = *rawBody;
        else
            payload = Json::dump(*body);
        request.setRawHeader("Content-Type", "application/json");
    }
    // setRawHeader() replaces an earlier value, so a caller's header overrides the defaults above,
    // while the auth, token and relay headers below override the caller's.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    if (auth) {
        request.setRawHeader("Origin", ("https://" + endpoints_.auth.host()).toUtf8());
        if (!session_.credentials().cookie.isEmpty())
            request.setRawHeader("Cookie", session_.credentials().cookie.toUtf8());
    }
    if (token)
        request.setRawHeader("Authorization", ("Bearer " + *token).toUtf8());
    // notificationHeaders() throws for a grant that is no longer usable, before a connection is
    // opened.
    if (relayed) {
        const QMap<QString, QString> relayHeaders = notificationHeaders(notification.device);
        for (auto it = relayHeaders.cbegin(); it != relayHeaders.cend(); ++it)
            request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    }

    // Kept locally because another call may replace network_ during the wait; the count must be
    // given back to the manager it was taken from.
    QNetworkAccessManager* const network = network_;
    ++calls_[network];
    // Declared before `reply`, so it runs after the reply's deleter has queued the reply.
    const auto held = qScopeGuard([this, network] { release(network); });
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(body ? network->post(request, payload) : network->get(request));
    QNetworkReply* const r = reply.get();

    // The answer is read as it comes and cut off past the limit, never buffered whole first.
    // The connections go with `reading`, before the frame whose locals they touch.
    QByteArray answer;
    QObject reading;
    bool oversized = false;
    const auto take = [r, &answer, &oversized] {
        if (oversized || !r->isOpen())
            return;
        answer += r->readAll();
        if (answer.size() > CloudAnswer::maximumBodySize) {
            // Set before abort(), which can emit signals at once: the slots that run then must
            // find the flag and return.
            oversized = true;
            r->abort();
        }
    };
    // Stops an answer that announces too large a length before its body is read. Answers without a
    // known length are caught by the running count in `take`.
    QObject::connect(r, &QNetworkReply::metaDataChanged, &reading, [r, &oversized] {
        bool known = false;
        const qlonglong length = r->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > CloudAnswer::maximumBodySize && !oversized) {
            oversized = true;
            r->abort();
        }
    });
    QObject::connect(r, &QNetworkReply::readyRead, &reading, take);

    const JointStop joint(stop, lifetime_);
    bool timedOut = false;
    const auto answered = [r](std::stop_token s) -> QCoro::Task<void> { co_await replyFinished(r, s); };
    // timedOut is set only once the sleep has run its full time, which tells an elapsed deadline
    // from a finished reply after the race.
    const auto deadline = [this, timeout, &timedOut](std::stop_token s) -> QCoro::Task<void> {
        co_await sleepFor(std::chrono::duration_cast<Clock::Duration>(timeout), s, clock_);
        timedOut = true;
    };
    try {
        co_await race(joint.token(), answered, deadline);
    } catch (const CancellationError&) {
        // Caught for the log alone; the cancellation goes on unchanged.
        log.urlError = -999;
        throw;
    }
    // Reads what is still buffered at the end, so the size test and cutShort() below count the
    // whole body.
    take();

    const QVariant statusAttribute = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested first: an exchange stopped by the deadline would otherwise look like a lost
    // connection and get the manager replaced.
    if (timedOut) {
        log.urlError = CloudNetworkError::timedOut;
        throw CloudNetworkError::timeout();
    }
    // An oversized answer is left out because our own abort() makes it look cut short; it is
    // reported as invalid further down. A short body with no error from Qt counts as a lost
    // connection.
    if (!oversized && (!statusAttribute.isValid() || cutShort(*r, answer.size()))) {
        const CloudNetworkError error = r->error() == QNetworkReply::NoError ? CloudNetworkError::lost()
                                                                               : CloudNetworkError::from(*r);
        log.urlError = error.code();
        // A cut-off answer can leave its connection half-closed and busy for good.
        if (network == network_)
            network_ = makeNetwork();
        throw error;
    }

    // The session changed during the wait, so the answer is dropped before it can reset tokens,
    // end a grant or set a cookie in the new one.
    if (session_.epoch() != startEpoch)
        throw CancellationError{};
    session_.checkShared();

    if (oversized || !statusAttribute.isValid() || !sameHost(r->url(), url))
        throw ClipboardFailure(QStringLiteral("云端响应无效"));
    const int status = statusAttribute.toInt();
    log.status = status;
    if (r->hasRawHeader("Server-Timing")) {
        const CloudAnswer::ServerTiming timing = CloudAnswer::serverTiming(r->rawHeader("Server-Timing"));
        log.neonMs = timing.neonMs;
        log.roomMs = timing.roomMs;
    }
    const bool success = status >= 200 && status <= 299;
    const bool pairingCall = url.path().endsWith(QStringLiteral("/rpc/") + Procedure::pairing);

    // Looked at before the status, so an error code in the body fails the call even with status
    // 200.
    if (pairingCall) {
        if (const auto code = CloudAnswer::errorCode(answer)) {
            // Ends the session only when this client itself runs on a temporary grant; an account
            // session survives such a code.
            if (isGrantCode(*code) && session_.credentials().temporary)
                session_.expireTemporary();
            // A pairing call with an error code drops the anonymous token alone; the account's
            // token stays cached.
            if (status == 401)
                session_.anonymousJWT().reset();
            throw ClipboardFailure(CloudAnswer::pairingMessage(*code));
        }
    }

    if (procedure == Procedure::verification && !success) {
        // Without the ticket, notificationHeaders() falls back to the grant proof or the device
        // name.
        if (status == 401) {
            session_.jwt().reset();
            session_.anonymousJWT().reset();
            relay_.state().ticket.reset();
        }
        throw VerificationAPIError(status, CloudAnswer::errorCode(answer).value_or(QStringLiteral("REQUEST_FAILED")));
    }

    if (!success) {
        // The relay itself refused the call, so its session is marked not ready and its socket
        // closed, besides the token reset for 401 below.
        if (relayed && (status == 401 || status == 403)) {
            relay_.state().ready = false;
            relay_.closeSocket();
        }
        // Reached only when the body held no error code. A 403 that is JSON gets the general
        // status message.
        if (status == 403 && pairingCall
            && !r->rawHeader("Content-Type").contains("application/json"))
            throw ClipboardFailure(QStringLiteral("扫码服务入口拒绝访问（HTTP 403），请稍后重试"));
        // Both tokens go, as the status does not tell which kind was refused; later calls cannot
        // reuse either from the cache.
        if (status == 401) {
            session_.anonymousJWT().reset();
            session_.jwt().reset();
        }
        throw ClipboardFailure(CloudAnswer::statusMessage(status));
    }

    if (auth) {
        const auto cookies = r->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
        for (const QNetworkCookie& cookie : cookies) {
            // Stored as "name=value" without attributes, the form the Cookie header needs. An
            // empty value is skipped, so an answer that clears the cookie leaves the held one. If
            // several fit, the last one stays.
            if (cookieFits(cookie, url) && cookie.name().endsWith(".session_token") && !cookie.value().isEmpty()) {
                session_.captureCookie(QString::fromUtf8(cookie.name() + '=' + cookie.value()));
            }
        }
    }
    co_return CloudAnswer::success(answer);
}

QMap<QString, QString> CloudAPITransport::notificationHeaders(const QString& device) const
{
    const RelayState& notification = relay_.state();
    // The ticket counts only for the scope it was issued under; after an epoch change the next
    // choices apply.
    if (notification.ticket && notification.scope && *notification.scope == session_.notificationScope())
        return {{QStringLiteral("x-tv-notification-session"), *notification.ticket}};
    if (const auto& grant = session_.credentials().temporary) {
        // An unusable grant fails the call instead of falling back to the device header.
        if (!TemporaryProof::usable(*grant, clock_.now().truncatedUnixMilliseconds()))
            throw ClipboardFailure(QStringLiteral("临时授权已过期"));
        return {{QString::fromLatin1(TemporaryProof::header), TemporaryProof::make(*grant)}};
    }
    return {{QStringLiteral("x-tv-device"), device}};
}

} // namespace tavrin
