// Reading relay frames: the size bound, the protocol members that must be right, members of the
// wrong type counted as absent, and the exact text of the frames the phone writes.
#include "Shared/Cloud/Relay/RelayMessage.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "support/Probes.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using test::failureOf;

// The limit is 32,768 bytes of UTF-8, and each alphabet is tried on both sides of it. A count of
// UTF-16 units would accept the wide rows that must fail: 10,923 three-byte characters are only
// 10,923 units but 32,769 bytes. The empty string passes, so the check sets no minimum.
TEST(RelayMessageTest, SizeIsCountedInUtf8BytesAndTheLimitItselfPasses)
{
    struct Case {
        QString text;
        QString expected;
    };
    const QString cjk = QStringLiteral("码"); // three UTF-8 bytes, one UTF-16 unit
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // four bytes, two units
    const Case cases[] = {
        {QString(32'768, u'a'), "(no failure)"},
        {QString(32'769, u'a'), "通知消息无效"},
        {cjk.repeated(10'922) + QStringLiteral("aa"), "(no failure)"},  // 32,768 bytes
        {cjk.repeated(10'923), "通知消息无效"},                          // 32,769 bytes
        {emoji.repeated(8'192), "(no failure)"},                         // 32,768 bytes
        {emoji.repeated(8'192) + u'a', "通知消息无效"},
        {QString(), "(no failure)"},
    };
    // A failing row prints its size in bytes, the unit the limit is stated in, rather than tens of
    // thousands of characters.
    for (const Case& c : cases)
        EXPECT_EQ(failureOf([&] { RelayMessage::checkSize(c.text); }), c.expected) << c.text.toUtf8().size();
}

TEST(RelayMessageTest, ProtocolMembersMustBeRightOrTheMessageIsRefused)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // Three outcomes are kept apart: accepted, well-formed JSON with a wrong protocol member, and
    // text that does not parse. The version must be the integer 1, so 1.0 is refused although it
    // equals 1 as a number. The type need only be a string here.
    const Case cases[] = {
        {R"({"version":1,"type":"state"})", "(no failure)"},
        {R"({"version":1,"type":"whatever"})", "(no failure)"}, // refused later, by the handshake rule
        {R"({"type":"state"})", "通知协议无效"},
        {R"({"version":2,"type":"state"})", "通知协议无效"},
        {R"({"version":1.0,"type":"state"})", "通知协议无效"},
        {R"({"version":"1","type":"state"})", "通知协议无效"},
        {R"({"version":true,"type":"state"})", "通知协议无效"},
        {R"({"version":-1,"type":"state"})", "通知协议无效"},
        {R"({"version":1})", "通知协议无效"},
        {R"({"version":1,"type":7})", "通知协议无效"},
        {R"({"version":1,"type":null})", "通知协议无效"},
        {R"([{"version":1,"type":"state"}])", "通知协议无效"},
        {R"("ready")", "通知协议无效"},
        {"ping", "(decode error)"},
        {"", "(decode error)"},
        {R"({"version":1,"type":"state")", "(decode error)"}, // truncated
        {R"({"version":1,"type":"state"} {})", "(decode error)"},
        {"\xEF\xBF\xBD", "(decode error)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failureOf([&] { RelayMessage::decode(QString::fromUtf8(c.text)); }), QString::fromUtf8(c.expected))
            << c.text;
}

TEST(RelayMessageTest, MembersOfTheWrongTypeCountAsAbsent)
{
    // The unknown member "extra" is there to show that additions to the protocol do not make a
    // message fail.
    const RelayMessage typed = RelayMessage::decode(QStringLiteral(
        R"({"version":1,"type":"ready","environment":"env","rpcBase":"https://h/rest/v1/rpc","presenceMode":"cloudflare",)"
        R"("eventOnly":true,"devices":["a","b","a"],"profiles":[{"id":"a"}],"recovering":false,"channel":"sync","extra":1})"));
    EXPECT_EQ(typed.type, "ready");
    EXPECT_EQ(typed.environment, "env");
    EXPECT_EQ(typed.rpcBase, "https://h/rest/v1/rpc");
    EXPECT_EQ(typed.presenceMode, "cloudflare");
    EXPECT_EQ(typed.eventOnly, true);
    // Order and duplicates survive decoding. Folding them into a set is left to RelayState.
    EXPECT_EQ(typed.devices, (QStringList{"a", "b", "a"}));
    EXPECT_TRUE(typed.hasProfilesMember);
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(typed.profiles);
    EXPECT_EQ(typed.profiles->size(), 1u);
    EXPECT_EQ(typed.recovering, false);
    EXPECT_EQ(typed.channel, "sync");

    // Version and type stay correct, or decode would refuse the whole message. One bad element
    // discards its whole array: ["a",2] gives no devices at all, not ["a"]. Nothing is coerced
    // either, so "true" and 0 do not become booleans.
    const RelayMessage mistyped = RelayMessage::decode(QStringLiteral(
        R"({"version":1,"type":"ready","environment":1,"rpcBase":null,"presenceMode":["cloudflare"],)"
        R"("eventOnly":"true","devices":["a",2],"profiles":[{"id":"a"},"b"],"recovering":0,"channel":{}})"));
    EXPECT_FALSE(mistyped.environment);
    EXPECT_FALSE(mistyped.rpcBase);
    EXPECT_FALSE(mistyped.presenceMode);
    EXPECT_FALSE(mistyped.eventOnly);
    EXPECT_FALSE(mistyped.devices);
    EXPECT_TRUE(mistyped.hasProfilesMember) << "the directory rule asks only whether the member exists";
    EXPECT_FALSE(mistyped.profiles);
    EXPECT_FALSE(mistyped.recovering);
    EXPECT_FALSE(mistyped.channel);

    // Three states must stay distinguishable: no profiles member, a member of the wrong type, and
    // a valid empty list.
    const RelayMessage empty = RelayMessage::decode(QStringLiteral(R"({"version":1,"type":"presence","profiles":[]})"));
    ASSERT_TRUE(empty.profiles) << "an empty array is an array of objects";
    EXPECT_TRUE(empty.profiles->empty());
    EXPECT_FALSE(RelayMessage::decode(QStringLiteral(R"({"version":1,"type":"presence"})")).hasProfilesMember);
}

TEST(RelayMessageTest, OutboundFramesHaveTheirExactText)
{
    // The comparison is on text, so member order counts. An object that sorts its keys would write
    // "state" before "type" and fail here.
    EXPECT_EQ(RelayMessage::lifecycle(QStringLiteral("inactive")), R"({"type":"lifecycle","state":"inactive"})");
    EXPECT_EQ(RelayMessage::lifecycle(QStringLiteral("active")), R"({"type":"lifecycle","state":"active"})");
    EXPECT_EQ(RelayMessage::lifecycle(QStringLiteral("suspended")), R"({"type":"lifecycle","state":"suspended"})");

    const CipherEnvelope envelope = CipherEnvelope::seal("profile", QByteArray(32, 'k'), QStringLiteral("aad"));
    // This frame is parsed back instead of compared as text, so its spacing and member order are
    // left open. The size check still pins it to exactly two members, with no version as inbound
    // messages have.
    const json frame = Json::parse(RelayMessage::profile(envelope).toUtf8());
    EXPECT_EQ(frame.size(), 2u);
    EXPECT_EQ(frame["type"], "profile");
    ASSERT_TRUE(frame["envelope"].is_object()) << "embedded as an object, not as a string";
    EXPECT_EQ(CipherEnvelope::fromJson(frame["envelope"]), envelope);
    // The match is exact: no trimming and no case folding.
    EXPECT_TRUE(RelayMessage::isPong(QStringLiteral("pong")));
    EXPECT_FALSE(RelayMessage::isPong(QStringLiteral("pong ")));
    EXPECT_FALSE(RelayMessage::isPong(QStringLiteral("PONG")));
}

} // namespace
} // namespace tavrin
