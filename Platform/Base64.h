// Strict Base64 (standard, padded) and Base64url (unpadded) codecs.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin::Base64 {

QString encode(const QByteArray& bytes);
// The same text as ASCII bytes.
QByteArray encodeBytes(const QByteArray& bytes);
// Standard alphabet with "=" padding, no line breaks or other characters; nothing otherwise.
std::optional<QByteArray> decode(QStringView text);
// The same on text held as bytes, for sealed files read straight from the disk.
std::optional<QByteArray> decode(QByteArrayView text);

QString encodeUrl(const QByteArray& bytes);
// URL-safe alphabet without padding; nothing for padding, other characters or an impossible length.
std::optional<QByteArray> decodeUrl(QStringView text);

} // namespace tavrin::Base64
