// Strict Base64, Base64url and UUID text forms.
#include "Platform/Base64.h"
#include "Platform/Uuid.h"

#include <gtest/gtest.h>

using namespace tavrin;

TEST(Base64, StandardTable)
{
    struct Case { const char* text; std::optional<QByteArray> bytes; };
    const Case cases[] = {
        {"", QByteArray()},
        {"Zg==", QByteArray("f")},
        {"Zm8=", QByteArray("fo")},
        {"Zm9v", QByteArray("foo")},
        {"+/8=", QByteArray("\xfb\xff", 2)},
        {"Zg", std::nullopt},          // padding missing
        {"Zg=", std::nullopt},
        {"Z===", std::nullopt},
        {"Zm9v\n", std::nullopt},      // line break
        {"Zm 9v", std::nullopt},
        {"-_8=", std::nullopt},        // url alphabet
        {"Zg==Zg==", std::nullopt},    // padding in the middle
        {"Zm9v====", std::nullopt},
        {"Zm9vYmFy", QByteArray("foobar")},
        {"Zm9vYmE=", QByteArray("fooba")},
        {"Zm9\xc3\xa9mFy", std::nullopt}, // a byte outside ASCII
        {"Zm9vYm\x80=", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Base64::decode(QString::fromLatin1(c.text)), c.bytes);
        EXPECT_EQ(Base64::decode(QByteArrayView(c.text)), c.bytes);
        if (c.bytes) {
            EXPECT_EQ(Base64::encode(*c.bytes), QString::fromLatin1(c.text));
        }
        // Over the text's own bytes, from its start and from a few bytes before it, as a sealed file is.
        for (qsizetype before : {0, 1, 15}) {
            QByteArray buffer = QByteArray(before, '{') + c.text;
            const auto written = Base64::decodeInto(QByteArrayView(buffer).sliced(before), buffer.data());
            ASSERT_EQ(written.has_value(), c.bytes.has_value());
            if (written) {
                EXPECT_EQ(buffer.left(*written), *c.bytes);
            }
        }
    }
    // Long enough for many whole groups, every byte value included.
    QByteArray all;
    for (int i = 0; i < 3 * 256 + 2; ++i)
        all.append(char(i * 7));
    QByteArray buffer = Base64::encode(all).toLatin1();
    const auto written = Base64::decodeInto(buffer, buffer.data());
    ASSERT_TRUE(written);
    EXPECT_EQ(buffer.left(*written), all);
}

TEST(Base64, UrlTable)
{
    struct Case { const char* text; std::optional<QByteArray> bytes; };
    const Case cases[] = {
        {"", QByteArray()},
        {"Zg", QByteArray("f")},
        {"Zm8", QByteArray("fo")},
        {"-_8", QByteArray("\xfb\xff", 2)},
        {"Zg==", std::nullopt},   // padded
        {"+/8", std::nullopt},    // standard alphabet
        {"Z", std::nullopt},      // impossible length
        {"Zm9v Zg", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Base64::decodeUrl(QString::fromLatin1(c.text)), c.bytes);
        if (c.bytes) {
            EXPECT_EQ(Base64::encodeUrl(*c.bytes), QString::fromLatin1(c.text));
        }
    }
}

TEST(Uuid, TextForms)
{
    const auto id = Uuid::parse(u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(id);
    EXPECT_EQ(Uuid::upperText(*id), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(Uuid::lowerText(*id), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(Uuid::parse(u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), id);
    for (const char* bad : {"{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}", "e621e1f8c36c495a93fc0c247a3e6e5f",
                            "e621e1f8-c36c-495a-93fc-0c247a3e6e5", "g621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                            "e621e1f8-c36c-495a-93fc_0c247a3e6e5f", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Uuid::parse(QString::fromLatin1(bad)));
    }
    // Letters and digits outside ASCII are not hex digits.
    for (const char16_t* bad : {u"\u00e9621e1f8-c36c-495a-93fc-0c247a3e6e5f", u"\uff11621e1f8-c36c-495a-93fc-0c247a3e6e5f"}) {
        EXPECT_FALSE(Uuid::parse(QStringView(bad)));
    }
    EXPECT_TRUE(Uuid::parse(u"00000000-0000-0000-0000-000000000000"));
    // Every field lands where Qt puts it, from either case and from text held as bytes.
    for (int i = 0; i < 200; ++i) {
        const QUuid random = QUuid::createUuid();
        const QString lower = Uuid::lowerText(random);
        SCOPED_TRACE(lower.toStdString());
        EXPECT_EQ(Uuid::parse(lower), random);
        EXPECT_EQ(Uuid::parse(Uuid::upperText(random)), random);
        const QByteArray bytes = lower.toLatin1();
        EXPECT_EQ(Uuid::parse(QLatin1StringView(bytes)), random);
    }
}
