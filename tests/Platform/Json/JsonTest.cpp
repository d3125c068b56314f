// Strict typed JSON reading and the compact dump.
#include "Platform/Json/Json.h"

#include <gtest/gtest.h>
#include <limits>

using namespace tavrin;

// Checks that the typed readers return a member only if it has the requested type, that parsing
// refuses incomplete or trailing text, and that Date converts between its forms without drifting.
// Readers take the document and a key, and report a wrong type or a missing required member as
// DecodeError. The optional readers accept null and absence, but not a wrong type.
TEST(Json, TypedReadersAreStrict)
{
    const json doc = json::parse(R"({"s":"x","b":true,"i":3,"f":1.5,"n":null,"u":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","d":0,"big":18446744073709551615})");
    EXPECT_EQ(Json::string(doc, "s"), "x");
    EXPECT_TRUE(Json::boolean(doc, "b"));
    EXPECT_EQ(Json::integer(doc, "i"), 3);
    // Widening is allowed one way: 3 can be read as a floating-point number, while 1.5 is refused
    // as an integer below.
    EXPECT_EQ(Json::number(doc, "i"), 3.0);
    EXPECT_EQ(Json::number(doc, "f"), 1.5);
    EXPECT_EQ(Json::date(doc, "d"), Date::fromReferenceSeconds(0));
    EXPECT_FALSE(Json::optionalString(doc, "n"));
    EXPECT_FALSE(Json::optionalString(doc, "missing"));
    EXPECT_TRUE(Json::optionalUuid(doc, "u"));

    EXPECT_THROW(Json::string(doc, "i"), DecodeError);
    EXPECT_THROW(Json::integer(doc, "f"), DecodeError);
    EXPECT_THROW(Json::integer(doc, "s"), DecodeError);
    // 18446744073709551615 fits an unsigned 64-bit integer but not a signed one, so it must throw
    // and not wrap to -1.
    EXPECT_THROW(Json::integer(doc, "big"), DecodeError);
    EXPECT_THROW(Json::boolean(doc, "i"), DecodeError);
    EXPECT_THROW(Json::string(doc, "n"), DecodeError);
    EXPECT_THROW(Json::string(doc, "missing"), DecodeError);
    EXPECT_THROW(Json::uuid(doc, "s"), DecodeError);
    EXPECT_THROW(Json::optionalInteger(doc, "s"), DecodeError);
    // A document that is not an object gives the same exception as a missing member.
    EXPECT_THROW(Json::string(json::array(), "s"), DecodeError);
}

TEST(Json, ParseAndDump)
{
    EXPECT_THROW(Json::parse("{"), DecodeError);
    // A complete value followed by more text is refused as a whole.
    EXPECT_THROW(Json::parse("{} x"), DecodeError);
    EXPECT_THROW(Json::parse(""), DecodeError);
    const json doc = Json::parse(R"({"b":"a/b","a":"中文"})");
    // Keys come out sorted, not in the order of the text, and neither the slash nor the non-ASCII
    // characters are escaped.
    EXPECT_EQ(Json::dump(doc), QByteArray(R"({"a":"中文","b":"a/b"})"));
}

TEST(Date, ConversionsBetweenForms)
{
    // Reference seconds count from the start of 2001 in UTC, which is 978307200000 milliseconds
    // after the Unix epoch.
    EXPECT_EQ(Date::fromUnixMilliseconds(978307200000).referenceSeconds(), 0.0);
    EXPECT_EQ(Date::fromReferenceSeconds(1.5).unixMilliseconds(), 978307201500);
    // Half a millisecond before the reference date gives the earlier millisecond, 978307199999,
    // not 978307200000.
    EXPECT_EQ(Date::fromReferenceSeconds(-0.0005).unixMilliseconds(), 978307199999);
    // Every whole millisecond comes back unchanged; a plain double round trip through seconds
    // loses one for some of them (the last four, for example).
    for (std::int64_t ms : {std::int64_t(0), std::int64_t(-1), std::int64_t(978307200001), std::int64_t(1735689600123),
                            std::int64_t(1091909186541), std::int64_t(1087351027195), std::int64_t(-179600167565),
                            std::int64_t(4309061266294)}) {
        EXPECT_EQ(Date::fromUnixMilliseconds(ms).unixMilliseconds(), ms) << ms;
    }
    for (std::int64_t ms = 1700000000000; ms < 1700000200000; ++ms) {
        ASSERT_EQ(Date::fromUnixMilliseconds(ms).unixMilliseconds(), ms);
    }
    // Values outside the 64-bit range stop at its ends; casting such a double straight to an
    // integer is undefined in C++.
    EXPECT_EQ(Date::fromReferenceSeconds(1e300).unixMilliseconds(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Date::fromReferenceSeconds(-1e300).unixMilliseconds(), std::numeric_limits<std::int64_t>::min());
    const Date now = Date::now();
    // QDateTime keeps whole milliseconds, so a difference below one millisecond is accepted.
    EXPECT_LT(std::abs(now.secondsSince(Date::fromQDateTime(now.toQDateTime()))), 0.001);
}
