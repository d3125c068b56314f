// Grapheme counting and character-class tests over whole code points.
#include "Shared/Model/TextRules.h"

#include <QTextBoundaryFinder>

namespace tavrin::TextRules {

namespace {

// Calls test on each code point; a lone surrogate is taken as it is.
template <class Test>
bool anyCodePoint(QStringView text, Test test)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t point = text.at(i).unicode();
        if (QChar::isHighSurrogate(point) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            point = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (test(point))
            return true;
    }
    return false;
}

} // namespace

qsizetype graphemeCount(QStringView text, qsizetype limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0) {
        if (++count > limit && limit >= 0)
            break;
    }
    return count;
}

bool isControlOrFormat(char32_t point)
{
    const auto category = QChar::category(point);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

bool containsControl(QStringView text)
{
    return anyCodePoint(text, isControlOrFormat);
}

bool containsWhitespace(QStringView text)
{
    return anyCodePoint(text, [](char32_t point) { return QChar::isSpace(point); });
}

} // namespace tavrin::TextRules
