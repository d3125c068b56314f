// Text from the bytes of a mail part in the character set it declares, never failing.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin::MailCharset {

// The bytes as strict UTF-8 (a byte-order mark stays a character); nothing on any invalid sequence.
std::optional<QString> utf8(const QByteArray& bytes);

// The bytes in the character set of that IANA name (any case), strictly; nothing for an
// unknown name or bytes that are not valid in it.
std::optional<QString> convert(const QByteArray& bytes, const QString& charset);

// A declared charset with "utf-8" in its name is tried as UTF-8 first, then the name is looked up,
// then UTF-8, then ISO 8859-1, which takes every byte.
QString decoded(const QByteArray& bytes, const QString& charset);

} // namespace tavrin::MailCharset
