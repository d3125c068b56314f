// Patterns written for ICU keep ICU's meaning of \s, "." and "$" when compiled here.
#include "Shared/Verification/IcuPattern.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(IcuPatternTest, IcuClassesAndAnchors)
{
    struct Case {
        const char* pattern;
        QString subject;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"^a\\sb$", QStringLiteral("a b"), true},
        {"^a\\sb$", QStringLiteral("a\u3000b"), true},       // ideographic space is a separator
        {"^a\\sb$", QStringLiteral("a\u000Bb"), false},      // vertical tab is not ICU white space
        {"^a\\sb$", QStringLiteral("a\u0085b"), false},      // nor is the next-line character
        {"^a[\\s-]b$", QStringLiteral("a\u2029b"), true},
        {"^a[\\s-]b$", QStringLiteral("a\u0085b"), false},
        {"^a.b$", QStringLiteral("a\u0085b"), false},        // "." stops at every line terminator
        {"^a.b$", QStringLiteral("a\u2028b"), false},
        {"^a.b$", QStringLiteral("a\u00A0b"), true},
        {"^ab$", QStringLiteral("ab\n"), true},              // "$" before one final terminator
        {"^ab$", QStringLiteral("ab\r\n"), true},
        {"^ab$", QStringLiteral("ab\u0085"), true},
        {"^ab$", QStringLiteral("ab\u2028"), true},
        {"^ab$", QStringLiteral("ab\n\n"), false},
        {"^ab$", QStringLiteral("ab\nc"), false},
        {"^[$.]+$", QStringLiteral("$.$"), true},            // inside brackets nothing changes
        {"^\\.\\$$", QStringLiteral(".$"), true},            // nor for escaped characters
        {"^[]a]+$", QStringLiteral("]a"), true},
        {"^[^]a]+$", QStringLiteral("bc"), true},
    };
    for (const Case& k : cases)
        EXPECT_EQ(IcuPattern::compile(QString::fromUtf8(k.pattern), false).match(k.subject).hasMatch(), k.matches)
            << k.pattern << " on " << k.subject.toStdString();
    EXPECT_TRUE(IcuPattern::compile(QStringLiteral("验证码"), true).match(QStringLiteral("验证码")).hasMatch());
    EXPECT_TRUE(IcuPattern::compile(QStringLiteral("\\bOTP\\b"), true).match(QStringLiteral("your otp")).hasMatch());
    EXPECT_FALSE(IcuPattern::compile(QStringLiteral("\\bOTP\\b"), true).match(QStringLiteral("码OTP")).hasMatch())
        << "CJK letters are word characters";
    EXPECT_THROW(IcuPattern::compile(QStringLiteral("(unclosed"), false), std::logic_error);
}

} // namespace
} // namespace tavrin
