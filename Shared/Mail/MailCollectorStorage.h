// The mail collector's state shared by the app and the keyboard: the device's collector key and
// every mailbox's cursor, in the shared keychain, read and written under a process-wide lock and
// an exclusive file lock on "mail-collector.lock" in the shared container.
#pragma once

#include "Platform/Crypto/P256.h"

#include <QString>

#include <functional>
#include <optional>

namespace tavrin::MailCollectorStorage {

// How far a mailbox's INBOX has been handled under one UIDVALIDITY.
struct Cursor {
    QString validity;
    quint32 uid = 0;

    // {"validity": text, "uid": number}; throws DecodeError otherwise.
    static Cursor fromJson(const QByteArray& bytes);
    QByteArray toJson() const;

    bool operator==(const Cursor&) const = default;
};

// "mail-collector-v1-", the lower-case hex SHA-256 of the owner, "-" and the suffix. Also names
// the workers' run lock files.
QString name(const QString& owner, const QString& suffix);

// Runs `body` with both locks held. Throws ClipboardFailure "邮箱共享容器不可用",
// "邮箱协调锁不可用" or "邮箱协调失败" when a lock cannot be had.
void locked(const std::function<void()>& body);

// The owner's collector key, made and stored on first use. A stored item that is not a key
// fails with the key parser's error and stays as it is.
P256PrivateKey key(const QString& owner);

// With `saving` nothing: the mailbox's cursor, or nothing when none was written. With a cursor:
// stores and returns it. A stored item that is not a cursor fails with DecodeError.
std::optional<Cursor> cursor(const QString& owner, const QString& mailbox, const std::optional<Cursor>& saving);

} // namespace tavrin::MailCollectorStorage
