// The sheet that adds a mailbox to the account's list or edits one: address and secret go to the
// mailbox list store as typed, which checks them; the secret never outlives the sheet.
#pragma once

#include "Shared/Mail/MailConfigurationSummary.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace tavrin {

class AccountToastPresenter;
class Clock;

// What presents one editor sheet: a new id for every presentation.
struct MailEditorRoute {
    QUuid id = QUuid::createUuid();
    std::optional<MailConfigurationSummary> account;
    QString owner;
};

class MailConfigurationEditor : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    // The password field's text. Cleared on every close; never logged, never filled from storage.
    Q_PROPERTY(QString secret READ secret WRITE setSecret NOTIFY secretChanged)
    Q_PROPERTY(QString emailPlaceholder READ emailPlaceholder CONSTANT)
    Q_PROPERTY(QString secretPlaceholder READ secretPlaceholder CONSTANT)
    Q_PROPERTY(QObject* toast READ toastObject CONSTANT)

public:
    using Save = std::function<void(const QString& owner, const std::optional<QString>& id, const QString& email,
                                    const QString& secret)>;

    // `save` is the mailbox list store's save unless a test hands in its own.
    MailConfigurationEditor(const MailEditorRoute& route, std::function<void()> saved, Clock& clock,
                            Save save = {}, QObject* parent = nullptr);
    ~MailConfigurationEditor() override;

    QString title() const;
    QString email() const { return email_; }
    void setEmail(const QString& email);
    QString secret() const { return secret_; }
    void setSecret(const QString& secret);
    QString emailPlaceholder() const { return QStringLiteral("name@126.com / qq.com / gmail.com"); }
    QString secretPlaceholder() const;
    AccountToastPresenter& toastPresenter() const { return *toast_; }

    // "保存": stored, then verificationCloudChanged, the secret cleared, `saved`, the sheet closed.
    // A refusal shows the store's text and keeps both fields.
    Q_INVOKABLE void save();
    // "取消": nothing stored or posted.
    Q_INVOKABLE void cancel();
    // The sheet went away for any reason.
    Q_INVOKABLE void closed();

signals:
    void emailChanged();
    void secretChanged();
    void dismissRequested();

private:
    QObject* toastObject() const;

    std::optional<MailConfigurationSummary> account_;
    QString owner_;
    std::function<void()> saved_;
    Save save_;
    std::unique_ptr<AccountToastPresenter> toast_;
    QString email_;
    QString secret_;
};

} // namespace tavrin
