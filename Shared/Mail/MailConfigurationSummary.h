// One mailbox of the account as listed: its identifier, address and whether a collector reads it.
#pragma once

#include "Platform/Json/Json.h"

#include <QString>

namespace tavrin {

struct MailConfigurationSummary {
    QString id;
    QString email;
    bool connected = false;

    // All three keys required; throws DecodeError.
    static MailConfigurationSummary fromJson(const json& value);
    json toJson() const;

    bool operator==(const MailConfigurationSummary&) const = default;
};

} // namespace tavrin
