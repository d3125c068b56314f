// Regular expressions written for ICU, compiled for QRegularExpression with ICU's meaning of
// \s (tab, line feed, form feed, carriage return and the Unicode separators), of "." (no line
// terminator of any kind) and of "$" (the end, or before a final line terminator of any kind), so
// patterns keep the behaviour their rules were written against.
#pragma once

#include <QRegularExpression>
#include <QString>

namespace tavrin::IcuPattern {

// The pattern rewritten for PCRE2 in Unicode mode; other syntax passes through unchanged.
QString translate(const QString& pattern);
// Compiled with Unicode properties (and case-insensitive when asked); throws std::logic_error
// for a pattern that does not compile.
QRegularExpression compile(const QString& pattern, bool caseInsensitive);

} // namespace tavrin::IcuPattern
