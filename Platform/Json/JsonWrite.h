// Direct writers of single JSON values, byte for byte as Json::dump (nlohmann) writes them, for
// records that write themselves straight into one buffer.
#pragma once

#include <QByteArray>
#include <QStringView>
#include <cstdint>

namespace tavrin::Json {

// A string, its controls, quote and backslash escaped as nlohmann does, all else as UTF-8.
void appendString(QByteArray& out, QStringView text);
// Shortest round-trip form, ".0" on whole numbers; "null" for what is not finite.
void appendNumber(QByteArray& out, double value);
void appendInteger(QByteArray& out, std::int64_t value);

// The same through a pointer, for a record that sizes its buffer once: each returns the end of
// what it wrote, which is never more than the bound.
constexpr qsizetype stringBound(qsizetype utf16Units)
{
    return utf16Units * 6 + 2;
}
inline constexpr qsizetype numberBound = 64;
char* writeString(char* at, QStringView text);
char* writeNumber(char* at, double value);

} // namespace tavrin::Json
