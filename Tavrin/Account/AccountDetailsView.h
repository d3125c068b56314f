// The account details screen's view model: e-mail and connection state, the sync and automatic
// receiving switches, the recent-content download, the recovery key and its sheets, the temporary
// grant's expiry, and signing out. Everything shown comes from the sync controller.
#pragma once

#include "Tavrin/Account/RecoverySetupView.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace tavrin {

class AccountToastPresenter;
class Clock;
class CloudController;
class RecoveryKeyCopy;

class AccountDetailsView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(QString cloudState READ cloudState NOTIFY changed)
    Q_PROPERTY(bool syncEnabled READ syncEnabled NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool autoReceive READ autoReceive WRITE setAutoReceive NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
    Q_PROPERTY(bool downloadEnabled READ downloadEnabled NOTIFY changed)
    Q_PROPERTY(QString historyStatus READ historyStatus NOTIFY changed)
    Q_PROPERTY(bool hasHistoryStatus READ hasHistoryStatus NOTIFY changed)
    Q_PROPERTY(bool showRecoveryKeySection READ showRecoveryKeySection NOTIFY changed)
    Q_PROPERTY(bool showGrantSection READ showGrantSection NOTIFY changed)
    Q_PROPERTY(QString grantExpiry READ grantExpiry NOTIFY changed)
    Q_PROPERTY(bool setupOpen READ setupOpen NOTIFY sheetsChanged)
    Q_PROPERTY(QObject* setup READ setupObject NOTIFY sheetsChanged)
    Q_PROPERTY(bool keySheetOpen READ keySheetOpen NOTIFY sheetsChanged)
    Q_PROPERTY(QString recoveryKey READ recoveryKey NOTIFY changed)
    // The key is drawn only while the window is in front.
    Q_PROPERTY(bool keyVisible READ keyVisible NOTIFY changed)
    Q_PROPERTY(QObject* toast READ toastObject CONSTANT)

public:
    // `onLogout` runs once after a sign-out that left nobody signed in, just before the screen
    // asks to close.
    AccountDetailsView(CloudController& cloud, RecoveryKeyCopy& keyCopy, std::function<void()> onLogout,
                       Clock& clock, QObject* parent = nullptr);
    ~AccountDetailsView() override;

    QString email() const;
    QString cloudState() const;
    bool syncEnabled() const;
    bool busy() const;
    bool autoReceive() const;
    void setAutoReceive(bool value);
    bool connected() const;
    bool downloading() const;
    bool downloadEnabled() const;
    QString historyStatus() const;
    bool hasHistoryStatus() const;
    bool showRecoveryKeySection() const;
    bool showGrantSection() const;
    // "到期时间：" and the grant's expiry, empty without a grant.
    QString grantExpiry() const;
    bool setupOpen() const { return setup_ != nullptr; }
    RecoverySetupView* setup() const { return setup_.get(); }
    bool keySheetOpen() const { return showingRecoveryKey_; }
    QString recoveryKey() const;
    bool keyVisible() const { return windowActive_; }
    void setWindowActive(bool active);
    AccountToastPresenter& toast() const { return *toast_; }

    // The "云同步" switch was flipped to `on`; the switch itself keeps showing the controller's value.
    Q_INVOKABLE void toggleSync(bool on);
    QCoro::Task<void> enableGrant();
    // "接收最近 5 分钟内容".
    Q_INVOKABLE void downloadHistory();
    // "查看恢复密钥".
    Q_INVOKABLE void showRecoveryKey();
    // The setup sheet went away, by any means.
    Q_INVOKABLE void setupClosed();
    // "已保存", or the key sheet went away by any other means.
    Q_INVOKABLE void keySheetClosed();
    // The key sheet's copy action and the field's copy shortcut.
    Q_INVOKABLE void copyRecoveryKey();
    // "退出登录".
    Q_INVOKABLE void signOut();
    QCoro::Task<void> logout();

signals:
    void changed();
    void sheetsChanged();
    void dismissRequested();

private:
    QObject* setupObject() const { return setup_.get(); }
    QObject* toastObject() const;

    CloudController& cloud_;
    RecoveryKeyCopy& keyCopy_;
    std::function<void()> onLogout_;
    std::unique_ptr<AccountToastPresenter> toast_;
    std::unique_ptr<RecoverySetupView> setup_;
    bool showingRecoveryKey_ = false;
    bool windowActive_ = true;
};

} // namespace tavrin
