// Signing in and out for code-inbox tests and their helper programs: the shared "cloud-session"
// keychain item the inbox binds itself to.
#pragma once

#include "Platform/Json/Json.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Model/Settings/SecureKeychain.h"

#include <QString>
#include <optional>

namespace tavrin::test {

// Builds session credentials and writes them as JSON to one keychain item, or clears that item.
// sessionFor() only builds a value and touches no storage. signIn() and signOut() both write
// through storeSession(), so they act on the same item.
inline CloudCredentials sessionFor(const QString& owner, bool enabled = true, bool recoveryKey = true,
                                   std::optional<TemporaryCloudGrant> grant = std::nullopt)
{
    CloudCredentials c;
    c.cookie = QStringLiteral("session=1");
    c.owner = owner;
    c.email = owner + QStringLiteral("@example.com");
    if (recoveryKey)
        c.recoveryKey = QString(43, u'A');
    c.enabled = enabled;
    c.temporary = std::move(grant);
    return c;
}

inline void storeSession(const std::optional<CloudCredentials>& session)
{
    // An empty session passes nullopt on as the value, so signing out uses the same item name and
    // flag as signing in.
    SecureKeychain::set(session ? std::optional<QByteArray>(Json::dump(session->toJson())) : std::nullopt,
                        QStringLiteral("cloud-session"), true);
}

inline CloudCredentials signIn(const QString& owner, bool enabled = true, bool recoveryKey = true,
                               std::optional<TemporaryCloudGrant> grant = std::nullopt)
{
    CloudCredentials c = sessionFor(owner, enabled, recoveryKey, std::move(grant));
    storeSession(c);
    // The returned copy equals what was stored, so a test can compare against it.
    return c;
}

inline void signOut()
{
    storeSession(std::nullopt);
}

} // namespace tavrin::test
