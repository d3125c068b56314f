// The names on the cloud's wire that the server and the client must agree on: the remote
// procedures, the actions each takes, the channels, and the paths of the pairing and auth calls.
#pragma once

#include <QLatin1StringView>

namespace tavrin {

// The last path component of each remote procedure, under the deployment's "/rpc/" base.
namespace Procedure {
inline constexpr QLatin1StringView sync{"clipboard_sync_v3"};
inline constexpr QLatin1StringView metadata{"clipboard_metadata_v1"};
inline constexpr QLatin1StringView devices{"clipboard_devices_v2"};
inline constexpr QLatin1StringView pairing{"clipboard_pairing_v2"};
inline constexpr QLatin1StringView verification{"clipboard_verification_v1"};
} // namespace Procedure

// The "p_action" values of the sync procedure.
namespace SyncAction {
inline constexpr QLatin1StringView vault{"vault"};
inline constexpr QLatin1StringView head{"head"};
inline constexpr QLatin1StringView publish{"publish"};
inline constexpr QLatin1StringView stage{"stage"};
inline constexpr QLatin1StringView commit{"commit"};
inline constexpr QLatin1StringView recent{"recent"};
inline constexpr QLatin1StringView pull{"pull"};
inline constexpr QLatin1StringView part{"part"};
} // namespace SyncAction

// The "p_action" values of the metadata procedure.
namespace MetadataAction {
inline constexpr QLatin1StringView pull{"pull"};
inline constexpr QLatin1StringView put{"put"};
} // namespace MetadataAction

// The "action" values of the verification procedure.
namespace VerificationAction {
inline constexpr QLatin1StringView read{"read"};
inline constexpr QLatin1StringView registerCollector{"register"};
inline constexpr QLatin1StringView deleteRecord{"delete"};
inline constexpr QLatin1StringView clear{"clear"};
inline constexpr QLatin1StringView publish{"publish"};
inline constexpr QLatin1StringView mailWrite{"mail-write"};
inline constexpr QLatin1StringView lease{"lease"};
} // namespace VerificationAction

// The "channel" of a grant's data call and of the relay's change messages.
namespace Channel {
inline constexpr QLatin1StringView sync{"sync"};
inline constexpr QLatin1StringView metadata{"metadata"};
inline constexpr QLatin1StringView devices{"devices"};
inline constexpr QLatin1StringView verification{"verification"};
// The one action of a grant's call on the devices channel.
inline constexpr QLatin1StringView heartbeat{"heartbeat"};
} // namespace Channel

// The "p_path" of each call carried by the pairing procedure.
namespace PairingPath {
inline constexpr QLatin1StringView prepare{"/pair/prepare"};
inline constexpr QLatin1StringView create{"/pair/create"};
inline constexpr QLatin1StringView join{"/pair/join"};
inline constexpr QLatin1StringView state{"/pair/state"};
inline constexpr QLatin1StringView select{"/pair/select"};
inline constexpr QLatin1StringView confirm{"/pair/confirm"};
inline constexpr QLatin1StringView key{"/pair/key"};
inline constexpr QLatin1StringView finish{"/pair/finish"};
inline constexpr QLatin1StringView cancel{"/pair/cancel"};
inline constexpr QLatin1StringView revoke{"/pair/revoke"};
inline constexpr QLatin1StringView grantData{"/grant/data"};
inline constexpr QLatin1StringView grantRevoke{"/grant/revoke"};
} // namespace PairingPath

// The auth service's routes, relative to its base ("…/auth/").
namespace AuthRoute {
inline constexpr QLatin1StringView sendCode{"email-otp/send-verification-otp"};
inline constexpr QLatin1StringView signIn{"sign-in/email-otp"};
inline constexpr QLatin1StringView token{"token"};
inline constexpr QLatin1StringView anonymousToken{"token/anonymous"};
inline constexpr QLatin1StringView signOut{"sign-out"};
} // namespace AuthRoute

} // namespace tavrin
