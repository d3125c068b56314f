// Parsed documents stay whole whatever was parsed before them or while they live on the same thread;
// records picked by key read as objects read them.
#include "Platform/Json/JsonView.h"

#include <array>
#include <gtest/gtest.h>
#include <string_view>

using namespace tavrin;

namespace {

// An object of `count` members "k<i>": "value <i>".
QByteArray objectText(int count)
{
    QByteArray text = "{";
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + QByteArray("\"k") + QByteArray::number(i) + "\":\"value " + QByteArray::number(i) + "\"";
    return text + "}";
}

void expectObject(const JsonView::Document& document, int count)
{
    const JsonView::Object object(document.root());
    for (const int i : {0, count / 2, count - 1}) {
        const std::string key = "k" + std::to_string(i);
        EXPECT_EQ(object.string(key.c_str()), QStringLiteral("value %1").arg(i));
    }
}

} // namespace

TEST(JsonViewDocument, ReadsTheSameAfterLargerSmallerAndFailedTexts)
{
    for (const int count : {20'000, 3, 50'000, 1}) {
        SCOPED_TRACE(count);
        const JsonView::Document document(objectText(count));
        expectObject(document, count);
    }
    EXPECT_THROW(JsonView::Document(QByteArray("{\"k0\":")), DecodeError);
    const JsonView::Document after(objectText(10));
    expectObject(after, 10);
}

TEST(JsonViewDocument, DocumentsParsedWhileAnotherLivesLeaveItWhole)
{
    const JsonView::Document outer(objectText(30'000));
    {
        const JsonView::Document inner(objectText(5));
        expectObject(inner, 5);
        const JsonView::Document innermost(objectText(40'000));
        expectObject(innermost, 40'000);
    }
    expectObject(outer, 30'000);
    // The next document reuses what the inner ones gave back, while the outer one still lives.
    const JsonView::Document next(objectText(35'000));
    expectObject(next, 35'000);
    expectObject(outer, 30'000);
}

// A record's members picked by known keys read as an Object reads them, in any order of the text.
TEST(JsonViewDocument, MembersPickedByKeyReadAsTheObjectReadsThem)
{
    static constexpr std::array<std::string_view, 4> keys = {"a", "bb", "c", "d"};
    for (const char* text : {R"({"a":1,"bb":2,"c":3,"d":4})", R"({"d":4,"c":3,"bb":2,"a":1})",
                             R"({"a":1,"a":5,"c":null,"zz":9,"d":4})", R"({"bb":2,"a":1,"bb":null,"d":4,"d":6})",
                             R"({"c":3,"b":7,"bbb":8,"":0})", R"({})"}) {
        SCOPED_TRACE(text);
        const JsonView::Document document{QByteArray(text)};
        const JsonView::Object object(document.root());
        const JsonView::Members<keys.size()> members(document.root(), keys);
        for (std::size_t slot = 0; slot < keys.size(); ++slot) {
            const auto byObject = object.member(keys[slot]);
            const auto picked = members.member(slot);
            ASSERT_EQ(picked.has_value(), byObject.has_value()) << keys[slot];
            if (picked)
                EXPECT_EQ(picked->integer(keys[slot].data()), byObject->integer(keys[slot].data()));
            else
                EXPECT_THROW(members.required(slot), DecodeError);
        }
    }
    const JsonView::Document list{QByteArray("[1]")};
    EXPECT_THROW((JsonView::Members<keys.size()>(list.root(), keys)), DecodeError);
}

// Metadata texts, kept in a bounded pool, read as any string does: before the pool is full and
// after, with texts that share their length and first and last bytes.
TEST(JsonViewDocument, MetadataTextsReadAsStrings)
{
    QByteArray text = R"({"a":"","b":"系统剪贴板","c":"caf\u00e9","d":"iphone","e":"iphonf","f":"x)" + QByteArray(50, 'y') + R"("})";
    for (int i = 0; i < 3000; ++i)
        text.insert(text.size() - 1, ",\"k" + QByteArray::number(i) + "\":\"设备 " + QByteArray::number(i % 1500) + " 名称\"");
    for (int pass = 0; pass < 2; ++pass) {
        const JsonView::Document document(text);
        for (const auto& [key, value] : JsonView::Object(document.root())) {
            const std::string name(key);
            ASSERT_EQ(value.metadataString(name.c_str()), value.string(name.c_str())) << name;
            EXPECT_EQ(value.metadataString(name.c_str()).isNull(), value.string(name.c_str()).isNull()) << name;
        }
    }
}
