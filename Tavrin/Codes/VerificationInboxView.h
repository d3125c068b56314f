// The code inbox's rows: the codes valid now under the owner's search and device filter, each with
// its countdown; a tap copies a code, a swipe deletes it and the full form's header clears the inbox.
// The owner reads the inbox and hands the snapshot in; this screen only writes through the store.
#pragma once

#include "Platform/Core/Clock.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "TavrinKit/SecondTick.h"

#include <QObject>
#include <QVariantList>
#include <memory>
#include <optional>

namespace tavrin {

class AccountToastPresenter;

class VerificationInboxView : public QObject {
    Q_OBJECT
    // Each row: {id, code, service, summary, symbol, accessibilityLabel}.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(bool embedded READ embedded NOTIFY rowsChanged)
    // "清除" works while the inbox holds any record, whatever the filters hide.
    Q_PROPERTY(bool canClear READ canClear NOTIFY rowsChanged)
    Q_PROPERTY(QString placeholderTitle READ placeholderTitle CONSTANT)
    Q_PROPERTY(QString placeholderDescription READ placeholderDescription NOTIFY rowsChanged)
    // Moves once a second while rows are shown; countdown texts bind to it.
    Q_PROPERTY(int tick READ tick NOTIFY tickChanged)

public:
    VerificationInboxView(AccountToastPresenter& toast, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~VerificationInboxView() override;

    // What the owner renders the view with; rows are computed afresh from it.
    void render(const QString& query, const std::optional<QString>& sourceDevice, const QString& localDeviceID,
                const VerificationInboxStore::State& state, bool embedded);

    const std::vector<VerificationCode>& visibleCodes() const { return visible_; }
    QVariantList rows() const;
    bool embedded() const { return embedded_; }
    bool canClear() const { return !state_.records.empty(); }
    QString placeholderTitle() const { return QStringLiteral("等待新的验证码"); }
    QString placeholderDescription() const;
    int tick() const { return ticker_.count(); }

    // Whole seconds left, rounded up, never below 0, as "N 秒".
    Q_INVOKABLE QString countdown(const QString& id) const;
    Q_INVOKABLE void copy(const QString& id);
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void clearAll();

    static QString countdownText(Date expiresAt, Date now);

signals:
    void rowsChanged();
    void tickChanged();

private:
    const VerificationCode* find(const QString& id) const;

    AccountToastPresenter& toast_;
    Clock& clock_;
    QString query_;
    std::optional<QString> sourceDevice_;
    QString localDeviceID_;
    VerificationInboxStore::State state_;
    bool embedded_ = false;
    std::vector<VerificationCode> visible_;
    SecondTick ticker_;
};

} // namespace tavrin
