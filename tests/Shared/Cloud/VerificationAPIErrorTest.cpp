// Refusals of verification calls: the text shown for each server code, the status in the fallback,
// also where a screen shows any failure it catches.
#include "Shared/Cloud/VerificationAPIError.h"
#include "Shared/Model/FailureText.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(VerificationAPIErrorTest, TextByCodeWhateverTheStatus)
{
    struct Case {
        int status;
        const char* code;
        const char* text;
    };
    const Case cases[] = {
        {409, "MAIL_REVISION_CONFLICT", "邮箱已在其他设备更新，正在重新同步"},
        {200, "MAIL_REVISION_CONFLICT", "邮箱已在其他设备更新，正在重新同步"},
        {409, "DESKTOP_KEY_REQUIRED", "请先让一台正式桌面连接云端，再交付邮箱授权"},
        {409, "MAILBOX_ALREADY_EXISTS", "这个邮箱已经添加，请刷新邮箱列表"},
        {409, "MAILBOX_LIMIT", "每个账号最多配置四个邮箱"},
        {403, "GRANT_REVOKED", "账号或临时授权已失效，请重新连接"},
        {401, "LOGIN_EXPIRED", "账号或临时授权已失效，请重新连接"},
        {401, "INVALID_LOGIN", "账号或临时授权已失效，请重新连接"},
        {410, "VERIFICATION_EXPIRED", "验证码已过期"},
        {400, "invalid_login", "验证码云端请求未完成（HTTP 400），稍后重试"},
        {403, "ACTION_NOT_ALLOWED", "验证码云端请求未完成（HTTP 403），稍后重试"},
        {500, "REQUEST_FAILED", "验证码云端请求未完成（HTTP 500），稍后重试"},
    };
    for (const Case& c : cases) {
        const VerificationAPIError error(c.status, QString::fromUtf8(c.code));
        EXPECT_EQ(error.status(), c.status) << c.code;
        EXPECT_EQ(error.code(), QString::fromUtf8(c.code));
        EXPECT_EQ(error.errorDescription(), QString::fromUtf8(c.text)) << c.code << " " << c.status;
        EXPECT_EQ(failureText(std::make_exception_ptr(error)), QString::fromUtf8(c.text)) << c.code;
    }
}

} // namespace
} // namespace tavrin
