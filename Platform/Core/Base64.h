// Strict Base64 (standard, padded) and Base64url (unpadded) codecs.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin::Base64 {

QString encode(const QByteArray& bytes);
// The same text as ASCII bytes, appended to out.
void appendEncoded(QByteArray& out, const QByteArray& bytes);
// Standard alphabet with "=" padding, no line breaks or other characters; nothing otherwise.
std::optional<QByteArray> decode(QStringView text);
// The same on text held as bytes, for sealed files read straight from the disk.
std::optional<QByteArray> decode(QByteArrayView text);
// The same written to out, which has room for text.size() / 4 * 3 bytes and may be text's own first
// byte or any byte before it: a sealed file is decoded over its own text. The number of bytes
// written, or nothing (with out partly written) when the text is not Base64.
std::optional<qsizetype> decodeInto(QByteArrayView text, char* out);

QString encodeUrl(const QByteArray& bytes);
// URL-safe alphabet without padding; nothing for padding, other characters or an impossible length.
std::optional<QByteArray> decodeUrl(QStringView text);

} // namespace tavrin::Base64
