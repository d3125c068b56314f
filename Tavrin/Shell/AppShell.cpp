// The shell's rules. Store calls are synchronous on the main thread, as everywhere in the app.
#include "Tavrin/Shell/AppShell.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Log.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Sync/CloudController.h"
#include "Shared/CodeExchange/VerificationCloudService.h"
#include "Tavrin/Devices/DevicesView.h"
#include "Tavrin/History/HistoryView.h"
#include "Tavrin/Mail/MailManagementView.h"
#include "Tavrin/Settings/SettingsView.h"
#include "Tavrin/Shell/AppLog.h"
#include "Tavrin/History/ClipList.h"
#include "Shared/Model/FailureText.h"

#include <QDir>

#include <utility>

Q_LOGGING_CATEGORY(lcApp, "App")

namespace tavrin {

namespace {

const QString readFailure = QStringLiteral("暂时无法读取本地记录。请重新打开 App；现有数据未被覆盖。");
const QString saveFailure = QStringLiteral("本地保存失败，本次新内容尚未持久保存，请检查可用空间。");

} // namespace

AppShell::AppShell(std::unique_ptr<CloudController> cloud, Clock& clock, QObject* parent)
    : QObject(parent),
      clock_(clock),
      cloud_(cloud ? std::move(cloud) : std::make_unique<CloudController>(false)),
      clips_(std::make_unique<ClipList>())
{
    try {
        LocalHistory::migrateLegacy();
        clips_->adopt(LocalHistory::load(listWatch_));
        canSave_ = true;
    } catch (...) {
        // Nothing is written until a refresh succeeds, so the stored records stay untouched.
        storageError_ = readFailure;
        canSave_ = false;
    }
    watchStore();
    clips_->setSaver([this](const std::vector<Clip>& next, const std::vector<Clip>& previous) { save(next, previous); });
    history_ = std::make_unique<HistoryView>(*clips_, cloud_.get(), clock_);
    // What the settings tab reads back after changing the store is shown, not saved again: saving it
    // against the list before would queue the pruned or cleared records as deletions for the cloud.
    settings_ = std::make_unique<SettingsView>([this](std::vector<Clip> records) { clips_->adopt(std::move(records)); },
                                               clock_, SettingsView::buildVersion());
    settings_->setMailFactory([this] { return std::make_unique<MailManagementView>(*cloud_, clock_); });
    devices_ = std::make_unique<DevicesView>(*cloud_, clock_);
    connect(cloud_.get(), &CloudController::isConnectedChanged, this, &AppShell::restartReload);
    connect(cloud_.get(), &CloudController::credentialsChanged, this, &AppShell::restartCodeExchange);
    connect(history_.get(), &HistoryView::routeHandled, this, [](const QString& record, bool opened) {
        qCInfo(lcApp).noquote() << Log::line("history_detail", {{"record", record.isEmpty() ? QStringLiteral("none") : record},
                                                                {"opened", Log::flag(opened)}});
    });
    logList("load");
}

AppShell::~AppShell()
{
    // The start-up task may still wait in bootstrap(): the controller's shutdown ends that wait and
    // the task then stops before touching anything.
    closing_ = true;
    storeWrites_.reset();
    reloadTask_.reset();
    clipboardTask_.reset();
    codesStop_.request_stop();
    // Its screens end their tasks (a pairing is closed) while the controller still runs.
    devices_.reset();
    cloud_->shutdown();
}

QObject* AppShell::historyObject() const { return history_.get(); }
QObject* AppShell::devicesObject() const { return devices_.get(); }
QObject* AppShell::cloudObject() const { return cloud_.get(); }
QObject* AppShell::settingsObject() const { return settings_.get(); }

void AppShell::start()
{
    if (startTask_)
        return;
    history_->appear();
    startTask_.emplace(startUp());
    restartCodeExchange();
}

QCoro::Task<void> AppShell::startUp()
{
    co_await cloud_->bootstrap();
    if (closing_)
        co_return;
    cloud_->setForeground(true);
    refresh();
    emit started();
}

void AppShell::setPhase(ScenePhase::Phase phase)
{
    if (phaseSeen_ && phase == phase_)
        return;
    const bool first = !phaseSeen_;
    phaseSeen_ = true;
    phase_ = phase;
    qCInfo(lcApp).noquote() << Log::line("scene_phase", {{"phase", QString::fromLatin1(ScenePhase::name(phase))}});
    history_->setActive(phase == ScenePhase::Phase::active);
    restartReload();
    restartCodeExchange();
    // The phase the shell sees first triggers nothing else.
    if (first)
        return;
    cloud_->setForeground(phase == ScenePhase::Phase::active);
    if (phase == ScenePhase::Phase::active) {
        refresh();
    } else if (phase == ScenePhase::Phase::background) {
        try {
            QDir(LocalHistory::directory()).removeRecursively();
        } catch (...) {
        }
    }
}

void AppShell::reactivate()
{
    if (phase_ == ScenePhase::Phase::active)
        refresh();
}

void AppShell::clipboardChanged()
{
    if (closing_ || phase_ != ScenePhase::Phase::active)
        return;
    clipboardTask_ = clock_.schedule(clipboardDebounce, [this] {
        clipboardTask_.reset();
        captureClipboard();
    });
}

void AppShell::captureClipboard()
{
    if (phase_ != ScenePhase::Phase::active)
        return;
    try {
        // The list follows from the store's write notice, after the sync loop has taken the copy.
        CaptureService::pasteboard(QStringLiteral("系统剪贴板"));
        watchStore();
    } catch (...) {
        setStorageError(failureText(std::current_exception()));
    }
}

void AppShell::watchStore()
{
    if (storeWrites_)
        return;
    try {
        storeWrites_.emplace(LocalHistory::store(), this, [this] {
            // One read for a run of writes, once what the write woke has had its turn.
            if (closing_ || storedPending_)
                return;
            storedPending_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    storedPending_ = false;
                    showStored("stored");
                },
                Qt::QueuedConnection);
        });
    } catch (...) {
        // No store yet: the next refresh tries again.
    }
}

void AppShell::showStored(const char* reason)
{
    if (closing_ || listWatch_.unchanged())
        return;
    try {
        if (clips_->adopt(LocalHistory::load(listWatch_)))
            logList(reason);
    } catch (const CancellationError&) {
    } catch (...) {
        setStorageError(failureText(std::current_exception()));
    }
}

void AppShell::openURL(const QString& url)
{
    const std::optional<ClipboardRoute> route = ClipboardRoute::fromUrl(url);
    if (!route)
        return;
    qCInfo(lcApp).noquote() << Log::line(
        "history_route", {{"record", route->recordID ? Uuid::upperText(*route->recordID) : QStringLiteral("none")},
                          {"action", route->action ? ClipboardRoute::rawValue(*route->action) : QStringLiteral("none")}});
    setSelectedTab(historyTab);
    history_->open(*route);
}

void AppShell::dismissAlert()
{
    setStorageError(std::nullopt);
}

void AppShell::refresh()
{
    try {
        LocalHistory::migrateLegacy();
        CaptureService::pasteboard(QStringLiteral("系统剪贴板"));
        HistoryStore& store = LocalHistory::store();
        const Date now = clock_.now();
        store.transaction([&](HistoryState& state) { HistoryStore::prune(state, now); });
        store.collectUnusedBlobs(clock_.now());
        std::vector<Clip> loaded = LocalHistory::load(listWatch_);
        clips_->adopt(std::move(loaded));
        watchStore();
        setCanSave(true);
        logList("refresh");
    } catch (...) {
        setStorageError(failureText(std::current_exception()));
    }
}

void AppShell::reloadBeat()
{
    try {
        if (!listWatch_.unchanged() && clips_->adopt(LocalHistory::load(listWatch_)))
            logList("reload");
    } catch (const CancellationError&) {
        reloadTask_.reset();
        return;
    } catch (...) {
        // No further reload until the phase or the connection changes.
        reloadTask_.reset();
        setStorageError(failureText(std::current_exception()));
        return;
    }
    reloadTask_ = clock_.schedule(std::chrono::seconds(1), [this] { reloadBeat(); });
}

void AppShell::restartReload()
{
    reloadTask_.reset();
    if (closing_ || phase_ != ScenePhase::Phase::active || !cloud_->isConnected())
        return;
    reloadTask_ = clock_.schedule(std::chrono::seconds(1), [this] { reloadBeat(); });
}

void AppShell::restartCodeExchange()
{
    if (!startTask_)
        return;
    const QString key = QString::fromLatin1(ScenePhase::name(phase_)) + u'-' + cloud_->credentials().scopedOwner() + u'-'
                        + (cloud_->enabled() ? QStringLiteral("true") : QStringLiteral("false"));
    if (codesKey_ == key)
        return;
    codesKey_ = key;
    // The old run stops its pass and its mail workers before the new one starts.
    codesStop_.request_stop();
    codesStop_ = std::stop_source();
    if (closing_ || phase_ != ScenePhase::Phase::active)
        return;
    if (!codes_)
        codes_ = &VerificationCloudService::shared();
    (void)codes_->run(true, codesStop_.get_token()); // ends when its stop is requested
}

void AppShell::setSelectedTab(int tab)
{
    if (tab == selectedTab_)
        return;
    const int left = std::exchange(selectedTab_, tab);
    if (tab == devicesTab)
        devices_->appear();
    else
        devices_->disappear();
    emit selectedTabChanged();
    // The settings tab reads what it shows each time it comes on screen.
    if (left == settingsTab)
        settings_->disappear();
    if (tab == settingsTab)
        settings_->appear();
}

void AppShell::setStorageError(std::optional<QString> text)
{
    if (text == storageError_)
        return;
    storageError_ = std::move(text);
    emit storageErrorChanged();
}

void AppShell::setCanSave(bool value)
{
    if (value == canSave_)
        return;
    canSave_ = value;
    emit canSaveChanged();
}

void AppShell::save(const std::vector<Clip>& next, const std::vector<Clip>& previous)
{
    logList("edit");
    if (!canSave_)
        return;
    try {
        LocalHistory::save(next, previous);
    } catch (...) {
        // The edit stays on screen; the next one is saved against the list shown then.
        setStorageError(saveFailure);
    }
}

void AppShell::logList(const char* reason) const
{
    const auto& records = clips_->records();
    qCInfo(lcApp).noquote() << Log::line(
        "history_list", {{"reason", QString::fromLatin1(reason)},
                         {"count", QString::number(records.size())},
                         {"newest", records.empty() ? QStringLiteral("none") : Uuid::upperText(records.front().id)}});
}

} // namespace tavrin
