// The ground every sealed store of the shared container stands on: a key that lives only in the
// shared keychain and is never replaced while its file exists, and whole files sealed in one
// CipherEnvelope and replaced atomically.
#pragma once

#include <QByteArray>
#include <QString>

namespace tavrin::SealedFile {

// The store's key from the shared keychain item account. When there is none: throws ClipboardFailure
// lostKey if sealedPath exists (data sealed under a lost key is never given a new one), else stores
// 32 new random bytes there and returns them. Keychain failures pass on.
QByteArray key(const QString& account, const QString& sealedPath, const QString& lostKey, bool afterFirstUnlock);

// The plaintext of the envelope file at path; file, JSON, envelope and cipher errors pass on.
QByteArray read(const QString& path, const QByteArray& key, const QString& aad);
// The same, read into buffer's room and opened where it lies: the plaintext is that buffer, which a
// caller that reads the file again hands back in.
QByteArray read(const QString& path, const QByteArray& key, const QString& aad, QByteArray&& buffer);
// Seals plaintext under key and aad and replaces path with it atomically, owner-only.
void write(const QString& path, const QByteArray& plaintext, const QByteArray& key, const QString& aad);
// Seals plaintext and replaces path atomically without flushing it to the disk: for a file the
// store can do without after a power cut (FileProtection::writeReplaceable).
void writeReplaceable(const QString& path, const QByteArray& plaintext, const QByteArray& key, const QString& aad);
// The same as write with plaintext sealed in its own buffer and the file's text written in buffer's room.
void write(const QString& path, QByteArray&& plaintext, const QByteArray& key, const QString& aad, QByteArray& buffer);

} // namespace tavrin::SealedFile
