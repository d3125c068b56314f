// The guide to feeding SMS text to the code action: the action comes with the app (the desktop
// entry's action), a button that opens what binds a command to a key here (the desktop's
// keyboard-shortcut settings), the five steps of that binding, the command for tools that run one
// on an incoming SMS, and the inbox's last capture and cloud status as read when the screen was shown.
#pragma once

#include "Platform/Core/Date.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tavrin {

class AccountToastPresenter;
class Clock;

class SMSVerificationSetupView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    // What the action is and where it lives on this desktop; the button that opens the settings.
    Q_PROPERTY(QString actionDetail READ actionDetail CONSTANT)
    Q_PROPERTY(QString openTitle READ openTitle CONSTANT)
    // Each: {title, detail}, in order.
    Q_PROPERTY(QVariantList steps READ steps CONSTANT)
    Q_PROPERTY(QString lastCaptureText READ lastCaptureText NOTIFY statusChanged)
    Q_PROPERTY(bool captured READ captured NOTIFY statusChanged)
    Q_PROPERTY(QString cloudState READ cloudState NOTIFY statusChanged)
    Q_PROPERTY(QObject* toast READ toastObject CONSTANT)
    // How a desktop tool that runs a command on an incoming SMS hands it over.
    Q_PROPERTY(QString commandTitle READ commandTitle CONSTANT)
    Q_PROPERTY(QString commandDetail READ commandDetail CONSTANT)

public:
    static inline const QString initialCloudState = QStringLiteral("等待验证");
    static inline const QString settingsMissing =
        QStringLiteral("找不到桌面的键盘快捷键设置，请在系统设置中为命令 tavrin sms --clipboard 添加快捷键");

    // The inbox's last capture and cloud status; throws ClipboardFailure.
    using Reader = std::function<std::pair<std::optional<Date>, QString>()>;
    // Opens the desktop's keyboard-shortcut settings; false when it did not.
    using Opener = std::function<bool()>;

    // By default the code inbox and the running desktop's shortcut settings.
    explicit SMSVerificationSetupView(Clock& clock, Reader read = {}, Opener open = {}, QObject* parent = nullptr);
    ~SMSVerificationSetupView() override;

    QString title() const { return QStringLiteral("短信自动化"); }
    QString actionDetail() const
    {
        return QStringLiteral("Tavrin 的桌面入口带有“使用 Tavrin 处理短信验证码”动作：复制整条短信后运行它，即可识别并同步其中的验证码。"
                              "为它设一个快捷键，收到短信时按一下即可。");
    }
    QString openTitle() const { return QStringLiteral("打开键盘快捷键设置"); }
    static QVariantList steps();
    QString commandTitle() const { return QStringLiteral("在电脑上运行“同步短信验证码”"); }
    QString commandDetail() const
    {
        return QStringLiteral("能在收到短信时运行命令的工具（手机连接工具、调制解调器脚本）可调用：\n"
                              "tavrin sms --text <短信正文> [--received-at <短信收到时间>]\n"
                              "短信正文也可从标准输入传入；收到时间可用 ISO 8601 或 Unix 秒，留空从本次处理时开始五分钟计时。");
    }
    bool captured() const { return lastCapture_.has_value(); }
    // The time of day in the user's locale, or "尚未验证".
    QString lastCaptureText() const;
    QString cloudState() const { return cloudState_; }
    AccountToastPresenter& toastPresenter() const { return *toast_; }

    // Shown: reads the status once; a failure keeps what was shown and says why.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();
    // "打开键盘快捷键设置".
    Q_INVOKABLE void openShortcutSettings();

signals:
    void statusChanged();

private:
    QObject* toastObject() const;

    Reader read_;
    Opener open_;
    std::unique_ptr<AccountToastPresenter> toast_;
    std::optional<Date> lastCapture_;
    QString cloudState_ = initialCloudState;
};

} // namespace tavrin
