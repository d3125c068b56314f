// The recovery-key setup sheet's view model: the step that switches cloud sync on for a signed-in
// account, with an empty field (a new account gets a key) or the key saved on another device.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

namespace tavrin {

class CloudController;

class RecoverySetupView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY changed)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString buttonTitle READ buttonTitle NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    explicit RecoverySetupView(CloudController& cloud, QObject* parent = nullptr);

    QString key() const { return key_; }
    // Kept exactly as typed; the controller trims it.
    void setKey(const QString& key);
    const std::optional<QString>& error() const { return error_; }
    QString errorText() const { return error_.value_or(QString()); }
    bool hasError() const { return error_.has_value(); }
    QString buttonTitle() const;
    bool busy() const;

    // "开启云同步".
    Q_INVOKABLE void enable();
    QCoro::Task<void> switchOn();
    // "取消"; nothing while the check runs.
    Q_INVOKABLE void cancel();

signals:
    void changed();
    void dismissRequested();

private:
    CloudController& cloud_;
    QString key_;
    std::optional<QString> error_;
};

} // namespace tavrin
