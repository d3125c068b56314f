// The account's mailbox list screen (up to four mailboxes, read by the collector devices): its
// rows, the guard for devices without a permanent account, removal with confirmation and the
// editor sheet. Pushed by "管理邮箱" from the settings and from the code inbox.
#pragma once

#include "Platform/System/NotificationCenter.h"
#include "Shared/Mail/MailConfigurationSummary.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

namespace tavrin {

class AccountToastPresenter;
class CloudController;
class Clock;
class MailConfigurationEditor;

class MailManagementView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool permanent READ permanent NOTIFY changed)
    // In place of the list while the account test fails.
    Q_PROPERTY(QString guardText READ guardText NOTIFY changed)
    // Each: {id, email, connected, badge, editLabel, removeLabel}, in the store's order.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY changed)
    Q_PROPERTY(QString syncMessage READ syncMessage NOTIFY changed)
    Q_PROPERTY(bool confirmingRemoval READ confirmingRemoval NOTIFY changed)
    Q_PROPERTY(QObject* editor READ editorObject NOTIFY editorChanged)
    Q_PROPERTY(QObject* toast READ toastObject CONSTANT)

public:
    static constexpr int maximumMailboxes = 4;

    struct Store {
        std::function<QList<MailConfigurationSummary>(const QString& owner)> list;
        std::function<std::optional<QString>(const QString& owner)> error;
        std::function<void(const QString& owner, const QString& id)> remove;
        std::function<void(const QString& owner, const std::optional<QString>& id, const QString& email,
                           const QString& secret)>
            save;
    };
    // The mailbox list store's own operations.
    static Store mailboxStore();

    MailManagementView(CloudController& cloud, Clock& clock, Store store = mailboxStore(), QObject* parent = nullptr);
    ~MailManagementView() override;

    QString title() const { return QStringLiteral("管理邮箱"); }
    // Signed in, sync on, and an account rather than a temporary grant.
    bool permanent() const;
    QString guardText() const;
    QVariantList rows() const;
    const QList<MailConfigurationSummary>& accounts() const { return accounts_; }
    bool canAdd() const { return permanent() && accounts_.size() < maximumMailboxes; }
    QString syncMessage() const { return syncMessage_.value_or(QString()); }
    bool confirmingRemoval() const { return removing_.has_value(); }
    MailConfigurationEditor* editor() const { return editor_.get(); }
    AccountToastPresenter& toastPresenter() const { return *toast_; }

    // Shown: loads, and reloads on verificationInboxChanged until disappear().
    Q_INVOKABLE void appear();
    Q_INVOKABLE void disappear();
    Q_INVOKABLE void add();
    Q_INVOKABLE void edit(const QString& id);
    Q_INVOKABLE void askRemove(const QString& id);
    Q_INVOKABLE void confirmRemove();
    // The confirmation went away without its action.
    Q_INVOKABLE void cancelRemove();
    // The editor sheet went away for any reason.
    Q_INVOKABLE void editorClosed();

signals:
    void changed();
    void editorChanged();

private:
    QString owner() const;
    QString reloadKey() const;
    void reload();
    void credentialsChanged();
    void openEditor(std::optional<MailConfigurationSummary> account);
    void closeEditor();
    QObject* editorObject() const;
    QObject* toastObject() const;

    CloudController& cloud_;
    Clock& clock_;
    Store store_;
    std::unique_ptr<AccountToastPresenter> toast_;
    QList<MailConfigurationSummary> accounts_;
    std::optional<MailConfigurationSummary> removing_;
    std::optional<QString> syncMessage_;
    std::unique_ptr<MailConfigurationEditor> editor_;
    std::optional<NotificationCenter::Registration> inboxChanges_;
    QString lastOwner_;
    bool lastPermanent_ = false;
    QString lastKey_;
};

} // namespace tavrin
