// The programs' only access to keychain items: one byte string per account, in this
// program's own place or in the place the three programs share.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin::SecureKeychain {

// The item's bytes, or nothing when there is no such item. Throws ClipboardFailure.
std::optional<QByteArray> get(const QString& account, bool shared = false);
// Writes the item, or deletes it when value is nothing. Throws ClipboardFailure.
void set(const std::optional<QByteArray>& value, const QString& account, bool shared = false,
         bool afterFirstUnlock = false);
// Moves the shared cloud-session items to the after-first-unlock class. Throws ClipboardFailure.
void prepareBackgroundCloudSession();

} // namespace tavrin::SecureKeychain
