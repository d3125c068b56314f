// The history tab: search, category chips and the device filter over the shell's list, the code
// inbox inside the list, copying back, favourites, deletion with a question, the detail and import
// sheets, and history links. It never writes the store itself: edits go through the shell's list.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Files/FileStamp.h"
#include "Platform/System/NotificationCenter.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/ClipboardRoute.h"
#include "Shared/Model/ClipGroup.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "TavrinKit/SecondTick.h"

#include <QObject>
#include <QUuid>
#include <QVariantList>
#include <memory>
#include <optional>

namespace tavrin {

class AccountToastPresenter;
class ClipDetail;
class ClipList;
class ImportView;
class ClipRowModel;
class CloudController;
class FilterBar;
class MailManagementView;
class VerificationInboxView;

class HistoryView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* rows READ rowsObject CONSTANT)
    Q_PROPERTY(QObject* filterBar READ filterBarObject CONSTANT)
    Q_PROPERTY(QObject* inbox READ inboxObject CONSTANT)
    Q_PROPERTY(QObject* codeToast READ codeToastObject CONSTANT)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool searchFocused READ searchFocused WRITE setSearchFocused NOTIFY searchFocusedChanged)
    Q_PROPERTY(QString filter READ filter NOTIFY contentChanged)
    // Sections of the list.
    Q_PROPERTY(bool headingVisible READ headingVisible NOTIFY contentChanged)
    Q_PROPERTY(bool inboxVisible READ inboxVisible NOTIFY contentChanged)
    Q_PROPERTY(bool recordsVisible READ recordsVisible NOTIFY contentChanged)
    Q_PROPERTY(bool emptyVisible READ emptyVisible NOTIFY contentChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY contentChanged)
    Q_PROPERTY(QString emptySymbol READ emptySymbol NOTIFY contentChanged)
    Q_PROPERTY(QString emptyDescription READ emptyDescription NOTIFY contentChanged)
    // The screen's own bottom message ("已复制", failures, "这条记录已不存在").
    Q_PROPERTY(QString toast READ toast NOTIFY toastChanged)
    // Device filter.
    Q_PROPERTY(QString deviceSymbol READ deviceSymbol NOTIFY contentChanged)
    Q_PROPERTY(QString deviceTitle READ deviceTitle NOTIFY contentChanged)
    Q_PROPERTY(bool deviceActive READ deviceActive NOTIFY contentChanged)
    Q_PROPERTY(bool choosingDevice READ choosingDevice WRITE setChoosingDevice NOTIFY choosingDeviceChanged)
    // Each: {name, symbol, key (null for all), count, local, selected}.
    Q_PROPERTY(QVariantList deviceOptions READ deviceOptions NOTIFY contentChanged)
    // Delete question.
    Q_PROPERTY(bool deleting READ deleting NOTIFY deletingChanged)
    // Which record the delete question is about.
    Q_PROPERTY(QString deletingNote READ deletingNote NOTIFY deletingChanged)
    // Detail sheet: the record, the image action to run once, and the identity of the screen.
    Q_PROPERTY(bool detailOpen READ detailOpen NOTIFY detailChanged)
    Q_PROPERTY(QString selectedID READ selectedID NOTIFY detailChanged)
    Q_PROPERTY(QString imageAction READ imageActionText NOTIFY detailChanged)
    Q_PROPERTY(QString detailPresentationID READ detailPresentationID NOTIFY detailChanged)
    // The open detail screen's view model, null while the sheet is closed.
    Q_PROPERTY(QObject* detail READ detailObject NOTIFY detailChanged)
    Q_PROPERTY(bool importing READ importing WRITE setImporting NOTIFY importingChanged)
    // The open import screen's view model, null while the sheet is closed.
    Q_PROPERTY(QObject* importer READ importerObject NOTIFY importingChanged)
    // Moves once a second while the tab is active; the rows' metadata lines bind to it.
    Q_PROPERTY(int tick READ tick NOTIFY tickChanged)
    // The mailbox list pushed by the code inbox's "管理邮箱", null while it is closed.
    Q_PROPERTY(QObject* mailManager READ mailManagerObject NOTIFY mailManagerChanged)

public:
    HistoryView(ClipList& clips, CloudController* cloud, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~HistoryView() override;

    // --- Inputs from the shell -------------------------------------------------------------------
    // The tab came on screen: reload, start polling. Also called by the shell at start-up.
    void appear();
    // Whether the scene is active; inbox polling and the tick run only then.
    void setActive(bool active);
    // A history link: closes sheets, resets search and filters, reloads, opens the record.
    void open(const ClipboardRoute& route);

    // --- State -------------------------------------------------------------------------------------
    // A copy of the visible records, in order; the screen reads them from rows().
    std::vector<Clip> visible() const;
    const std::vector<VerificationCode>& visibleCodes() const { return visibleCodes_; }
    const QList<ClipGroup>& groups() const { return groups_; }
    const VerificationInboxStore::State& verificationState() const { return verificationState_; }
    const std::optional<QString>& sourceDevice() const { return sourceDevice_; }
    const std::optional<Clip>& selected() const { return selected_; }
    std::optional<ClipboardRoute::ImageAction> selectedImageAction() const { return imageAction_; }
    const std::optional<Clip>& deletingRecord() const { return deleting_; }

    QString query() const { return query_; }
    void setQuery(const QString& query);
    bool searchFocused() const { return searchFocused_; }
    void setSearchFocused(bool focused);
    QString filter() const;
    void setFilter(const QString& key);
    bool headingVisible() const;
    bool inboxVisible() const;
    bool recordsVisible() const;
    bool emptyVisible() const;
    QString emptyTitle() const;
    QString emptySymbol() const;
    QString emptyDescription() const;
    QString toast() const { return toast_.value_or(QString()); }
    QString deviceSymbol() const;
    QString deviceTitle() const;
    bool deviceActive() const { return sourceDevice_.has_value(); }
    bool choosingDevice() const { return choosingDevice_; }
    void setChoosingDevice(bool choosing);
    QVariantList deviceOptions() const;
    bool deleting() const { return deleting_.has_value(); }
    QString deletingNote() const;
    bool detailOpen() const { return selected_.has_value(); }
    QString selectedID() const;
    QString imageActionText() const;
    QString detailPresentationID() const;
    bool importing() const { return importing_; }
    void setImporting(bool importing);
    int tick() const { return ticker_.count(); }

    ClipRowModel& rows() const { return *rows_; }
    FilterBar& filterBar() const { return *filterBar_; }
    VerificationInboxView& inbox() const { return *inbox_; }
    AccountToastPresenter& codeToast() const { return *codeToast_; }

    // --- Actions -----------------------------------------------------------------------------------
    // Texts and links go back on the clipboard as own copies; an image opens its detail instead.
    Q_INVOKABLE void copy(const QString& id);
    Q_INVOKABLE void openDetail(const QString& id);
    Q_INVOKABLE void toggleFavorite(const QString& id);
    Q_INVOKABLE void askDelete(const QString& id);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void openDeviceSheet();
    // A null or undefined key chooses all devices.
    Q_INVOKABLE void chooseDevice(const QVariant& key);
    Q_INVOKABLE void clearQuery() { setQuery(QString()); }
    // The detail sheet closed (by itself or by the user): the list reloads.
    Q_INVOKABLE void closeDetail();
    // The detail screen deleted its record.
    Q_INVOKABLE void deleteSelected();
    Q_INVOKABLE void openImport() { setImporting(true); }
    Q_INVOKABLE void closeImport() { setImporting(false); }
    // "管理邮箱" over the code inbox: a new mailbox list (none without an account controller).
    Q_INVOKABLE void openMailManager();
    Q_INVOKABLE void closeMailManager();
    MailManagementView* mailManager() const { return mailManager_.get(); }
    // The keyboard went away (search field lost its editing focus): the list reloads.
    Q_INVOKABLE void keyboardHidden();
    // Reads the store's records and groups; silent when the store cannot be read.
    Q_INVOKABLE void reload();

signals:
    void mailManagerChanged();
    void queryChanged();
    void searchFocusedChanged();
    void contentChanged();
    void toastChanged();
    void choosingDeviceChanged();
    void deletingChanged();
    void detailChanged();
    void importingChanged();
    void tickChanged();
    // For the shell's log and tests: a history link opened (or failed to open) a record.
    void routeHandled(const QString& record, bool opened);

private:
    QObject* rowsObject() const;
    QObject* filterBarObject() const;
    QObject* inboxObject() const;
    QObject* codeToastObject() const;
    QObject* detailObject() const;
    QObject* mailManagerObject() const;
    QObject* importerObject() const;

    void recompute();
    // False after a failure (shown as an error toast) or a cancellation.
    // Reads the inbox when its file was replaced since the last read or the account changed; else
    // only drops codes that ran out. A reset stamp forces the read.
    bool readInbox();
    void restartPolling();
    void poll();
    void showToast(const QString& text, bool clearLater);
    void select(const std::optional<Clip>& clip, std::optional<ClipboardRoute::ImageAction> action);
    void removeRecord(const QUuid& id);

    ClipList& clips_;
    CloudController* cloud_;
    Clock& clock_;
    std::unique_ptr<ClipRowModel> rows_;
    std::unique_ptr<FilterBar> filterBar_;
    std::unique_ptr<AccountToastPresenter> codeToast_;
    std::unique_ptr<VerificationInboxView> inbox_;
    std::unique_ptr<MailManagementView> mailManager_;

    bool active_ = false;
    VerificationInboxStore::State verificationState_;
    std::optional<FileStamp> inboxStamp_;
    QString inboxOwner_;
    std::optional<ClipboardRoute::ImageAction> imageAction_;
    QUuid detailPresentationID_ = QUuid::createUuid();
    QString query_;
    bool searchFocused_ = false;
    QList<ClipGroup> groups_;
    bool choosingDevice_ = false;
    std::optional<QString> sourceDevice_;
    std::optional<Clip> deleting_;
    std::optional<Clip> selected_;
    std::unique_ptr<ClipDetail> detail_;
    bool importing_ = false;
    std::unique_ptr<ImportView> importer_;
    std::optional<QString> toast_;
    std::unique_ptr<Clock::Alarm> toastTask_;
    std::unique_ptr<Clock::Alarm> pollTask_;
    bool pollStopped_ = false;
    SecondTick ticker_;
    NotificationCenter::Registration inboxChanged_;

    std::vector<VerificationCode> visibleCodes_;
};

} // namespace tavrin
