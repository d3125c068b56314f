// The sheet checks only emptiness: parsing and verifying the key is the controller's business.
#include "Tavrin/Account/RecoverySetupView.h"

#include "Shared/Model/FailureText.h"
#include "Shared/Sync/CloudController.h"

#include <QPointer>

namespace tavrin {

// Runs the setup sheet: the typed key goes to the controller, success asks the sheet to close, and
// a failure becomes the error text. The controller's busy flag gates both enable() and cancel(),
// and its change signal refreshes the title.
RecoverySetupView::RecoverySetupView(CloudController& cloud, QObject* parent) : QObject(parent), cloud_(cloud)
{
    connect(&cloud_, &CloudController::busyChanged, this, &RecoverySetupView::changed);
}

void RecoverySetupView::setKey(const QString& key)
{
    if (key == key_)
        return;
    key_ = key;
    emit changed();
}

QString RecoverySetupView::buttonTitle() const
{
    return cloud_.busy() ? QStringLiteral("正在校验…") : QStringLiteral("开启云同步");
}

bool RecoverySetupView::busy() const
{
    return cloud_.busy();
}

void RecoverySetupView::enable()
{
    if (!cloud_.busy())
        switchOn();
}

QCoro::Task<void> RecoverySetupView::switchOn()
{
    QPointer<RecoverySetupView> self(this);
    // An empty field becomes nullopt, meaning no key was given; a field holding only spaces is
    // still passed on as typed.
    const std::optional<QString> given = key_.isEmpty() ? std::nullopt : std::optional<QString>(key_);
    std::exception_ptr failure;
    try {
        co_await cloud_.enable(given);
    } catch (...) {
        failure = std::current_exception();
    }
    // The sheet may have been destroyed during the await, so no member is touched before this
    // test.
    if (!self)
        co_return;
    if (!failure) {
        emit dismissRequested();
        co_return;
    }
    error_ = failureText(failure);
    emit changed();
}

void RecoverySetupView::cancel()
{
    if (!cloud_.busy())
        emit dismissRequested();
}

} // namespace tavrin
