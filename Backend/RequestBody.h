// The one reader of client JSON bodies: every route parses through it, so every route has the same
// size and depth limits and gives the same answers for a body it refuses.
#pragma once

#include "Backend/RequestError.h"
#include "Platform/Json/Json.h"

#include <QByteArray>

namespace tavrin::RequestBody {

// Largest request body accepted (a "stage" carries 524,288 bytes of data plus its envelope).
inline constexpr qsizetype maxBytes = 2 * 1024 * 1024;

// The body as one JSON object. Throws RequestError: 413 INVALID_REQUEST beyond maxBytes,
// 400 INVALID_REQUEST for nesting deeper than Json::maxDepth, and `malformed` for anything
// else that is not one JSON object.
json object(const QByteArray& bytes, const RequestError& malformed = RequestError::invalid());

} // namespace tavrin::RequestBody
