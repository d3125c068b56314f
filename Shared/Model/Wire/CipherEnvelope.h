// The one sealed format: AES-256-GCM under a 32-byte key and caller-chosen associated
// data, recorded as {"v", "nonce", "ciphertext"}.
#pragma once

#include "Platform/Json/Json.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace tavrin {

class CipherEnvelope {
public:
    static constexpr std::int64_t version = 1;
    // Sealed bytes (ciphertext + tag) that open accepts at most: 128 MiB.
    static constexpr qsizetype maximumSealedSize = 134217728;

    CipherEnvelope(std::int64_t v, QString nonce, QString ciphertext);

    // Throws ClipboardFailure "密钥长度无效" for a key that is not 32 bytes; cipher errors pass on.
    static CipherEnvelope seal(const QByteArray& plaintext, const QByteArray& key, const QString& aad);
    // Throws ClipboardFailure "加密内容格式无效" for a malformed envelope or a key that is not
    // 32 bytes; a wrong key, aad or altered bytes give the cipher's AuthenticationFailure.
    QByteArray open(const QByteArray& key, const QString& aad) const;

    // Strict: all three keys required with their JSON types. Throws DecodeError.
    static CipherEnvelope fromJson(const json& value);
    json toJson() const;
    // The envelope as a JSON document, for callers that store it as a whole file or text.
    static CipherEnvelope fromBytes(const QByteArray& bytes);
    QByteArray toBytes() const;
    // seal(...).toBytes() and fromBytes(bytes).open(...) in one step each, with the same text and the
    // same checks and failures (a text that is no envelope: DecodeError), for whole sealed files:
    // their megabytes of Base64 are never held as a QString.
    static QByteArray sealToBytes(const QByteArray& plaintext, const QByteArray& key, const QString& aad);
    // The same text written into out, whose room is used again, with plaintext sealed in its own
    // buffer: a history written holds its plaintext and its file text, and no third copy.
    static void sealInto(QByteArray& out, QByteArray&& plaintext, const QByteArray& key, const QString& aad);
    static QByteArray openBytes(const QByteArray& bytes, const QByteArray& key, const QString& aad);
    // The same, opened in bytes' own buffer: the plaintext is bytes, shortened, with the rest of its
    // room kept past the end. A whole history then stands once in memory, not three times.
    static QByteArray openBytes(QByteArray&& bytes, const QByteArray& key, const QString& aad);

    bool operator==(const CipherEnvelope&) const = default;

    std::int64_t v;
    QString nonce;
    QString ciphertext;
};

} // namespace tavrin
