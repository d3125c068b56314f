// P-256 keys for key agreement and signing, with the raw-scalar and X9.63 encodings peers exchange.
#pragma once

#include <QByteArray>
#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace tavrin {

class P256PrivateKey {
public:
    static P256PrivateKey generate();
    // 32-byte big-endian scalar; throws CryptoError when it is not a valid key.
    static P256PrivateKey fromRaw(const QByteArray& scalar);

    QByteArray rawRepresentation() const;   // 32 bytes
    QByteArray publicKeyX963() const;       // 65 bytes, 0x04 || X || Y

    // ECDH shared secret (32 bytes) with a peer's X9.63 public key; throws CryptoError on a bad key.
    QByteArray sharedSecret(const QByteArray& peerPublicKeyX963) const;
    // ECDSA over SHA-256; the signature is raw r || s (64 bytes).
    QByteArray sign(const QByteArray& message) const;

private:
    explicit P256PrivateKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
    std::shared_ptr<EVP_PKEY> key_;
};

namespace P256 {
// True when the X9.63 bytes are a point on the curve.
bool isValidPublicKey(const QByteArray& publicKeyX963);
// Verifies a raw r || s signature over SHA-256 of message.
bool verify(const QByteArray& publicKeyX963, const QByteArray& message, const QByteArray& signature);
} // namespace P256

} // namespace tavrin
