// Values of the program's information dictionary: deployment settings read from a JSON
// file beside the executable, each overridable by TAVRIN_INFO_<Key> (tests).
#pragma once

#include <QString>

namespace tavrin::Info {

inline constexpr char sharedKeychainAccessGroupKey[] = "SharedKeychainAccessGroup";
inline constexpr char pairingURLKey[] = "TavrinPairingURL";
inline constexpr char notificationsURLKey[] = "TavrinNotificationsURL";
inline constexpr char bundleIdentifierKey[] = "BundleIdentifier";
inline constexpr char keychainBackendKey[] = "TavrinKeychainBackend";

// The text under key; empty when it is missing or not text. The file is "<exe>.info.json",
// else "Info.json", in the executable's directory.
QString value(const char* key);

QString bundleIdentifier();
// The bundle identifier, else the executable's file name: what names this program's own places.
QString programIdentifier();

} // namespace tavrin::Info
