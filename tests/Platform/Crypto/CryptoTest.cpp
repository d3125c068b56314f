// Known-answer vectors and cross-checks for the crypto primitives.
#include "Platform/Crypto/Crypto.h"
#include "Platform/Crypto/P256.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {
// Checks the digest, AES-GCM and P-256 functions in two ways: against fixed published results, and
// against each other with freshly generated keys. This helper turns the hex text of a vector into
// bytes, while results are compared as lowercase hex. Refusals take two forms that callers must
// tell apart: opening, sealing and key functions throw, but P256::verify and
// P256::isValidPublicKey return false.
QByteArray hex(const char* h) { return QByteArray::fromHex(h); }
}

TEST(Crypto, DigestVectors)
{
    EXPECT_EQ(Crypto::sha256("abc").toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Empty input is valid and has a digest of its own.
    EXPECT_EQ(Crypto::sha256({}).toHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // RFC 4231 test case 2.
    EXPECT_EQ(Crypto::hmacSha256("Jefe", "what do ya want for nothing?").toHex(),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // RFC 5869 test case 1.
    EXPECT_EQ(Crypto::hkdfSha256(hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), hex("000102030405060708090a0b0c"),
                                 hex("f0f1f2f3f4f5f6f7f8f9"), 42)
                  .toHex(),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Crypto, AesGcmKnownAnswer)
{
    // NIST GCM test case 14 (AES-256, zero key and IV, one zero block).
    const QByteArray key(32, '\0');
    const QByteArray nonce(12, '\0');
    const auto sealed = Crypto::aesGcmSeal(key, nonce, QByteArray(16, '\0'), {});
    EXPECT_EQ(sealed.ciphertext.toHex(), "cea7403d4d606b6e074ec5d3baf39d18");
    EXPECT_EQ(sealed.tag.toHex(), "d0d1c8a799996bf0265b98b5d48ab919");
    // Ciphertext and tag are returned separately, and both are needed again to open, along with
    // the same key, nonce and associated data.
    EXPECT_EQ(Crypto::aesGcmOpen(key, nonce, sealed.ciphertext, sealed.tag, {}), QByteArray(16, '\0'));
}

TEST(Crypto, AesGcmRejectsTamperingAndWrongInputs)
{
    const QByteArray key = Crypto::randomBytes(32);
    const QByteArray nonce = Crypto::randomBytes(12);
    const auto sealed = Crypto::aesGcmSeal(key, nonce, "hello", "aad");
    // The associated data is not part of the ciphertext but does go into the tag, so a different
    // value fails even with the right key, nonce and ciphertext.
    EXPECT_THROW(Crypto::aesGcmOpen(key, nonce, sealed.ciphertext, sealed.tag, "other"), AuthenticationFailure);
    QByteArray altered = sealed.ciphertext;
    // Flipping one bit keeps the length, so it is the tag check that has to notice the change.
    altered[0] = char(altered[0] ^ 1);
    EXPECT_THROW(Crypto::aesGcmOpen(key, nonce, altered, sealed.tag, "aad"), AuthenticationFailure);
    EXPECT_THROW(Crypto::aesGcmOpen(Crypto::randomBytes(32), nonce, sealed.ciphertext, sealed.tag, "aad"),
                 AuthenticationFailure);
    // Sizes must match exactly: 31 is one byte short of an AES-256 key and 11 one short of the
    // nonce. Both throw instead of being padded.
    EXPECT_THROW(Crypto::aesGcmSeal(QByteArray(31, 'k'), nonce, "x", {}), CryptoError);
    EXPECT_THROW(Crypto::aesGcmSeal(key, QByteArray(11, 'n'), "x", {}), CryptoError);
}

TEST(Crypto, ConstantTimeEqual)
{
    EXPECT_TRUE(Crypto::constantTimeEqual("abc", "abc"));
    EXPECT_TRUE(Crypto::constantTimeEqual({}, {}));
    EXPECT_FALSE(Crypto::constantTimeEqual("abc", "abd"));
    // A shared prefix is not enough: different lengths compare as unequal.
    EXPECT_FALSE(Crypto::constantTimeEqual("abc", "ab"));
}

TEST(P256, KeyAgreementAgreesBothWays)
{
    const auto a = P256PrivateKey::generate();
    const auto b = P256PrivateKey::generate();
    // 65 bytes are the tag 0x04 for an uncompressed point, then 32 bytes of x and 32 of y.
    EXPECT_EQ(a.publicKeyX963().size(), 65);
    EXPECT_EQ(a.publicKeyX963().at(0), 0x04);
    EXPECT_EQ(a.sharedSecret(b.publicKeyX963()), b.sharedSecret(a.publicKeyX963()));
    // Guards against a result that does not depend on the peer's key, which the equality above
    // would let through.
    EXPECT_NE(a.sharedSecret(b.publicKeyX963()), a.sharedSecret(P256PrivateKey::generate().publicKeyX963()));
}

TEST(P256, RawScalarRoundTripKeepsTheKey)
{
    const auto a = P256PrivateKey::generate();
    const auto copy = P256PrivateKey::fromRaw(a.rawRepresentation());
    EXPECT_EQ(copy.rawRepresentation(), a.rawRepresentation());
    EXPECT_EQ(copy.publicKeyX963(), a.publicKeyX963());
    // Scalar 1 gives the curve's generator point.
    QByteArray one(32, '\0');
    one[31] = 1;
    // 66 hex digits are 33 bytes: the tag and the whole x coordinate. The y coordinate is not
    // compared.
    EXPECT_EQ(P256PrivateKey::fromRaw(one).publicKeyX963().toHex().left(66),
              "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296");
    // A private scalar must lie between 1 and the group order minus 1. Zero is below that range
    // and 32 bytes of 0xff are above it; the 31-byte value fails on its length.
    EXPECT_THROW(P256PrivateKey::fromRaw(QByteArray(32, '\0')), CryptoError);
    EXPECT_THROW(P256PrivateKey::fromRaw(QByteArray(32, '\xff')), CryptoError);
    EXPECT_THROW(P256PrivateKey::fromRaw(QByteArray(31, '\1')), CryptoError);
}

TEST(P256, SignaturesVerifyOnlyForTheirMessageAndKey)
{
    const auto key = P256PrivateKey::generate();
    const QByteArray sig = key.sign("message");
    // Stops the test on another size, because the last check relies on left(63) cutting off
    // exactly one byte.
    ASSERT_EQ(sig.size(), 64);
    EXPECT_TRUE(P256::verify(key.publicKeyX963(), "message", sig));
    EXPECT_FALSE(P256::verify(key.publicKeyX963(), "messagf", sig));
    EXPECT_FALSE(P256::verify(P256PrivateKey::generate().publicKeyX963(), "message", sig));
    // A signature of the wrong length is an ordinary mismatch, not an exception.
    EXPECT_FALSE(P256::verify(key.publicKeyX963(), "message", sig.left(63)));
}

TEST(P256, PublicKeyValidation)
{
    const QByteArray good = P256PrivateKey::generate().publicKeyX963();
    EXPECT_TRUE(P256::isValidPublicKey(good));
    QByteArray offCurve = good;
    // Byte 64 is the last one of y. Length and tag stay right, so the curve equation itself must
    // be checked to refuse this key.
    offCurve[64] = char(offCurve[64] ^ 1);
    EXPECT_FALSE(P256::isValidPublicKey(offCurve));
    EXPECT_FALSE(P256::isValidPublicKey(good.left(64)));
    QByteArray compressedTag = good;
    // 0x02 announces a compressed point, which has 33 bytes, so it does not fit a key of 65.
    compressedTag[0] = 0x02;
    EXPECT_FALSE(P256::isValidPublicKey(compressedTag));
    // Key agreement checks the peer's key itself, so a caller that skips isValidPublicKey still
    // gets an exception.
    EXPECT_THROW(P256PrivateKey::generate().sharedSecret(offCurve), CryptoError);
}
