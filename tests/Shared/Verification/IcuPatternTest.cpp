// Patterns written for ICU match here as ICU's own engine matches them: one table of pattern,
// text and expected match, each row run through the translation and through ICU itself.
#include "Shared/Verification/IcuPattern.h"

#include <unicode/uregex.h>

#include <gtest/gtest.h>

#include <optional>

namespace tavrin {
namespace {

struct Span {
    qsizetype start = -1;
    qsizetype end = -1;
    bool operator==(const Span&) const = default;
};

std::ostream& operator<<(std::ostream& out, const std::optional<Span>& span)
{
    return span ? out << '[' << span->start << ", " << span->end << ')' : out << "no match";
}

std::optional<Span> icuFind(const QString& pattern, bool caseless, const QString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    URegularExpression* expression =
        uregex_open(reinterpret_cast<const UChar*>(pattern.utf16()), int32_t(pattern.size()),
                    caseless ? UREGEX_CASE_INSENSITIVE : 0, &where, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << "ICU refuses " << pattern.toStdString();
    if (U_FAILURE(status))
        return std::nullopt;
    uregex_setText(expression, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status);
    std::optional<Span> found;
    if (uregex_find(expression, 0, &status))
        found = Span{uregex_start(expression, 0, &status), uregex_end(expression, 0, &status)};
    uregex_close(expression);
    return found;
}

std::optional<Span> ourFind(const QString& pattern, bool caseless, const QString& text)
{
    const QRegularExpressionMatch match = IcuPattern::compile(pattern, caseless).match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return Span{match.capturedStart(0), match.capturedEnd(0)};
}

TEST(IcuPatternTest, MatchesAsIcuDoes)
{
    struct Case {
        const char* pattern;
        QString text;
        bool matches;
        bool caseless = false;
    };
    const std::vector<Case> cases = {
        // \s and \S: Unicode White_Space, the vertical tab and the next-line character included.
        {"^a\\sb$", QStringLiteral("a b"), true},
        {"^a\\sb$", QStringLiteral("a\u3000b"), true},
        {"^a\\sb$", QStringLiteral("a\u000Bb"), true},
        {"^a\\sb$", QStringLiteral("a\u0085b"), true},
        {"^a\\sb$", QStringLiteral("a\u200Bb"), false},
        {"^a[\\s-]b$", QStringLiteral("a\u2029b"), true},
        {"^a[\\s-]b$", QStringLiteral("a\u0085b"), true},
        {"^a\\Sb$", QStringLiteral("a\u0085b"), false},
        {"^a\\Sb$", QStringLiteral("a\u200Bb"), true},
        {"^a[^\\S\\r\\n]b$", QStringLiteral("a\u0085b"), true},
        {"^a[^\\S\\r\\n]b$", QStringLiteral("a\rb"), false},
        {"验证码\\s*([0-9]{6})", QStringLiteral("验证码\u000B482913"), true},
        // \w and \b: ICU's word characters; no boundary just before a format or combining mark.
        {"\\bOTP\\b", QStringLiteral("your otp"), true, true},
        {"\\bOTP\\b", QStringLiteral("码OTP"), false, true},
        {"\\bOTP\\b", QStringLiteral("Your OTP\u200B is 482913"), false, true},
        {"\\bOTP\\b", QStringLiteral("\u00B2OTP 482913"), true, true},
        {"\\bOTP\\b", QStringLiteral("x\u0301OTP"), false, true},
        {"\\bOTP\\b", QStringLiteral(" \u0301OTP"), true, true},
        {"\\bcode\\b", QStringLiteral("Code\u0301 Shop"), false, true},
        {"\\bcode\\b", QStringLiteral("Code. Shop"), true, true},
        {"\\bcode\\b", QStringLiteral("Code\u00AD Shop"), false, true},
        {"\\bis\\b", QStringLiteral("this is"), true},
        {"\\Bs\\b", QStringLiteral("this is"), true},
        {"x\\B", QStringLiteral("x\u0301"), true},
        {"[a-z]\\b", QStringLiteral("ab c"), true},
        {"[a-z]\\b", QStringLiteral("b\u0301"), false},
        {"[a-z]\\B", QStringLiteral("b\u0301"), true},
        {"\\b[-.]", QStringLiteral("a\u0301\u0301."), true},
        {"\\b[-.]", QStringLiteral(" \u0301."), false},
        {"\\b(?:ab|cd)?e", QStringLiteral("xe"), false},
        {"\\b(?:ab|cd)\\b", QStringLiteral("x cd y"), true},
        {"\\b(?:ab|cd)\\b", QStringLiteral("xcd y"), false},
        {"a\\bb", QStringLiteral("ab"), false},
        {"^\\w+$", QStringLiteral("a\u00B2"), false},
        {"^\\w+$", QStringLiteral("e\u0301_9"), true},
        {"^\\w+$", QStringLiteral("验证"), true},
        {"^\\W$", QStringLiteral("\u00B2"), true},
        {"^[\\w-]+$", QStringLiteral("a-\u0301"), true},
        // Full case folding of literals.
        {"passcode", QStringLiteral("Paßcode"), true, true},
        {"PASSCODE", QStringLiteral("PAẞCODE"), true, true},
        {"verification", QStringLiteral("Veri\uFB01cation"), true, true},
        {"paßcode", QStringLiteral("PASSCODE"), true, true},
        {"(?i)passcode", QStringLiteral("Paßcode"), true},
        {"passcode", QStringLiteral("Paßcode"), false},
        {"(?-i:passcode)", QStringLiteral("Paßcode"), false, true},
        {"^f$", QStringLiteral("\uFB01"), false, true},
        {"^s+$", QStringLiteral("ß"), false, true},
        {"^[a-z]+$", QStringLiteral("ß"), false, true},
        // "." and the anchors, with and without (?s) and (?m).
        {"^a.b$", QStringLiteral("a\u0085b"), false},
        {"^a.b$", QStringLiteral("a\u2028b"), false},
        {"^a.b$", QStringLiteral("a\u00A0b"), true},
        {"a.b", QStringLiteral("a\nb"), false},
        {"(?s)a.b", QStringLiteral("a\nb"), true},
        {"(?s)^a.b$", QStringLiteral("a\r\nb"), true},
        {"(?s)^a..b$", QStringLiteral("a\r\nb"), false},
        {"(?s:a.)b|c.d", QStringLiteral("c\nd"), false},
        {"^ab$", QStringLiteral("ab\n"), true},
        {"^ab$", QStringLiteral("ab\r\n"), true},
        {"^ab$", QStringLiteral("ab\u0085"), true},
        {"^ab$", QStringLiteral("ab\u2028"), true},
        {"^ab$", QStringLiteral("ab\n\n"), false},
        {"^ab$", QStringLiteral("ab\nc"), false},
        {"ab\\r$", QStringLiteral("ab\r\n"), false},
        {"ab\\Z", QStringLiteral("ab\u0085"), true},
        {"^b", QStringLiteral("a\nb"), false},
        {"(?m)^b", QStringLiteral("a\nb"), true},
        {"(?m)^b", QStringLiteral("a\u0085b"), true},
        {"(?m)^\\n", QStringLiteral("a\r\n"), false},
        {"(?m)^b", QStringLiteral("a\r\nb"), true},
        {"(?m)^b", QStringLiteral("a\rb"), true},
        {"(?m)a$", QStringLiteral("a\nb"), true},
        {"(?m)a$", QStringLiteral("a\fb"), true},
        {"(?m)\\r$", QStringLiteral("a\r\nb"), false},
        {"(?m)^$", QStringLiteral("a\n"), false},
        {"a$", QStringLiteral("a\nb"), false},
        {"(?im)^#+[ \\t]*([^\\r\\n]{1,64})", QStringLiteral("x\u2028## Acme"), true},
        // What the translation must leave alone.
        {"^[$.]+$", QStringLiteral("$.$"), true},
        {"^\\.\\$$", QStringLiteral(".$"), true},
        {"^[]a]+$", QStringLiteral("]a"), true},
        {"^[^]a]+$", QStringLiteral("bc"), true},
        {"^\\p{Lu}{2}\\x{41}$", QStringLiteral("ABA"), true},
        {"(?<n>ss)\\k<n>", QStringLiteral("ssss"), true},
        {"(?<![A-Za-z0-9])([0-9]{4})", QStringLiteral("a1234 5678"), true, true},
        {"(?<=pass)code", QStringLiteral("passcode"), true, true},
        {"\\Qa.b\\E", QStringLiteral("axb"), false},
    };
    for (const Case& k : cases) {
        const QString pattern = QString::fromUtf8(k.pattern);
        const auto ours = ourFind(pattern, k.caseless, k.text);
        const auto icu = icuFind(pattern, k.caseless, k.text);
        const std::string where = std::string(k.pattern) + " on " + k.text.toStdString();
        EXPECT_EQ(icu.has_value(), k.matches) << "ICU: " << where;
        EXPECT_EQ(ours.has_value(), k.matches) << where;
        EXPECT_EQ(ours, icu) << where;
    }
    EXPECT_THROW(IcuPattern::compile(QStringLiteral("(unclosed"), false), std::logic_error);
}

} // namespace
} // namespace tavrin
