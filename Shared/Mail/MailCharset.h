// Text from the bytes of a mail part in the character set it declares, never failing.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin::MailCharset {

// The bytes as strict UTF-8 (a byte-order mark stays a character); nothing on any invalid
// sequence, except one cut off at the end, which is left out.
std::optional<QString> utf8(const QByteArray& bytes);

// The bytes in the character set of that IANA name (any case), strictly; nothing for an
// unknown name or bytes that are not valid in it. GB2312, EUC-CN, GBK and x-gbk are read as
// GB18030 and Big5 as Big5-HKSCS; a sequence cut off at the end is left out.
std::optional<QString> convert(const QByteArray& bytes, const QString& charset);

// A declared charset with "utf-8" in its name is tried as UTF-8 first, then the name is looked up,
// then UTF-8; then a known charset other than UTF-8 is read with U+FFFD for each sequence that
// does not convert, and anything else as ISO 8859-1, which takes every byte.
QString decoded(const QByteArray& bytes, const QString& charset);

} // namespace tavrin::MailCharset
