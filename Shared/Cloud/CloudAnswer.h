// How the cloud client reads an HTTP answer: size and nesting limits, the success body, the
// server's error codes and the texts every failure status maps to, and the Server-Timing figures.
#pragma once

#include "Platform/Json/Json.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavrin::CloudAnswer {

// Largest answer body read; one byte more is refused.
inline constexpr qsizetype maximumBodySize = 2097152;

// The platform decoder's text for a body that is not readable JSON.
QString unreadableMessage();

// The JSON value of a body; throws ClipboardFailure unreadableMessage() for anything that is
// not one complete JSON text within the decoder's depth limit.
json parse(const QByteArray& body);

// The result of a 2xx answer: {} for an empty body, else a JSON object without a non-null
// "error". Throws ClipboardFailure.
json success(const QByteArray& body);

// The answer's "error" when the body is a JSON object whose "error" is a string.
std::optional<QString> errorCode(const QByteArray& body);

// The pairing endpoint's text for an error code.
QString pairingMessage(const QString& code);

// The text of a non-2xx status outside the pairing and verification rules (401, 429, others).
QString statusMessage(int status);

struct ServerTiming {
    long neonMs = -1;
    long roomMs = -1;
};
// "neon;dur=N" and "room;dur=N" items with whole non-negative N; later items win.
ServerTiming serverTiming(const QByteArray& header);

// What the client reads of an access token (a JWT whose signature it does not check).
struct TokenClaims {
    QString subject;
    // Seconds since 1970.
    double expires = 0;
};
// The payload's "sub" and "exp". A payload that is not JSON throws unreadableMessage(); every
// other defect throws ClipboardFailure "账号凭证不匹配，请重新登录".
TokenClaims tokenClaims(const QString& token);

} // namespace tavrin::CloudAnswer
