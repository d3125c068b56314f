// The app's spine: its one sync controller, the in-memory history list the tabs edit, start-up and
// activation refreshes, what this process stores shown at once, the one-second reload while active
// and connected, history links and the local-records alert.
#pragma once

#include "Platform/Core/Clock.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/ClipboardRoute.h"
#include "Shared/Model/History/HistoryWatch.h"
#include "Shared/Sync/CloudController.h"
#include "Shared/Sync/HistoryWriteWake.h"
#include "Tavrin/Shell/ScenePhase.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <stop_token>

namespace tavrin {

class ClipList;
class DevicesView;
class HistoryView;
class SettingsView;
class VerificationCloudService;

class AppShell : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* history READ historyObject CONSTANT)
    Q_PROPERTY(QObject* devices READ devicesObject CONSTANT)
    Q_PROPERTY(QObject* cloud READ cloudObject CONSTANT)
    Q_PROPERTY(QObject* settings READ settingsObject CONSTANT)
    Q_PROPERTY(int selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    // While false nothing the tabs change is written and the whole interface is disabled.
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    Q_PROPERTY(bool alertShown READ alertShown NOTIFY storageErrorChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle CONSTANT)
    Q_PROPERTY(QString alertMessage READ storageError NOTIFY storageErrorChanged)

public:
    static constexpr int historyTab = 0;
    // A burst of clipboard changes (one copy often announces itself more than once, within a few
    // milliseconds) captures once; the copy is taken as soon as the burst is over.
    static constexpr std::chrono::milliseconds clipboardDebounce{30};
    static constexpr int settingsTab = 2;
    static constexpr int devicesTab = 1;

    // Migrates and loads the list before the first frame. A controller is made when none is given.
    explicit AppShell(std::unique_ptr<CloudController> cloud = nullptr, Clock& clock = Clock::system(),
                      QObject* parent = nullptr);
    ~AppShell() override;

    // The shell came on screen: the history tab appears and the start-up task runs
    // (bootstrap, foreground, refresh). Only the first call does anything.
    void start();
    // The scene phase moved (see ScenePhase for how the window's state maps to it).
    void setPhase(ScenePhase::Phase phase);
    ScenePhase::Phase phase() const { return phase_; }
    // The window came back to the front after the user worked elsewhere, without a phase change.
    void reactivate();
    // The system clipboard changed: while the window is shown, the copy is captured once the burst
    // is over, whether or not the window has the focus. Only the capture runs: pruning and clean-up
    // wait for the next activation, so the copy is on its way to the other devices at once.
    void clipboardChanged();
    // Any opened URL; only a history link does something.
    Q_INVOKABLE void openURL(const QString& url);
    Q_INVOKABLE void dismissAlert();

    // Activation refresh: migration, clipboard capture, pruning, image clean-up and reload.
    void refresh();
    // One beat of the reload task: reads the history only when its file changed since the list's read.
    void reloadBeat();
    bool reloading() const { return reloadTask_ != nullptr; }
    // The code exchange runs while the phase is active; VerificationCloudService::shared() unless
    // a test gives its own before start().
    void setCodeService(VerificationCloudService* service) { codes_ = service; }

    ClipList& clips() const { return *clips_; }
    HistoryView& history() const { return *history_; }
    SettingsView& settings() const { return *settings_; }
    DevicesView& devices() const { return *devices_; }
    CloudController& cloud() const { return *cloud_; }
    int selectedTab() const { return selectedTab_; }
    void setSelectedTab(int tab);
    bool canSave() const { return canSave_; }
    bool alertShown() const { return storageError_.has_value(); }
    QString alertTitle() const { return QStringLiteral("本地记录"); }
    QString storageError() const { return storageError_.value_or(QString()); }

signals:
    void selectedTabChanged();
    void canSaveChanged();
    void storageErrorChanged();
    // The start-up task has ended (its refresh included).
    void started();

private:
    QObject* historyObject() const;
    QObject* devicesObject() const;
    QObject* cloudObject() const;
    QObject* settingsObject() const;
    QCoro::Task<void> startUp();
    void setStorageError(std::optional<QString> text);
    void setCanSave(bool value);
    void save(const std::vector<Clip>& next, const std::vector<Clip>& previous);
    void restartReload();
    // Restarts the code exchange when the phase, the signed-in scope or the sync switch changed.
    void restartCodeExchange();
    void logList(const char* reason) const;
    // The list takes the stored records when the history file changed since its last read.
    void showStored(const char* reason);
    void captureClipboard();
    void watchStore();

    Clock& clock_;
    std::unique_ptr<CloudController> cloud_;
    std::unique_ptr<ClipList> clips_;
    std::unique_ptr<HistoryView> history_;
    std::unique_ptr<SettingsView> settings_;
    std::unique_ptr<DevicesView> devices_;
    int selectedTab_ = historyTab;
    std::optional<QString> storageError_;
    bool canSave_ = false;
    ScenePhase::Phase phase_ = ScenePhase::Phase::inactive;
    bool phaseSeen_ = false;
    std::unique_ptr<Clock::Alarm> reloadTask_;
    std::unique_ptr<Clock::Alarm> clipboardTask_;
    // The file the list was last read from: an unchanged history is not read again.
    HistoryWatch listWatch_;
    // This process's writes to the history (the sync loop storing a record, a capture) reach the list
    // without waiting for the next reload.
    std::optional<HistoryWriteWake> storeWrites_;
    bool storedPending_ = false;
    bool closing_ = false;
    std::optional<QCoro::Task<void>> startTask_;
    VerificationCloudService* codes_ = nullptr;
    std::optional<QString> codesKey_;
    std::stop_source codesStop_;
};

} // namespace tavrin
