// Pairing wire rules on the platform's crypto and nlohmann JSON.
#include "Shared/Cloud/Pairing/PairingWire.h"

#include "BuildConstants.h"
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Model/Wire/VaultCheck.h"

#include <QDateTime>
#include <cmath>

namespace tavrin::PairingWire {

namespace {

using Value = nlohmann::json;

// Written by seal() and demanded by open(); it is separate from the record's own version.
constexpr int envelopeVersion = 1;
// Also the length of the decoded bootstrap, in deriveEnvelopeKey() and hello().
constexpr qsizetype idSize = 32;
constexpr qsizetype publicKeySize = 65;
constexpr qsizetype contentKeySize = 32;

// Copies by length, so the view needs no terminating zero.
QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

[[noreturn]] void badFormat()
{
    throw ClipboardFailure::unavailable(QStringLiteral("扫码数据格式无效"));
}

// nlohmann would write NaN as null and binary values as objects; neither is JSON to a peer.
void checkWritable(const Value& value)
{
    switch (value.type()) {
    case Value::value_t::object:
    case Value::value_t::array:
        for (const Value& item : value)
            checkWritable(item);
        return;
    case Value::value_t::number_float:
        if (!std::isfinite(value.get<double>()))
            throw JsonWriteError("JSON cannot hold a NaN or infinite number");
        return;
    case Value::value_t::binary:
    case Value::value_t::discarded:
        throw JsonWriteError("JSON cannot hold this value");
    default:
        // Strings pass here, and so do object keys, which the loop above does not visit; json()
        // finds bad UTF-8 in both when it dumps.
        return;
    }
}

Value text(const QString& s)
{
    return Value(Json::toStd(s));
}

// The public key of the other side, from the code for the phone and from the record for the desktop.
QByteArray peerPublicKey(const PairingQR& qr, const PairingRecord& row, Side side)
{
    if (side == Side::phone)
        return decode(qr.desktopPublicKey, publicKeySize);
    // context() refuses a missing phone as well, but deriveEnvelopeKey() calls it only after this
    // function, so the dereference below needs its own test.
    if (!row.phone)
        throw ClipboardFailure::unavailable(QStringLiteral("扫码配对上下文无效"));
    return decode(row.phone->publicKey, publicKeySize);
}

// The derived key with the context it came from. The context is used twice, as HKDF info and as
// the data AES-GCM authenticates, so both sides must hold identical bytes.
struct EnvelopeKey {
    QByteArray key;
    QByteArray context;
};

EnvelopeKey deriveEnvelopeKey(const P256PrivateKey& local, const PairingQR& qr, const PairingRecord& row, Side side)
{
    // The key depends on three inputs: the agreement between both key pairs, the scanned bootstrap
    // as salt, and the context. A difference in one of them makes the envelope fail to open.
    const QByteArray shared = local.sharedSecret(peerPublicKey(qr, row, side));
    const QByteArray salt = decode(qr.bootstrap, idSize);
    QByteArray info = context(qr, row);
    // Braced initializers run left to right, so HKDF reads `info` before it is moved from.
    // Swapping the members of EnvelopeKey would break that.
    return {Crypto::hkdfSha256(shared, salt, info, contentKeySize), std::move(info)};
}

[[noreturn]] void receivedKeyMismatch()
{
    throw ClipboardFailure::unavailable(QStringLiteral("接收到的恢复密钥校验失败"));
}

} // namespace

QString encode(const QByteArray& data)
{
    return Base64::encodeUrl(data);
}

QByteArray decode(QStringView text, std::optional<qsizetype> size)
{
    QString standard = text.toString();
    standard.replace(u'-', u'+').replace(u'_', u'/');
    // Fills up to a multiple of four: 43 characters get one "=", 44 get none. The outer % 4 keeps
    // a complete text from getting four.
    standard.append(QString((4 - standard.size() % 4) % 4, u'='));
    const std::optional<QByteArray> data = Base64::decode(standard);
    if (!data || (size && data->size() != *size))
        badFormat();
    return *data;
}

QByteArray random()
{
    return Crypto::randomBytes(32);
}

QString hash(const QByteArray& data)
{
    return QString::fromLatin1(Crypto::sha256(data).toHex());
}

QByteArray hmac(const QByteArray& key, const QByteArray& message)
{
    return Crypto::hmacSha256(key, message);
}

// Inside this namespace `json` names this function and hides the type, which is why the code here
// uses the alias Value.
QByteArray json(const Value& value)
{
    if (!value.is_object() && !value.is_array())
        throw JsonWriteError("JSON text must be an object or an array");
    checkWritable(value);
    try {
        // -1 gives compact output, `false` leaves non-ASCII text unescaped, and strict makes
        // invalid UTF-8 throw instead of being replaced. Changing one of these alters signed bytes
        // or hides bad input.
        const std::string out = value.dump(-1, ' ', false, Value::error_handler_t::strict);
        return QByteArray(out.data(), qsizetype(out.size()));
    } catch (const Value::type_error& e) {
        throw JsonWriteError(e.what());
    }
}

QByteArray context(const PairingQR& qr, const PairingRecord& row)
{
    const PairingDecision* decision = row.decision ? &*row.decision : nullptr;
    // Besides comparing the code with the record, this guards each dereference below.
    // targetOwnerId is not demanded because it may be absent.
    if (row.id != qr.pairId || row.expiresAt != qr.expiresAt || row.environment != qr.environment || !row.phone
        || !decision || !decision->source || !decision->ownerId || !decision->sourceDeviceId
        || !decision->targetDeviceId)
        throw ClipboardFailure::unavailable(QStringLiteral("扫码配对上下文无效"));

    // Position carries the meaning, so order, count and types are fixed: expiresAt goes in as a
    // number, the keys as their base64url text. Both sides derive from these bytes.
    Value items = Value::array();
    items.push_back(std::string(BuildConstants::pairingContextLabel));
    items.push_back(text(qr.environment));
    items.push_back(text(qr.pairId));
    items.push_back(qr.expiresAt);
    items.push_back(text(qr.desktopPublicKey));
    items.push_back(text(row.phone->publicKey));
    items.push_back(text(decision->kind));
    items.push_back(text(*decision->source));
    items.push_back(text(*decision->ownerId));
    items.push_back(text(*decision->sourceDeviceId));
    items.push_back(text(*decision->targetDeviceId));
    // An absent owner is written as null so that the array keeps its twelve items.
    items.push_back(decision->targetOwnerId ? text(*decision->targetOwnerId) : Value(nullptr));
    return json(items);
}

PairingEnvelope seal(const QString& recoveryKey, const P256PrivateKey& local, const PairingQR& qr,
                     const PairingRecord& row, Side side)
{
    const QByteArray contentKey = CloudProtocol::key(recoveryKey);
    const EnvelopeKey derived = deriveEnvelopeKey(local, qr, row, side);
    // The derived key is the same each time one pairing is sealed, and AES-GCM must not reuse a
    // nonce under one key, so every call draws a new one.
    const QByteArray nonce = Crypto::randomBytes(Crypto::aesGcmNonceSize);
    const Crypto::GcmSealed sealed = Crypto::aesGcmSeal(derived.key, nonce, contentKey, derived.context);
    // The tag follows the ciphertext: 32 + 16 = 48 bytes, which encode to 64 characters. open()
    // splits them at 32.
    return PairingEnvelope{envelopeVersion, encode(nonce), encode(sealed.ciphertext + sealed.tag)};
}

QString open(const P256PrivateKey& local, const PairingQR& qr, const PairingRecord& row, Side side)
{
    if (!row.envelope || row.envelope->v != envelopeVersion)
        throw ClipboardFailure::unavailable(QStringLiteral("等待密钥传输"));
    // The exact length demanded here keeps first() and sliced() below within bounds.
    const QByteArray sealed = decode(row.envelope->ciphertext, contentKeySize + Crypto::aesGcmTagSize);
    const QByteArray nonce = decode(row.envelope->nonce, Crypto::aesGcmNonceSize);

    const EnvelopeKey derived = deriveEnvelopeKey(local, qr, row, side);
    const QByteArray contentKey = Crypto::aesGcmOpen(derived.key, nonce, sealed.first(contentKeySize),
                                                     sealed.sliced(contentKeySize), derived.context);

    // Only a key that opens the account's vault check is the account's key.
    if (contentKey.size() != contentKeySize || !row.vault || !row.decision || !row.decision->ownerId)
        receivedKeyMismatch();
    // Opening the envelope shows only that its sealer had the derived key; this ties the content
    // to the owner in the decision.
    if (!VaultCheck::proves(*row.vault, contentKey, *row.decision->ownerId))
        receivedKeyMismatch();
    return encode(contentKey);
}

QString joinSecret(const QByteArray& bootstrap)
{
    // The HMAC key is the decoded bootstrap, not its base64url text as in the QR code.
    return encode(hmac(bootstrap, bytes(BuildConstants::joinLabel)));
}

QString hello(const PairingQR& qr, const PairingRecord& row)
{
    // context() throws on a record that does not match the code, so no confirmation is produced
    // for one.
    return encode(hmac(decode(qr.bootstrap, idSize), context(qr, row)));
}

QString tokenHash(const QString& token)
{
    // Hashes the token's characters as they stand, not the bytes they may encode.
    return hash(token.toUtf8());
}

QByteArray requestKey(const P256PrivateKey& signing)
{
    return Crypto::sha256(bytes(BuildConstants::requestKeyLabel) + signing.rawRepresentation());
}

QString signature(const QByteArray& key, const QString& environment, const QString& path, std::int64_t time,
                  const QString& nonce, const QByteArray& raw)
{
    // The body enters only as its hash, and the time as a number, not a string. Changing the order
    // or a type changes every signature.
    Value items = Value::array();
    items.push_back(std::string(BuildConstants::requestSigningLabel));
    items.push_back(text(environment));
    items.push_back(text(path));
    items.push_back(time);
    items.push_back(text(nonce));
    items.push_back(text(hash(raw)));
    return encode(hmac(key, json(items)));
}

bool verifySignature(const QByteArray& key, const QString& environment, const QString& path, std::int64_t time,
                     const QString& nonce, const QByteArray& raw, const QString& mac)
{
    // The expected text is plain ASCII, but the received one may hold anything; toUtf8() keeps
    // foreign characters distinct where Latin-1 would turn them into "?".
    return Crypto::constantTimeEqual(signature(key, environment, path, time, nonce, raw).toLatin1(), mac.toUtf8());
}

QMap<QString, QString> headers(const QString& path, const QString& environment, const QByteArray& raw,
                               const P256PrivateKey& signing)
{
    // Time and nonce are taken once and used for both the headers and the signature, since the
    // check recomputes it from the header values. `raw` must be the very bytes sent; serializing
    // the body again could break the match.
    const std::int64_t time = QDateTime::currentMSecsSinceEpoch();
    const QString nonce = encode(random());
    return {
        {QString::fromLatin1(timeHeader), QString::number(time)},
        {QString::fromLatin1(nonceHeader), nonce},
        {QString::fromLatin1(signatureHeader), signature(requestKey(signing), environment, path, time, nonce, raw)},
    };
}

} // namespace tavrin::PairingWire
