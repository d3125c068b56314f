// The desktop pairing sheet's view model: it checks that this device may pair, asks for the camera,
// joins the pairing of the scanned code (from the camera or a picked picture), shows the server's
// decision, sends the user's choice and confirmation, polls the record every 0.5 s and hands the
// result to the sync controller. Closing the sheet ends the pairing, also one still being joined.
#pragma once

#include "Platform/Core/Clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tavrin {

class AccountToastPresenter;
class CloudController;
class PhonePairing;
class QRDecoder;

class PairingView : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showDetails READ showDetails NOTIFY changed)
    Q_PROPERTY(bool showScanner READ showScanner NOTIFY changed)
    Q_PROPERTY(bool showSpinner READ showSpinner NOTIFY changed)
    Q_PROPERTY(QString spinnerText READ spinnerText NOTIFY changed)
    Q_PROPERTY(bool showPicture READ showPicture NOTIFY changed)
    Q_PROPERTY(QString pictureHint READ pictureHint NOTIFY changed)
    // Where the picture dialog opens: the Pictures folder.
    Q_PROPERTY(QUrl pictureFolder READ pictureFolder CONSTANT)
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(bool showRetry READ showRetry NOTIFY changed)
    // "choose-source", "temporary", "permanent-key", or empty: nothing to show.
    Q_PROPERTY(QString decisionKind READ decisionKind NOTIFY changed)
    Q_PROPERTY(QString directionText READ directionText NOTIFY changed)
    Q_PROPERTY(QString termText READ termText NOTIFY changed)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY changed)
    Q_PROPERTY(bool confirmEnabled READ confirmEnabled NOTIFY changed)
    Q_PROPERTY(QObject* toast READ toastObject CONSTANT)

public:
    static inline const QString deniedText = QStringLiteral("相机权限未开启，请前往系统设置允许访问相机。");
    static inline const QString noCodeInPicture = QStringLiteral("所选图片中没有找到二维码");
    static constexpr std::chrono::milliseconds pollInterval{500};

    // Whether the user lets the app use the camera. Qt 6.4 has no permission request, so the
    // default answers yes.
    using CameraAccess = std::function<QCoro::Task<bool>()>;

    PairingView(CloudController& cloud, Clock& clock = Clock::system(), CameraAccess access = {},
                QObject* parent = nullptr);
    // Closes the pairing when the sheet did not.
    ~PairingView() override;

    bool showDetails() const { return pairing_ != nullptr; }
    bool showScanner() const { return !pairing_ && cameraAllowed_ && scanning_; }
    bool showSpinner() const { return !pairing_ && !(cameraAllowed_ && scanning_) && !error_; }
    QString spinnerText() const;
    bool showPicture() const { return !pairing_ && !joining_ && available_ && !closed_; }
    QString pictureHint() const { return pictureHint_; }
    static QUrl pictureFolder();
    QString errorText() const { return error_.value_or(QString()); }
    bool hasError() const { return error_.has_value(); }
    const std::optional<QString>& error() const { return error_; }
    bool showRetry() const { return error_ && pairing_; }
    QString decisionKind() const;
    QString directionText() const;
    QString termText() const;
    QString confirmTitle() const;
    bool confirmEnabled() const;
    AccountToastPresenter& toast() const { return *toast_; }
    bool scanning() const { return scanning_; }
    bool cameraAllowed() const { return cameraAllowed_; }
    int retries() const { return retries_; }
    // The polling task's key: the pairing's id (empty without one) and the retry count.
    QString pollKey() const;
    PhonePairing* pairing() const { return pairing_.get(); }
    bool closed() const { return closed_; }
    // Whether a join, choice, confirmation or close of this sheet is still on its way to the
    // server; after close() only these keep running, and each ends its pairing there.
    bool underway() const { return *underway_ > 0; }
    // What the devices tab is told once a pairing of this decision kind finished.
    static QString outcomeText(const QString& kind);

    // The sheet came on screen.
    Q_INVOKABLE void start();
    // The scanner's first code.
    Q_INVOKABLE void scanned(const QString& code);
    // The scanner could not use the camera.
    Q_INVOKABLE void cameraFailed(const QString& message);
    // A picture the user picked; its code goes the way of a scanned one.
    Q_INVOKABLE void readPicture(const QUrl& file);
    // "重试连接".
    Q_INVOKABLE void retry();
    // "重新扫描".
    Q_INVOKABLE void rescan();
    // "使用 iPhone 的账号" ("phone") and "使用电脑的账号" ("desktop").
    Q_INVOKABLE void selectSource(const QString& source);
    // "确认授权与连接".
    Q_INVOKABLE void confirm();
    // The sheet went away, by any means: pairing mode ends and the pairing is closed.
    Q_INVOKABLE void close();

signals:
    void changed();
    void dismissRequested();

private:
    QObject* toastObject() const;
    QCoro::Task<void> prepareCamera();
    QCoro::Task<void> join(QString code);
    QCoro::Task<void> poll(std::int64_t generation);
    QCoro::Task<void> complete();
    QCoro::Task<void> act(std::function<QCoro::Task<void>(PhonePairing&)> action);
    QCoro::Task<void> reprepare(std::shared_ptr<PhonePairing> previous);
    void adopt(std::shared_ptr<PhonePairing> pairing);
    void pairingChanged();
    void restartPolling();
    void beat(std::int64_t generation);
    void report(const std::exception_ptr& failure);
    void pictureScanned(const QString& code);

    CloudController& cloud_;
    Clock& clock_;
    CameraAccess access_;
    std::unique_ptr<AccountToastPresenter> toast_;
    // Shared with the tasks that use it, so it lives until the last of them (and its close) ends.
    std::shared_ptr<PhonePairing> pairing_;
    bool scanning_ = true;
    std::optional<QString> error_;
    bool cameraAllowed_ = false;
    int retries_ = 0;
    bool joining_ = false;
    bool available_ = false;
    bool completing_ = false;
    bool closed_ = false;
    std::int64_t pollGeneration_ = 0;
    // Moved on by "重新扫描": a join started before it adopts nothing.
    std::int64_t scans_ = 0;
    std::shared_ptr<int> underway_ = std::make_shared<int>(0);
    std::unique_ptr<Clock::Alarm> pollAlarm_;
    std::unique_ptr<QRDecoder> picture_;
    QString pictureHint_;
};

} // namespace tavrin
