// OpenSSL EVP one-shot helpers behind Crypto.h.
#include "Platform/Crypto/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>

namespace tavrin::Crypto {

namespace {

// Constant overload, for inputs: constData() never detaches, so no copy is made of a shared array.
const unsigned char* bytes(const QByteArray& a)
{
    return reinterpret_cast<const unsigned char*>(a.constData());
}

// Overload for outputs: data() detaches an array that shares its bytes, so OpenSSL writes into a
// buffer this array alone holds. The pointer lasts until the array is resized or reallocated.
unsigned char* bytes(QByteArray& a)
{
    return reinterpret_cast<unsigned char*>(a.data());
}

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Both directions start here, so the size checks hold for sealing and opening alike. OpenSSL gets
// bare pointers for key and nonce and would read past the end of a shorter array.
CipherCtx gcmContext(const QByteArray& key, const QByteArray& nonce, bool encrypt)
{
    if (key.size() != 32)
        throw CryptoError("AES-256-GCM key must be 32 bytes");
    if (nonce.size() != aesGcmNonceSize)
        throw CryptoError("AES-GCM nonce must be 12 bytes");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw CryptoError("cipher context allocation failed");
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    // Three steps in a fixed order: the cipher is chosen first, since the nonce length is a
    // setting of that cipher, and key and nonce go in last, once the length they are read by is
    // settled.
    if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, aesGcmNonceSize, nullptr) != 1
        || init(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1)
        throw CryptoError("AES-GCM initialisation failed");
    return ctx;
}

// EVP update lengths are int; feed large inputs in slices.
constexpr qsizetype sliceSize = 1 << 30;
// Spare capacity, in bytes, that aesGcmOpen reserves behind the plaintext.
constexpr qsizetype readAheadRoom = 64;

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    // A count of zero skips the generator and returns an empty array. On failure it throws, so the
    // uninitialised bytes never reach a caller.
    if (count > 0 && RAND_bytes(bytes(out), count) != 1)
        throw CryptoError("random source failed");
    return out;
}

QByteArray sha256(const QByteArray& data)
{
    QByteArray out(32, Qt::Uninitialized);
    unsigned int len = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), bytes(out), &len, EVP_sha256(), nullptr) != 1)
        throw CryptoError("SHA-256 failed");
    return out;
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data)
{
    QByteArray out(32, Qt::Uninitialized);
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.constData(), int(key.size()), bytes(data), size_t(data.size()), bytes(out), &len))
        throw CryptoError("HMAC-SHA256 failed");
    return out;
}

// Runs extract and expand in one derivation, the default mode of OpenSSL's HKDF. The length can be
// at most 255 hash blocks, 255 * 32 = 8160 bytes; asking for more makes the derivation fail and
// ends in CryptoError.
QByteArray hkdfSha256(const QByteArray& inputKey, const QByteArray& salt, const QByteArray& info, int length)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), EVP_PKEY_CTX_free);
    QByteArray out(length, Qt::Uninitialized);
    size_t outLen = size_t(length);
    // An empty salt means a zero-filled salt of hash length, as in RFC 5869.
    const QByteArray effectiveSalt = salt.isEmpty() ? QByteArray(32, '\0') : salt;
    // The chain stops at the first step that fails. The derive initialisation has to precede the
    // setters, which act on an operation already begun; outLen enters the last call as the room in
    // out.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1
        || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1
        || EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), bytes(effectiveSalt), int(effectiveSalt.size())) != 1
        || EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), bytes(inputKey), int(inputKey.size())) != 1
        || EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), bytes(info), int(info.size())) != 1
        || EVP_PKEY_derive(ctx.get(), bytes(out), &outLen) != 1)
        throw CryptoError("HKDF-SHA256 failed");
    return out;
}

bool constantTimeEqual(const QByteArray& a, const QByteArray& b)
{
    // Leaves early on unequal lengths, so the time taken can reveal the length but not where the
    // contents differ.
    if (a.size() != b.size())
        return false;
    return a.isEmpty() || CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

namespace {

// Encrypts size bytes from in to out (the same bytes, or another buffer of that size); the tag.
QByteArray gcmSeal(const QByteArray& key, const QByteArray& nonce, const char* in, char* out, qsizetype size,
                   const QByteArray& aad)
{
    CipherCtx ctx = gcmContext(key, nonce, true);
    int len = 0;
    // An update without an output buffer feeds the bytes to the tag only. It has to come before
    // the first byte of text, because GCM authenticates associated data ahead of the ciphertext.
    if (!aad.isEmpty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) != 1)
        throw CryptoError("AES-GCM associated data failed");
    // The context carries counter and tag state from one update to the next, so slices give the
    // same result as one long call. With 2.5 GiB the chunks are 1 GiB, 1 GiB and 512 MiB. For size
    // 0 the loop is skipped and the tag covers the associated data alone.
    for (qsizetype offset = 0; offset < size; offset += sliceSize) {
        const int chunk = int(std::min(sliceSize, size - offset));
        if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out) + offset, &len,
                              reinterpret_cast<const unsigned char*>(in) + offset, chunk)
            != 1)
            throw CryptoError("AES-GCM encryption failed");
    }
    // GCM has no padding, so the final call adds no ciphertext; tail only gives it somewhere to
    // point. The call is still needed, as it completes the tag read below.
    unsigned char tail[16];
    if (EVP_EncryptFinal_ex(ctx.get(), tail, &len) != 1)
        throw CryptoError("AES-GCM encryption failed");
    QByteArray tag(aesGcmTagSize, Qt::Uninitialized);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, aesGcmTagSize, tag.data()) != 1)
        throw CryptoError("AES-GCM tag failed");
    return tag;
}

} // namespace

GcmSealed aesGcmSeal(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext, const QByteArray& aad)
{
    GcmSealed sealed;
    // Room for the tag, which callers mostly append.
    sealed.ciphertext.reserve(plaintext.size() + aesGcmTagSize);
    // Resizing within the reserved capacity keeps the allocation, so a caller can append the
    // 16-byte tag without moving the ciphertext.
    sealed.ciphertext.resize(plaintext.size());
    sealed.tag = gcmSeal(key, nonce, plaintext.constData(), sealed.ciphertext.data(), plaintext.size(), aad);
    return sealed;
}

QByteArray aesGcmSealInPlace(const QByteArray& key, const QByteArray& nonce, char* data, qsizetype size,
                             const QByteArray& aad)
{
    // Input and output are the same address, an exact overlap that GCM updates permit. The text
    // keeps its size and the tag comes back separately, so data needs no extra room.
    return gcmSeal(key, nonce, data, data, size, aad);
}

namespace {

// Decrypts size bytes from in to out (the same bytes, or another buffer of that size) and checks the
// tag; what out holds when the tag fails is not to be used.
void gcmOpen(const QByteArray& key, const QByteArray& nonce, const char* in, char* out, qsizetype size,
             const QByteArray& tag, const QByteArray& aad)
{
    // A tag of the wrong length counts as a failed authentication, not as a CryptoError, so
    // callers meet one exception for altered input. It also guarantees the 16 bytes that the tag
    // control reads further down.
    if (tag.size() != aesGcmTagSize)
        throw AuthenticationFailure();
    CipherCtx ctx = gcmContext(key, nonce, false);
    int len = 0;
    if (!aad.isEmpty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) != 1)
        throw CryptoError("AES-GCM associated data failed");
    for (qsizetype offset = 0; offset < size; offset += sliceSize) {
        const int chunk = int(std::min(sliceSize, size - offset));
        if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out) + offset, &len,
                              reinterpret_cast<const unsigned char*>(in) + offset, chunk)
            != 1)
            throw CryptoError("AES-GCM decryption failed");
    }
    // The control takes a pointer to writable memory, so it gets a copy and the caller's tag stays
    // untouched.
    QByteArray tagCopy = tag;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, aesGcmTagSize, tagCopy.data()) != 1)
        throw CryptoError("AES-GCM tag failed");
    unsigned char tail[16];
    // The tag is compared only here, after out has been filled completely. Until this call
    // succeeds the decrypted bytes are unverified, which is why the failure must leave by
    // exception and not go unnoticed.
    if (EVP_DecryptFinal_ex(ctx.get(), tail, &len) != 1)
        throw AuthenticationFailure();
}

} // namespace

QByteArray aesGcmOpen(const QByteArray& key, const QByteArray& nonce, const QByteArray& ciphertext,
                      const QByteArray& tag, const QByteArray& aad)
{
    // Room past the end, so a parser that reads a little ahead (simdjson) reads it in place.
    QByteArray plaintext;
    plaintext.reserve(ciphertext.size() + readAheadRoom);
    // The size stays that of the ciphertext; the extra room is capacity only. For 100 bytes the
    // array reports 100 and has space for at least 164.
    plaintext.resize(ciphertext.size());
    // If this throws, plaintext is destroyed on the way out, so unverified bytes never reach the
    // caller. aesGcmOpenInPlace differs: there they remain in the caller's buffer.
    gcmOpen(key, nonce, ciphertext.constData(), plaintext.data(), ciphertext.size(), tag, aad);
    return plaintext;
}

void aesGcmOpenInPlace(const QByteArray& key, const QByteArray& nonce, char* data, qsizetype size,
                       const QByteArray& tag, const QByteArray& aad)
{
    gcmOpen(key, nonce, data, data, size, tag, aad);
}

} // namespace tavrin::Crypto
