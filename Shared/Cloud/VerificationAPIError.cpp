// The verification procedure's texts by server code.
#include "Shared/Cloud/VerificationAPIError.h"

namespace tavrin {

namespace {

QString describe(std::int64_t status, const QString& code)
{
    if (code == QLatin1String("DESKTOP_KEY_REQUIRED"))
        return QStringLiteral("请先让一台正式桌面连接云端，再交付邮箱授权");
    if (code == QLatin1String("MAIL_REVISION_CONFLICT"))
        return QStringLiteral("邮箱已在其他设备更新，正在重新同步");
    if (code == QLatin1String("MAILBOX_ALREADY_EXISTS"))
        return QStringLiteral("这个邮箱已经添加，请刷新邮箱列表");
    if (code == QLatin1String("MAILBOX_LIMIT"))
        return QStringLiteral("每个账号最多配置四个邮箱");
    if (code == QLatin1String("GRANT_REVOKED") || code == QLatin1String("LOGIN_EXPIRED")
        || code == QLatin1String("INVALID_LOGIN"))
        return QStringLiteral("账号或临时授权已失效，请重新连接");
    if (code == QLatin1String("VERIFICATION_EXPIRED"))
        return QStringLiteral("验证码已过期");
    return QStringLiteral("验证码云端请求未完成（HTTP %1），稍后重试").arg(status);
}

} // namespace

// The text is also what() gives, so a screen that shows any failure shows this one in words.
VerificationAPIError::VerificationAPIError(std::int64_t status, QString code)
    : std::runtime_error(describe(status, code).toStdString()), status_(status), code_(std::move(code))
{
}

QString VerificationAPIError::errorDescription() const
{
    return describe(status_, code_);
}

} // namespace tavrin
