// The e-mail code sign-in sheet's view model: the address and code fields, the code request with
// its 60-second resend count-down, and the sign-in itself through the sync controller.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Core/Date.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tavrin {

class AccountToastPresenter;
class CloudController;

class EmailLoginView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
    Q_PROPERTY(bool codeRequested READ codeRequested NOTIFY changed)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString resendTitle READ resendTitle NOTIFY changed)
    Q_PROPERTY(bool canResend READ canResend NOTIFY changed)
    Q_PROPERTY(bool canLogin READ canLogin NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString loginTitle READ loginTitle NOTIFY changed)
    // Covers "取消" and every other way of closing the sheet.
    Q_PROPERTY(bool canClose READ canClose NOTIFY changed)
    Q_PROPERTY(bool emailEnabled READ emailEnabled NOTIFY changed)
    Q_PROPERTY(bool codeEnabled READ codeEnabled NOTIFY changed)
    Q_PROPERTY(QObject* toast READ toastObject CONSTANT)

public:
    static constexpr std::chrono::seconds cooldown{60};
    static constexpr int codeLength = 6;

    // `onLogin` runs once after a successful sign-in, just before the sheet asks to close.
    EmailLoginView(CloudController& cloud, std::function<void()> onLogin, Clock& clock = Clock::system(),
                   QObject* parent = nullptr);
    ~EmailLoginView() override;

    // The address rule that gates both buttons: no white space as typed, and trimmed, exactly one
    // "@" with something before it and a "." somewhere after it.
    static bool validEmail(const QString& email);
    // ASCII digits only, the first six of them.
    static QString filterCode(const QString& code);

    QString email() const { return email_; }
    void setEmail(const QString& email);
    QString code() const { return code_; }
    // Every change is filtered before it is kept.
    void setCode(const QString& code);
    bool codeRequested() const { return codeRequested_; }
    bool sending() const { return sending_; }
    const std::optional<QString>& error() const { return error_; }
    QString errorText() const { return error_.value_or(QString()); }
    bool hasError() const { return error_.has_value(); }
    // Whole seconds left of the resend cooldown; zero or less once it is over.
    long long remainingSeconds() const;
    QString resendTitle() const;
    bool canResend() const;
    bool canLogin() const;
    bool busy() const;
    QString loginTitle() const;
    bool canClose() const;
    bool emailEnabled() const;
    bool codeEnabled() const;
    AccountToastPresenter& toast() const { return *toast_; }

    // The resend button.
    Q_INVOKABLE void resend();
    QCoro::Task<void> requestCode();
    // The return key of the address field: the focus moves to the code field.
    Q_INVOKABLE void submitEmail();
    // The login button.
    Q_INVOKABLE void login();
    QCoro::Task<void> signIn();
    // "取消"; nothing while an operation runs.
    Q_INVOKABLE void cancel();

signals:
    void changed();
    void focusCodeRequested();
    void clearFocusRequested();
    void dismissRequested();

private:
    QObject* toastObject() const;
    QString trimmedEmail() const { return email_.trimmed(); }
    // The failure inline, and after `prefix` as an error toast.
    void fail(const QString& prefix, const std::exception_ptr& failure);
    // The one-second timeline of the resend button.
    void tick();

    CloudController& cloud_;
    std::function<void()> onLogin_;
    Clock& clock_;
    std::unique_ptr<AccountToastPresenter> toast_;
    QString email_;
    QString code_;
    bool codeRequested_ = false;
    bool sending_ = false;
    Date cooldownUntil_ = Date::fromReferenceSeconds(-1e12); // the distant past
    std::optional<QString> error_;
    std::unique_ptr<Clock::Alarm> timeline_;
};

} // namespace tavrin
