// The app's one-time import of the inbox its earlier versions kept under its private Application
// Support: where that inbox and its key are, and how it merges into the shared one.
#pragma once

#include "Platform/Core/Date.h"
#include "Shared/Verification/VerificationInboxState.h"

#include <QString>
#include <optional>

namespace tavrin::VerificationInboxLegacy {

// Written beside the shared inbox once the earlier inbox is merged.
inline const QString markerName = QStringLiteral("legacy-imported-v1");
// The app's own inbox of earlier versions, under its private Application Support.
inline const QString filePath = QStringLiteral("SMSVerification/inbox.enc");
inline const QString keyAccount = QStringLiteral("sms-verification-local-key-v1");

// In the app only, while the inbox directory holds no marker: reads the earlier inbox, sealed under
// label, and merges it into state for owner. Whether it merged. A failure is logged and leaves the
// earlier file as it is; it is tried once per start of the app, so a lost legacy key never blocks
// the live inbox.
bool importInto(const QString& directory, const QString& label, VerificationInboxState& state,
                const std::optional<QString>& owner, Date now);

// Merges the earlier inbox into state when both belong to owner: the later clear boundary, the
// codes past it that the inbox does not hold yet (their pending marks too), and the later capture
// time. Whether it merged.
bool merge(const VerificationInboxState& legacy, VerificationInboxState& state, const std::optional<QString>& owner,
           Date now);

} // namespace tavrin::VerificationInboxLegacy
