// Boolean settings every program sees alike, kept in the app group's defaults suite: an INI
// file in the shared container, read anew at every read and replaced atomically at every write.
#pragma once

#include <QString>

namespace tavrin::CloudPreferences {

inline constexpr char autoReceiveClipboardKey[] = "autoReceiveClipboard";
inline constexpr char cloudSuspendedKey[] = "cloudSuspended";

// The app group identifier, which names the suite.
QString group();

// The suite's value; false when absent. A value found only in this program's own defaults is
// copied into the suite first, except in the keyboard, which only reads the suite.
bool boolValue(const QString& key);
// Throws FileError, saying why, when the value could not be stored; the suite then stays as it was.
void set(bool value, const QString& key);

// <container>/Preferences/<group>.ini
QString suitePath();
// This program's own defaults: <container>/Preferences/Programs/<program>.ini
QString standardDefaultsPath();

} // namespace tavrin::CloudPreferences
