// The REST HTTPS server: /auth/* and /rest/v1/rpc/<procedure>, with the pairing endpoint
// handed in by its own component. Every answer is JSON with Content-Type application/json.
#pragma once

#include "Backend/HttpAnswer.h"
#include "Backend/Caller.h"
#include "Backend/HttpRequest.h"
#include "Backend/OrderedAnswers.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QSslConfiguration>
#include <functional>
#include <optional>

namespace tavrin {

class AuthService;
class Procedures;
class Tokens;

class CloudServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr const char* authPrefix = "/auth/";
    static constexpr const char* rpcPrefix = "/rest/v1/rpc/";

    // Answers POST to the pairing procedure under /rest/v1/rpc/ (body and headers as received; the handler
    // checks the bearer itself). Without one the route answers 404.
    using PairingHandler = std::function<HttpAnswer(const HttpRequest&)>;

    CloudServer(AuthService& auth, Procedures& procedures, Tokens& tokens, QObject* parent = nullptr);

    void setPairingHandler(PairingHandler handler);

    // Serves HTTPS on address:port (0 = ephemeral); returns the bound port, 0 on failure.
    quint16 listenTls(const QHostAddress& address, quint16 port, const QSslConfiguration& tls);

    // Routing without the socket, for tests.
    HttpAnswer route(const HttpRequest& request);
    // The same routing for the server: `answer` is called once, at once or, for a publish
    // committed off the event loop, later.
    void routeLater(const HttpRequest& request, std::function<void(HttpAnswer)> answer);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    HttpAnswer procedure(const QString& name, const HttpRequest& request);
    // The procedure's caller, or the refusal.
    std::optional<Caller> procedureCaller(const HttpRequest& request, HttpAnswer& refusal);

    AuthService& auth_;
    Procedures& procedures_;
    Tokens& tokens_;
    PairingHandler pairing_;
    OrderedAnswers answers_;
};

} // namespace tavrin
