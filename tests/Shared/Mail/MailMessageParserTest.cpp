// The mail parser's reading of real-world message shapes: MIME walk, encodings, charsets,
// encoded words, HTML reduction, service labels and the delivery identity.
#include "Shared/Mail/MailHtmlText.h"
#include "Shared/Mail/MailMessageParser.h"

#include "BuildConstants.h"
#include "Platform/Crypto/Crypto.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <random>

namespace tavrin {
namespace {

namespace P = MailMessageParser;

// Lines joined with CR LF.
QByteArray mail(std::initializer_list<QByteArray> lines)
{
    QByteArray out;
    for (const auto& line : lines) {
        if (!out.isEmpty())
            out += "\r\n";
        out += line;
    }
    return out;
}

QByteArray nested(int levels, const QByteArray& leaf)
{
    QByteArray entity = leaf;
    for (int i = 0; i < levels; ++i) {
        const QByteArray b = "b" + QByteArray::number(i);
        entity = mail({"Content-Type: multipart/mixed; boundary=" + b, "", "--" + b, entity, "--" + b + "--"});
    }
    return entity;
}

struct TextCase {
    const char* name;
    QByteArray message;
    QString expected;
};

class FullTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(FullTextTest, ReadsTheTextParts)
{
    EXPECT_EQ(P::fullText(GetParam().message).toStdString(), GetParam().expected.toStdString());
}

const QByteArray plainLeaf = mail({"Content-Type: text/plain", "", "deep 482913"});

INSTANTIATE_TEST_SUITE_P(
    Messages, FullTextTest,
    ::testing::Values(
        TextCase{"SinglePartPutsSubjectFirst", mail({"Subject: Hello", "", "Code 123456"}), "Hello\nCode 123456"},
        TextCase{"NoBlankLineHasNoBody", mail({"Subject: Hello", "Code 123456"}), ""},
        TextCase{"BareLineEndsAreLineEnds", "Subject: A\r\rline1\rline2\nline3", "A\nline1\nline2\nline3"},
        TextCase{"MissingContentTypeIsUtf8", mail({"Subject: x", "", "验证码 123456"}), "x\n验证码 123456"},
        TextCase{"InvalidUtf8FallsBackToLatin1", mail({"Subject: x", "", "\xff\xfe code 123456"}),
                 QString::fromLatin1("x\n\xff\xfe code 123456")},
        TextCase{"RawSubjectBytesStayLatin1", mail({"Subject: \xe9\xaa\x8c", "", "b"}),
                 QString::fromLatin1("\xe9\xaa\x8c\nb")},
        TextCase{"GbkBody",
                 mail({"Content-Type: text/plain; charset=GBK", "", QByteArray("\xd1\xe9\xd6\xa4\xc2\xeb 654321")}),
                 "\n验证码 654321"},
        TextCase{"UnknownCharsetFallsBackToUtf8",
                 mail({"Content-Type: text/plain; charset=x-nonsense", "", "码 1"}), "\n码 1"},
        TextCase{"QuotedCharsetParameter",
                 mail({"Content-Type: text/plain;\r\n charset=\"ISO-8859-1\"", "", "\xe9t\xe9"}),
                 QString::fromLatin1("\n\xe9t\xe9")},
        TextCase{"NotTextIsSkipped", mail({"Content-Type: image/png", "", "123456"}), ""},
        TextCase{"MultipartAlternativeGivesBothInOrder",
                 mail({"Subject: Top", "Content-Type: multipart/alternative; boundary=\"xyz\"", "", "preamble", "--xyz",
                       "Content-Type: text/plain; charset=utf-8", "", "plain 111111", "--xyz",
                       "Content-Type: text/html", "", "<p>html 111111</p>", "--xyz--", "epilogue"}),
                 "\nplain 111111\n\n\nhtml 111111\n"},
        TextCase{"AttachmentSkippedInlineRead",
                 mail({"Content-Type: multipart/mixed; boundary=B", "", "--B",
                       "Content-Type: text/plain", "Content-Disposition: ATTACHMENT; filename=a.txt", "", "att 222222",
                       "--B", "Content-Type: text/plain", "Content-Disposition: inline", "", "inline 333333", "--B--"}),
                 "\ninline 333333"},
        TextCase{"MultipartWithoutBoundaryGivesNothing",
                 mail({"Content-Type: multipart/mixed", "", "--B", "Content-Type: text/plain", "", "x", "--B--"}), ""},
        TextCase{"BodyWithoutDelimiterGivesNothing",
                 mail({"Content-Type: multipart/mixed; boundary=B", "", "no delimiter here"}), ""},
        TextCase{"DelimiterInsideALineSplitsToo",
                 mail({"Content-Type: multipart/mixed; boundary=B", "", "x--B", "Content-Type: text/plain", "", "one--B",
                       "Content-Type: text/plain", "", "two", "--B--"}),
                 "\none\n\ntwo"},
        TextCase{"PartWithoutHeadersHasNoBody",
                 mail({"Content-Type: multipart/mixed; boundary=B", "", "--B", "", "bare", "--B--"}), ""},
        TextCase{"SevenLevelsAreRead", nested(7, plainLeaf), "\ndeep 482913"},
        TextCase{"EighthLevelIsNot", nested(8, plainLeaf), ""},
        TextCase{"Base64WithLineBreaks",
                 mail({"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: Base64", "",
                       "6aqM6K+B56CB77ya", "IDc3ODg5OQ=="}),
                 "\n验证码： 778899"},
        TextCase{"BrokenBase64PartDropsAlone",
                 mail({"Content-Type: multipart/mixed; boundary=B", "", "--B", "Content-Type: text/plain",
                       "Content-Transfer-Encoding: base64", "", "abc", "--B", "Content-Type: text/plain", "", "kept",
                       "--B--"}),
                 "\nkept"},
        TextCase{"QuotedPrintableRules",
                 mail({"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: quoted-printable", "",
                       "a=3Db soft=", "break =ZZ =e9=aa=8c =4"}),
                 "\na=b softbreak =ZZ 验 =4"},
        TextCase{"QuotedPrintableKeepsRawHighBytesAsTheirUtf8",
                 mail({"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: quoted-printable", "",
                       "\xe9"}),
                 QString::fromLatin1("\n\xe9")},
        TextCase{"SevenBitIsRaw",
                 mail({"Content-Type: text/plain", "Content-Transfer-Encoding: 7bit", "", "=3D"}), "\n=3D"},
        TextCase{"EncodedWordsInSubject",
                 mail({"Subject: =?UTF-8?Q?Your_code?= =?utf-8?B?6aqM6K+B56CB?= =?utf-8?B?!!!?=", "", "b"}),
                 "Your code 验证码 =?utf-8?B?!!!?=\nb"},
        TextCase{"LastHeaderWins", mail({"Subject: first", "Subject: second", "", "b"}), "second\nb"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HtmlCase {
    const char* name;
    QString html;
    QString text;
};

class HtmlTextTest : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(HtmlTextTest, Reduces)
{
    EXPECT_EQ(MailHtmlText::reduce(GetParam().html).toStdString(), GetParam().text.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Html, HtmlTextTest,
    ::testing::Values(
        HtmlCase{"Page",
                 "<html><head><style>p{}</style></head><body><h1>Acme</h1><p>Your code is <b>123456</b></p>"
                 "<script>x</script></body></html>",
                 "    \n# Acme\n\nYour code is  123456 \n  "},
        HtmlCase{"HeadingClosersIgnoreCaseAndSpace", "<H2 class=x>T</h3 >", "\n# T\n"},
        HtmlCase{"H4IsABreakNotAHeading", "<h4>T</h4>", "\nT\n"},
        HtmlCase{"WordBoundaryAfterName", "<pre>a</pre><br/>b<h12>", " a \nb "},
        HtmlCase{"UnclosedScriptStays", "<script>1", " 1"},
        HtmlCase{"EmptyAnglesStay", "a<>b", "a<>b"},
        HtmlCase{"Entities", "&amp;lt; &nbsp;&quot;&gt;&#49;", "<  \">&#49;"},
        HtmlCase{"TagWithoutEndStays", "x <b and more", "x <b and more"}),
    [](const auto& info) { return std::string(info.param.name); });

// The rules written as the patterns they stand for, run on small inputs only.
QString reduceByPatterns(QString text)
{
    const auto re = [](const char* p) { return QRegularExpression(p, QRegularExpression::UseUnicodePropertiesOption); };
    static const QRegularExpression headings = re("(?is)<h[1-3]\\b[^>]*>(.*?)</h[1-3]\\s*>");
    static const QRegularExpression scripts = re("(?is)<(?:script|style)\\b[^>]*>.*?</(?:script|style)>");
    static const QRegularExpression breaks = re("(?i)</?(?:br|p|div|tr|h[1-6])\\b[^>]*>");
    static const QRegularExpression tags = re("<[^>]+>");
    text.replace(headings, "\n# \\1\n");
    text.replace(scripts, "");
    text.replace(breaks, "\n");
    text.replace(tags, " ");
    for (const auto& [from, to] : {std::pair{"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}})
        text.replace(QString::fromLatin1(from), QString::fromLatin1(to));
    return text;
}

TEST(HtmlTextEquivalenceTest, MatchesThePatternsOnRandomTagSoup)
{
    const QStringList pieces = {"<", ">", "/", "h1", "H3", "h5", "h12", "p", "pre", "br", "div", "tr", "script",
                                "STYLE", "</h2>", "</h1 \t>", "</script>", "</style>", " ", "x", "\n", "&amp;", "&lt;",
                                "=", "\"", "9"};
    std::mt19937 random(16);
    for (int round = 0; round < 20000; ++round) {
        QString html;
        const int length = int(random() % 24);
        for (int i = 0; i < length; ++i)
            html += pieces[int(random() % pieces.size())];
        ASSERT_EQ(MailHtmlText::reduce(html).toStdString(), reduceByPatterns(html).toStdString()) << html.toStdString();
    }
}

TEST(HtmlTextEquivalenceTest, CraftedUnclosedOpenersStayLinear)
{
    const QStringList openers = {"<h1", "<h1>", "<script", "<style>", "<br", "<", "<h2 a=\"", "<p"};
    for (const auto& opener : openers) {
        QString html;
        while (html.size() < 100 * 1024)
            html += opener + "x";
        QElapsedTimer timer;
        timer.start();
        const QString text = MailHtmlText::reduce(html);
        EXPECT_LT(timer.elapsed(), 2000) << opener.toStdString();
        EXPECT_FALSE(text.isEmpty());
        // Also through the whole parser, as a 100 KiB HTML mail.
        const QByteArray message = "Content-Type: text/html\r\n\r\n" + html.toUtf8();
        timer.restart();
        (void)P::fullText(message);
        EXPECT_LT(timer.elapsed(), 2000) << opener.toStdString();
    }
}

struct ServiceCase {
    const char* name;
    QString text;
    QByteArray headers;
    QString service;
};

class ServiceNameTest : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(ServiceNameTest, Labels)
{
    const auto headers = P::headerFields(P::messageText(GetParam().headers + "\r\n\r\n"));
    EXPECT_EQ(P::serviceName(GetParam().text, headers).toStdString(), GetParam().service.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ServiceNameTest,
    ::testing::Values(
        ServiceCase{"SignInPhrase", "Your code for signing in to Acme Cloud is 123456", "", "Acme Cloud"},
        ServiceCase{"LogInPhrase", "Code for log-in to  Foo is 1", "", "Foo"},
        ServiceCase{"Heading", "\n# GitHub\nhello", "", "GitHub"},
        ServiceCase{"HeadingOfDigitsFallsThrough", "\n# 123456\n", "Subject: Zed verification code", "Zed"},
        ServiceCase{"SubjectRule", "x", "Subject: Zed Security Code", "Zed"},
        ServiceCase{"EncodedSubject", "x", "Subject: =?utf-8?B?5rWL6K+V?= verification code", "测试"},
        ServiceCase{"SignatureAfterTwoBlankLines", "Thanks,\n\n\nThe Foo Team\n", "", "The Foo Team"},
        ServiceCase{"SignatureThreeBlankLinesTooFar", "Thanks,\n\n\n\nThe Foo Team\n", "", "邮箱验证码"},
        ServiceCase{"DisplayName", "x", "From: \"Bar Inc\" <no-reply@bar.example>", "Bar Inc"},
        ServiceCase{"EncodedDisplayName", "x", "From: =?utf-8?B?5rWL6K+V?= <a@b.example>", "测试"},
        ServiceCase{"RejectedDisplayNameGivesAddress", "x", "From: Your Account <team@bar.example>", "team@bar.example"},
        ServiceCase{"ColonInNameRejected", "\n# Note: hi\n", "From: a@b.example", "a@b.example"},
        ServiceCase{"SlashInNameRejected", "\n# a/b\n", "", "邮箱验证码"},
        ServiceCase{"ChineseKeywordRejected", "\n# 邮箱验证码通知\n", "", "邮箱验证码"},
        ServiceCase{"CodeWordRejected", "\n# Code\n", "", "邮箱验证码"},
        ServiceCase{"WordInsideAnotherIsFine", "\n# Codeberg\n", "", "Codeberg"},
        ServiceCase{"HeadingCappedAtSixtyFour", "\n# " + QString(70, 'a') + "\n", "", QString(64, 'a')},
        ServiceCase{"LongDisplayNameRejected", "x", "From: " + QByteArray(65, 'n') + " <a@b.example>", "a@b.example"},
        ServiceCase{"FormatCharacterRejected", "\n# Ac\u200Bme\n", "", "邮箱验证码"},
        ServiceCase{"TrimsDecoration", "\n## **Acme**  \n", "", "Acme"},
        ServiceCase{"NothingFits", "12345", "From: 12345", "邮箱验证码"},
        ServiceCase{"NextLineIsWhiteSpaceInTheSubjectRule", "x", "Subject: Zed\x85" "verification code", "Zed"},
        ServiceCase{"CombiningMarkKeepsTheDisplayNameOneWord", "x",
                    "From: =?utf-8?Q?Code=CC=81_Shop?= <shop@x.example>", QStringLiteral("Code\u0301 Shop")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceNameTest, ServiceSeesTheWholeTextWhileTheRecogniserTextIsCapped)
{
    QString text = QString(15999, 'a') + QStringLiteral("验");
    EXPECT_EQ(P::recogniserText(text), QString(15999, 'a') + QChar(0xFFFD));
    EXPECT_EQ(P::recogniserText("short"), "short");
    const QString full = QString(20000, 'x') + "\n# Tail Service\n";
    EXPECT_EQ(P::serviceName(full, {}), "Tail Service");
}

TEST(HeaderFieldsTest, UnfoldsTrimsAndKeepsNamesUntrimmed)
{
    const auto headers = P::headerFields(mail({"Subject:  a", "\t  b  ", "X-Name : v", "no colon", "", "Subject: body"}));
    EXPECT_EQ(headers.value("subject"), "a b");
    EXPECT_EQ(headers.value("x-name "), "v");
    EXPECT_FALSE(headers.contains("x-name"));
    EXPECT_EQ(headers.size(), 2);
}

TEST(ParameterTest, QuotedBareAndMissing)
{
    EXPECT_EQ(P::parameter("boundary", "multipart/mixed; BOUNDARY = \"a b\""), QByteArray("a b"));
    EXPECT_EQ(P::parameter("charset", "text/plain;charset=gbk;format=flowed"), QByteArray("gbk"));
    EXPECT_EQ(P::parameter("charset", "text/plain; xcharset=gbk"), std::nullopt);
    EXPECT_EQ(P::parameter("charset", "text/plain;\x85" "charset=\x85gbk"), QByteArray("gbk"));
}

QString identityOf(const QByteArray& message, const QString& recipient)
{
    return P::emailIdentity(message, recipient);
}

TEST(EmailIdentityTest, SameDeliverySameIdentity)
{
    const QByteArray crlf = mail({"Message-ID: <abc@x.example>", "Subject: s", "", "body 123456"});
    QByteArray lf = crlf;
    lf.replace("\r\n", "\n");
    const QString id = identityOf(crlf, "user@qq.com");
    EXPECT_EQ(id, identityOf(lf, " USER@qq.com\n"));
    EXPECT_NE(id, identityOf(crlf, "other@qq.com"));

    // The anchor is the Message-ID exactly, after the fixed label and the normalised address.
    const QByteArray expected = Crypto::sha256(QByteArray(BuildConstants::mailIdentityLabel.data(), 16)
                                               + "user@qq.com\nmessage-id:<abc@x.example>")
                                    .toHex();
    EXPECT_EQ(id, QString::fromLatin1(expected));
    // A different body with the same Message-ID is the same delivery.
    EXPECT_EQ(id, identityOf(mail({"Message-ID: <abc@x.example>", "", "other"}), "user@qq.com"));
}

TEST(EmailIdentityTest, WithoutUsableMessageIDTheContentDecides)
{
    const QByteArray longID = "<" + QByteArray(997, 'i') + ">";
    for (const QByteArray& header : {QByteArray("X: y"), QByteArray("Message-ID:   "), "Message-ID: " + longID}) {
        const QString a = identityOf(mail({header, "", "body one"}), "u@qq.com");
        const QString b = identityOf(mail({header, "", "body two"}), "u@qq.com");
        EXPECT_NE(a, b) << header.left(20).toStdString();
        QByteArray lf = mail({header, "", "body one"});
        lf.replace("\r\n", "\n");
        EXPECT_EQ(a, identityOf(lf, "u@qq.com"));
    }
    const QByteArray longest = "<" + QByteArray(996, 'i') + ">";
    EXPECT_EQ(identityOf(mail({"Message-ID: " + longest, "", "one"}), "u@qq.com"),
              identityOf(mail({"Message-ID: " + longest, "", "two"}), "u@qq.com"));
}

TEST(RecordIDTest, VersionEightUuidFromTheIdentity)
{
    for (const QString& identity : {QString(64, 'a'), QString(64, '0'), QStringLiteral("x")}) {
        const QString id = P::recordID(identity);
        ASSERT_EQ(id.size(), 36);
        EXPECT_EQ(id, id.toLower());
        EXPECT_EQ(id[14], u'8');
        EXPECT_TRUE(QStringLiteral("89ab").contains(id[19])) << id.toStdString();
        EXPECT_EQ(id, P::recordID(identity));
    }
    const QByteArray digest = Crypto::sha256("x").left(16).toHex();
    const QString id = P::recordID("x");
    EXPECT_EQ(id.left(8).toLatin1(), digest.left(8));
    EXPECT_EQ(id.mid(15, 3).toLatin1(), digest.mid(13, 3));
}


// The entry point: the age window first, then one record whose every field the message decides.
const Date mailNow = Date::fromUnixSeconds(1735689600);
const QByteArray codeMail = mail({"From: Acme <no-reply@acme.example>", "Subject: Your code",
                                  "Message-ID: <m1@acme.example>", "", "Your verification code is 482913."});

struct AgeCase {
    double receivedOffset;
    bool accepted;
};

class CodeAgeTest : public ::testing::TestWithParam<AgeCase> {};

TEST_P(CodeAgeTest, Window)
{
    const auto code = P::code(codeMail, mailNow.addingSeconds(GetParam().receivedOffset), "u@qq.com", mailNow);
    EXPECT_EQ(code.has_value(), GetParam().accepted) << GetParam().receivedOffset;
}

INSTANTIATE_TEST_SUITE_P(Receipt, CodeAgeTest,
                         ::testing::Values(AgeCase{5, true}, AgeCase{5.001, false}, AgeCase{0, true},
                                           AgeCase{-299.9, true}, AgeCase{-300, false}, AgeCase{-3600, false}));

TEST(CodeTest, RecordOfTheMessage)
{
    const Date received = mailNow.addingSeconds(-10);
    const auto code = P::code(codeMail, received, " U@qq.com", mailNow);
    ASSERT_TRUE(code);
    const QString identity = P::emailIdentity(codeMail, "u@qq.com");
    EXPECT_EQ(code->code, QStringLiteral("482913"));
    EXPECT_EQ(code->id, P::recordID(identity));
    EXPECT_EQ(code->service, QStringLiteral("Acme"));
    EXPECT_EQ(code->source, QStringLiteral("email"));
    EXPECT_EQ(code->recipientEmail, QStringLiteral(" U@qq.com"));
    EXPECT_EQ(code->sourceDeviceID, std::nullopt);
    EXPECT_EQ(code->emailIdentity, identity);
    EXPECT_EQ(code->fingerprint, identity);
    EXPECT_EQ(code->receivedAt, received);
    EXPECT_EQ(code->expiresAt, received.addingSeconds(300));

    // Another device, another fetch, LF line ends: the same record.
    QByteArray lf = codeMail;
    lf.replace("\r\n", "\n");
    EXPECT_EQ(P::code(lf, received, " U@qq.com", mailNow.addingSeconds(1))->id, code->id);
}

// Mail as it comes: a NEL from ISO 8859-1, GBK characters in mail declared GB2312, Hong Kong
// characters in Big5, bytes no charset reads, and a body cut inside a character by the fetch limit.
TEST(CodeTest, CharsetsAsMailUsesThem)
{
    struct Case {
        const char* what;
        QByteArray charset;
        QByteArray body;
        QString text;
    };
    const QByteArray gbKeyword = "\xd1\xe9\xd6\xa4\xc2\xeb\xa3\xba";
    const std::vector<Case> cases = {
        {"next line in ISO 8859-1", "iso-8859-1", "verification code:\x85" "482913", QStringLiteral("verification code:\u0085482913")},
        {"GBK character declared GB2312", "gb2312", gbKeyword + "482913\xe9\x46", QStringLiteral("验证码：482913镕")},
        {"GBK character declared EUC-CN", "EUC-CN", gbKeyword + "482913\xe9\x46", QStringLiteral("验证码：482913镕")},
        {"GBK character declared x-gbk", "x-gbk", gbKeyword + "482913\xe9\x46", QStringLiteral("验证码：482913镕")},
        {"HKSCS character declared Big5", "big5", "\xc5\xe7\xc3\xd2\xbd\x58\xa1\x47" "482913 \x88\x40",
         QStringLiteral("驗證碼：482913 \u31C0")},
        {"a byte GB18030 does not read", "gb2312", gbKeyword + "482913\x80", QStringLiteral("验证码：482913\uFFFD")},
        {"UTF-8 cut inside a character", "utf-8", "验证码：482913 \xe9\xaa", QStringLiteral("验证码：482913 ")},
    };
    for (const Case& k : cases) {
        const QByteArray message = mail({"Content-Type: text/plain; charset=" + k.charset, "", k.body});
        EXPECT_EQ(P::fullText(message).toStdString(), ("\n" + k.text).toStdString()) << k.what;
        const auto code = P::code(message, mailNow, "u@qq.com", mailNow);
        EXPECT_EQ(code ? code->code : QString(), QStringLiteral("482913")) << k.what;
    }
}

TEST(CodeTest, NoCodeNoRecord)
{
    for (const QByteArray& message : {mail({"Subject: hello", "", "See you at 10."}), QByteArray("no blank line"),
                                      QByteArray(), mail({"Content-Type: image/png", "", "482913"})})
        EXPECT_FALSE(P::code(message, mailNow, "u@qq.com", mailNow)) << message.toStdString();
}

} // namespace
} // namespace tavrin
