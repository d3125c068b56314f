// Who is calling a remote procedure, as established by the route that received the call.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tavrin {

struct Caller {
    enum class Kind {
        Session,   // a signed-in account: session JWT, owner = its "sub"
        Anonymous, // an anonymous JWT: no owner
        Grant,     // a temporary pairing grant acting for the grant's owner
    };

    Kind kind = Kind::Anonymous;
    // The account the call acts for: the session JWT "sub", or the grant's owner. Empty for Anonymous.
    QString ownerId;
    // The calling device when known: x-tv-device, the grant's holder device. Empty otherwise.
    QString deviceId;
    // The bearer's "sub" as issued ("anon:<uuid>" for anonymous tokens).
    QString subject;

    // Grant callers only.
    QString grantId;
    qint64 grantExpiresAt = 0; // ms since 1970

    bool isAccount() const { return kind == Kind::Session && !ownerId.isEmpty(); }
    bool isGrant() const { return kind == Kind::Grant; }
};

} // namespace tavrin
