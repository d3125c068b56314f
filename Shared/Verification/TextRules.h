// Character rules the code records share: user-perceived length, control and white-space characters.
#pragma once

#include <QString>
#include <QStringView>

namespace tavrin::TextRules {

// Grapheme clusters, counted no further than limit + 1 so a caller can bound the work.
qsizetype graphemeCount(QStringView text, qsizetype limit = -1);
// Unicode general categories Cc and Cf.
bool containsControl(QStringView text);
// Unicode white space and line breaks.
bool containsWhitespace(QStringView text);

} // namespace tavrin::TextRules
