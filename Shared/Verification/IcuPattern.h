// Regular expressions written for ICU, compiled for QRegularExpression with ICU's meaning of
// \s and \S (Unicode White_Space), \w, \W, \b and \B (ICU's word characters; no boundary just
// before a combining or format character), "." and "^"/"$" (every line terminator, with or
// without the (?s) and (?m) flags in scope) and, without regard to case, of full case folding
// for literals (ß matches "ss", ﬁ matches "fi"), so patterns keep the behaviour their rules were
// written against.
#pragma once

#include <QRegularExpression>
#include <QString>

namespace tavrin::IcuPattern {

// The pattern rewritten for PCRE2 in Unicode mode; other syntax passes through unchanged.
// `caseInsensitive` is the flag the pattern starts with; inline (?i) changes it where it applies.
QString translate(const QString& pattern, bool caseInsensitive = false);
// Compiled with Unicode properties (and case-insensitive when asked); throws std::logic_error
// for a pattern that does not compile.
QRegularExpression compile(const QString& pattern, bool caseInsensitive);

} // namespace tavrin::IcuPattern
