// The cloud wire's key and token rules: deployment identifier, associated data, recovery keys, content tokens.
#pragma once

#include <QByteArray>
#include <QString>

namespace tavrin::CloudProtocol {

// The deployment identifier every sealed record and token is bound to.
QString environment();

// environment + ":" + owner + ":" + event, used (as UTF-8) as AES-GCM associated data.
QString aad(const QString& owner, const QString& event);
// The associated data of the sealed capture origin of the content with token `digest`.
QString originAad(const QString& owner, const QString& digest);

// Parses a recovery key as typed or pasted into its 32 content-key bytes; throws ClipboardFailure.
QByteArray key(const QString& text);

// A fresh 43-character recovery key from the system's secure generator.
QString newKey();

// The account-wide identifier of one piece of content: lowercase hex HMAC-SHA256.
QString contentToken(const QByteArray& key, const QString& owner, const QString& fingerprint);

} // namespace tavrin::CloudProtocol
