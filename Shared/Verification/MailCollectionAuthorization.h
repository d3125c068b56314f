// One mailbox's IMAP login as it travels, sealed, from the phone where it was typed to the
// account's collector devices, and lives in their mail workers' memory.
#pragma once

#include "Platform/Json.h"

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
    json toJson() const;

    static bool isMailboxID(const QString& id);
};

} // namespace tavrin
