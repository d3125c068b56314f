// The short banner at the bottom of a screen that confirms an action or reports a failure and goes
// away by itself three seconds after it appeared.
#pragma once

#include "Platform/Core/Clock.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace tavrin {

// One message; two toasts are the same toast only when their ids are equal.
struct AccountToast {
    explicit AccountToast(QString message, bool isError = false)
        : id(QUuid::createUuid()), message(std::move(message)), isError(isError) {}

    QUuid id;
    QString message;
    bool isError;
};

// Holds a screen's optional toast and clears it three seconds after it was shown, unless it was
// replaced or cleared first. There is no queue: a new toast replaces the shown one at once.
class AccountToastPresenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY toastChanged)
    Q_PROPERTY(QString message READ message NOTIFY toastChanged)
    Q_PROPERTY(bool isError READ isError NOTIFY toastChanged)
    // The banner's icon: "exclamationmark.circle" for a failure, else "checkmark.circle".
    Q_PROPERTY(QString symbol READ symbol NOTIFY toastChanged)

public:
    static constexpr std::chrono::seconds lifetime{3};

    explicit AccountToastPresenter(Clock& clock = Clock::system(), QObject* parent = nullptr);

    const std::optional<AccountToast>& toast() const { return toast_; }
    // A toast with the id of the shown one changes nothing and does not restart the timer.
    void setToast(std::optional<AccountToast> toast);
    void show(const QString& message, bool isError = false) { setToast(AccountToast(message, isError)); }
    Q_INVOKABLE void clear() { setToast(std::nullopt); }

    // The host left the screen: the timer stops and the toast stays. appear() starts it again.
    void disappear();
    void appear();

    bool shown() const { return toast_.has_value(); }
    QString message() const { return toast_ ? toast_->message : QString(); }
    bool isError() const { return toast_ && toast_->isError; }
    QString symbol() const;

signals:
    void toastChanged();
    // Stands in for the screen reader announcement (Qt 6.4 has no announcement event).
    void announced(const QString& message);

private:
    void startRun();

    Clock& clock_;
    std::optional<AccountToast> toast_;
    std::unique_ptr<Clock::Alarm> alarm_;
    bool onScreen_ = true;
};

} // namespace tavrin
