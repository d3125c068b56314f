// Turns one fetched mail message into the text the code recogniser reads, the service label
// shown beside a code, and the identity that makes one delivery one record on every device.
#pragma once

#include "Platform/Core/Date.h"
#include "Shared/Verification/VerificationCode.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace tavrin::MailMessageParser {

// Lower-cased (untrimmed) field name to its trimmed value, the last occurrence winning; names
// and values are the message's bytes, one character per byte.
using HeaderMap = QHash<QByteArray, QByteArray>;

inline constexpr int deepestLevel = 7;
inline constexpr qsizetype recogniserBytes = 16000;
inline constexpr qsizetype longestMessageID = 998;
inline constexpr double maximumAge = 300;
inline constexpr double allowedSkew = 5;
inline constexpr char defaultService[] = "邮箱验证码";

// The one code of a fetched message (its beginning for a long one) received at `receivedAt` by
// `recipient`, or nothing: mail outside the age window costs no parsing, and whatever the
// recogniser refuses is no code. Never throws.
std::optional<VerificationCode> code(const QByteArray& raw, Date receivedAt, const QString& recipient, Date now);

// The message with every line end made CR LF (bare CR and bare LF included).
QByteArray messageText(const QByteArray& raw);

// Every text part of the message in order, joined by LF, line ends made LF.
QString fullText(const QByteArray& raw);
// The first recogniserBytes bytes of the text's UTF-8, a cut character becoming U+FFFD.
QString recogniserText(const QString& fullText);

// Header fields of a message text (CR LF line ends) or of one of its parts.
HeaderMap headerFields(const QByteArray& text);
// Texts of the text parts of one entity at `depth`, each its own Subject, LF and its text.
QStringList content(const QByteArray& text, int depth);
// A parameter of a header value, quoted or bare, by pattern.
std::optional<QByteArray> parameter(const QByteArray& name, const QByteArray& value);
// Quoted-printable (with `word`, the Q encoding of encoded words) to bytes.
QByteArray quotedPrintable(const QString& text, bool word);
// RFC 2047 encoded words of a header value replaced, each decoded on its own.
QString decodeWords(const QString& value);
// Who sent the code, from the text's phrases, the Subject and the sender.
QString serviceName(const QString& text, const HeaderMap& headers);
// 64 lower-case hex digits naming one delivery of the message to `recipient`.
QString emailIdentity(const QByteArray& raw, const QString& recipient);
// A version 8 UUID in lower case derived from the identity.
QString recordID(const QString& identity);

} // namespace tavrin::MailMessageParser
