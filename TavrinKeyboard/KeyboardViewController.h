// The keyboard's one controller and view model: it loads the shared history and the code inbox
// while the keyboard is shown, polls them every 0.6 s, runs its own sync controller and code
// service per signed-in session, and offers the panel what the list shows (KeyboardList) and what
// a row does (KeyboardActions). It knows the text field only through KeyboardHost.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Files/FileStamp.h"
#include "Platform/Input/KeyboardHost.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/ClipGroup.h"
#include "Shared/Model/History/HistoryWatch.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "TavrinKeyboard/KeyboardActions.h"
#include "TavrinKeyboard/KeyboardCodeService.h"
#include "TavrinKeyboard/KeyboardList.h"
#include "TavrinKeyboard/KeyboardRows.h"
#include "TavrinKeyboard/RepeatingBackspaceButton.h"
#include "TavrinKit/SecondTick.h"

#include <QByteArray>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace tavrin {

class CloudController;

class KeyboardViewController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(bool statusVisible READ statusVisible NOTIFY statusChanged)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY chipsChanged)
    Q_PROPERTY(QString activeFilter READ activeFilter NOTIFY chipsChanged)
    Q_PROPERTY(QString deviceButtonTitle READ deviceButtonTitle NOTIFY deviceButtonChanged)
    Q_PROPERTY(bool deviceButtonActive READ deviceButtonActive NOTIFY deviceButtonChanged)
    Q_PROPERTY(QObject* rows READ rowsObject CONSTANT)
    Q_PROPERTY(QString overlay READ overlay NOTIFY overlayChanged)
    Q_PROPERTY(QVariantList deviceOptions READ deviceOptions NOTIFY overlayChanged)
    Q_PROPERTY(QVariantMap detail READ detail NOTIFY overlayChanged)
    Q_PROPERTY(QString returnKeyLabel READ returnKeyLabel NOTIFY returnKeyChanged)
    Q_PROPERTY(QString returnKeySymbol READ returnKeySymbol NOTIFY returnKeyChanged)
    Q_PROPERTY(QObject* backspace READ backspaceObject CONSTANT)
    Q_PROPERTY(bool keyboardVisible READ keyboardVisible NOTIFY keyboardVisibleChanged)
public:
    static constexpr auto pollInterval = std::chrono::milliseconds(600);
    static constexpr auto labelInterval = SecondTick::interval;
    static inline const QString fullAccessMessage = QStringLiteral("请在系统键盘设置中允许完全访问，以使用共享历史。");
    static constexpr const QString& staleCodeMessage = KeyboardActions::staleCodeMessage;
    static inline const QString appLink = QStringLiteral("tavrin://history");

    struct Environment {
        KeyboardHost* host = nullptr;
        Clock* clock = nullptr; // the system clock when null
        // The sync controller of one showing; a keyboard controller of the build's cloud when empty.
        std::function<std::unique_ptr<CloudController>()> makeCloud;
        // Runs the code service; none runs when empty.
        KeyboardCodeService codeService;
    };

    explicit KeyboardViewController(Environment environment, QObject* parent = nullptr);
    ~KeyboardViewController() override;

    // --- Shown state -------------------------------------------------------------------------
    QString statusText() const { return statusText_; }
    bool statusVisible() const { return statusVisible_; }
    QVariantList chips() const { return list_.chips(); }
    QString activeFilter() const { return list_.activeFilter(); }
    QString deviceButtonTitle() const { return list_.deviceButtonTitle(); }
    bool deviceButtonActive() const { return list_.sourceDevice().has_value(); }
    QObject* rowsObject() { return &list_.rows(); }
    KeyboardRows& rows() { return list_.rows(); }
    QString overlay() const { return overlay_; }
    QVariantList deviceOptions() const { return list_.deviceOptions(); }
    QVariantMap detail() const { return actions_.detail(); }
    QString returnKeyLabel() const { return returnLabel_; }
    QString returnKeySymbol() const { return returnSymbol_; }
    QObject* backspaceObject() { return &backspace_; }
    RepeatingBackspaceButton& backspace() { return backspace_; }
    bool keyboardVisible() const { return keyboardVisible_; }

    const std::vector<Clip>& items() const { return items_; }
    const std::vector<ClipGroup>& groups() const { return groups_; }
    const std::vector<Clip>& visibleRecords() const { return list_.visibleRecords(); }
    const std::vector<VerificationCode>& visibleCodes() const { return list_.visibleCodes(); }
    const VerificationInboxStore::State& verificationState() const { return verificationState_; }
    const std::optional<QString>& sourceDevice() const { return list_.sourceDevice(); }
    const QString& localDeviceID() const { return localDeviceID_; }
    CloudController* cloud() const { return cloud_.get(); }
    bool updating() const { return updating_; }
    bool codeServiceRunning() const { return verificationTask_.has_value(); }
    // How often the history and the inbox were decrypted, and the list rebuilt.
    int historyLoads() const { return historyLoads_; }
    int inboxReads() const { return inboxReads_; }
    int renders() const { return renders_; }
    // The record of the open detail overlay.
    const std::optional<Clip>& detailRecord() const { return actions_.detailRecord(); }
    // The record an image-provider id names, among the loaded ones.
    std::optional<Clip> record(const QString& id) const { return actions_.record(id, items_); }

    // --- Lifecycle, driven by the host ------------------------------------------------------------
    void appear();
    void disappear();
    // One poll; also what a pasteboard change notification runs.
    void refreshVisibleHistory();

    // --- Actions -------------------------------------------------------------------------------
    Q_INVOKABLE void chooseFilter(const QString& key);
    Q_INVOKABLE void showDeviceFilter();
    Q_INVOKABLE void chooseDevice(int option);
    Q_INVOKABLE void closeOverlay();
    Q_INVOKABLE void selectRow(int row);
    Q_INVOKABLE void toggleFavorite(int row);
    Q_INVOKABLE void showDetailRow(int row);
    // The swipe's "删除" button was tapped; false when nothing was deleted.
    Q_INVOKABLE bool deleteRow(int row);
    Q_INVOKABLE void insertFromDetail();
    Q_INVOKABLE void pressReturn();
    Q_INVOKABLE void dismissKeyboard();
    // The share and save links of an image record, and the app link.
    Q_INVOKABLE QString shareLink(const QString& recordID) const { return KeyboardActions::shareLink(recordID); }
    Q_INVOKABLE QString saveLink(const QString& recordID) const { return KeyboardActions::saveLink(recordID); }
    Q_INVOKABLE void openLink(const QString& url) { emit linkOpened(url); }
    // Chip width in points, by the fixed-chip rule or the title's measured width.
    static int chipWidth(const QString& key, const QString& title) { return KeyboardList::chipWidth(key, title); }

signals:
    void statusChanged();
    void chipsChanged();
    void deviceButtonChanged();
    void overlayChanged();
    void returnKeyChanged();
    void keyboardVisibleChanged();
    // The list went back to its top.
    void scrolledToTop();
    // A link the keyboard hands to the desktop.
    void linkOpened(const QString& url);

private:
    void reloadHistory();
    void startUpdates();
    void stopUpdates();
    void pollLoop();
    void startCloudIfNeeded();
    void dropCloud();
    QCoro::Task<void> startCloud(QPointer<CloudController> controller, int start);
    void loadHistoryState();
    void clearForNoAccess();

    KeyboardList::Sources sources() const;
    void render(bool resetScroll);
    void updateEmptyState();
    void updateReturnKey();
    void showStatus(const QString& text);
    void showFailure(std::exception_ptr error);
    void showDetail(const Clip& clip);
    void insertCode(const VerificationCode& code);
    bool deleteCode(QString id);
    // Runs an edit of the shared history, then reloads it; false, with the failure shown, when it failed.
    bool editHistory(const std::function<void()>& edit);

    KeyboardHost& host_;
    Clock& clock_;
    Environment environment_;
    KeyboardList list_;
    KeyboardActions actions_;
    RepeatingBackspaceButton backspace_;
    SecondTick labelTick_;

    QString statusText_;
    bool statusVisible_ = false;
    // "device", "detail", or empty while no overlay is open.
    QString overlay_;
    QString returnLabel_;
    QString returnSymbol_;

    std::vector<Clip> items_;
    std::vector<ClipGroup> groups_;
    QString localDeviceID_;
    VerificationInboxStore::State verificationState_;

    bool updating_ = false;
    std::int64_t lastObservedChange_ = -1;
    HistoryWatch historyWatch_;
    std::optional<FileStamp> inboxStamp_;
    QString inboxPath_;
    std::unique_ptr<Clock::Alarm> refreshAlarm_;
    std::unique_ptr<CloudController> cloud_;
    std::optional<QByteArray> cloudGeneration_;
    bool cloudMade_ = false;
    int cloudStarts_ = 0;
    std::optional<QCoro::Task<void>> cloudStartTask_;
    std::optional<QCoro::Task<void>> verificationTask_;
    std::stop_source verificationStop_;
    bool keyboardVisible_ = false;
    bool destroying_ = false;
    int historyLoads_ = 0;
    int inboxReads_ = 0;
    int renders_ = 0;
};

} // namespace tavrin
