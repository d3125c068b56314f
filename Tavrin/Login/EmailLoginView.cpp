// Both remote steps run as detached tasks on the main thread; the sheet cannot close while one runs,
// and a task that resumes after the view model is gone touches nothing.
#include "Tavrin/Login/EmailLoginView.h"

#include "Shared/Model/FailureText.h"
#include "Shared/Sync/CloudController.h"
#include "TavrinKit/AccountToast.h"

#include <QPointer>
#include <cmath>

namespace tavrin {

EmailLoginView::EmailLoginView(CloudController& cloud, std::function<void()> onLogin, Clock& clock, QObject* parent)
    : QObject(parent),
      cloud_(cloud),
      onLogin_(std::move(onLogin)),
      clock_(clock),
      toast_(std::make_unique<AccountToastPresenter>(clock))
{
    connect(&cloud_, &CloudController::busyChanged, this, &EmailLoginView::changed);
    tick();
}

EmailLoginView::~EmailLoginView() = default;

QObject* EmailLoginView::toastObject() const
{
    return toast_.get();
}

bool EmailLoginView::validEmail(const QString& email)
{
    for (const QChar c : email) {
        if (c.isSpace())
            return false;
    }
    const QStringList pieces = email.trimmed().split(u'@', Qt::KeepEmptyParts);
    return pieces.size() == 2 && !pieces[0].isEmpty() && pieces[1].contains(u'.');
}

QString EmailLoginView::filterCode(const QString& code)
{
    QString digits;
    for (const QChar c : code) {
        if (c >= u'0' && c <= u'9' && digits.size() < codeLength)
            digits.append(c);
    }
    return digits;
}

void EmailLoginView::setEmail(const QString& email)
{
    if (email == email_)
        return;
    email_ = email;
    emit changed();
}

void EmailLoginView::setCode(const QString& code)
{
    const QString filtered = filterCode(code);
    if (filtered == code_) {
        // The field may hold the unfiltered text: the notification puts the kept value back.
        if (filtered != code)
            emit changed();
        return;
    }
    code_ = filtered;
    emit changed();
}

long long EmailLoginView::remainingSeconds() const
{
    return static_cast<long long>(std::ceil(cooldownUntil_.secondsSince(clock_.now())));
}

QString EmailLoginView::resendTitle() const
{
    if (sending_)
        return QStringLiteral("发送中…");
    if (const long long left = remainingSeconds(); left >= 1)
        return QString::number(left) + QStringLiteral("s 后重发");
    return codeRequested_ ? QStringLiteral("重新发送") : QStringLiteral("获取验证码");
}

bool EmailLoginView::canResend() const
{
    return validEmail(email_) && !sending_ && remainingSeconds() <= 0 && !cloud_.busy();
}

bool EmailLoginView::canLogin() const
{
    return validEmail(email_) && codeRequested_ && code_.size() == codeLength && !cloud_.busy() && !sending_;
}

bool EmailLoginView::busy() const
{
    return cloud_.busy();
}

QString EmailLoginView::loginTitle() const
{
    return cloud_.busy() ? QStringLiteral("正在登录…") : QStringLiteral("登录 / 注册");
}

bool EmailLoginView::canClose() const
{
    return !cloud_.busy() && !sending_;
}

bool EmailLoginView::emailEnabled() const
{
    return !sending_ && !cloud_.busy();
}

bool EmailLoginView::codeEnabled() const
{
    return !cloud_.busy();
}

void EmailLoginView::tick()
{
    emit changed();
    timeline_ = clock_.schedule(std::chrono::seconds(1), [this] { tick(); });
}

void EmailLoginView::resend()
{
    if (canResend())
        requestCode();
}

QCoro::Task<void> EmailLoginView::requestCode()
{
    QPointer<EmailLoginView> self(this);
    sending_ = true;
    emit changed();
    std::exception_ptr failure;
    try {
        co_await cloud_.sendCode(trimmedEmail());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        fail(QStringLiteral("发送失败："), failure);
    } else {
        codeRequested_ = true;
        cooldownUntil_ = clock_.now().addingSeconds(double(cooldown.count()));
        error_.reset();
        emit focusCodeRequested();
        toast_->show(QStringLiteral("验证码已发送，请查收邮箱"));
    }
    sending_ = false;
    emit changed();
}

void EmailLoginView::fail(const QString& prefix, const std::exception_ptr& failure)
{
    const QString text = failureText(failure);
    error_ = text;
    toast_->show(prefix + text, true);
}

void EmailLoginView::submitEmail()
{
    emit focusCodeRequested();
}

void EmailLoginView::login()
{
    if (!canLogin())
        return;
    emit clearFocusRequested();
    signIn();
}

QCoro::Task<void> EmailLoginView::signIn()
{
    QPointer<EmailLoginView> self(this);
    std::exception_ptr failure;
    try {
        co_await cloud_.login(trimmedEmail(), code_);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        fail(QStringLiteral("登录失败："), failure);
        emit changed();
        co_return;
    }
    if (onLogin_)
        onLogin_();
    emit dismissRequested();
}

void EmailLoginView::cancel()
{
    if (canClose())
        emit dismissRequested();
}

} // namespace tavrin
