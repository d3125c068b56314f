// The direct reading and writing of flat objects gives exactly what the general JSON path gives.
#include "Platform/Json/Json.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// Feeds the same inputs to the Json functions and to the general JSON library, and demands equal
// results for both parsing and dumping. The two helpers turn a parse exception into an empty
// optional, so that refusing a text becomes a result that can be compared. The expected values
// thus come from the library itself and are not written out by hand.
std::optional<json> general(const QByteArray& text)
{
    try {
        return json::parse(text.constBegin(), text.constEnd());
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Only DecodeError counts as a refusal; an exception of another type escapes and fails the test.
std::optional<json> ours(const QByteArray& text)
{
    try {
        return Json::parse(text);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

} // namespace

TEST(JsonFlatObject, ParsesLikeTheGeneralParser)
{
    // Many texts sit just off the flat form: nested values, blanks, escapes, a repeated key,
    // cut-off input. 18446744073709551616 is 2 to the 64th, one more than an unsigned 64-bit
    // integer can hold.
    const char* texts[] = {
        R"({"v":1,"nonce":"AAAAAAAAAAAAAAAA","ciphertext":"q83vEjRWeJA="})",
        R"({})",
        R"({"a":-5,"b":0,"c":123456789012345678})",
        R"({"big":1234567890123456789,"huge":18446744073709551616})",
        R"({"z":-0})",
        R"({"lead":01})",
        R"({"f":1.5,"e":1e3})",
        R"({"dup":"first","dup":"second"})",
        R"({"escaped":"a\"b","slash":"a\/b"})",
        R"({"utf8":"中文"})",
        "{\"ctrl\":\"a\tb\"}",
        R"({"nested":{"a":1}})",
        R"({"list":[1,2]})",
        R"({"t":true,"n":null})",
        R"( {"space":1})",
        R"({"space": 1})",
        R"({"trail":1} )",
        R"({"trail":1}x)",
        R"({"a":1,})",
        R"({"a":1)",
        R"({"a")",
        R"({"a":"unterminated)",
        R"({,})",
        R"([1,2])",
        R"("text")",
        "",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const auto expected = general(QByteArray(text));
        const auto actual = ours(QByteArray(text));
        // Must stop here on a difference, since both optionals are dereferenced below.
        ASSERT_EQ(actual.has_value(), expected.has_value());
        if (!expected)
            continue;
        EXPECT_EQ(*actual, *expected);
        // The is_object test keeps arrays and plain strings out of the loop, because key() throws
        // for iterators that do not belong to an object.
        for (auto it = expected->begin(); expected->is_object() && it != expected->end(); ++it) {
            // Compared separately because the library treats numbers of different types as equal
            // when their values match: 1 equals 1.0, yet they would be dumped differently.
            EXPECT_EQ(actual->at(it.key()).type(), it->type()) << it.key();
        }
    }
}

TEST(JsonFlatObject, DumpsLikeTheGeneralSerializer)
{
    const json values[] = {
        json::parse(R"({"v":1,"nonce":"AAAAAAAAAAAAAAAA","ciphertext":"q83vEjRW/eJA+="})"),
        json::object(),
        json{{"neg", -9223372036854775807LL - 1}, {"max", UINT64_MAX}, {"zero", 0}, {"t", true}, {"f", false}},
        json{{"quote", "a\"b"}},
        json{{"ctrl", "a\x01"}},
        json{{"del", "a\x7f"}},
        json{{"utf8", "中文"}},
        json{{"null", nullptr}},
        json{{"float", 1.5}},
        json{{"nested", json{{"a", 1}}}},
        json{{"\"key", 1}},
        json::array({1, 2}),
        json("text"),
    };
    for (const json& v : values) {
        SCOPED_TRACE(v.dump());
        // An indent of -1 selects the compact form. The replace handler puts a substitute
        // character where invalid UTF-8 would otherwise throw.
        EXPECT_EQ(Json::dump(v), QByteArray::fromStdString(v.dump(-1, ' ', false, json::error_handler_t::replace)));
    }
}
