// The code record: the validity rule, duplicate delivery, both JSON forms, the derived fingerprint,
// the origin text and the list selection.
#include "Platform/Crypto/Crypto.h"
#include "Platform/Json/Json.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Verification/VerificationCode.h"
#include "support/Probes.h"

#include <gtest/gtest.h>
#include <ctime>
#include <functional>

namespace tavrin {
namespace {

const Date now = Date::fromUnixSeconds(1767225600.25);  // 2026-01-01 00:00:00.25 UTC

VerificationCode smsCode(QString code = QStringLiteral("123456"), QString service = QStringLiteral("短信验证码"))
{
    return VerificationCode(QStringLiteral("6f1c2a3e-0000-4000-8000-0000000000a1"), std::move(code), std::move(service),
                            QStringLiteral("sms"), std::nullopt, std::nullopt, std::nullopt, now.addingSeconds(-10),
                            now.addingSeconds(290), QString(64, u'a'));
}

TEST(VerificationCodeTest, ValidityRules)
{
    struct Case {
        const char* what;
        std::function<void(VerificationCode&)> change;
        bool valid;
    };
    const QString hex64 = QStringLiteral("0123456789abcdef").repeated(4);
    const std::vector<Case> cases = {
        {"six digits", [](VerificationCode&) {}, true},
        {"letter then five digits", [](VerificationCode& c) { c.code = QStringLiteral("A12345"); }, true},
        {"steam letters for Steam", [](VerificationCode& c) { c.code = QStringLiteral("BCDFG"); c.service = QStringLiteral("Steam"); }, true},
        {"steam letters, service with steam inside, any case", [](VerificationCode& c) { c.code = QStringLiteral("XYBCD"); c.service = QStringLiteral("my STEAM account"); }, true},
        {"steam letters for SMS service", [](VerificationCode& c) { c.code = QStringLiteral("BCDFG"); }, false},
        {"lower-case steam letters", [](VerificationCode& c) { c.code = QStringLiteral("bcdfg"); c.service = QStringLiteral("Steam"); }, false},
        {"letter outside steam alphabet", [](VerificationCode& c) { c.code = QStringLiteral("BCDFA"); c.service = QStringLiteral("Steam"); }, false},
        {"six steam letters", [](VerificationCode& c) { c.code = QStringLiteral("BCDFGH"); c.service = QStringLiteral("Steam"); }, false},
        {"3 characters", [](VerificationCode& c) { c.code = QStringLiteral("123"); }, false},
        {"4 characters", [](VerificationCode& c) { c.code = QStringLiteral("1234"); }, true},
        {"8 characters", [](VerificationCode& c) { c.code = QStringLiteral("12345678"); }, true},
        {"9 characters", [](VerificationCode& c) { c.code = QStringLiteral("123456789"); }, false},
        {"hyphen", [](VerificationCode& c) { c.code = QStringLiteral("123-456"); }, false},
        {"space", [](VerificationCode& c) { c.code = QStringLiteral("123 456"); }, false},
        {"full-width digits", [](VerificationCode& c) { c.code = QStringLiteral("１２３４５６"); }, false},
        {"expiry exactly 300 s after receipt", [](VerificationCode& c) { c.expiresAt = c.receivedAt.addingSeconds(300); }, true},
        {"expiry 300.001 s after receipt", [](VerificationCode& c) { c.expiresAt = c.receivedAt.addingSeconds(300.001); }, false},
        {"received exactly 5 s ahead", [](VerificationCode& c) { c.receivedAt = now.addingSeconds(5); c.expiresAt = now.addingSeconds(60); }, true},
        {"received 5.001 s ahead", [](VerificationCode& c) { c.receivedAt = now.addingSeconds(5.001); c.expiresAt = now.addingSeconds(60); }, false},
        {"expiry equal to now", [](VerificationCode& c) { c.expiresAt = now; }, false},
        {"expiry equal to receipt", [](VerificationCode& c) { c.receivedAt = now.addingSeconds(1); c.expiresAt = now.addingSeconds(1); }, false},
        {"received at the start of 1970", [](VerificationCode& c) { c.receivedAt = Date::fromUnixSeconds(0); }, false},
        {"id not a UUID", [](VerificationCode& c) { c.id = QStringLiteral("code-1"); }, false},
        {"id upper case", [](VerificationCode& c) { c.id = c.id.toUpper(); }, true},
        {"source other", [](VerificationCode& c) { c.source = QStringLiteral("push"); }, false},
        {"source email", [](VerificationCode& c) { c.source = QStringLiteral("email"); }, true},
        {"empty service", [](VerificationCode& c) { c.service = QString(); }, false},
        {"service of 64 characters", [](VerificationCode& c) { c.service = QString(64, u'服'); }, true},
        {"service of 65 characters", [](VerificationCode& c) { c.service = QString(65, u'服'); }, false},
        {"service of 64 combined characters", [](VerificationCode& c) { c.service = QStringLiteral("e\u0301").repeated(64); }, true},
        {"service with a tab", [](VerificationCode& c) { c.service = QStringLiteral("A\tB"); }, false},
        {"service with a format character", [](VerificationCode& c) { c.service = QStringLiteral("A\u200BB"); }, false},
        {"recipient of 254 bytes", [](VerificationCode& c) { c.recipientEmail = QString(250, u'a') + QStringLiteral("@b.c"); }, true},
        {"recipient of 255 bytes", [](VerificationCode& c) { c.recipientEmail = QString(251, u'a') + QStringLiteral("@b.c"); }, false},
        {"recipient without @", [](VerificationCode& c) { c.recipientEmail = QStringLiteral("user.example.com"); }, false},
        {"recipient with a space", [](VerificationCode& c) { c.recipientEmail = QStringLiteral("a b@c.d"); }, false},
        {"recipient with a tab", [](VerificationCode& c) { c.recipientEmail = QStringLiteral("a\tb@c.d"); }, false},
        {"identity of 64 lower-case hex", [&](VerificationCode& c) { c.emailIdentity = hex64; }, true},
        {"identity of 64 upper-case hex", [&](VerificationCode& c) { c.emailIdentity = hex64.toUpper(); }, false},
        {"identity of 63 hex", [&](VerificationCode& c) { c.emailIdentity = hex64.left(63); }, false},
        {"identity of 65 hex", [&](VerificationCode& c) { c.emailIdentity = hex64 + u'0'; }, false},
        {"no fingerprint needed", [](VerificationCode& c) { c.fingerprint = QString(); }, true},
    };
    for (const Case& k : cases) {
        VerificationCode code = smsCode();
        k.change(code);
        EXPECT_EQ(code.isValid(now), k.valid) << k.what;
    }
}

TEST(VerificationCodeTest, SameDelivery)
{
    auto mail = [](const char* id, std::optional<QString> recipient, std::optional<QString> identity, double at) {
        VerificationCode c = smsCode();
        c.id = QString::fromLatin1(id);
        c.source = QStringLiteral("email");
        c.recipientEmail = std::move(recipient);
        c.emailIdentity = std::move(identity);
        c.receivedAt = now.addingSeconds(at);
        return c;
    };
    const QString a = QString(64, u'a'), b = QString(64, u'b');
    struct Case {
        const char* what;
        VerificationCode first, second;
        bool same;
    };
    VerificationCode smsLater = smsCode();
    smsLater.id = QStringLiteral("other");
    smsLater.receivedAt = now.addingSeconds(-3600);
    VerificationCode otherService = smsLater;
    otherService.service = QStringLiteral("银行");
    const std::vector<Case> cases = {
        {"equal ids, different everything", smsCode(), mail("6f1c2a3e-0000-4000-8000-0000000000a1", std::nullopt, b, 9), true},
        {"SMS with equal code and service an hour apart", smsCode(), smsLater, true},
        {"SMS with another service", smsCode(), otherService, false},
        {"mail vs SMS", mail("m1", QStringLiteral("a@b.c"), std::nullopt, 0), smsLater, false},
        {"mail, equal identities", mail("m1", std::nullopt, a, 0), mail("m2", std::nullopt, a, 100), true},
        {"mail, different identities", mail("m1", QStringLiteral("a@b.c"), a, 0), mail("m2", QStringLiteral("a@b.c"), b, 0), false},
        {"mail, recipients differ in case only", mail("m1", QStringLiteral("User@B.c"), std::nullopt, 0), mail("m2", QStringLiteral("user@b.C"), std::nullopt, 0), true},
        {"mail, one identity missing, same recipient and time", mail("m1", QStringLiteral("a@b.c"), a, 0), mail("m2", QStringLiteral("a@b.c"), std::nullopt, 0.0005), true},
        {"mail, times 0.001 s apart", mail("m1", QStringLiteral("a@b.c"), std::nullopt, 0), mail("m2", QStringLiteral("a@b.c"), std::nullopt, 0.001), false},
        {"mail, no recipients", mail("m1", std::nullopt, std::nullopt, 0), mail("m2", std::nullopt, std::nullopt, 0), false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.first.sameDelivery(k.second), k.same) << k.what;
        EXPECT_EQ(k.second.sameDelivery(k.first), k.same) << k.what << " (reversed)";
    }
}

TEST(VerificationCodeTest, LocalFormLeavesAbsentFieldsOutAndRoundTrips)
{
    const VerificationCode code = smsCode();
    const json local = code.toJson();
    EXPECT_FALSE(local.contains("recipientEmail"));
    EXPECT_FALSE(local.contains("sourceDeviceID"));
    EXPECT_FALSE(local.contains("emailIdentity"));
    EXPECT_DOUBLE_EQ(local["receivedAt"].get<double>(), code.receivedAt.referenceSeconds());
    EXPECT_EQ(VerificationCode::fromJson(local), code);

    VerificationCode mail = code;
    mail.recipientEmail = QStringLiteral("a@b.c");
    mail.sourceDeviceID = QStringLiteral("device");
    mail.emailIdentity = QString(64, u'c');
    EXPECT_EQ(VerificationCode::fromJson(Json::parse(Json::dump(mail.toJson()))), mail);

    for (const char* required : {"id", "code", "service", "source", "receivedAt", "expiresAt"}) {
        json missing = local;
        missing.erase(required);
        EXPECT_THROW(VerificationCode::fromJson(missing), DecodeError) << required;
    }
    json wrong = local;
    wrong["code"] = 123456;
    EXPECT_THROW(VerificationCode::fromJson(wrong), DecodeError);
}

TEST(VerificationCodeTest, MissingFingerprintIsDerivedByteForByte)
{
    // source \n service \n code \n shortest seconds since 1970 with ".0" for whole seconds.
    struct Case {
        double unixSeconds;
        const char* text;
    };
    const std::vector<Case> cases = {
        {1.5, "1.5"},
        {1767225600, "1767225600.0"},
        {1767225600.25, "1767225600.25"},
        {1767225599.123, "1767225599.123"},
    };
    for (const Case& k : cases) {
        const Date at = Date::fromUnixSeconds(k.unixSeconds);
        const QByteArray expected =
            Crypto::sha256(QByteArray("sms\n短信验证码\n123456\n") + k.text).toHex();
        EXPECT_EQ(VerificationCode::derivedFingerprint(QStringLiteral("sms"), QStringLiteral("短信验证码"),
                                                       QStringLiteral("123456"), at)
                      .toLatin1(),
                  expected)
            << k.text;
    }

    // The wire form reads milliseconds, so its derived fingerprint uses the millisecond time.
    const QByteArray wire = R"({"id":"6f1c2a3e-0000-4000-8000-0000000000a1","code":"123456","service":"短信验证码",)"
                            R"("source":"sms","receivedAt":1767225590250,"expiresAt":1767225890250})";
    const VerificationCode fromWire = VerificationCode::fromWire(wire, now);
    EXPECT_EQ(fromWire.fingerprint.toLatin1(), Crypto::sha256("sms\n短信验证码\n123456\n1767225590.25").toHex());
    json local = smsCode().toJson();
    local.erase("fingerprint");
    EXPECT_EQ(VerificationCode::fromJson(local).fingerprint,
              VerificationCode::derivedFingerprint(QStringLiteral("sms"), QStringLiteral("短信验证码"),
                                                   QStringLiteral("123456"), smsCode().receivedAt));
}

TEST(VerificationCodeTest, WireFormUsesTruncatedMillisecondsAndInsistsOnValidity)
{
    VerificationCode code = smsCode();
    code.receivedAt = Date::fromUnixSeconds(1767225590.2509);
    code.recipientEmail = QStringLiteral("a@b.c");
    const json wire = Json::parse(code.wireData());
    EXPECT_EQ(wire["receivedAt"], json(std::int64_t(1767225590250)));
    EXPECT_EQ(wire["expiresAt"], json(code.expiresAt.truncatedUnixMilliseconds()));
    EXPECT_TRUE(wire["receivedAt"].is_number_integer());
    EXPECT_EQ(wire["recipientEmail"], "a@b.c");
    EXPECT_FALSE(wire.contains("sourceDeviceID"));

    const VerificationCode back = VerificationCode::fromWire(code.wireData(), now);
    EXPECT_EQ(back.receivedAt.truncatedUnixMilliseconds(), 1767225590250);
    EXPECT_EQ(back.code, code.code);
    EXPECT_EQ(back.fingerprint, code.fingerprint);

    EXPECT_EQ(test::messageOf([&] { VerificationCode::fromWire(code.wireData(), now.addingSeconds(400)); }),
              "云端验证码格式或有效期无效");
    EXPECT_THROW(VerificationCode::fromWire("not json", now), DecodeError);
    EXPECT_THROW(VerificationCode::fromWire(R"({"id":"x"})", now), DecodeError);
}

TEST(VerificationCodeTest, SourceSummary)
{
    qputenv("TZ", "UTC");
    tzset();
    VerificationCode code = smsCode();
    code.receivedAt = Date::fromUnixSeconds(1767258307.9);  // 09:05:07.9 UTC
    EXPECT_EQ(code.sourceSummary(), QStringLiteral("来自 “短信” · 09:05:07"));
    code.source = QStringLiteral("email");
    EXPECT_EQ(code.sourceSummary(), QStringLiteral("来自 “收件邮箱未记录” · 09:05:07"));
    code.recipientEmail = QStringLiteral("me@example.com");
    EXPECT_EQ(code.sourceSummary(), QStringLiteral("来自 “me@example.com” · 09:05:07"));
}

TEST(VerificationCodeTest, Visible)
{
    auto make = [](const char* id, const char* code, double age, std::optional<QString> device) {
        VerificationCode c = smsCode(QString::fromLatin1(code));
        c.id = QString::fromLatin1(id);
        c.receivedAt = now.addingSeconds(-age);
        c.expiresAt = c.receivedAt.addingSeconds(300);
        c.sourceDeviceID = std::move(device);
        return c;
    };
    const std::vector<VerificationCode> records = {
        make("00000000-0000-4000-8000-000000000001", "111111", 50, QStringLiteral("here")),
        make("00000000-0000-4000-8000-000000000002", "222222", 10, std::nullopt),
        make("00000000-0000-4000-8000-000000000003", "333333", 50, QStringLiteral("there")),
        make("00000000-0000-4000-8000-000000000004", "444444", 400, QStringLiteral("here")),  // expired
    };
    auto codes = [](const std::vector<VerificationCode>& list) {
        std::vector<std::string> out;
        for (const auto& c : list)
            out.push_back(c.code.toStdString());
        return out;
    };
    using V = std::vector<std::string>;
    const QString all = QStringLiteral("全部");
    EXPECT_EQ(codes(VerificationCode::visible(records, all, {}, std::nullopt, QStringLiteral("here"), now)),
              (V{"222222", "111111", "333333"}))
        << "newest first, equal times keep their order, expired dropped";
    EXPECT_EQ(codes(VerificationCode::visible(records, QStringLiteral("验证码"), {}, std::nullopt, {}, now)).size(), 3u);
    EXPECT_TRUE(VerificationCode::visible(records, QStringLiteral("图片"), {}, std::nullopt, {}, now).empty());
    EXPECT_EQ(codes(VerificationCode::visible(records, all, {}, QStringLiteral("local"), QStringLiteral("here"), now)),
              (V{"111111"}));
    EXPECT_EQ(codes(VerificationCode::visible(records, all, {}, QStringLiteral("device:there"), QStringLiteral("here"), now)),
              (V{"333333"}));
    EXPECT_EQ(codes(VerificationCode::visible(records, all, QStringLiteral("33"), std::nullopt, {}, now)), (V{"333333"}));
    EXPECT_EQ(codes(VerificationCode::visible(records, all, QStringLiteral("短信"), std::nullopt, {}, now)).size(), 3u);
    EXPECT_TRUE(VerificationCode::visible(records, all, QStringLiteral(" 111111"), std::nullopt, {}, now).empty())
        << "the query is not trimmed";
}

} // namespace
} // namespace tavrin
