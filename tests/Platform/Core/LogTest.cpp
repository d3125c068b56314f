// Log lines: "event key=value", with values that could break the line quoted and escaped.
#include "Platform/Core/Log.h"

#include <gtest/gtest.h>

using namespace tavrin;

// Checks the exact text that Log::line builds from an event name and its fields: a table puts one
// value after another under the same key, then come a line with two fields and one with none.
// Letters, digits, non-ASCII text and the punctuation in the second row come out bare. An empty
// value, or one with a blank, an equals sign, a quote, a backslash or a control character, comes
// out quoted.
TEST(Log, ValuesThatCouldBreakTheLineAreQuoted)
{
    const struct {
        const char* name;
        QString value;
        // What must follow "key=", quotes included. A real newline in the value has to appear here
        // as a backslash and an n, so the entry stays on one line.
        QString written;
    } cases[] = {
        {"plain", "42", "42"},
        {"identifier with punctuation", "a1b2-c3_d.e:f/g", "a1b2-c3_d.e:f/g"},
        {"non-ASCII text", QString::fromUtf8("剪贴板"), QString::fromUtf8("剪贴板")},
        {"empty", "", R"("")"},
        {"blanks", "JSON value is missing", R"("JSON value is missing")"},
        {"a forged second line", "x\nforged key=1", R"("x\nforged key=1")"},
        {"carriage return and tab", "a\rb\tc", R"("a\rb\tc")"},
        {"a forged field", "x other=1", R"("x other=1")"},
        {"equals sign", "a=b", R"("a=b")"},
        {"quotes and backslashes", R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
        {"other control characters", QString("a") + QChar(0x1b) + QChar(0x7f), R"("a\u001b\u007f")"},
        {"line separator", QString("a") + QChar(0x2028) + "b", R"("a\u2028b")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Log::line("event", {{"key", c.value}}), "event key=" + c.written);
    }
    EXPECT_EQ(Log::line("sync_connection", {{"connected", "true"}, {"active", "false"}}),
              "sync_connection connected=true active=false");
    EXPECT_EQ(Log::line("started", {}), "started");
}
