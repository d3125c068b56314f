// Routing of the REST server: auth paths, account procedures and the pairing endpoint.
#include "Backend/CloudServer.h"

#include "Backend/AuthService.h"
#include "Backend/GuardedTlsServer.h"
#include "Backend/ProcedureRoute.h"
#include "Backend/Procedures.h"
#include "Backend/Tokens.h"
#include "Platform/Core/Log.h"
#include "Shared/Model/Wire/ProcedureNames.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>

namespace tavrin {

// Receives HTTPS requests and sends each, by its path prefix, to the auth service, the pairing
// handler or a procedure. handleRequest reserves an answer for the socket, and routeLater then
// either answers at once through route or passes a procedure call on with a callback. Both ways
// into a procedure identify the caller through procedureCaller, so they share one sign-in rule.
// Pairing calls get a 404 until setPairingHandler has been called, and the services given here
// must outlive the server.
CloudServer::CloudServer(AuthService& auth, Procedures& procedures, Tokens& tokens, QObject* parent)
    : QAbstractHttpServer(parent)
    , auth_(auth)
    , procedures_(procedures)
    , tokens_(tokens)
{
}

void CloudServer::setPairingHandler(PairingHandler handler)
{
    pairing_ = std::move(handler);
}

quint16 CloudServer::listenTls(const QHostAddress& address, quint16 port, const QSslConfiguration& tls)
{
    auto* server = new GuardedTlsServer(tls, GuardedTlsServer::Limits::fromEnvironment(), this);
    if (!server->listen(address, port)) {
        delete server;
        return 0;
    }
    bind(server);
    // Port 0 lets the system choose a port, so the actual one is returned; a result of 0 means
    // listening failed.
    return server->serverPort();
}

HttpAnswer CloudServer::route(const HttpRequest& request)
{
    const QString path = request.path;
    if (path.startsWith(QLatin1String(authPrefix)))
        return auth_.handle(path.mid(int(qstrlen(authPrefix))), request);
    if (path.startsWith(QLatin1String(rpcPrefix))) {
        const QString name = path.mid(int(qstrlen(rpcPrefix)));
        // The method is checked before the name, so a GET for an unknown procedure gives 405, not
        // 404.
        if (request.method != "POST")
            return HttpAnswer::error(405, "METHOD_NOT_ALLOWED");
        if (name == Procedure::pairing) {
            if (!pairing_)
                return HttpAnswer::error(404, "NOT_FOUND");
            return pairing_(request);
        }
        return procedure(name, request);
    }
    return HttpAnswer::error(404, "NOT_FOUND");
}

void CloudServer::routeLater(const HttpRequest& request, std::function<void(HttpAnswer)> answer)
{
    const QString path = request.path;
    const QString name = path.mid(int(qstrlen(rpcPrefix)));
    // Only procedure calls can be answered later; everything else, including a wrong method, is
    // settled by route at once. The name means something only when the prefix matches, which is
    // tested first.
    if (!path.startsWith(QLatin1String(rpcPrefix)) || request.method != "POST" || name == Procedure::pairing) {
        answer(route(request));
        return;
    }
    HttpAnswer refusal;
    const auto caller = procedureCaller(request, refusal);
    if (!caller) {
        answer(std::move(refusal));
        return;
    }
    ProcedureRoute::answerLater(procedures_, name, request, *caller, std::move(answer));
}

std::optional<Caller> CloudServer::procedureCaller(const HttpRequest& request, HttpAnswer& refusal)
{
    auto caller = tokens_.callerFromBearer(request.header("Authorization"));
    // Anonymous and grant tokens are refused just like an invalid one, since procedures here need
    // a signed-in account.
    if (!caller || !caller->isAccount()) {
        refusal = HttpAnswer::error(401, "INVALID_LOGIN");
        return std::nullopt;
    }
    caller->deviceId = QString::fromUtf8(request.header("x-tv-device"));
    return caller;
}

HttpAnswer CloudServer::procedure(const QString& name, const HttpRequest& request)
{
    HttpAnswer refusal;
    const auto caller = procedureCaller(request, refusal);
    if (!caller)
        return refusal;
    return ProcedureRoute::answer(procedures_, name, request, *caller);
}

bool CloudServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const OrderedAnswers::Answer answer = answers_.reserve(makeResponder(request, socket), socket);
    try {
        // routeLater gets its own copy of the callback, so the one kept here can still answer if
        // it throws.
        routeLater(HttpRequest::from(request), answer);
    } catch (const std::exception& e) {
        qCWarning(lcBackend).noquote() << Log::line("request_failed", {{"reason", QString::fromUtf8(e.what())}});
        // Does nothing when the route answered before it failed.
        answer(HttpAnswer::error(500, "INTERNAL_ERROR"));
    }
    // True tells Qt that the request was taken, even if its answer is still to come.
    return true;
}

void CloudServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    HttpAnswer::error(404, "NOT_FOUND").write(responder);
}

} // namespace tavrin
