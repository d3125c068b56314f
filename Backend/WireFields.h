// Strict readers for the fields of procedure bodies; each throws RequestError::invalid() on a wrong value.
#pragma once

#include "Platform/Json/Json.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tavrin::WireFields {

// The object member, or an error when it is missing (or null, when not allowed).
const json& required(const json& object, const char* key);
const json& object(const json& object, const char* key);
// Text: U+0000 is refused, as neither store can keep it in a text column.
QString string(const json& object, const char* key, int maxBytes = 4096);
// A string kept and echoed byte for byte, U+0000 included (store it with Database::verbatimText).
QString verbatim(const json& object, const char* key, int maxBytes = 4096);
std::optional<QString> optionalString(const json& object, const char* key, int maxBytes = 4096);
bool boolean(const json& object, const char* key);
std::optional<bool> optionalBoolean(const json& object, const char* key);
// A JSON integer (never 1.0 or "1"), within [min, max].
qint64 integer(const json& object, const char* key, qint64 min = 0, qint64 max = (qint64(1) << 53) - 1);
std::optional<qint64> optionalInteger(const json& object, const char* key, qint64 min = 0,
                                      qint64 max = (qint64(1) << 53) - 1);
// Canonical UUID text in either case; the text is returned as sent.
QString uuid(const json& object, const char* key);
// 64 lower-case hex characters.
QString digest(const json& object, const char* key);
// A decimal cursor string: digits with an optional leading "+", below 2^63.
qint64 cursor(const json& object, const char* key);
std::optional<qint64> optionalCursor(const json& object, const char* key);
// A CipherEnvelope object {"v": 1, "nonce": Base64 of 12 bytes, "ciphertext": Base64 of at least 16 bytes},
// no larger than maxBytes once written out.
const json& envelope(const json& object, const char* key, int maxBytes = 65536);
bool isEnvelope(const json& value, int maxBytes = 65536);
// Unpadded Base64url text.
QString base64Url(const json& object, const char* key, int maxBytes = 1024);

bool isUuidText(const QString& text);
bool isDigestText(const QString& text);

// Cursors and revisions travel as plain decimal strings.
json cursorText(qint64 value);

} // namespace tavrin::WireFields
