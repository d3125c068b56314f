// Issues and verifies this installation's HS256 JWTs and formats the session cookie.
#pragma once

#include "Backend/Caller.h"
#include "Backend/ServerClock.h"
#include "Backend/TokenClaims.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <mutex>
#include <optional>

namespace tavrin {

class Tokens {
public:
    static constexpr qint64 sessionLifetimeSeconds = 900;
    static constexpr qint64 anonymousLifetimeSeconds = 86'400;
    static constexpr qint64 cookieLifetimeSeconds = 30LL * 86'400;
    static constexpr const char* cookieName = "tavrin-cloud.session_token";

    // `secret` signs and verifies every token (at least 32 bytes).
    Tokens(QByteArray secret, ServerClock clock);

    // The per-installation secret in `dataDirectory`/jwt-secret (0600), made on first use.
    static QByteArray loadOrCreateSecret(const QString& dataDirectory);

    // {"sub": ownerId, "role": "authenticated", "iat", "exp": now + 900}.
    QString issueSession(const QString& ownerId) const;
    // {"sub": "anon:<uuid>", "role": "anon", "iat", "exp": now + 86,400}.
    QString issueAnonymous() const;

    // The claims of a well-formed, correctly signed, unexpired token of this server; nothing otherwise.
    std::optional<TokenClaims> verify(const QString& token) const;
    // The same for an "Authorization" header value "Bearer <jwt>".
    std::optional<TokenClaims> verifyBearer(const QByteArray& authorizationHeader) const;
    // A Session caller (owner = sub) for a session token, an Anonymous caller for an anonymous
    // one, nothing for a missing, foreign or expired token. The device id is left to the route.
    std::optional<Caller> callerFromBearer(const QByteArray& authorizationHeader) const;

    // "Set-Cookie" value: host-only, Path=/, Secure, HttpOnly, SameSite=Lax, Max-Age.
    static QByteArray sessionCookieHeader(const QString& value, qint64 maxAgeSeconds = cookieLifetimeSeconds);
    // The value of our cookie in a "Cookie" request header, or nothing.
    static std::optional<QString> sessionCookieValue(const QByteArray& cookieHeader);

private:
    // Tokens this installation verified before remembered by their text, at most this many (then
    // forgotten all at once): a token's signature and claims never change, so a client that sends
    // the same token with every call has only its expiry checked again.
    static constexpr int rememberedTokens = 4096;

    QString sign(const QByteArray& payload) const;
    std::optional<TokenClaims> check(const QString& token) const;

    QByteArray secret_;
    ServerClock clock_;
    mutable std::mutex verifiedMutex_;
    mutable QHash<QString, TokenClaims> verified_;
};

} // namespace tavrin
