// Store keys and sealed whole-file reads and writes.
#include "Shared/Model/History/SealedFile.h"

#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Settings/SecureKeychain.h"

namespace tavrin::SealedFile {

// The order of the three steps matters: the file check stands between the lookup and the creation,
// because a fresh key beside an existing file could not open what that file holds.
QByteArray key(const QString& account, const QString& sealedPath, const QString& lostKey, bool afterFirstUnlock)
{
    if (auto stored = SecureKeychain::get(account, true))
        return *stored;
    if (FileProtection::exists(sealedPath))
        throw ClipboardFailure::unavailable(lostKey);
    QByteArray fresh = Crypto::randomBytes(32);
    // Stored before it is returned, so a keychain failure throws before a caller can seal anything
    // under a key that was not kept.
    SecureKeychain::set(fresh, account, true, afterFirstUnlock);
    return fresh;
}

QByteArray read(const QString& path, const QByteArray& key, const QString& aad)
{
    return read(path, key, aad, QByteArray());
}

QByteArray read(const QString& path, const QByteArray& key, const QString& aad, QByteArray&& buffer)
{
    FileProtection::readAll(path, buffer);
    // The named rvalue reference is itself an lvalue, so it needs the move to hand its memory on
    // without a copy.
    return CipherEnvelope::openBytes(std::move(buffer), key, aad);
}

void write(const QString& path, const QByteArray& plaintext, const QByteArray& key, const QString& aad)
{
    // Sealing finishes before the file call starts, so a sealing error leaves the old file as it
    // was.
    FileProtection::writeAtomically(path, CipherEnvelope::sealToBytes(plaintext, key, aad));
}

void writeReplaceable(const QString& path, const QByteArray& plaintext, const QByteArray& key, const QString& aad)
{
    FileProtection::writeReplaceable(path, CipherEnvelope::sealToBytes(plaintext, key, aad));
}

void write(const QString& path, QByteArray&& plaintext, const QByteArray& key, const QString& aad, QByteArray& buffer)
{
    CipherEnvelope::sealInto(buffer, std::move(plaintext), key, aad);
    FileProtection::writeAtomically(path, buffer);
}

} // namespace tavrin::SealedFile
