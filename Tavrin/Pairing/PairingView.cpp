// Every task started here runs on the main thread and holds the pairing it works on. A task that
// ends after the sheet closed writes nothing into the view model and closes its pairing at once,
// so no pairing stays pending on the server and no key or token outlives the sheet.
#include "Tavrin/Pairing/PairingView.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/LiveCount.h"
#include "Shared/Cloud/Pairing/PhonePairing.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Sync/CloudController.h"
#include "Tavrin/Scanner/QRDecoder.h"
#include "TavrinKit/AccountToast.h"

#include <QPointer>
#include <QStandardPaths>

namespace tavrin {

namespace {

QCoro::Task<bool> granted()
{
    co_return true;
}

// Owns the pairing until its close has ended, counted as under way meanwhile.
QCoro::Task<void> closePairing(std::shared_ptr<PhonePairing> pairing, std::shared_ptr<int> underway)
{
    const LiveCount counted(std::move(underway));
    pairing->setObserver({});
    co_await pairing->close();
}

bool confirmedByPhone(const PhonePairing& pairing)
{
    const auto& confirmations = pairing.row().confirmations;
    const auto it = confirmations.find(QStringLiteral("phone"));
    return it != confirmations.end() && it->second;
}

} // namespace

PairingView::PairingView(CloudController& cloud, Clock& clock, CameraAccess access, QObject* parent)
    : QObject(parent),
      cloud_(cloud),
      clock_(clock),
      access_(access ? std::move(access) : CameraAccess(granted)),
      toast_(std::make_unique<AccountToastPresenter>(clock))
{
}

PairingView::~PairingView()
{
    close();
}

QObject* PairingView::toastObject() const
{
    return toast_.get();
}

QString PairingView::spinnerText() const
{
    return scanning_ ? QStringLiteral("准备扫码…") : QStringLiteral("正在连接电脑…");
}

QString PairingView::decisionKind() const
{
    if (!pairing_ || !pairing_->row().decision)
        return {};
    const QString& kind = pairing_->row().decision->kind;
    if (kind == u"choose-source" || kind == u"temporary" || kind == u"permanent-key")
        return kind;
    return {};
}

QString PairingView::directionText() const
{
    if (!pairing_ || !pairing_->row().decision)
        return {};
    return pairing_->row().decision->source == QStringLiteral("phone") ? QStringLiteral("由 iPhone 向电脑授权")
                                                                       : QStringLiteral("由电脑向 iPhone 授权");
}

QString PairingView::termText() const
{
    const QString kind = decisionKind();
    if (kind == u"temporary")
        return QStringLiteral("可交换剪贴板并读取云端历史，24 小时后断开。已下载内容无法收回。");
    if (kind == u"permanent-key")
        return QStringLiteral("为同账号设备加密传递恢复密钥，完成永久密钥认证。");
    return {};
}

QString PairingView::confirmTitle() const
{
    return pairing_ && confirmedByPhone(*pairing_) ? QStringLiteral("已确认，等待电脑…") : QStringLiteral("确认授权与连接");
}

bool PairingView::confirmEnabled() const
{
    return pairing_ && !pairing_->working() && !confirmedByPhone(*pairing_);
}

QString PairingView::pollKey() const
{
    return (pairing_ ? pairing_->row().id : QString()) + QString::number(retries_);
}

void PairingView::start()
{
    if (closed_)
        return;
    cloud_.setPairingActive(true);
    prepareCamera();
}

QCoro::Task<void> PairingView::prepareCamera()
{
    QPointer<PairingView> self(this);
    std::exception_ptr refused;
    try {
        co_await cloud_.checkPairingAvailable();
    } catch (...) {
        refused = std::current_exception();
    }
    if (!self || closed_)
        co_return;
    if (refused) {
        available_ = false;
        report(refused);
        co_return;
    }
    available_ = true;
    emit changed();
    const bool allowed = co_await access_();
    if (!self || closed_)
        co_return;
    cameraAllowed_ = allowed;
    if (!allowed)
        error_ = deniedText;
    emit changed();
}

void PairingView::scanned(const QString& code)
{
    if (!scanning_ || closed_)
        return;
    scanning_ = false;
    pictureHint_.clear();
    emit changed();
    join(code);
}

void PairingView::cameraFailed(const QString& message)
{
    if (closed_)
        return;
    error_ = message;
    scanning_ = false;
    emit changed();
}

QUrl PairingView::pictureFolder()
{
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
}

void PairingView::readPicture(const QUrl& file)
{
    if (!showPicture() || !file.isLocalFile())
        return;
    picture_ = std::make_unique<QRDecoder>();
    connect(picture_.get(), &QRDecoder::decoded, this, &PairingView::pictureScanned);
    connect(picture_.get(), &QRDecoder::nothingFound, this, [this] {
        pictureHint_ = noCodeInPicture;
        emit changed();
    });
    pictureHint_.clear();
    emit changed();
    picture_->submitFile(file.toLocalFile());
}

void PairingView::pictureScanned(const QString& code)
{
    if (!showPicture())
        return;
    // A picture stands in for the camera, also after the camera failed.
    error_.reset();
    scanning_ = true;
    scanned(code);
}

QCoro::Task<void> PairingView::join(QString code)
{
    QPointer<PairingView> self(this);
    const std::shared_ptr<int> underway = underway_;
    const LiveCount counted(underway);
    const std::int64_t scan = scans_;
    joining_ = true;
    emit changed();
    std::shared_ptr<PhonePairing> joined;
    std::exception_ptr failure;
    try {
        joined = co_await cloud_.joinPairing(code);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || closed_ || scan != scans_) {
        // The sheet is gone, or "重新扫描" left this code behind: end this pairing on the server
        // and wipe its secrets now.
        if (joined)
            co_await closePairing(std::move(joined), underway);
        co_return;
    }
    joining_ = false;
    if (failure) {
        report(failure);
        co_return;
    }
    adopt(std::move(joined));
}

void PairingView::adopt(std::shared_ptr<PhonePairing> pairing)
{
    // Only one pairing is followed: one it replaces is ended on the server, not left pending.
    if (pairing_ && pairing_ != pairing)
        closePairing(std::move(pairing_), underway_);
    pairing_ = std::move(pairing);
    completing_ = false;
    PhonePairing* observed = pairing_.get();
    // A poll of this pairing may end after the sheet is gone.
    pairing_->setObserver([self = QPointer<PairingView>(this), observed] {
        if (self && self->pairing_.get() == observed)
            self->pairingChanged();
    });
    emit changed();
    restartPolling();
}

void PairingView::pairingChanged()
{
    emit changed();
    if (pairing_ && pairing_->completed() && !completing_ && !closed_)
        complete();
}

void PairingView::restartPolling()
{
    ++pollGeneration_;
    pollAlarm_.reset();
    if (pairing_)
        beat(pollGeneration_);
}

void PairingView::beat(std::int64_t generation)
{
    if (generation != pollGeneration_ || closed_ || !pairing_ || pairing_->completed() || error_) {
        pollAlarm_.reset();
        return;
    }
    poll(generation);
    // The poll may have failed at once and stopped the loop.
    if (generation != pollGeneration_ || closed_ || error_)
        return;
    pollAlarm_ = clock_.schedule(pollInterval, [this, generation] { beat(generation); });
}

QCoro::Task<void> PairingView::poll(std::int64_t generation)
{
    QPointer<PairingView> self(this);
    std::shared_ptr<PhonePairing> pairing = pairing_;
    std::exception_ptr failure;
    try {
        co_await pairing->tick();
    } catch (const CancellationError&) {
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self || closed_)
        co_return;
    // A poll of a polling task that was stopped or restarted, or of a finished pairing, says nothing.
    if (generation != pollGeneration_ || pairing != pairing_ || pairing->completed())
        co_return;
    report(failure);
    pollAlarm_.reset();
}

QCoro::Task<void> PairingView::complete()
{
    QPointer<PairingView> self(this);
    completing_ = true;
    std::shared_ptr<PhonePairing> pairing = pairing_;
    std::exception_ptr failure;
    try {
        co_await cloud_.pairingCompleted();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || closed_)
        co_return;
    if (failure) {
        report(failure);
        co_return;
    }
    cloud_.setMessage(outcomeText(pairing->row().decision ? pairing->row().decision->kind : QString()));
    emit dismissRequested();
}

QString PairingView::outcomeText(const QString& kind)
{
    if (kind == u"noop")
        return QStringLiteral("两台设备均已认证，无需重复操作");
    if (kind == u"temporary")
        return QStringLiteral("临时授权成功，有效期 24 小时");
    return QStringLiteral("密钥认证成功");
}

void PairingView::retry()
{
    if (!error_ || closed_)
        return;
    error_.reset();
    ++retries_;
    emit changed();
    restartPolling();
}

void PairingView::rescan()
{
    if (closed_)
        return;
    std::shared_ptr<PhonePairing> previous = std::move(pairing_);
    // A join still under way belongs to the code left behind.
    ++scans_;
    joining_ = false;
    ++pollGeneration_;
    pollAlarm_.reset();
    error_.reset();
    scanning_ = true;
    completing_ = false;
    pictureHint_.clear();
    emit changed();
    reprepare(std::move(previous));
}

QCoro::Task<void> PairingView::reprepare(std::shared_ptr<PhonePairing> previous)
{
    QPointer<PairingView> self(this);
    if (previous)
        co_await closePairing(std::move(previous), underway_);
    if (self && !closed_)
        co_await prepareCamera();
}

void PairingView::selectSource(const QString& source)
{
    act([source](PhonePairing& pairing) { return pairing.select(source); });
}

void PairingView::confirm()
{
    if (confirmEnabled())
        act([](PhonePairing& pairing) { return pairing.confirm(); });
}

QCoro::Task<void> PairingView::act(std::function<QCoro::Task<void>(PhonePairing&)> action)
{
    if (!pairing_ || closed_)
        co_return;
    QPointer<PairingView> self(this);
    const std::shared_ptr<int> underway = underway_;
    const LiveCount counted(underway);
    std::shared_ptr<PhonePairing> pairing = pairing_;
    std::exception_ptr failure;
    try {
        co_await action(*pairing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || closed_) {
        // It may have moved the pairing on after the sheet's own close: close it again.
        co_await closePairing(std::move(pairing), underway);
        co_return;
    }
    if (failure && pairing == pairing_)
        report(failure);
}

void PairingView::report(const std::exception_ptr& failure)
{
    const QString text = failureText(failure);
    error_ = text;
    toast_->show(text, true);
    emit changed();
}

void PairingView::close()
{
    if (closed_)
        return;
    closed_ = true;
    ++pollGeneration_;
    pollAlarm_.reset();
    picture_.reset();
    cloud_.setPairingActive(false);
    if (pairing_)
        closePairing(std::move(pairing_), underway_);
}

} // namespace tavrin
