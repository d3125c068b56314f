// The devices tab's view model: who is signed in, this device and the account's other devices with
// their connection state, the entries to sign-in, account details and desktop pairing, and the
// sync controller's notices as toasts.
#pragma once

#include "Platform/Core/Date.h"
#include "Shared/Cloud/CloudDevice.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>

namespace tavrin {

class AccountDetailsView;
class AccountToastPresenter;
class Clock;
class CloudController;
class EmailLoginView;
class PairingView;
class RecoveryKeyCopy;

class DevicesView : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(QString headerLabel READ headerLabel NOTIFY changed)
    Q_PROPERTY(QString headerSymbol READ headerSymbol NOTIFY changed)
    // "secondary", "orange" or "green".
    Q_PROPERTY(QString headerTone READ headerTone NOTIFY changed)
    Q_PROPERTY(bool temporary READ temporary NOTIFY changed)
    Q_PROPERTY(QString sectionTitle READ sectionTitle NOTIFY changed)
    // One map per row: id, name, subtitle, symbol, state, connected, local, temporary, temporaryLabel.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    // "", "login" or "scan".
    Q_PROPERTY(QString sheet READ sheet NOTIFY sheetChanged)
    Q_PROPERTY(QObject* login READ loginObject NOTIFY sheetChanged)
    Q_PROPERTY(QObject* pairing READ pairingObject NOTIFY sheetChanged)
    Q_PROPERTY(QObject* details READ detailsObject NOTIFY detailsChanged)
    Q_PROPERTY(QObject* toast READ toastObject CONSTANT)

public:
    static inline const QString connectedText = QStringLiteral("已连接");
    static inline const QString disconnectedText = QStringLiteral("未连接");
    // Another device counts as present when the directory saw it less than this long ago.
    static constexpr double presenceSeconds = 75;

    // Makes the pairing screen's view model; tests give one with their own camera permission.
    using PairingFactory = std::function<std::unique_ptr<PairingView>(CloudController&)>;

    DevicesView(CloudController& cloud, Clock& clock, QObject* parent = nullptr);
    ~DevicesView() override;
    void setPairingFactory(PairingFactory factory) { pairingFactory_ = std::move(factory); }

    // The state text of another device's row.
    static QString connectionState(const CloudDevice& device, bool isConnected, bool authoritativePresence, Date now);

    bool signedIn() const;
    QString email() const;
    QString headerLabel() const;
    QString headerSymbol() const;
    QString headerTone() const;
    bool temporary() const;
    QString sectionTitle() const;
    QVariantList rows() const;
    QString sheet() const { return sheet_; }
    EmailLoginView* login() const { return login_.get(); }
    PairingView* pairing() const { return pairing_.get(); }
    AccountDetailsView* details() const { return details_.get(); }
    AccountToastPresenter& toast() const { return *toast_; }

    // The tab came on screen; from the first time on the controller's notices become toasts.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();
    // "登录 / 注册" on the login card.
    Q_INVOKABLE void openLogin();
    // The scan button: clears the controller's notice, then opens the pairing sheet.
    Q_INVOKABLE void openScan();
    // The open sheet went away, by any means.
    Q_INVOKABLE void sheetClosed();
    // The account header.
    Q_INVOKABLE void openDetails();
    // The details screen was left.
    Q_INVOKABLE void detailsClosed();

signals:
    void changed();
    void sheetChanged();
    void detailsChanged();

private:
    QObject* loginObject() const;
    QObject* pairingObject() const;
    QObject* detailsObject() const;
    QObject* toastObject() const;
    void notice();
    static QString temporaryLabel(std::int64_t expiresAt);
    template<typename T>
    static void discard(std::unique_ptr<T>& screen);

    CloudController& cloud_;
    Clock& clock_;
    std::unique_ptr<AccountToastPresenter> toast_;
    std::unique_ptr<RecoveryKeyCopy> keyCopy_;
    PairingFactory pairingFactory_;
    QString sheet_;
    std::unique_ptr<EmailLoginView> login_;
    std::unique_ptr<PairingView> pairing_;
    std::unique_ptr<AccountDetailsView> details_;
    bool watching_ = false;
};

} // namespace tavrin
