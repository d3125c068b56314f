// Sealing of what the verification exchange sends through the server: code records and mailbox
// list data under the account's content key, and mailbox logins sealed to one collector's P-256
// key. Every sealed item is bound to deployment, owner, kind and id through its associated data.
#pragma once

#include "Platform/Crypto/P256.h"

#include <QByteArray>
#include <QString>

namespace tavrin::VerificationCloudCipher {

// The verification context label, environment, then "\n" owner "\n" kind "\n" id.
QString aad(const QString& owner, const QString& kind, const QString& id);

// The JSON text of a CipherEnvelope. Throws ClipboardFailure "密钥长度无效" for a key not of 32 bytes.
QString seal(const QByteArray& data, const QByteArray& key, const QString& aad);
// Decoding errors, "加密内容格式无效" or the cipher's AuthenticationFailure.
QByteArray open(const QString& text, const QByteArray& key, const QString& aad);

// {"publicKey": Base64 X9.63 of a fresh ephemeral key, "envelope": sealed text} under the key agreed
// with the recipient's Base64 X9.63 public key. Throws "桌面公钥无效" for text that is not Base64.
// The collector opens it with MailCollectionAuthorization::openEnvelope.
QString mailEnvelope(const QByteArray& data, const QString& publicKey, const QString& aad);

// The 32-byte key of a mail envelope's inner record: HKDF-SHA256 over the P-256 shared secret,
// salted with the mail-recipient label, with the aad text as info.
QByteArray mailEnvelopeKey(const QByteArray& sharedSecret, const QString& aad);
// mailEnvelope with a given ephemeral key instead of a fresh one: only for known-answer checks
// of the layout that other devices read.
QString mailEnvelopeWithEphemeral(const QByteArray& data, const QString& publicKey, const QString& aad,
                                  const P256PrivateKey& ephemeral);

} // namespace tavrin::VerificationCloudCipher
