// One mailbox's IMAP login as it travels, sealed, from the phone where it was typed to the
// account's collector devices, and lives in their mail workers' memory.
#pragma once

#include "Platform/Json/Json.h"
#include "Platform/Crypto/P256.h"

#include <QString>

namespace tavrin {

struct MailCollectionAuthorization {
    // The mailbox identifier: the text of a UUID. It names keychain items and lock files, so
    // nothing else is accepted from outside.
    QString id;
    QString email;
    // The provider's authorisation code, sent as the IMAP password; a secret, never logged.
    QString authorizationCode;

    MailCollectionAuthorization() = default;
    MailCollectionAuthorization(QString id, QString email, QString authorizationCode);

    bool operator==(const MailCollectionAuthorization&) const = default;

    // All three keys required as strings; other keys ignored. An "id" that is not a UUID is a
    // DecodeError, refused before it can name anything.
    static MailCollectionAuthorization fromJson(const json& value);
    // From a mail envelope sealed to this collector's key (VerificationCloudCipher::mailEnvelope).
    // Throws "邮箱授权信封无效" for a JSON value of the wrong shape; parser, key and cipher errors pass on.
    static MailCollectionAuthorization openEnvelope(const QString& text, const P256PrivateKey& privateKey,
                                                    const QString& aad);
    json toJson() const;

    static bool isMailboxID(const QString& id);
};

} // namespace tavrin
