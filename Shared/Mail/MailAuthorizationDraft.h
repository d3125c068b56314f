// One mailbox as the user entered it on this phone, and the rule for adding or editing one entry
// of the list of drafts.
#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Json/Json.h"

#include <QList>
#include <QString>
#include <optional>

namespace tavrin {

struct MailAuthorizationDraft {
    QString id;
    // Trimmed and lower-cased.
    QString email;
    // The provider's client authorisation code or app password.
    QString secret;
    Date updatedAt;

    static constexpr int mailboxLimit = 4;

    // Validates the address and the secret and returns the drafts with the saved one last;
    // `id` names the draft being edited, nothing adds one. Throws ClipboardFailure.
    static QList<MailAuthorizationDraft> saving(const QList<MailAuthorizationDraft>& drafts,
                                                const std::optional<QString>& id, const QString& email,
                                                const QString& secret, Date now = Date::now());

    // Trimmed of white space and line breaks, then lower-cased.
    static QString normalisedAddress(const QString& email);

    // All four keys required; throws DecodeError.
    static MailAuthorizationDraft fromJson(const json& value);
    json toJson() const;

    bool operator==(const MailAuthorizationDraft&) const = default;
};

} // namespace tavrin
