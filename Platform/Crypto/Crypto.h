// One-shot cryptographic primitives over OpenSSL: the only place that talks to libcrypto.
#pragma once

#include <QByteArray>
#include <stdexcept>

namespace tavrin {

// The cipher's own authentication failure: wrong key, wrong associated data or altered bytes.
class AuthenticationFailure : public std::runtime_error {
public:
    AuthenticationFailure() : std::runtime_error("authentication failure") {}
    // The same failure told in words about what was being opened.
    explicit AuthenticationFailure(const std::string& message) : std::runtime_error(message) {}
};

// Any other failure inside the crypto library (bad key encoding, library error).
class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace Crypto {

inline constexpr int aesGcmNonceSize = 12;
inline constexpr int aesGcmTagSize = 16;

QByteArray randomBytes(int count);

QByteArray sha256(const QByteArray& data);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);
QByteArray hkdfSha256(const QByteArray& inputKey, const QByteArray& salt, const QByteArray& info, int length);

// Constant-time comparison; different lengths compare unequal.
bool constantTimeEqual(const QByteArray& a, const QByteArray& b);

struct GcmSealed {
    QByteArray ciphertext;
    QByteArray tag;
};

// key must be 32 bytes, nonce 12; throws CryptoError otherwise.
GcmSealed aesGcmSeal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext, const QByteArray& aad);
// The same over size bytes at data, which then hold the ciphertext; the tag.
QByteArray aesGcmSealInPlace(const QByteArray& key, const QByteArray& nonce, char* data, qsizetype size,
                             const QByteArray& aad);
// Throws AuthenticationFailure when the tag does not verify.
QByteArray aesGcmOpen(const QByteArray& key, const QByteArray& nonce, const QByteArray& ciphertext,
                      const QByteArray& tag, const QByteArray& aad);
// The same over size bytes at data, which then hold the plaintext; when it throws they hold nothing
// to be used.
void aesGcmOpenInPlace(const QByteArray& key, const QByteArray& nonce, char* data, qsizetype size,
                       const QByteArray& tag, const QByteArray& aad);

} // namespace Crypto
} // namespace tavrin
