// The screen owns no data: every value is read from the controller when asked, and the controller's
// change signals are forwarded as one.
#include "Tavrin/Account/AccountDetailsView.h"

#include "Shared/Model/FailureText.h"
#include "Shared/Sync/CloudController.h"
#include "Tavrin/Account/RecoveryKeyCopy.h"
#include "TavrinKit/AccountToast.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>

namespace tavrin {

// Turns the sync controller's state into properties for an account screen and its switches and
// buttons into controller calls. The getters read the controller on every call, so the signals
// wired up here are what makes bindings refresh. Switching sync on without a temporary grant opens
// the setup sheet; when that closes, the key sheet follows if the controller holds a generated
// key. enableGrant() and logout() are coroutines started without being awaited, so each checks
// after its suspension that this object still exists.
AccountDetailsView::AccountDetailsView(CloudController& cloud, RecoveryKeyCopy& keyCopy, std::function<void()> onLogout,
                                       Clock& clock, QObject* parent)
    : QObject(parent),
      cloud_(cloud),
      keyCopy_(keyCopy),
      onLogout_(std::move(onLogout)),
      toast_(std::make_unique<AccountToastPresenter>(clock))
{
    // The braced list deduces one element type, so a signal can join it only if its signature
    // matches the others.
    for (auto signal : {&CloudController::credentialsChanged, &CloudController::isConnectedChanged,
                        &CloudController::statusChanged, &CloudController::busyChanged,
                        &CloudController::autoReceiveChanged, &CloudController::isDownloadingHistoryChanged,
                        &CloudController::historyStatusChanged, &CloudController::generatedRecoveryKeyChanged})
        connect(&cloud_, signal, this, &AccountDetailsView::changed);
    // Under a plain QCoreApplication the cast gives null and windowActive_ keeps its initial true,
    // so the key counts as visible.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        windowActive_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { setWindowActive(state == Qt::ApplicationActive); });
    }
}

AccountDetailsView::~AccountDetailsView()
{
    // The sheet has no parent and may be emitting a signal further up the stack, so its deletion
    // is left to the event loop.
    if (setup_)
        setup_.release()->deleteLater();
}

QObject* AccountDetailsView::toastObject() const
{
    return toast_.get();
}

QString AccountDetailsView::email() const
{
    return cloud_.email().value_or(QString());
}

QString AccountDetailsView::cloudState() const
{
    return cloud_.isConnected() ? QStringLiteral("已连接") : cloud_.status();
}

bool AccountDetailsView::syncEnabled() const
{
    return cloud_.enabled();
}

bool AccountDetailsView::busy() const
{
    return cloud_.busy();
}

bool AccountDetailsView::autoReceive() const
{
    return cloud_.autoReceive();
}

void AccountDetailsView::setAutoReceive(bool value)
{
    if (!cloud_.enabled())
        return;
    cloud_.setAutoReceive(value);
}

bool AccountDetailsView::connected() const
{
    return cloud_.isConnected();
}

bool AccountDetailsView::downloading() const
{
    return cloud_.isDownloadingHistory();
}

bool AccountDetailsView::downloadEnabled() const
{
    return cloud_.isConnected() && !cloud_.isDownloadingHistory();
}

QString AccountDetailsView::historyStatus() const
{
    return cloud_.historyStatus().value_or(QString());
}

bool AccountDetailsView::hasHistoryStatus() const
{
    return cloud_.historyStatus().has_value();
}

bool AccountDetailsView::showRecoveryKeySection() const
{
    // Same enabled() test as showGrantSection() with the opposite test on the grant: at most one
    // section shows, and neither while sync is off.
    return cloud_.enabled() && !cloud_.credentials().temporary;
}

bool AccountDetailsView::showGrantSection() const
{
    return cloud_.enabled() && cloud_.credentials().temporary.has_value();
}

QString AccountDetailsView::grantExpiry() const
{
    const auto& grant = cloud_.credentials().temporary;
    if (!grant)
        return {};
    // expiresAt counts milliseconds since the Unix epoch, so 86400000 is one day after it; the
    // text uses local time and the default locale's short format.
    return QStringLiteral("到期时间：")
        + QLocale().toString(QDateTime::fromMSecsSinceEpoch(grant->expiresAt), QLocale::ShortFormat);
}

QString AccountDetailsView::recoveryKey() const
{
    return cloud_.generatedRecoveryKey().value_or(QString());
}

void AccountDetailsView::setWindowActive(bool active)
{
    if (active == windowActive_)
        return;
    windowActive_ = active;
    emit changed();
}

void AccountDetailsView::toggleSync(bool on)
{
    if (cloud_.busy())
        return;
    if (!on) {
        // A failure stays in the controller's message; the switch keeps showing its state.
        cloud_.disable(false);
        return;
    }
    // A temporary grant needs no recovery key, so sync starts at once instead of opening the setup
    // sheet.
    if (cloud_.credentials().temporary) {
        enableGrant();
        return;
    }
    if (setup_)
        return;
    setup_ = std::make_unique<RecoverySetupView>(cloud_);
    connect(setup_.get(), &RecoverySetupView::dismissRequested, this, &AccountDetailsView::setupClosed);
    emit sheetsChanged();
}

QCoro::Task<void> AccountDetailsView::enableGrant()
{
    QPointer<AccountDetailsView> self(this);
    std::exception_ptr failure;
    try {
        co_await cloud_.enable(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    // self is tested first: after the await this object may be gone, and reading toast_ would then
    // touch freed memory.
    if (self && failure)
        toast_->show(failureText(failure), true);
}

void AccountDetailsView::downloadHistory()
{
    if (!downloadEnabled())
        return;
    try {
        cloud_.downloadHistory();
    } catch (...) {
        toast_->show(failureText(std::current_exception()), true);
    }
}

void AccountDetailsView::showRecoveryKey()
{
    // The key sheet reads its text from the controller's generated key, so the saved key is put
    // there before sheetsChanged announces the sheet. keySheetClosed() takes it out again.
    cloud_.setGeneratedRecoveryKey(cloud_.credentials().recoveryKey);
    showingRecoveryKey_ = true;
    emit sheetsChanged();
}

void AccountDetailsView::setupClosed()
{
    if (!setup_)
        return;
    // It may be the sheet's own success that closes it: it goes once its signal has returned.
    setup_.release()->deleteLater();
    // Decided after the setup sheet is released, so one sheetsChanged reports both the closed
    // setup sheet and, if a key was generated, the opened key sheet.
    showingRecoveryKey_ = cloud_.generatedRecoveryKey().has_value();
    emit sheetsChanged();
}

void AccountDetailsView::keySheetClosed()
{
    // A second close report stops here, so the generated key is cleared once per showing.
    if (!showingRecoveryKey_)
        return;
    showingRecoveryKey_ = false;
    cloud_.setGeneratedRecoveryKey(std::nullopt);
    emit sheetsChanged();
}

void AccountDetailsView::copyRecoveryKey()
{
    const QString key = recoveryKey();
    if (key.isEmpty())
        return;
    keyCopy_.copy(key);
    // The 60 in this text is a literal; it has to change together with RecoveryKeyCopy::lifetime.
    toast_->show(QStringLiteral("恢复密钥已复制，60 秒后从剪贴板清除"));
}

void AccountDetailsView::signOut()
{
    if (!cloud_.busy())
        logout();
}

QCoro::Task<void> AccountDetailsView::logout()
{
    QPointer<AccountDetailsView> self(this);
    co_await cloud_.disable(true);
    if (!self)
        co_return;
    // An e-mail that is still there after disable(true) means the account is still signed in, so
    // the screen stays open and onLogout_ is not called.
    if (cloud_.email()) {
        toast_->show(cloud_.message().value_or(QStringLiteral("退出失败，请重试")), true);
        co_return;
    }
    if (onLogout_)
        onLogout_();
    emit dismissRequested();
}

} // namespace tavrin
