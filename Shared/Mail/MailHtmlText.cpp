// Tag rules as single forward scans. Each matches what the pattern it stands for would match at
// the leftmost position; where an opener finds no '>' or no closer, no later opener can either,
// so the scan stops instead of searching to the end again for every '<'.
#include "Shared/Mail/MailHtmlText.h"

#include <QChar>

#include <functional>
#include <optional>

namespace tavrin::MailHtmlText {
namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == u'_';
}

char16_t lower(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') ? char16_t(u + 32) : u;
}

// Case-insensitive ASCII word at `at`.
bool hasWord(const QString& text, qsizetype at, std::u16string_view word)
{
    if (at + qsizetype(word.size()) > text.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (lower(text[at + qsizetype(i)]) != word[i])
            return false;
    }
    return true;
}

// A word boundary right after a word character at `at - 1`.
bool boundaryAt(const QString& text, qsizetype at)
{
    return at >= text.size() || !isWordChar(text[at]);
}

bool headingDigit(QChar c, char16_t last)
{
    return c.unicode() >= '1' && c.unicode() <= last;
}

// A tag name after '<' (and the optional '/'), ending in a word boundary: its end, or nothing.
using NameAt = std::function<std::optional<qsizetype>(const QString&, qsizetype)>;

// The one pass over `text` for a rule of the form <opener name ...> [content closer]: for every
// opener it finds the first '>' and, with `closer`, the first closer after it, and hands the
// matched range to `replace`.
struct Rule {
    NameAt opener;
    // Null for rules without content; else the end of a closer at `at`, or nothing.
    std::function<std::optional<qsizetype>(const QString&, qsizetype)> closer;
    // Appends the replacement of [start, end) given where the content runs.
    std::function<void(QString& out, QStringView content)> replace;
};

QString apply(const QString& text, const Rule& rule)
{
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    qsizetype at = 0;
    while (true) {
        const qsizetype open = text.indexOf(u'<', at);
        if (open < 0)
            break;
        const auto nameEnd = rule.opener(text, open + 1);
        if (!nameEnd) {
            at = open + 1;
            continue;
        }
        const qsizetype gt = text.indexOf(u'>', *nameEnd);
        if (gt < 0)
            break;
        qsizetype end = gt + 1;
        QStringView content;
        if (rule.closer) {
            std::optional<qsizetype> closeEnd;
            qsizetype close = gt + 1;
            while ((close = text.indexOf(u'<', close)) >= 0) {
                if ((closeEnd = rule.closer(text, close)))
                    break;
                ++close;
            }
            if (!closeEnd)
                break;
            content = QStringView(text).mid(gt + 1, close - gt - 1);
            end = *closeEnd;
        }
        out.append(QStringView(text).mid(copied, open - copied));
        rule.replace(out, content);
        copied = end;
        at = end;
    }
    out.append(QStringView(text).mid(copied));
    return out;
}

std::optional<qsizetype> headingOpener(const QString& text, qsizetype at)
{
    if (at + 1 < text.size() && lower(text[at]) == u'h' && headingDigit(text[at + 1], u'3') && boundaryAt(text, at + 2))
        return at + 2;
    return std::nullopt;
}

// "</h[1-3]\s*>"
std::optional<qsizetype> headingCloser(const QString& text, qsizetype at)
{
    if (!(at + 3 < text.size() && text[at + 1] == u'/' && lower(text[at + 2]) == u'h' && headingDigit(text[at + 3], u'3')))
        return std::nullopt;
    qsizetype i = at + 4;
    while (i < text.size() && text[i].isSpace())
        ++i;
    if (i < text.size() && text[i] == u'>')
        return i + 1;
    return std::nullopt;
}

std::optional<qsizetype> scriptOpener(const QString& text, qsizetype at)
{
    for (std::u16string_view name : {std::u16string_view(u"script"), std::u16string_view(u"style")}) {
        if (hasWord(text, at, name) && boundaryAt(text, at + qsizetype(name.size())))
            return at + qsizetype(name.size());
    }
    return std::nullopt;
}

// "</(?:script|style)>"
std::optional<qsizetype> scriptCloser(const QString& text, qsizetype at)
{
    if (!(at + 1 < text.size() && text[at + 1] == u'/'))
        return std::nullopt;
    for (std::u16string_view name : {std::u16string_view(u"script>"), std::u16string_view(u"style>")}) {
        if (hasWord(text, at + 2, name))
            return at + 2 + qsizetype(name.size());
    }
    return std::nullopt;
}

// "/?(?:br|p|div|tr|h[1-6])\b"
std::optional<qsizetype> breakOpener(const QString& text, qsizetype at)
{
    const auto named = [&](qsizetype from) -> std::optional<qsizetype> {
        for (std::u16string_view name : {std::u16string_view(u"br"), std::u16string_view(u"p"),
                                         std::u16string_view(u"div"), std::u16string_view(u"tr")}) {
            if (hasWord(text, from, name) && boundaryAt(text, from + qsizetype(name.size())))
                return from + qsizetype(name.size());
        }
        if (from + 1 < text.size() && lower(text[from]) == u'h' && headingDigit(text[from + 1], u'6')
            && boundaryAt(text, from + 2))
            return from + 2;
        return std::nullopt;
    };
    if (at < text.size() && text[at] == u'/') {
        if (auto end = named(at + 1))
            return end;
    }
    return named(at);
}

// "<[^>]+>": at least one character before the '>'.
std::optional<qsizetype> anyOpener(const QString& text, qsizetype at)
{
    if (at < text.size() && text[at] != u'>')
        return at;
    return std::nullopt;
}

} // namespace

QString reduce(const QString& html)
{
    QString text = apply(html, {headingOpener, headingCloser, [](QString& out, QStringView content) {
                                    out.append(u"\n# ");
                                    out.append(content);
                                    out.append(u'\n');
                                }});
    text = apply(text, {scriptOpener, scriptCloser, [](QString&, QStringView) {}});
    text = apply(text, {breakOpener, nullptr, [](QString& out, QStringView) { out.append(u'\n'); }});
    text = apply(text, {anyOpener, nullptr, [](QString& out, QStringView) { out.append(u' '); }});
    text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    return text;
}

} // namespace tavrin::MailHtmlText
