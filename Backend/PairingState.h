// Everything the server keeps of one pairing: the record both sides read, and the secrets and
// claims only the server sees.
#pragma once

#include "Shared/Cloud/Pairing/PairingRecord.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin {

struct PairingState {
    PairingRecord record;
    // The keys under which each side's signatures are checked.
    QByteArray desktopRequestKey;
    std::optional<QByteArray> phoneRequestKey;
    // The desktop's proof of the QR bootstrap; the phone must present the same at join.
    QString joinSecret;
    // What each side's body said about holding the recovery key.
    bool desktopClaimsKey = false;
    bool phoneClaimsKey = false;

    bool operator==(const PairingState&) const = default;
};

} // namespace tavrin
