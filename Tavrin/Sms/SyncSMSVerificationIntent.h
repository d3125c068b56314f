// The SMS code action "同步短信验证码" and the `tavrin sms` command that stands for it on the desktop:
// anything that can run a command on an incoming SMS (a phone-link tool, a modem script, the
// desktop entry's action on the clipboard's text) hands the message over and gets one line back.
#pragma once

#include "Platform/Core/Date.h"
#include "Shared/Cloud/CloudEndpoints.h"

#include <QByteArray>
#include <QString>
#include <QList>
#include <QCoro/QCoroTask>

#include <optional>

namespace tavrin {

struct SyncSMSVerificationIntent {
    static inline const QString title = QStringLiteral("同步短信验证码");
    static inline const QString messageTitle = QStringLiteral("短信正文");
    static inline const QString receivedAtTitle = QStringLiteral("短信收到时间");
    static inline const QString receivedAtDescription =
        QStringLiteral("系统提供实际收到时间时可传入。留空按动作处理时间开始五分钟计时。");
    static inline const QString syncedDialog = QStringLiteral("验证码已加密同步");
    static inline const QString savedDialog = QStringLiteral("验证码已保存，等待网络或账号恢复后同步");
    static inline const QString expiredFailure = QStringLiteral("验证码已过期，请重新获取");

    QString message;
    std::optional<Date> receivedAt;

    // Recognises, stores, runs one code exchange and returns the dialog. Throws ClipboardFailure
    // with the text the user sees; nothing is stored when recognition fails.
    QCoro::Task<QString> perform(CloudEndpoints endpoints) const;
};

// The shortcut's phrase and image, which the desktop entry's action carries.
struct VerificationShortcuts {
    static inline const QString phrase = QStringLiteral("使用 Tavrin 处理短信验证码");
    static inline const QString shortTitle = QStringLiteral("同步短信验证码");
    static inline const QString image = QStringLiteral("number.message");
};

namespace SmsCommand {

// Exit statuses of `tavrin sms`: a dialog, a failure of the action, a usage error.
constexpr int dialogStatus = 0;
constexpr int failureStatus = 1;
constexpr int usageStatus = 2;

// Longest standard input read; anything longer is refused like an over-long text.
constexpr qsizetype maximumInputBytes = 1 << 16;

// The message as handed in: refused when it is not UTF-8 text or holds NUL characters.
// Throws ClipboardFailure.
QString messageFrom(const QByteArray& bytes);
// ISO 8601 (an absent offset is local time) or Unix seconds; none when it is neither.
std::optional<Date> parseReceivedAt(const QString& text);

// Runs `tavrin sms` on the raw `arguments` after "sms" (so a message's bytes reach the UTF-8
// check as given) inside an already made application object; needs no display unless the
// clipboard is asked for. With the clipboard (the desktop entry's action, which has no terminal)
// the answer is also shown as a desktop notification; standard output and the status stay.
int run(const QList<QByteArray>& arguments);

} // namespace SmsCommand

} // namespace tavrin
