// One change of the account's mailbox list waiting for the server: an upload of a draft or a removal.
#pragma once

#include "Shared/Mail/MailAuthorizationDraft.h"

#include <QString>
#include <optional>

namespace tavrin {

struct MobileMailMutation {
    // The mutation's own identifier, by which the server's acceptance is acknowledged.
    QString id;
    QString mailbox;
    // The mailbox to create or replace; nothing for a removal.
    std::optional<MailAuthorizationDraft> value;

    // "id" and "mailbox" required, "value" optional; throws DecodeError.
    static MobileMailMutation fromJson(const json& value);
    json toJson() const;

    bool operator==(const MobileMailMutation&) const = default;
};

} // namespace tavrin
