// One mailbox's IMAP login as it travels sealed to the collector devices and lives in their workers.
#pragma once

#include "Platform/Json.h"

#include <QString>

namespace tavrin {

struct MailCollectionAuthorization {
    // The mailbox identifier of the account's list.
    QString id;
    QString email;
    QString authorizationCode;

    // The three string keys required, others ignored; throws DecodeError.
    static MailCollectionAuthorization fromJson(const json& value);
    json toJson() const;

    bool operator==(const MailCollectionAuthorization&) const = default;
};

} // namespace tavrin
