// Refusals of verification calls: the code read from the answer and the text shown for it.
#include "Shared/Cloud/VerificationAPIError.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(VerificationAPIErrorTest, CodeFromTheAnswerAndTextByCode)
{
    struct Case {
        int status;
        QByteArray body;
        const char* code;
        const char* text;
    };
    const Case cases[] = {
        {409, R"({"error":"MAIL_REVISION_CONFLICT"})", "MAIL_REVISION_CONFLICT", "邮箱已在其他设备更新，正在重新同步"},
        {200, R"({"error":"MAIL_REVISION_CONFLICT"})", "MAIL_REVISION_CONFLICT", "邮箱已在其他设备更新，正在重新同步"},
        {409, R"({"error":"DESKTOP_KEY_REQUIRED"})", "DESKTOP_KEY_REQUIRED", "请先让一台正式桌面连接云端，再交付邮箱授权"},
        {409, R"({"error":"MAILBOX_ALREADY_EXISTS"})", "MAILBOX_ALREADY_EXISTS", "这个邮箱已经添加，请刷新邮箱列表"},
        {409, R"({"error":"MAILBOX_LIMIT"})", "MAILBOX_LIMIT", "每个账号最多配置四个邮箱"},
        {403, R"({"error":"GRANT_REVOKED"})", "GRANT_REVOKED", "账号或临时授权已失效，请重新连接"},
        {401, R"({"error":"LOGIN_EXPIRED"})", "LOGIN_EXPIRED", "账号或临时授权已失效，请重新连接"},
        {401, R"({"error":"INVALID_LOGIN"})", "INVALID_LOGIN", "账号或临时授权已失效，请重新连接"},
        {410, R"({"error":"VERIFICATION_EXPIRED"})", "VERIFICATION_EXPIRED", "验证码已过期"},
        {400, R"({"error":"invalid_login"})", "invalid_login", "验证码云端请求未完成（HTTP 400），稍后重试"},
        {500, "<html>oops</html>", "REQUEST_FAILED", "验证码云端请求未完成（HTTP 500），稍后重试"},
        {502, "", "REQUEST_FAILED", "验证码云端请求未完成（HTTP 502），稍后重试"},
        {400, R"({"error":7})", "REQUEST_FAILED", "验证码云端请求未完成（HTTP 400），稍后重试"},
        {400, R"({"error":null})", "REQUEST_FAILED", "验证码云端请求未完成（HTTP 400），稍后重试"},
        {400, R"(["error"])", "REQUEST_FAILED", "验证码云端请求未完成（HTTP 400），稍后重试"},
        {400, R"({"error":"REQUEST_FAILED"})", "REQUEST_FAILED", "验证码云端请求未完成（HTTP 400），稍后重试"},
    };
    for (const Case& c : cases) {
        const auto error = VerificationAPIError::fromAnswer(c.status, c.body);
        EXPECT_EQ(error.status(), c.status) << c.body.constData();
        EXPECT_EQ(error.code(), QString::fromUtf8(c.code)) << c.body.constData();
        EXPECT_EQ(error.errorDescription(), QString::fromUtf8(c.text)) << c.body.constData();
    }
}

} // namespace
} // namespace tavrin
