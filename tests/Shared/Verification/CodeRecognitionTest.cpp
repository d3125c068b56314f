// Recognition of the one code in a message, as one table: the fixed patterns, the scan below a
// keyword and its limits, normalisation, several candidates, the service name and the input guard.
#include "Platform/Crypto/Crypto.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Verification/VerificationCode.h"
#include "support/Probes.h"

#include <QRegularExpression>
#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

const Date now = Date::fromUnixSeconds(1767225600);
const std::string none = "没有识别到明确的短信验证码";
const std::string several = "短信包含多个验证码，请手动选择";
const std::string refused = "短信已过期或收到时间无效";

struct Case {
    const char* what;
    QString text;
    std::string code;  // expected code, or the failure message
    QString service = QStringLiteral("短信验证码");
    double age = 10;   // seconds between receipt and now; negative lies ahead
};

std::string outcome(const QString& text, double age, QString* service)
{
    try {
        const VerificationCode c = VerificationCode::extract(text, now.addingSeconds(-age), now);
        *service = c.service;
        return c.code.toStdString();
    } catch (const ClipboardFailure& failure) {
        return failure.errorDescription().toStdString();
    }
}

TEST(CodeRecognitionTest, Table)
{
    const QString bank = QStringLiteral("招商银行");
    const std::vector<Case> cases = {
        // Fixed patterns.
        {"bracketed name, 为, code, full-width comma", QStringLiteral("【招商银行】您的验证码为482913，5分钟内有效。"), "482913", bank},
        {"code before （验证码）", QStringLiteral("482913（登录验证码），请勿泄露"), "482913"},
        {"code before (验证码) needs the closing look-ahead", QStringLiteral("482913(验证码"), none},
        {"Google style G- code", QStringLiteral("G-739204 是您的 Google 验证码。"), "739204"},
        {"code, comma, 登录 … 验证码有效", QStringLiteral("8812，您正在登录，这是您的验证码有效期10分钟"), "8812"},
        {"code, comma, 注册 … 五分钟内有效", QStringLiteral("661203,欢迎注册,本次验证码五分钟内有效"), "661203"},
        {"English, code is", QStringLiteral("Your verification code is 583920. It expires in 10 minutes."), "583920"},
        {"English, code before is your", QStringLiteral("583920 is your verification code"), "583920"},
        {"English, OTP as a word", QStringLiteral("OTP: 4417 for login"), "4417"},
        {"OTP inside a word is no keyword", QStringLiteral("FOOTPRINT 4417"), none},
        {"grouped digits with a space", QStringLiteral("验证码：123 456"), "123456"},
        {"grouped digits with a hyphen", QStringLiteral("Your security code: 123-456"), "123456"},
        {"full-width digits and colon", QStringLiteral("验证码：１２３ ４５６"), "123456"},
        {"ideographic space is not a group separator", QStringLiteral("验证码：１２３\u3000４５６"), none},
        {"en dash becomes a hyphen", QStringLiteral("验证码：123\u2013456"), "123456"},
        {"traditional characters", QStringLiteral("您的驗證碼是 902211"), "902211"},
        {"keyword in another case", QStringLiteral("VERIFICATION CODE: ab12cd"), "ab12cd"},
        {"letters-only words after a keyword fail the shape", QStringLiteral("Your verification code expires soon"), none},
        {"pattern 6 reaches past other words", QStringLiteral("您的验证码（请勿泄露给他人）为 774411"), "774411"},
        {"letters and digits of eight count as one code", QStringLiteral("验证码是x774411y"), "x774411y"},
        {"a run longer than eight is not cut into a code", QStringLiteral("验证码是x7744110y"), none},
        // ICU's white space, word boundaries and case folding.
        {"a vertical tab after the keyword", QStringLiteral("验证码\u000B482913"), "482913"},
        {"a next-line character after the keyword", QStringLiteral("Your verification code:\u0085482913"), "482913"},
        {"no word boundary before a format character", QStringLiteral("Your OTP\u200B is 482913"), none},
        {"a superscript digit is no word character", QStringLiteral("\u00B2OTP 482913"), "482913"},
        {"sharp s folds to ss", QStringLiteral("Your Paßcode: 482913"), "482913"},
        {"the fi ligature folds to fi", QStringLiteral("Your Veri\uFB01cation code is 482913"), "482913"},
        // Steam Guard.
        {"Steam Guard code of five letters", QStringLiteral("Your Steam Guard code is: BCDFG"), "BCDFG", QStringLiteral("Steam")},
        {"the same letters without Steam Guard", QStringLiteral("Your login code is: BCDFG"), none},
        {"Steam Guard, lower-case letters", QStringLiteral("Your Steam Guard code is: bcdfg"), none},
        // Candidates.
        {"two different codes", QStringLiteral("登录验证码：111222，支付验证码：333444"), several},
        {"the same code twice", QStringLiteral("验证码：551234。再说一次，验证码：551234"), "551234"},
        {"no keyword, no code", QStringLiteral("您的快递 123456 已到达"), none},
        {"empty text", QString(), none},
        // Keyword scan below a keyword.
        {"code alone two lines below", QStringLiteral("您的验证码如下，请勿泄露\n\n   839201   \n谢谢"), "839201"},
        {"code in brackets on its own line", QStringLiteral("Use this code\n【 839201 】"), "839201", QStringLiteral(" 839201 ")},
        {"blank lines are skipped, fourth non-blank line read", QStringLiteral("verify your email\na\n\nb\nc\n839201"), "839201"},
        {"fifth non-blank line not read", QStringLiteral("verify your email\na\n\nb\nc\nd\n839201"), none},
        {"code five non-blank lines below", QStringLiteral("您的验证码如下，请勿泄露\n一\n二\n三\n四\n839201"), none},
        {"a line of 160 characters is read past", QStringLiteral("backup code\n") + QString(160, u'字') + QStringLiteral("\n839201"), "839201"},
        {"a line of 161 characters ends the scan", QStringLiteral("backup code\n") + QString(161, u'字') + QStringLiteral("\n839201"), none},
        {"CR LF does not split lines", QStringLiteral("backup code\r\n839201\r\nthanks"), none},
        {"CR LF at the end of the code line", QStringLiteral("backup code\n839201\r\n"), "839201"},
        {"a next-line character at the end of the code line", QStringLiteral("backup code\n839201\u0085"), "839201"},
        {"vertical tabs after the code are white space", QStringLiteral("backup code\n839201\u000B\u000B"), "839201"},
        // The service name.
        {"service with a tab is taken unchanged", QStringLiteral("【A\tB】验证码：482913"), "482913", QStringLiteral("A\tB")},
        {"service from the first brackets", QStringLiteral("【甲】【乙】验证码：482913"), "482913", QStringLiteral("甲")},
        {"brackets over a line break give no service", QStringLiteral("【甲\n乙】验证码：482913"), "482913"},
        {"65 characters in brackets give no service", QStringLiteral("【") + QString(65, u'名') + QStringLiteral("】验证码：482913"), "482913"},
        {"Steam fallback kept without brackets", QStringLiteral("steam guard code: 48291"), "48291", QStringLiteral("Steam")},
        // Input guard.
        {"received 299 s ago", QStringLiteral("验证码：482913"), "482913", QStringLiteral("短信验证码"), 299},
        {"received exactly 300 s ago", QStringLiteral("验证码：482913"), refused, QStringLiteral("短信验证码"), 300},
        {"received exactly 5 s ahead", QStringLiteral("验证码：482913"), "482913", QStringLiteral("短信验证码"), -5},
        {"received 5.001 s ahead", QStringLiteral("验证码：482913"), refused, QStringLiteral("短信验证码"), -5.001},
        {"16,384 bytes", QStringLiteral("验证码：482913 ") + QString(16384 - 19, u'x'), "482913"},
        {"16,385 bytes", QStringLiteral("验证码：482913 ") + QString(16385 - 19, u'x'), refused},
        {"5,462 CJK characters are 16,386 bytes", QString(5462, u'码'), refused},
        {"a megabyte of keywords", QStringLiteral("验证码：482913\n").repeated(100'000), refused},
    };
    for (const Case& k : cases) {
        QString service;
        EXPECT_EQ(outcome(k.text, k.age, &service), k.code) << k.what;
        const bool found = std::all_of(k.code.begin(), k.code.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
        if (found) {
            EXPECT_EQ(service, k.service) << k.what;
        }
    }
}

TEST(CodeRecognitionTest, RecordFieldsAndFingerprint)
{
    const QString text = QStringLiteral("  \n【招商银行】您的验证码为482913，5分钟内有效。\t\n");
    const Date received = now.addingSeconds(-20);
    const VerificationCode code = VerificationCode::extract(text, received, now);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(code.id)
                    .hasMatch());
    EXPECT_EQ(code.source, QStringLiteral("sms"));
    EXPECT_EQ(code.receivedAt, received);
    EXPECT_EQ(code.expiresAt, received.addingSeconds(300));
    EXPECT_FALSE(code.recipientEmail || code.sourceDeviceID || code.emailIdentity);
    // SHA-256 of the text as passed in, trimmed of blanks and line breaks at both ends.
    EXPECT_EQ(code.fingerprint.toLatin1(),
              Crypto::sha256(QStringLiteral("【招商银行】您的验证码为482913，5分钟内有效。").toUtf8()).toHex());
    EXPECT_EQ(VerificationCode::extract(QStringLiteral("【招商银行】您的验证码为482913，5分钟内有效。"), received, now).fingerprint,
              code.fingerprint);
    EXPECT_NE(VerificationCode::extract(text, received, now).id, code.id);
}

TEST(CodeRecognitionTest, RecordWithAControlCharacterServiceIsRefusedWhenStored)
{
    const VerificationCode code = VerificationCode::extract(QStringLiteral("【A\tB】验证码：482913"), now, now);
    EXPECT_FALSE(code.isValid(now));
}

} // namespace
} // namespace tavrin
