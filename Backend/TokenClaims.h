// The claims of a JWT this server issued and verified.
#pragma once

#include <QString>
#include <QtGlobal>

namespace tavrin {

struct TokenClaims {
    QString subject;   // "sub": a user id, or "anon:<uuid>"
    QString role;      // "authenticated" or "anon"
    qint64 issuedAt = 0;  // "iat", seconds since 1970
    qint64 expiresAt = 0; // "exp", seconds since 1970

    bool isAnonymous() const { return role == QLatin1String("anon"); }
};

} // namespace tavrin
