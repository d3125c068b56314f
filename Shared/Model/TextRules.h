// Character rules shared by records, names and mail: user-perceived length, control, format and
// white-space characters, trimming.
#pragma once

#include <QString>
#include <QStringView>

namespace tavrin::TextRules {

// Grapheme clusters, counted no further than limit + 1 so a caller can bound the work.
qsizetype graphemeCount(QStringView text, qsizetype limit = -1);
// Unicode general categories Cc and Cf.
bool isControlOrFormat(char32_t point);
// Any code point of categories Cc or Cf.
bool containsControl(QStringView text);
// Unicode white space and line breaks.
bool containsWhitespace(QStringView text);

// `text` (a QString, QStringView or QByteArrayView) without the leading and trailing units `drop` accepts.
template <class Text, class Drop>
Text trimmedWhere(Text text, Drop drop)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && drop(text.at(start)))
        ++start;
    while (end > start && drop(text.at(end - 1)))
        --end;
    return text.sliced(start, end - start);
}

} // namespace tavrin::TextRules
