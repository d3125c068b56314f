// Rows, sections and texts are worked out from the controller whenever they are read; the tab keeps
// only which sheet or pushed screen is open and its toast.
#include "Tavrin/Devices/DevicesView.h"

#include "Platform/System/OperatingSystem.h"
#include "Shared/Model/DeviceIdentity.h"
#include "Shared/Sync/CloudController.h"
#include "Tavrin/Account/AccountDetailsView.h"
#include "Tavrin/Account/RecoveryKeyCopy.h"
#include "Tavrin/Login/EmailLoginView.h"
#include "Tavrin/Pairing/PairingView.h"
#include "TavrinKit/AccountToast.h"
#include "Shared/Model/DeviceKind.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QVariantMap>

namespace tavrin {

// The controller and the clock are kept as references, so both must outlive this object. The
// default pairing factory captures the clock the same way; setPairingFactory replaces it, which
// affects only sheets opened afterwards.
DevicesView::DevicesView(CloudController& cloud, Clock& clock, QObject* parent)
    : QObject(parent),
      cloud_(cloud),
      clock_(clock),
      toast_(std::make_unique<AccountToastPresenter>(clock)),
      keyCopy_(std::make_unique<RecoveryKeyCopy>(clock)),
      pairingFactory_([&clock](CloudController& c) { return std::make_unique<PairingView>(c, clock); })
{
    // The getters cache nothing, so these five signals can share one relay: a single changed()
    // makes every bound property be read again from the controller.
    for (auto signal : {&CloudController::credentialsChanged, &CloudController::devicesChanged,
                        &CloudController::isConnectedChanged, &CloudController::authoritativePresenceChanged,
                        &CloudController::localDeviceIDChanged})
        connect(&cloud_, signal, this, &DevicesView::changed);
    connect(&cloud_, &CloudController::messageChanged, this, &DevicesView::notice);
}

DevicesView::~DevicesView()
{
    // Quitting with the pairing sheet open: the desktop is told now rather than when its code
    // expires. The app's event loop has ended, so the close gets a bounded while of its own.
    if (pairing_) {
        // close() is called first, then events are pumped in slices of up to 20 ms until
        // underway() turns false. The 10-second cap keeps quitting from hanging when the close
        // never finishes.
        pairing_->close();
        QElapsedTimer elapsed;
        elapsed.start();
        while (pairing_->underway() && elapsed.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The screens may still be drawn this turn of the event loop.
    discard(login_);
    discard(pairing_);
    discard(details_);
}

// Gives up ownership at once but deletes later. The member is null as soon as this returns, while
// the object survives until its deferred deletion runs; that matters because a screen's own
// dismissRequested leads here, so its code may still be on the stack. An empty pointer is left
// alone.
template<typename T>
void DevicesView::discard(std::unique_ptr<T>& screen)
{
    if (screen)
        screen.release()->deleteLater();
}

QObject* DevicesView::loginObject() const { return login_.get(); }
QObject* DevicesView::pairingObject() const { return pairing_.get(); }
QObject* DevicesView::detailsObject() const { return details_.get(); }
QObject* DevicesView::toastObject() const { return toast_.get(); }

// The checks run from strongest to weakest. Without a connection of our own no other device counts
// as connected, and with authoritative presence the last-seen time is not consulted. Otherwise the
// age decides, strictly below the limit: seen 74 s ago is connected, 75 s ago is not, and a device
// with no last-seen time is not.
QString DevicesView::connectionState(const CloudDevice& device, bool isConnected, bool authoritativePresence, Date now)
{
    if (!isConnected)
        return disconnectedText;
    if (authoritativePresence)
        return connectedText;
    return device.lastSeen() && now.secondsSince(*device.lastSeen()) < presenceSeconds ? connectedText
                                                                                        : disconnectedText;
}

bool DevicesView::signedIn() const
{
    return cloud_.email().has_value();
}

QString DevicesView::email() const
{
    return cloud_.email().value_or(QString());
}

QString DevicesView::headerLabel() const
{
    return cloud_.enabled() && cloud_.isConnected() ? QStringLiteral("云同步已连接") : QStringLiteral("云同步未连接");
}

QString DevicesView::headerSymbol() const
{
    return cloud_.enabled() && cloud_.isConnected() ? QStringLiteral("checkmark.icloud") : QStringLiteral("icloud");
}

QString DevicesView::headerTone() const
{
    // Tested before the connection, so a disabled sync is "secondary" whatever isConnected() says;
    // orange is left for sync that is enabled but not connected.
    if (!cloud_.enabled())
        return QStringLiteral("secondary");
    return cloud_.isConnected() ? QStringLiteral("green") : QStringLiteral("orange");
}

bool DevicesView::temporary() const
{
    return cloud_.credentials().temporary.has_value();
}

QString DevicesView::sectionTitle() const
{
    return cloud_.isConnected() ? QStringLiteral("已连接设备") : QStringLiteral("设备");
}

QString DevicesView::temporaryLabel(std::int64_t expiresAt)
{
    // expiresAt is in milliseconds since the epoch and is shown in local time, in the default
    // locale's short format.
    return QStringLiteral("临时授权至 ") + QLocale().toString(QDateTime::fromMSecsSinceEpoch(expiresAt), QLocale::ShortFormat);
}

QVariantList DevicesView::rows() const
{
    const auto row = [](const QString& id, const QString& name, const QString& subtitle, const QString& symbol,
                        const QString& state, bool local, std::optional<std::int64_t> expiresAt) {
        // The row as one entry for assistive technology: name, system, tags, state.
        QStringList spoken{name, subtitle};
        if (local)
            spoken << QStringLiteral("本机");
        if (expiresAt)
            spoken << temporaryLabel(*expiresAt);
        spoken << state;
        // Empty parts would leave doubled separators in the joined name: a device "A" with no
        // subtitle that is offline reads "A，未连接", not "A，，未连接".
        spoken.removeAll(QString());
        // "connected" is derived by comparing the state text, so callers must pass connectedText
        // or disconnectedText and nothing else.
        return QVariantMap{{QStringLiteral("id"), id},
                           {QStringLiteral("accessibleName"), spoken.join(QStringLiteral("，"))},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("subtitle"), subtitle},
                           {QStringLiteral("symbol"), symbol},
                           {QStringLiteral("state"), state},
                           {QStringLiteral("connected"), state == connectedText},
                           {QStringLiteral("local"), local},
                           {QStringLiteral("temporary"), expiresAt.has_value()},
                           {QStringLiteral("temporaryLabel"), expiresAt ? temporaryLabel(*expiresAt) : QString()}};
    };
    QVariantList rows;
    const auto& grant = cloud_.credentials().temporary;
    // This device comes first and is listed even when the controller's device list is empty. Its
    // state follows our own connection alone, without the presence rules used for the others.
    rows.append(row(cloud_.localDeviceID(), DeviceIdentity::name(), OperatingSystem::prettyName(),
                    DeviceKind::local(), cloud_.isConnected() ? connectedText : disconnectedText, true,
                    grant ? std::optional(grant->expiresAt) : std::nullopt));
    // Read once, so all rows are judged against the same moment.
    const Date now = clock_.now();
    for (const CloudDevice& device : cloud_.devices()) {
        // The list may include this device, which already has its row above.
        if (device.id() == cloud_.localDeviceID())
            continue;
        rows.append(row(device.id(), device.name(), device.systemDescription(), device.symbol(),
                        connectionState(device, cloud_.isConnected(), cloud_.authoritativePresence(), now), false,
                        device.temporaryExpiresAt()));
    }
    return rows;
}

void DevicesView::appear()
{
    // Never reset, so notices still reach the toast presenter after disappear().
    watching_ = true;
    toast_->appear();
}

void DevicesView::disappear()
{
    toast_->disappear();
}

void DevicesView::notice()
{
    // The message is optional, and clearing it must not produce a toast.
    if (watching_ && cloud_.message())
        toast_->show(*cloud_.message(), cloud_.messageIsError());
}

void DevicesView::openLogin()
{
    // sheet_ doubles as the lock: only one sheet can be open at a time.
    if (!sheet_.isEmpty() || signedIn())
        return;
    login_ = std::make_unique<EmailLoginView>(cloud_, [this] { toast_->show(QStringLiteral("登录成功")); }, clock_);
    connect(login_.get(), &EmailLoginView::dismissRequested, this, &DevicesView::sheetClosed);
    sheet_ = QStringLiteral("login");
    emit sheetChanged();
}

void DevicesView::openScan()
{
    if (!sheet_.isEmpty())
        return;
    // Cleared before the pairing model exists, so an earlier notice does not carry over into the
    // new sheet.
    cloud_.setMessage(std::nullopt);
    pairing_ = pairingFactory_(cloud_);
    connect(pairing_.get(), &PairingView::dismissRequested, this, &DevicesView::sheetClosed);
    sheet_ = QStringLiteral("scan");
    emit sheetChanged();
    // Started last, once the dismissal is connected and sheetChanged has announced the model, so
    // signals raised while starting find their listeners.
    pairing_->start();
}

void DevicesView::sheetClosed()
{
    // A second report of the same closing ends here, because sheet_ is already empty by then.
    if (sheet_.isEmpty())
        return;
    // Pairing has to be closed while the model is still owned; discard() empties the pointer.
    if (pairing_)
        pairing_->close();
    discard(login_);
    discard(pairing_);
    sheet_.clear();
    emit sheetChanged();
}

void DevicesView::openDetails()
{
    if (details_ || !signedIn())
        return;
    // The key copy helper belongs to the tab and is lent to each details screen, so the same
    // instance serves every opening.
    details_ = std::make_unique<AccountDetailsView>(
        cloud_, *keyCopy_, [this] { toast_->show(QStringLiteral("已退出登录")); }, clock_);
    connect(details_.get(), &AccountDetailsView::dismissRequested, this, &DevicesView::detailsClosed);
    emit detailsChanged();
}

void DevicesView::detailsClosed()
{
    if (!details_)
        return;
    // Leaving with a sheet open closes it as its own dismissal would.
    details_->setupClosed();
    details_->keySheetClosed();
    discard(details_);
    emit detailsChanged();
}

} // namespace tavrin
