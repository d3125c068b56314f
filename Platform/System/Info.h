// Values of the program's information dictionary: deployment settings the build gives every
// program, which a JSON file beside the executable may replace, each overridable by
// TAVRIN_INFO_<Key>.
#pragma once

#include <QString>

namespace tavrin::Info {

inline constexpr char sharedKeychainAccessGroupKey[] = "SharedKeychainAccessGroup";
inline constexpr char pairingURLKey[] = "TavrinPairingURL";
inline constexpr char notificationsURLKey[] = "TavrinNotificationsURL";
inline constexpr char bundleIdentifierKey[] = "BundleIdentifier";
inline constexpr char keychainBackendKey[] = "TavrinKeychainBackend";

// The text under key; empty when it is missing or not text. The file is "<exe>.info.json",
// else "Info.json", in the executable's directory. A key the file does not hold has the build's
// value: the shared keychain access group is the build's app group, and the notifications URL is
// the relay origin the program is given (CloudOrigins), so the three programs share their keys and
// open the relay wherever they run.
QString value(const char* key);

QString bundleIdentifier();
// The bundle identifier, else the executable's file name: what names this program's own places.
QString programIdentifier();

} // namespace tavrin::Info
