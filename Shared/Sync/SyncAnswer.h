// Reading the sync procedures' answers key by key: a value of the wrong JSON type counts as absent,
// and decimal cursor texts read as unsigned 64-bit numbers.
#pragma once

#include "Platform/Json/Json.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace tavrin::SyncAnswer {

// Decimal digits after an optional "+", without overflow; anything else is nothing.
std::optional<std::uint64_t> decimal(QStringView text);
QString decimalText(std::uint64_t value);

// The member of an object, or nullptr when `object` is no object or lacks the key.
const json* member(const json& object, const char* key);
std::optional<QString> text(const json& object, const char* key);
std::optional<bool> flag(const json& object, const char* key);
// Any JSON number, integer or not.
std::optional<double> number(const json& object, const char* key);
// A JSON integer (not 1.0) that fits a signed 64-bit value.
std::optional<std::int64_t> integer(const json& object, const char* key);
// A string member holding a decimal cursor.
std::optional<std::uint64_t> cursor(const json& object, const char* key);
// True only for a present Boolean true.
bool isTrue(const json& object, const char* key);
// The member when it is an array whose every element is an object.
const json* objectList(const json& object, const char* key);

} // namespace tavrin::SyncAnswer
