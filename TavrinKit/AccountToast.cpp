// The dismissal timer keys on the toast's id, so a late timer never clears a newer toast.
#include "TavrinKit/AccountToast.h"


namespace tavrin {

AccountToastPresenter::AccountToastPresenter(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

void AccountToastPresenter::setToast(std::optional<AccountToast> toast)
{
    const std::optional<QUuid> before = toast_ ? std::optional(toast_->id) : std::nullopt;
    const std::optional<QUuid> after = toast ? std::optional(toast->id) : std::nullopt;
    toast_ = std::move(toast);
    if (before == after)
        return;
    emit toastChanged();
    startRun();
}

void AccountToastPresenter::disappear()
{
    onScreen_ = false;
    alarm_.reset();
}

void AccountToastPresenter::appear()
{
    if (onScreen_)
        return;
    onScreen_ = true;
    startRun();
}

QString AccountToastPresenter::symbol() const
{
    return isError() ? QStringLiteral("exclamationmark.circle") : QStringLiteral("checkmark.circle");
}

void AccountToastPresenter::startRun()
{
    alarm_.reset();
    if (!toast_ || !onScreen_)
        return;
    const QUuid id = toast_->id;
    emit announced(toast_->message);
    alarm_ = clock_.schedule(lifetime, [this, id] {
        alarm_.reset();
        if (toast_ && toast_->id == id) {
            toast_.reset();
            emit toastChanged();
        }
    });
}

} // namespace tavrin
