// Strict Base64, Base64url, UUID text forms and UTF-8 decoding.
#include "Platform/Core/Base64.h"
#include "Platform/Core/Utf8.h"
#include "Platform/Core/Uuid.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <gtest/gtest.h>

using namespace tavrin;
using namespace Qt::StringLiterals;

// Each text is decoded from a string, from bytes and in place, and accepted ones are encoded back.
// A refusal is nullopt, which differs from the empty byte array that the empty text gives.
TEST(Base64, StandardTable)
{
    struct Case { const char* text; std::optional<QByteArray> bytes; };
    // As an example, "f" is 0x66, bits 01100110. The first six give 25, which is Z; the last two,
    // filled up with four zeros, give 32, which is g; two padding signs complete the group of
    // four.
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
        // fromLatin1 turns each byte into one character, so the string keeps the length of the
        // byte text and its bytes above 0x7F become characters outside the alphabet.
        EXPECT_EQ(Base64::decode(QString::fromLatin1(c.text)), c.bytes);
        EXPECT_EQ(Base64::decode(QByteArrayView(c.text)), c.bytes);
        if (c.bytes) {
            // Works as a round trip because the accepted texts in the table are in the exact form
            // the encoder writes.
            EXPECT_EQ(Base64::encode(*c.bytes), QString::fromLatin1(c.text));
        }
        // Over the text's own bytes, from its start and from a few bytes before it, as a sealed file is.
        for (qsizetype before : {0, 1, 15}) {
            QByteArray buffer = QByteArray(before, '{') + c.text;
            // Output goes to the start of the buffer that also holds the input. Four symbols
            // become three bytes, so writing stays behind reading: after two groups 6 bytes are
            // written and 8 symbols read, plus the prefix.
            const auto written = Base64::decodeInto(QByteArrayView(buffer).sliced(before), buffer.data());
            ASSERT_EQ(written.has_value(), c.bytes.has_value());
            if (written) {
                // Only the first *written bytes are output; what follows is left over from the
                // text.
                EXPECT_EQ(buffer.left(*written), *c.bytes);
            }
        }
    }
    // Long enough for many whole groups, every byte value included.
    QByteArray all;
    // This makes 770 bytes: 256 groups of three and two more, so the text ends in one padding
    // sign. As 7 is odd, any 256 consecutive values of i give every byte value once.
    for (int i = 0; i < 3 * 256 + 2; ++i)
        all.append(char(i * 7));
    QByteArray buffer = Base64::encode(all).toLatin1();
    const auto written = Base64::decodeInto(buffer, buffer.data());
    ASSERT_TRUE(written);
    EXPECT_EQ(buffer.left(*written), all);
}

// The url form uses - and _ in place of + and / and has no padding, so "-_8" stands for the same
// two bytes as "+/8=" in the standard table. A lone symbol carries only six bits and can't make a
// byte.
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

// Both letter cases parse to the same id, while braces, missing dashes, a missing digit, a letter
// past f and a wrong separator are refused.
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
    // The all-zero id is a valid result; only an empty result means that the text was refused.
    EXPECT_TRUE(Uuid::parse(u"00000000-0000-0000-0000-000000000000"));
    // Every field lands where Qt puts it, from either case and from text held as bytes.
    for (int i = 0; i < 200; ++i) {
        const QUuid random = QUuid::createUuid();
        const QString lower = Uuid::lowerText(random);
        // Names the random id in a failure message, as it differs on each run.
        SCOPED_TRACE(lower.toStdString());
        EXPECT_EQ(Uuid::parse(lower), random);
        EXPECT_EQ(Uuid::parse(Uuid::upperText(random)), random);
        const QByteArray bytes = lower.toLatin1();
        EXPECT_EQ(Uuid::parse(QLatin1StringView(bytes)), random);
    }
}

namespace {

// Qt's own decoding with the leading mark kept: what the quick path must match byte for byte.
QString qtDecoded(QByteArrayView bytes)
{
    // Stateless makes the decoder treat a sequence cut off at the end as an error now, instead of
    // holding it back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

} // namespace

// Well-formed input is compared with literal text, faulty and random input with Qt's own decoder,
// so the number and position of replacement characters must match as well.
TEST(Utf8, DecodesAsQtDoes)
{
    struct Case { QByteArray bytes; QString text; };
    // The entry with a zero byte gives its length because the constructor would otherwise stop at
    // the zero. In the accented one, C3 A9 carries the bits 00011 and 101001, which join to E9.
    // The last entry is a properly encoded U+FFFD, which must not be mistaken for a decoding
    // fault.
    const Case cases[] = {
        {"", u""_s},
        {"plain ascii", u"plain ascii"_s},
        {QByteArray("a\0b", 3), u"a\0b"_s},
        {"\xC3\xA9t\xC3\xA9", u"\u00e9t\u00e9"_s},
        {"\xE8\xAE\xB0\xE5\xBD\x95 1", u"\u8bb0\u5f55 1"_s},
        {"\xF0\x9F\x98\x80!", u"\U0001F600!"_s},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"_s},
        {"\xEF\xBB\xBFmark", u"\ufeffmark"_s},
        {"\xEF\xBF\xBD", u"\ufffd"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        EXPECT_EQ(Utf8::decode(c.bytes), c.text);
    }
    // Faulty sequences: truncated, stray continuation bytes, overlong forms, surrogates, past U+10FFFF.
    for (const QByteArray& faulty : {QByteArray("\xE8\xAE"), QByteArray("x\xE8"), QByteArray("\x80"), QByteArray("\xC0\x80"),
                                    QByteArray("\xC1\xBF"), QByteArray("\xE0\x80\x80"), QByteArray("\xED\xA0\x80"),
                                    QByteArray("\xED\xBF\xBF"), QByteArray("\xF0\x8F\xBF\xBF"), QByteArray("\xF4\x90\x80\x80"),
                                    QByteArray("\xF5\x80\x80\x80"), QByteArray("\xFF"), QByteArray("\xC3\xA9\xC3"),
                                    QByteArray("\xE8\xAEx\xE5\xBD\x95"), QByteArray("\xF0\x9F\x98")}) {
        SCOPED_TRACE(faulty.toHex().toStdString());
        EXPECT_EQ(Utf8::decode(faulty), qtDecoded(faulty));
    }
    // Random joins of whole and broken sequences.
    const QByteArray pieces[] = {"a", "~", "\xC3\xA9", "\xE8\xAE\xB0", "\xF0\x9F\x98\x80", "\xEF\xBB\xBF",
                                 "\x80", "\xE8", "\xF0\x9F", "\xC0", "\xED\xB0\x80", "\xFE"};
    // The fixed seed gives the same sequence of inputs on each run, so a failure can be repeated.
    QRandomGenerator random(27);
    for (int i = 0; i < 3000; ++i) {
        QByteArray bytes;
        // The count starts at 0 to 7 and runs down to 0 inclusive, so each input joins one to
        // eight pieces and is not empty.
        for (int n = random.bounded(8); n >= 0; --n)
            bytes += pieces[random.bounded(int(std::size(pieces)))];
        SCOPED_TRACE(bytes.toHex().toStdString());
        ASSERT_EQ(Utf8::decode(bytes), qtDecoded(bytes));
    }
}
