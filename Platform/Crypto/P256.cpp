// P-256 keys on OpenSSL 3's EVP_PKEY, built from and exported to the raw forms peers exchange.
#include "Platform/Crypto/P256.h"
#include "Platform/Crypto/Crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace tavrin {

namespace {

// OpenSSL's name for P-256, the same curve that curve() asks for by its NID. The two have to
// agree, since points checked against that group are then loaded under this name.
constexpr const char* curveName = "prime256v1";

// The free function is part of the type, so the deleter holds no state and each handle stays the
// size of a plain pointer. unique_ptr doesn't call it for null, so a failed allocation needs no
// special case.
template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// Takes over the caller's reference, which is released when the last copy goes. Copies of a
// P256PrivateKey therefore share one EVP_PKEY.
std::shared_ptr<EVP_PKEY> wrap(EVP_PKEY* key)
{
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

Group curve()
{
    Group g(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    if (!g)
        throw CryptoError("P-256 group unavailable");
    return g;
}

// Parses an uncompressed X9.63 point; nothing when it is not on the curve.
Point parsePoint(const EC_GROUP* group, const QByteArray& x963)
{
    // 65 bytes are the 0x04 marker and two coordinates of 32 each. Compressed points (33 bytes)
    // and the single-byte point at infinity are turned away here, though OpenSSL could decode
    // them.
    if (x963.size() != 65 || x963.at(0) != 0x04)
        return nullptr;
    Point p(EC_POINT_new(group));
    // The decoding itself checks the curve equation. P-256 has cofactor 1, so a finite point on
    // the curve is also in the right group and no separate order check is needed.
    if (!p || EC_POINT_oct2point(group, p.get(), reinterpret_cast<const unsigned char*>(x963.constData()),
                                 size_t(x963.size()), nullptr) != 1)
        return nullptr;
    return p;
}

// Builds a key pair when scalar is given and a public key when it is null. The public point is
// always supplied by the caller: publicKey has checked it first, and fromRaw computes it from the
// scalar.
std::shared_ptr<EVP_PKEY> fromData(const QByteArray* scalar, const QByteArray& publicX963)
{
    ParamBld bld(OSSL_PARAM_BLD_new());
    // Declared out here because the builder keeps only a pointer to the number until
    // OSSL_PARAM_BLD_to_param copies it. Freed at the end of the block below, it would be read
    // after its release.
    Bignum priv;
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0) != 1
        || OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, publicX963.constData(),
                                            size_t(publicX963.size())) != 1)
        throw CryptoError("P-256 parameters failed");
    if (scalar) {
        priv.reset(BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar->constData()), int(scalar->size()), nullptr));
        if (!priv || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1)
            throw CryptoError("P-256 parameters failed");
    }
    Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    // The selection has to match the parameters pushed above: a key pair with the private number,
    // a public key without it.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &key, scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        throw CryptoError("P-256 key construction failed");
    return wrap(key);
}

std::shared_ptr<EVP_PKEY> publicKey(const QByteArray& x963)
{
    Group group = curve();
    // Rejects a bad point before OpenSSL builds a key from it, so sharedSecret never runs an
    // agreement with a peer key that is off the curve.
    if (!parsePoint(group.get(), x963))
        throw CryptoError("invalid P-256 public key");
    return fromData(nullptr, x963);
}

} // namespace

P256PrivateKey P256PrivateKey::generate()
{
    EVP_PKEY* key = EVP_EC_gen(curveName);
    if (!key)
        throw CryptoError("P-256 key generation failed");
    return P256PrivateKey(wrap(key));
}

P256PrivateKey P256PrivateKey::fromRaw(const QByteArray& scalar)
{
    if (scalar.size() != 32)
        throw CryptoError("P-256 private key must be 32 bytes");
    Group group = curve();
    Bignum priv(BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.constData()), 32, nullptr));
    Bignum order(BN_new());
    if (!priv || !order || EC_GROUP_get_order(group.get(), order.get(), nullptr) != 1)
        throw CryptoError("P-256 key construction failed");
    // Valid scalars run from 1 to the group order minus 1. Zero would give the point at infinity
    // as public key, and a value at or above the order would repeat a smaller scalar.
    if (BN_is_zero(priv.get()) || BN_cmp(priv.get(), order.get()) >= 0)
        throw CryptoError("invalid P-256 private key");
    Point pub(EC_POINT_new(group.get()));
    // Multiplies the curve's generator by the scalar; the null arguments leave out the optional
    // second point and its factor.
    if (!pub || EC_POINT_mul(group.get(), pub.get(), priv.get(), nullptr, nullptr, nullptr) != 1)
        throw CryptoError("P-256 key construction failed");
    QByteArray x963(65, Qt::Uninitialized);
    if (EC_POINT_point2oct(group.get(), pub.get(), POINT_CONVERSION_UNCOMPRESSED,
                           reinterpret_cast<unsigned char*>(x963.data()), 65, nullptr) != 65)
        throw CryptoError("P-256 key construction failed");
    return P256PrivateKey(fromData(&scalar, x963));
}

QByteArray P256PrivateKey::rawRepresentation() const
{
    // Starting from null makes OpenSSL allocate the number. It then belongs to this method, and
    // owned frees it on the failure path too.
    BIGNUM* priv = nullptr;
    if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &priv) != 1)
        throw CryptoError("P-256 private key export failed");
    Bignum owned(priv);
    QByteArray out(32, Qt::Uninitialized);
    // Pads with leading zeros to the full width. A scalar of 1 becomes 31 zero bytes and 0x01;
    // without padding it would be a single byte, which fromRaw refuses.
    if (BN_bn2binpad(priv, reinterpret_cast<unsigned char*>(out.data()), 32) != 32)
        throw CryptoError("P-256 private key export failed");
    return out;
}

QByteArray P256PrivateKey::publicKeyX963() const
{
    QByteArray out(65, Qt::Uninitialized);
    size_t len = 0;
    // The length check also pins the encoding: the uncompressed form fills all 65 bytes, a
    // compressed one would report 33.
    if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                        reinterpret_cast<unsigned char*>(out.data()), 65, &len) != 1
        || len != 65)
        throw CryptoError("P-256 public key export failed");
    return out;
}

QByteArray P256PrivateKey::sharedSecret(const QByteArray& peerPublicKeyX963) const
{
    auto peer = publicKey(peerPublicKeyX963);
    PkeyCtx ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    // Goes in as the room in out and comes back as the bytes written. The secret is the x
    // coordinate of the shared point, returned as it is, with no key derivation applied.
    size_t len = 32;
    QByteArray out(32, Qt::Uninitialized);
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1
        || EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1 || len != 32)
        throw CryptoError("P-256 key agreement failed");
    return out;
}

QByteArray P256PrivateKey::sign(const QByteArray& message) const
{
    MdCtx md(EVP_MD_CTX_new());
    size_t derLen = 0;
    // With no output buffer, EVP_DigestSign only reports the largest DER size and signs nothing.
    // The context remains ready for the real call below.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1
        || EVP_DigestSign(md.get(), nullptr, &derLen, reinterpret_cast<const unsigned char*>(message.constData()),
                          size_t(message.size())) != 1)
        throw CryptoError("P-256 signing failed");
    QByteArray der(qsizetype(derLen), Qt::Uninitialized);
    // Sets derLen to the bytes really written, which can be fewer than the room asked for, so the
    // parser below goes by derLen and not by der.size().
    if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &derLen,
                       reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size())) != 1)
        throw CryptoError("P-256 signing failed");
    // The parser advances the pointer it is given, so it gets one of its own.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    Sig sig(d2i_ECDSA_SIG(nullptr, &p, long(derLen)));
    if (!sig)
        throw CryptoError("P-256 signing failed");
    QByteArray raw(64, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    // DER integers vary in length: leading zeros are dropped and a sign byte may be added. Padding
    // r and s to 32 bytes each puts s at offset 32, where verify looks for it. Both numbers still
    // belong to sig.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, 32) != 32
        || BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + 32, 32) != 32)
        throw CryptoError("P-256 signing failed");
    return raw;
}

bool P256::isValidPublicKey(const QByteArray& publicKeyX963)
{
    Group group = curve();
    return parsePoint(group.get(), publicKeyX963) != nullptr;
}

bool P256::verify(const QByteArray& publicKeyX963, const QByteArray& message, const QByteArray& signature)
{
    // Malformed input answers false here. Without the point check, publicKey would throw on a bad
    // key and callers would get an exception in place of a verdict.
    if (signature.size() != 64 || !isValidPublicKey(publicKeyX963))
        return false;
    auto key = publicKey(publicKeyX963);
    Sig sig(ECDSA_SIG_new());
    auto* in = reinterpret_cast<const unsigned char*>(signature.constData());
    BIGNUM* r = BN_bin2bn(in, 32, nullptr);
    BIGNUM* s = BN_bin2bn(in + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds. On failure they are still
    // ours to free, and BN_free accepts null if one was never made.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    // OpenSSL verifies DER, so the raw pair is encoded again. A null pointer makes the encoder
    // allocate the buffer, which is released below with OPENSSL_free.
    unsigned char* der = nullptr;
    const int derLen = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLen <= 0)
        return false;
    MdCtx md(EVP_MD_CTX_new());
    // Only a result of 1 means the signature holds. A mismatch (0) and a library error both become
    // false, and the result is kept in ok so that der is freed before returning.
    const bool ok = md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1
        && EVP_DigestVerify(md.get(), der, size_t(derLen), reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
    OPENSSL_free(der);
    return ok;
}

} // namespace tavrin
