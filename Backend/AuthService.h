// The e-mail code auth service: code request, sign-in with cookie, session and anonymous JWTs, sign-out.
#pragma once

#include "Backend/Database.h"
#include "Backend/HttpAnswer.h"
#include "Backend/HttpRequest.h"
#include "Backend/ServerClock.h"
#include "Backend/Tokens.h"

#include <QString>

namespace tavrin {

class AuthService {
public:
    static constexpr qint64 codeLifetimeMs = 10 * 60 * 1000;
    static constexpr qint64 resendCooldownMs = 60 * 1000;
    static constexpr int maxWrongAttempts = 5;
    static constexpr qint64 backoffBaseMs = 60 * 1000;
    static constexpr qint64 backoffMaxMs = 60 * 60 * 1000;

    // Codes are written to the log and as one file per code into `outboxDirectory`; nothing is sent.
    AuthService(Database& database, Tokens& tokens, ServerClock clock, QString outboxDirectory);

    // `subpath` is the path after ".../auth/", one of AuthRoute's. Unknown paths answer 404.
    HttpAnswer handle(const QString& subpath, const HttpRequest& request);

    QString outboxDirectory() const { return outbox_; }
    static QStringList schema();

private:
    HttpAnswer sendCode(const HttpRequest& request);
    HttpAnswer signIn(const HttpRequest& request);
    // Counts a wrong code for the address and extends its back-off.
    void countFailure(const QString& key, qint64 now);
    HttpAnswer token(const HttpRequest& request);
    HttpAnswer anonymousToken();
    HttpAnswer signOut(const HttpRequest& request);
    // The user id of the live session named by the request's cookie.
    std::optional<QString> sessionOwner(const HttpRequest& request);
    void deliver(const QString& email, const QString& code);

    Database& database_;
    Tokens& tokens_;
    ServerClock clock_;
    QString outbox_;
};

} // namespace tavrin
