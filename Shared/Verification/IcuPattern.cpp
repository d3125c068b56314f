// Rewrites the two ICU classes that PCRE2 reads differently, outside and inside brackets.
#include "Shared/Verification/IcuPattern.h"

#include <stdexcept>

namespace tavrin::IcuPattern {

namespace {

const QString icuSpace = QStringLiteral("\\t\\n\\f\\r\\p{Z}");
const QString icuAnyButLineEnd = QStringLiteral("[^\\n\\x{0B}\\f\\r\\x{85}\\x{2028}\\x{2029}]");
// "$" without the multi-line flag: the end of the input, or before one line terminator there.
const QString icuEnd = QStringLiteral("(?=(?:\\r\\n|[\\n\\x{0B}\\f\\r\\x{85}\\x{2028}\\x{2029}])?\\z)");

} // namespace

QString translate(const QString& pattern)
{
    QString out;
    out.reserve(pattern.size() + 32);
    bool inClass = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'\\' && i + 1 < pattern.size()) {
            const QChar next = pattern.at(i + 1);
            ++i;
            if (next == u's')
                out += inClass ? icuSpace : u'[' + icuSpace + u']';
            else
                out += c, out += next;
            continue;
        }
        if (inClass) {
            if (c == u']')
                inClass = false;
            out += c;
            continue;
        }
        if (c == u'[') {
            inClass = true;
            out += c;
            // A "]" or "^]" right after the opening bracket is a member, not the end.
            if (i + 1 < pattern.size() && pattern.at(i + 1) == u'^')
                out += pattern.at(++i);
            if (i + 1 < pattern.size() && pattern.at(i + 1) == u']')
                out += pattern.at(++i);
            continue;
        }
        if (c == u'.')
            out += icuAnyButLineEnd;
        else if (c == u'$')
            out += icuEnd;
        else
            out += c;
    }
    return out;
}

QRegularExpression compile(const QString& pattern, bool caseInsensitive)
{
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (caseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression expression(translate(pattern), options);
    if (!expression.isValid())
        throw std::logic_error("pattern does not compile: " + expression.errorString().toStdString());
    return expression;
}

} // namespace tavrin::IcuPattern
