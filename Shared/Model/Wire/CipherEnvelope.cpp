// Sealing and opening of the envelope, with its format checks before the cipher runs.
#include "Shared/Model/Wire/CipherEnvelope.h"

#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Json/JsonView.h"
#include "Platform/Json/JsonWrite.h"
#include "Shared/Model/ClipboardFailure.h"

namespace tavrin {

namespace {

constexpr qsizetype keySize = 32;

[[noreturn]] void invalidFormat()
{
    throw ClipboardFailure::unavailable(QStringLiteral("加密内容格式无效"));
}

// The checks of open that come before the ciphertext is decoded, in their order, on the envelope's
// texts however they are held; the nonce's bytes.
template <class Text>
QByteArray checkedNonce(std::int64_t v, Text nonce, Text ciphertext, const QByteArray& key)
{
    if (v != CipherEnvelope::version || key.size() != keySize)
        invalidFormat();
    auto nonceBytes = Base64::decode(nonce);
    if (!nonceBytes || nonceBytes->size() != Crypto::aesGcmNonceSize)
        invalidFormat();
    // Refuse oversized text before decoding it: padded Base64 of the bound is this long.
    constexpr qsizetype maximumText = (CipherEnvelope::maximumSealedSize + 2) / 3 * 4;
    if (ciphertext.size() > maximumText)
        invalidFormat();
    return std::move(*nonceBytes);
}

void checkSealedSize(qsizetype size)
{
    if (size < Crypto::aesGcmTagSize || size > CipherEnvelope::maximumSealedSize)
        invalidFormat();
}

template <class Text>
QByteArray openParts(std::int64_t v, Text nonce, Text ciphertext, const QByteArray& key, const QString& aad)
{
    const QByteArray nonceBytes = checkedNonce(v, nonce, ciphertext, key);
    const auto sealed = Base64::decode(ciphertext);
    if (!sealed)
        invalidFormat();
    checkSealedSize(sealed->size());
    // Split off the tag in place: the body can be up to 128 MiB and is not copied again.
    QByteArray body = std::move(*sealed);
    const QByteArray tag = body.right(Crypto::aesGcmTagSize);
    body.truncate(body.size() - Crypto::aesGcmTagSize);
    return Crypto::aesGcmOpen(key, nonceBytes, body, tag, aad.toUtf8());
}

// The three members of the compact form this program writes, each of its JSON type; nothing for any
// other text, which the parser then reads.
struct FlatEnvelope {
    std::int64_t v = 0;
    QByteArrayView nonce;
    QByteArrayView ciphertext;
};

std::optional<FlatEnvelope> flatEnvelope(QByteArrayView bytes)
{
    const auto flat = JsonView::flatObject(bytes);
    if (!flat)
        return std::nullopt;
    const JsonView::FlatMember *v = nullptr, *nonce = nullptr, *text = nullptr;
    for (const JsonView::FlatMember& m : *flat) {
        if (m.key == "v")
            v = &m;
        else if (m.key == "nonce")
            nonce = &m;
        else if (m.key == "ciphertext")
            text = &m;
    }
    if (!v || v->isText || !nonce || !nonce->isText || !text || !text->isText)
        return std::nullopt;
    const auto view = [](std::string_view s) { return QByteArrayView(s.data(), qsizetype(s.size())); };
    return FlatEnvelope{v->integer, view(nonce->text), view(text->text)};
}

} // namespace

QByteArray CipherEnvelope::openBytes(QByteArray&& bytes, const QByteArray& key, const QString& aad)
{
    // Writing first makes the buffer this call's own, so the views below stay valid.
    char* const buffer = bytes.data();
    const auto flat = flatEnvelope(bytes);
    if (!flat)
        return openBytes(std::as_const(bytes), key, aad);
    const QByteArray nonceBytes = checkedNonce(flat->v, flat->nonce, flat->ciphertext, key);
    // The sealed bytes are decoded over the start of the file's text and opened where they lie; the
    // rest of the buffer stays as room past the plaintext's end.
    const auto sealedSize = Base64::decodeInto(flat->ciphertext, buffer);
    if (!sealedSize)
        invalidFormat();
    checkSealedSize(*sealedSize);
    const qsizetype bodySize = *sealedSize - Crypto::aesGcmTagSize;
    const QByteArray tag(buffer + bodySize, Crypto::aesGcmTagSize);
    Crypto::aesGcmOpenInPlace(key, nonceBytes, buffer, bodySize, tag, aad.toUtf8());
    bytes.truncate(bodySize);
    return std::move(bytes);
}

CipherEnvelope::CipherEnvelope(std::int64_t v, QString nonce, QString ciphertext)
    : v(v), nonce(std::move(nonce)), ciphertext(std::move(ciphertext))
{
}

CipherEnvelope CipherEnvelope::seal(const QByteArray& plaintext, const QByteArray& key, const QString& aad)
{
    if (key.size() != keySize)
        throw ClipboardFailure::unavailable(QStringLiteral("密钥长度无效"));
    const QByteArray nonceBytes = Crypto::randomBytes(Crypto::aesGcmNonceSize);
    const Crypto::GcmSealed sealed = Crypto::aesGcmSeal(key, nonceBytes, plaintext, aad.toUtf8());
    return CipherEnvelope(version, Base64::encode(nonceBytes), Base64::encode(sealed.ciphertext + sealed.tag));
}

QByteArray CipherEnvelope::open(const QByteArray& key, const QString& aad) const
{
    return openParts(v, nonce, ciphertext, key, aad);
}

CipherEnvelope CipherEnvelope::fromJson(const json& value)
{
    const json& o = Json::object(value);
    return CipherEnvelope(Json::integer(o, "v"), Json::string(o, "nonce"), Json::string(o, "ciphertext"));
}

json CipherEnvelope::toJson() const
{
    return json{{"v", v}, {"nonce", Json::toStd(nonce)}, {"ciphertext", Json::toStd(ciphertext)}};
}

namespace {

// Base64 has nothing to escape: the texts go in as they are, in the order toBytes() writes. Room
// already in out is used.
void writeSealed(QByteArray& out, const QByteArray& sealed, const QByteArray& nonceBytes)
{
    out.resize(0);
    out.reserve((sealed.size() + 2) / 3 * 4 + 64);
    out.append("{\"ciphertext\":\"");
    Base64::appendEncoded(out, sealed);
    out.append("\",\"nonce\":\"");
    Base64::appendEncoded(out, nonceBytes);
    out.append("\",\"v\":").append(QByteArray::number(qlonglong(CipherEnvelope::version))).append('}');
}

} // namespace

QByteArray CipherEnvelope::sealToBytes(const QByteArray& plaintext, const QByteArray& key, const QString& aad)
{
    if (key.size() != keySize)
        throw ClipboardFailure::unavailable(QStringLiteral("密钥长度无效"));
    const QByteArray nonceBytes = Crypto::randomBytes(Crypto::aesGcmNonceSize);
    Crypto::GcmSealed sealed = Crypto::aesGcmSeal(key, nonceBytes, plaintext, aad.toUtf8());
    sealed.ciphertext.append(sealed.tag);
    QByteArray out;
    writeSealed(out, sealed.ciphertext, nonceBytes);
    return out;
}

void CipherEnvelope::sealInto(QByteArray& out, QByteArray&& plaintext, const QByteArray& key, const QString& aad)
{
    if (key.size() != keySize)
        throw ClipboardFailure::unavailable(QStringLiteral("密钥长度无效"));
    const QByteArray nonceBytes = Crypto::randomBytes(Crypto::aesGcmNonceSize);
    QByteArray sealed = std::move(plaintext);
    const QByteArray tag = Crypto::aesGcmSealInPlace(key, nonceBytes, sealed.data(), sealed.size(), aad.toUtf8());
    sealed.append(tag);
    writeSealed(out, sealed, nonceBytes);
}

QByteArray CipherEnvelope::openBytes(const QByteArray& bytes, const QByteArray& key, const QString& aad)
{
    // The compact form this program writes is read in place; anything else goes through the parser,
    // which gives the same result or the same failure.
    if (const auto flat = flatEnvelope(bytes))
        return openParts(flat->v, flat->nonce, flat->ciphertext, key, aad);
    const JsonView::Document document(bytes);
    const JsonView::Object o(document.root());
    const auto view = [&](const char* name) {
        const std::string_view text = o.stringView(name);
        return QByteArrayView(text.data(), qsizetype(text.size()));
    };
    return openParts(o.integer("v"), view("nonce"), view("ciphertext"), key, aad);
}

CipherEnvelope CipherEnvelope::fromBytes(const QByteArray& bytes)
{
    // Read straight from the text: a history file is one envelope of megabytes.
    const JsonView::Document document(bytes);
    const JsonView::Object o(document.root());
    return CipherEnvelope(o.integer("v"), o.string("nonce"), o.string("ciphertext"));
}

QByteArray CipherEnvelope::toBytes() const
{
    // Json::dump(toJson()) byte for byte, without the intermediate copies.
    QByteArray out;
    out.reserve(ciphertext.size() + nonce.size() + 48);
    out.append("{\"ciphertext\":");
    Json::appendString(out, ciphertext);
    out.append(",\"nonce\":");
    Json::appendString(out, nonce);
    out.append(",\"v\":");
    Json::appendInteger(out, v);
    out.append('}');
    return out;
}

} // namespace tavrin
