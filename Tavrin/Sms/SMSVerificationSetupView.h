// The guide to feeding SMS text to the code action: the action comes with the app, a button that
// opens the automation tool, the five steps of the automation, and the inbox's last capture and
// cloud status as read when the screen was shown. On the desktop the tool is whatever runs a
// command on an incoming SMS, which calls `tavrin sms`; its URL is the "TavrinShortcutsURL" setting.
#pragma once

#include "Platform/Core/Date.h"

#include <QObject>
#include <QString>
#include <QUrl>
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
    static constexpr char shortcutsURLKey[] = "TavrinShortcutsURL";
    static inline const QString initialCloudState = QStringLiteral("等待验证");

    // The inbox's last capture and cloud status; throws ClipboardFailure.
    using Reader = std::function<std::pair<std::optional<Date>, QString>()>;
    // Asks the system to open a URL; false when it did not.
    using Opener = std::function<bool(const QUrl&)>;

    // By default the code inbox and QDesktopServices::openUrl on the setting's URL.
    explicit SMSVerificationSetupView(Clock& clock, Reader read = {}, Opener open = {}, QObject* parent = nullptr);
    ~SMSVerificationSetupView() override;

    QString title() const { return QStringLiteral("短信自动化"); }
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
    // "打开快捷指令".
    Q_INVOKABLE void openShortcuts();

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
