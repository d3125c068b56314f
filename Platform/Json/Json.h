// JSON on nlohmann with strict typed reading: a missing key or a value of another
// JSON type is a DecodeError, JSON null reads as absent for optional fields.
#pragma once

#include "Platform/Core/Date.h"

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

namespace tavrin {

using nlohmann::json;

class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace Json {

// Arrays and objects nest at most this deep in a text parse() accepts; no record goes near it.
inline constexpr int maxDepth = 64;

// Throws DecodeError on anything that is not one complete JSON text, or nests deeper than maxDepth.
json parse(const QByteArray& bytes);
// Whether no array or object in the text nests deeper than maxDepth (strings are skipped).
bool withinDepth(const QByteArray& bytes);
// Compact; object keys sorted (nlohmann's std::map order); "/" never escaped; UTF-8 kept raw.
QByteArray dump(const json& value);

std::string toStd(const QString& text);
QString fromStd(const std::string& text);

// The object itself must be an object; throws DecodeError otherwise.
const json& object(const json& value);
// The member, or nullptr when missing or JSON null.
const json* member(const json& object, const char* key);
// The member; throws DecodeError when it is missing or JSON null.
const json& required(const json& object, const char* key);

QString string(const json& object, const char* key);
std::optional<QString> optionalString(const json& object, const char* key);
bool boolean(const json& object, const char* key);
std::optional<bool> optionalBoolean(const json& object, const char* key);
// Integers only: 1.0 or "1" are refused.
std::int64_t integer(const json& object, const char* key);
std::optional<std::int64_t> optionalInteger(const json& object, const char* key);
// Non-negative integers up to 2^64 - 1; a negative or fractional value is refused.
std::uint64_t unsignedInteger(const json& object, const char* key);
std::optional<std::uint64_t> optionalUnsignedInteger(const json& object, const char* key);
// Any JSON number.
double number(const json& object, const char* key);
std::optional<double> optionalNumber(const json& object, const char* key);
// Canonical 8-4-4-4-12 text in either case.
QUuid uuid(const json& object, const char* key);
std::optional<QUuid> optionalUuid(const json& object, const char* key);
// Standard Base64 with padding.
QByteArray base64(const json& object, const char* key);
std::optional<QByteArray> optionalBase64(const json& object, const char* key);
// Seconds since 2001-01-01, the local stores' date form.
Date date(const json& object, const char* key);
std::optional<Date> optionalDate(const json& object, const char* key);

// Writers of optional fields: an absent value leaves the key out, never writes null.
void putOptional(json& object, const char* key, const std::optional<QString>& value);
void putOptional(json& object, const char* key, const std::optional<std::int64_t>& value);
void putOptional(json& object, const char* key, const std::optional<bool>& value);

// Single values, for arrays.
QString asString(const json& value);
QUuid asUuid(const json& value);

} // namespace Json
} // namespace tavrin
