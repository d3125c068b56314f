// Codes, sessions and sealed read entries for the code-exchange tests.
#pragma once

#include "Platform/Crypto/Crypto.h"
#include "Platform/Core/Date.h"
#include "Platform/Json/Json.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/CodeExchange/VerificationExchangeWire.h"
#include "Shared/Verification/VerificationCloudCipher.h"
#include "Shared/Verification/VerificationCode.h"

#include <QString>
#include <optional>

namespace tavrin::test {

// A valid code received `age` seconds ago (negative: that far ahead, within the allowed skew).
inline VerificationCode smsCode(const QString& code, double age = 0, Date now = Date::now())
{
    const Date received = now.addingSeconds(-age);
    const QString service = QStringLiteral("Acme");
    return VerificationCode(Uuid::lowerText(Uuid::random()), code, service, VerificationCode::smsSource, std::nullopt,
                            std::nullopt, std::nullopt, received, received.addingSeconds(300),
                            VerificationCode::derivedFingerprint(VerificationCode::smsSource, service, code, received));
}

inline VerificationCode mailCode(const QString& code, const QString& identity, Date now = Date::now())
{
    VerificationCode c = smsCode(code, 0, now);
    c.source = VerificationCode::emailSource;
    c.recipientEmail = QStringLiteral("reader@qq.com");
    c.emailIdentity = identity;
    c.fingerprint = VerificationCode::derivedFingerprint(c.source, c.service, c.code, c.receivedAt);
    return c;
}

inline CloudCredentials accountSession(const QString& owner, const QString& cookie = QStringLiteral("tavrin.session_token=one"))
{
    CloudCredentials c;
    c.cookie = cookie;
    c.owner = owner;
    c.email = owner + QStringLiteral("@example.test");
    c.recoveryKey = CloudProtocol::newKey();
    c.enabled = true;
    return c;
}

// One entry of a read answer as another device of the account publishes it.
inline json readEntry(const VerificationCode& code, const QString& owner, const QByteArray& key)
{
    json record = VerificationExchangeWire::publishRecord(code, owner, key);
    return json{{"id", record["id"]},
                {"envelope", record["envelope"]},
                {"receivedAt", record["receivedAt"]},
                {"expiresAt", record["expiresAt"]}};
}

} // namespace tavrin::test
