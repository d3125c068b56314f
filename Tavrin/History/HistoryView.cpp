// All of the tab's rules; the QML only draws what these properties say and calls the actions.
#include "Tavrin/History/HistoryView.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/ClipFilter.h"
#include "Shared/Model/ClipPresentation.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Sync/CloudController.h"
#include "Tavrin/Codes/VerificationInboxView.h"
#include "Tavrin/Mail/MailManagementView.h"
#include "TavrinKit/PushedScreen.h"
#include "Tavrin/Detail/ClipDetail.h"
#include "Tavrin/History/ClipRowModel.h"
#include "TavrinKit/DeviceFilter.h"
#include "Tavrin/History/FilterBar.h"
#include "Tavrin/Import/ImportView.h"
#include "TavrinKit/AccountToast.h"
#include "Tavrin/History/ClipList.h"
#include "Shared/Model/FailureText.h"

#include <QVariantMap>

namespace tavrin {

namespace {

constexpr std::chrono::milliseconds copyMessageLifetime{1500};

std::optional<QUuid> parseID(const QString& id)
{
    return Uuid::parse(id);
}

} // namespace

HistoryView::HistoryView(ClipList& clips, CloudController* cloud, Clock& clock, QObject* parent)
    : QObject(parent),
      clips_(clips),
      cloud_(cloud),
      clock_(clock),
      rows_(std::make_unique<ClipRowModel>()),
      filterBar_(std::make_unique<FilterBar>()),
      codeToast_(std::make_unique<AccountToastPresenter>(clock)),
      inbox_(std::make_unique<VerificationInboxView>(*codeToast_, clock)),
      ticker_(clock, [this] { emit tickChanged(); })
{
    // Edits and adopted lists both arrive here, so methods that change the list need no recompute
    // of their own.
    connect(&clips_, &ClipList::changed, this, &HistoryView::recompute);
    // The filter decides both what is shown and whether the inbox is polled at all, so a change
    // has to update both.
    connect(filterBar_.get(), &FilterBar::selectionChanged, this, [this] {
        recompute();
        restartPolling();
    });
    // The local device's identifier goes into which codes are visible and how the inbox is
    // rendered.
    if (cloud_)
        connect(cloud_, &CloudController::localDeviceIDChanged, this, &HistoryView::recompute);
    // Runs whatever the filter and the scene phase.
    inboxChanged_ = NotificationCenter::defaultCenter().observe(
        NotificationName::verificationInboxChanged, [this](const QString&) {
            // Queued, so the read runs later from this object's event loop and not inside the
            // notification call. With this object as the context, Qt drops the call if the view is
            // destroyed first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Without a stamp readInbox cannot take the inbox for unchanged, so the
                    // notification always leads to a real read.
                    inboxStamp_.reset();
                    readInbox();
                },
                Qt::QueuedConnection);
        });
    recompute();
}

HistoryView::~HistoryView() = default;

QObject* HistoryView::rowsObject() const { return rows_.get(); }

// Returns copies, which stay valid after the list or the filter changes.
std::vector<Clip> HistoryView::visible() const
{
    std::vector<Clip> out;
    out.reserve(std::size_t(rows_->count()));
    for (int row = 0; row < rows_->count(); ++row)
        out.push_back(rows_->record(row));
    return out;
}
QObject* HistoryView::filterBarObject() const { return filterBar_.get(); }
QObject* HistoryView::inboxObject() const { return inbox_.get(); }
QObject* HistoryView::mailManagerObject() const { return mailManager_.get(); }

void HistoryView::openMailManager()
{
    if (!cloud_)
        return;
    // A screen that is still open is dropped before its successor is made. The signal below then
    // goes out before appear(), so QML has the new object by the time it starts loading.
    closeMailManager();
    mailManager_ = std::make_unique<MailManagementView>(*cloud_, clock_);
    emit mailManagerChanged();
    mailManager_->appear();
}

void HistoryView::closeMailManager()
{
    dropPushedScreen(mailManager_, [this] { emit mailManagerChanged(); });
}
QObject* HistoryView::codeToastObject() const { return codeToast_.get(); }
QObject* HistoryView::detailObject() const { return detail_.get(); }
QObject* HistoryView::importerObject() const { return importer_.get(); }

// --- Inputs from the shell -------------------------------------------------------------------------

void HistoryView::appear()
{
    reload();
    restartPolling();
}

void HistoryView::setActive(bool active)
{
    if (active == active_)
        return;
    // Set before restartPolling, which reads it: going inactive drops the pending poll, going
    // active reads the inbox at once. The ticker follows the same flag.
    active_ = active;
    restartPolling();
    ticker_.setRunning(active_);
}

void HistoryView::open(const ClipboardRoute& route)
{
    // Sheets, query, filter and device are cleared first, so that the list behind the detail
    // screen is not narrowed by an earlier search. The reload further down comes before the
    // lookup, because the routed record may have reached the store after the list was last read.
    setImporting(false);
    setChoosingDevice(false);
    setQuery(QString());
    setFilter(ClipFilter::all);
    if (sourceDevice_) {
        sourceDevice_.reset();
        recompute();
    }
    setSearchFocused(false);
    reload();
    // Renewed before select(), whose detailChanged makes readers fetch it. Routing twice to the
    // same record thus still gives two different presentations.
    detailPresentationID_ = QUuid::createUuid();
    if (!route.recordID) {
        select(std::nullopt, route.action);
        emit routeHandled(QString(), false);
        return;
    }
    const Clip* clip = clips_.find(*route.recordID);
    // select() gets a copy, since the pointer reaches into a list that a later edit or reload may
    // replace. A missing record passes nullopt, which also closes a detail screen left open.
    select(clip ? std::optional<Clip>(*clip) : std::nullopt, route.action);
    if (!clip)
        showToast(QStringLiteral("这条记录已不存在"), false);
    emit routeHandled(Uuid::upperText(*route.recordID), clip != nullptr);
}

// --- Derived content -------------------------------------------------------------------------------

QString HistoryView::filter() const
{
    return filterBar_->selection();
}

void HistoryView::setFilter(const QString& key)
{
    filterBar_->setSelection(key);
}

// Rebuilds what the tab shows from the list, filter, device, query and inbox state. A record must
// pass every test; if the second of three fails, shown is {0, 2}. It must run after any of these
// inputs changes, because the row model and visibleCodes_ hold results, not live queries.
void HistoryView::recompute()
{
    const QString key = filter();
    // Held for the whole pass: the positions collected below are valid for this very list and are
    // handed on together with it.
    const std::shared_ptr<const std::vector<Clip>> records = clips_.shared();
    std::vector<std::uint32_t> shown;
    for (std::size_t i = 0; i < records->size(); ++i) {
        const Clip& clip = (*records)[i];
        if (sourceDevice_ && ClipPresentation::sourceDeviceKey(clip) != *sourceDevice_)
            continue;
        if (!ClipFilter::matches(clip, key))
            continue;
        // Joined without separators, so a query may span the end of the title and the text.
        if (!query_.isEmpty() && !(clip.title + clip.text + clip.source).contains(query_, Qt::CaseInsensitive))
            continue;
        shown.push_back(std::uint32_t(i));
    }
    const QString localID = cloud_ ? cloud_->localDeviceID() : QString();
    // Kept as a member because readInbox compares against it to notice codes that have expired.
    visibleCodes_ = VerificationCode::visible(verificationState_.records, key, query_, sourceDevice_, localID,
                                              clock_.now());
    // The row model shows the visible records from the shell's list; none is copied.
    rows_->setRecords(records, std::move(shown));
    inbox_->render(query_, sourceDevice_, localID, verificationState_, key == ClipFilter::all);
    // The deleting and selected copies stay as they were taken; the delete acts by identifier.
    emit contentChanged();
}

// The four visibility rules share the same inputs. Under the codes filter the inbox alone is
// shown, even when empty. Under the all filter with two codes and no matching record, heading and
// inbox are shown while the record list and the empty state are hidden.
bool HistoryView::headingVisible() const
{
    return filter() != ClipFilter::codes && (rows_->count() > 0 || !visibleCodes_.empty());
}

bool HistoryView::inboxVisible() const
{
    return filter() == ClipFilter::codes || (filter() == ClipFilter::all && !visibleCodes_.empty());
}

bool HistoryView::recordsVisible() const
{
    return filter() != ClipFilter::codes && rows_->count() > 0;
}

bool HistoryView::emptyVisible() const
{
    return filter() != ClipFilter::codes && rows_->count() == 0 && visibleCodes_.empty();
}

// Decided by the whole list, not the filtered rows: with five records that the query all hides,
// the text speaks of no match; with no records, it invites a first copy. Symbol and description
// use the same test, so the three agree.
QString HistoryView::emptyTitle() const
{
    return clips_.records().empty() ? QStringLiteral("从一次复制开始") : QStringLiteral("没有符合条件的记录");
}

QString HistoryView::emptySymbol() const
{
    return clips_.records().empty() ? QStringLiteral("clipboard") : QStringLiteral("doc.text.magnifyingglass");
}

QString HistoryView::emptyDescription() const
{
    return clips_.records().empty() ? QStringLiteral("复制文字或图片，回到这里即可记录。")
                                    : QStringLiteral("试试其他关键词或筛选条件");
}

void HistoryView::setQuery(const QString& query)
{
    if (query == query_)
        return;
    query_ = query;
    emit queryChanged();
    recompute();
}

void HistoryView::setSearchFocused(bool focused)
{
    if (focused == searchFocused_)
        return;
    searchFocused_ = focused;
    emit searchFocusedChanged();
}

// --- Device filter ---------------------------------------------------------------------------------

QString HistoryView::deviceSymbol() const
{
    return DeviceFilter::button(sourceDevice_, clips_.records()).symbol;
}

QString HistoryView::deviceTitle() const
{
    return DeviceFilter::button(sourceDevice_, clips_.records()).title;
}

void HistoryView::setChoosingDevice(bool choosing)
{
    if (choosing == choosingDevice_)
        return;
    choosingDevice_ = choosing;
    emit choosingDeviceChanged();
}

// An option without a key is sent as an invalid QVariant, which chooseDevice reads back as no
// device filter.
QVariantList HistoryView::deviceOptions() const
{
    QVariantList out;
    const QString localID = cloud_ ? cloud_->localDeviceID() : QString();
    for (const auto& option : DeviceFilter::options(sourceDevice_, filter(), clips_.records(),
                                                    verificationState_.records, localID, clock_.now())) {
        out.append(QVariantMap{
            {QStringLiteral("name"), option.name},
            {QStringLiteral("symbol"), option.symbol},
            {QStringLiteral("key"), option.key ? QVariant(*option.key) : QVariant()},
            {QStringLiteral("count"), option.count},
            {QStringLiteral("local"), option.local},
            {QStringLiteral("selected"), option.selected},
        });
    }
    return out;
}

void HistoryView::openDeviceSheet()
{
    setSearchFocused(false);
    setChoosingDevice(true);
}

void HistoryView::chooseDevice(const QVariant& key)
{
    std::optional<QString> chosen;
    if (key.isValid() && !key.isNull())
        chosen = key.toString();
    if (chosen != sourceDevice_) {
        sourceDevice_ = chosen;
        recompute();
    }
    // The sheet closes even when the same device is chosen again, although nothing is recomputed
    // then.
    setChoosingDevice(false);
}

// --- Row actions -------------------------------------------------------------------------------------

void HistoryView::copy(const QString& id)
{
    // The search covers the shown rows, so an identifier hidden by the filter copies nothing.
    const auto uuid = parseID(id);
    // A copy: copying may make the list be read again, and the rows then show a new one.
    std::optional<Clip> found;
    for (int row = 0; row < rows_->count(); ++row) {
        if (uuid && rows_->record(row).id == *uuid)
            found = rows_->record(row);
    }
    if (!found)
        return;
    // An image is not copied from the row; its detail screen opens instead.
    if (found->kind == Clip::Kind::image) {
        select(*found, std::nullopt);
        return;
    }
    try {
        // The cloud event's identifier goes along when the record has one, otherwise the record's
        // own identifier as upper-case text.
        CaptureService::copyText(found->text, found->cloudEventID.value_or(Uuid::upperText(found->id)));
        showToast(QStringLiteral("已复制"), true);
    } catch (...) {
        showToast(failureText(std::current_exception()), true);
    }
}

void HistoryView::openDetail(const QString& id)
{
    const auto uuid = parseID(id);
    if (!uuid)
        return;
    // Searches the full list, so a record that the current filter hides can still be opened.
    if (const Clip* clip = clips_.find(*uuid))
        select(*clip, std::nullopt);
}

void HistoryView::toggleFavorite(const QString& id)
{
    const auto uuid = parseID(id);
    if (!uuid)
        return;
    // The shown list is const and shared, so the change is made in a copy, which edit() then shows
    // and passes to the saver.
    std::vector<Clip> next = clips_.records();
    for (Clip& clip : next) {
        if (clip.id == *uuid) {
            clip.favorite = !clip.favorite;
            clips_.edit(std::move(next));
            // The loop must end here: next has been moved from, and clip refers into it.
            return;
        }
    }
}

QString HistoryView::deletingNote() const
{
    return deleting_ ? ClipPresentation::deletionNote(deleting_->title) : QString();
}

void HistoryView::askDelete(const QString& id)
{
    const auto uuid = parseID(id);
    const Clip* clip = uuid ? clips_.find(*uuid) : nullptr;
    if (!clip)
        return;
    // A copy, so the question keeps its title even if the record leaves the list while it is open.
    // An unknown identifier leaves an earlier question in place.
    deleting_ = *clip;
    emit deletingChanged();
}

void HistoryView::confirmDelete()
{
    if (deleting_)
        removeRecord(deleting_->id);
    // Also serves as the closing step after a delete: it clears the copy and signals once.
    cancelDelete();
}

void HistoryView::cancelDelete()
{
    if (!deleting_)
        return;
    deleting_.reset();
    emit deletingChanged();
}

// If the record has already gone, nothing is erased, and edit() sees an equal list and neither
// signals nor saves.
void HistoryView::removeRecord(const QUuid& id)
{
    std::vector<Clip> next = clips_.records();
    std::erase_if(next, [&](const Clip& clip) { return clip.id == id; });
    clips_.edit(std::move(next));
}

// --- Sheets ------------------------------------------------------------------------------------------

QString HistoryView::selectedID() const
{
    return selected_ ? Uuid::upperText(selected_->id) : QString();
}

QString HistoryView::imageActionText() const
{
    return imageAction_ ? ClipboardRoute::rawValue(*imageAction_) : QString();
}

QString HistoryView::detailPresentationID() const
{
    return Uuid::upperText(detailPresentationID_);
}

// Opens, replaces or closes the detail screen; nullopt closes it. Unlike closeDetail it does not
// reload, so open() can call it right after its own reload.
void HistoryView::select(const std::optional<Clip>& clip, std::optional<ClipboardRoute::ImageAction> action)
{
    imageAction_ = action;
    selected_ = clip;
    // A new screen for every presentation, also of the same record. The old one goes later: it may
    // be the caller of this (its own delete) or still be drawn.
    if (detail_)
        detail_.release()->deleteLater();
    if (selected_) {
        // The system supplies the recognizer, photo and URL services, while the clock is this
        // view's own, so both run on the same time.
        const ClipDetail::Services system = ClipDetail::systemServices();
        detail_ = std::make_unique<ClipDetail>(*selected_, imageAction_, [this] { deleteSelected(); },
                                               ClipDetail::Services{clock_, system.recognizer, system.photos, system.openURL});
        connect(detail_.get(), &ClipDetail::dismissRequested, this, &HistoryView::closeDetail);
    }
    emit detailChanged();
}

void HistoryView::closeDetail()
{
    // A second dismissal finds nothing selected and does nothing, so the reload below runs once
    // per closed screen.
    if (!selected_)
        return;
    selected_.reset();
    // The screen's own dismissRequested signal may have led here, so it must outlive this call.
    if (detail_)
        detail_.release()->deleteLater();
    emit detailChanged();
    reload();
}

void HistoryView::deleteSelected()
{
    // Takes the record out of the list and leaves the screen open; closing it is up to
    // closeDetail.
    if (selected_)
        removeRecord(selected_->id);
}

void HistoryView::setImporting(bool importing)
{
    if (importing == importing_)
        return;
    // The flag and the importer are both updated before importingChanged, so a reader of the
    // signal finds them in step. Each opening gets a fresh ImportView, and closing reloads to pick
    // up what was imported.
    importing_ = importing;
    if (importing_) {
        // What the import reads back from the store is shown, never saved back as an edit.
        importer_ = std::make_unique<ImportView>([this](std::vector<Clip> records) { clips_.adopt(std::move(records)); },
                                                 clock_);
        connect(importer_.get(), &ImportView::dismissRequested, this, &HistoryView::closeImport);
    } else if (importer_) {
        importer_.release()->deleteLater();
    }
    emit importingChanged();
    if (!importing)
        reload();
}

void HistoryView::keyboardHidden()
{
    reload();
}

void HistoryView::reload()
{
    try {
        // Groups are applied before records, so the chips are current when adopt() triggers
        // recompute. If the store's records equal those shown, adopt() stays silent and the rows
        // are not touched.
        HistoryState snapshot = LocalHistory::store().snapshot();
        groups_ = QList<ClipGroup>(snapshot.groups.begin(), snapshot.groups.end());
        filterBar_->setGroups(groups_);
        clips_.adopt(std::move(snapshot.records));
    } catch (...) {
        // The list stays as it is; nothing is shown.
    }
}

// --- Bottom message ------------------------------------------------------------------------------------

void HistoryView::showToast(const QString& text, bool clearLater)
{
    toast_ = text;
    emit toastChanged();
    // Without clearLater no timer is started for this message; otherwise it is cleared after 1500
    // ms.
    if (!clearLater)
        return;
    toastTask_ = clock_.schedule(copyMessageLifetime, [this] {
        toastTask_.reset();
        toast_.reset();
        emit toastChanged();
    });
}

// --- Code inbox ------------------------------------------------------------------------------------------

bool HistoryView::readInbox()
{
    // Reads the inbox if it may have changed and recomputes if the result would look different.
    // True means that polling may go on; the notification handler ignores the result.
    try {
        // Taken before the read: a write after it shows at the next poll.
        const FileStamp stamp =
            FileStamp::read(VerificationInboxStore::directory() + u'/' + VerificationInboxStore::inboxFileName);
        const QString owner = cloud_ ? cloud_->credentials().scopedOwner() : QString();
        // The owner counts as well as the file: after a change of account the same file has to be
        // read again.
        const bool unchanged = inboxStamp_ && stamp.sameAs(*inboxStamp_) && owner == inboxOwner_;
        // Stored before the read, which may throw. Both handlers below therefore drop the stamp,
        // or the next call would take the failed file as already read.
        inboxStamp_ = stamp;
        inboxOwner_ = owner;
        VerificationInboxStore::State state = unchanged ? verificationState_ : VerificationInboxStore::read(clock_.now());
        // An unchanged inbox is drawn again only when a shown code has expired since the last pass.
        if (state == verificationState_) {
            const QString localID = cloud_ ? cloud_->localDeviceID() : QString();
            // Time alone can change the result: if one of two shown codes expires, the file is the
            // same but this list is shorter than visibleCodes_, and the code falls through to
            // recompute.
            if (VerificationCode::visible(verificationState_.records, filter(), query_, sourceDevice_, localID,
                                          clock_.now()) == visibleCodes_)
                return true;
        }
        verificationState_ = std::move(state);
        recompute();
        return true;
    } catch (const CancellationError&) {
        // A cancelled read ends quietly, without a message, but still counts as failed for the
        // poll.
        inboxStamp_.reset();
        return false;
    } catch (...) {
        inboxStamp_.reset();
        codeToast_->show(failureText(std::current_exception()), true);
        return false;
    }
}

void HistoryView::restartPolling()
{
    // The pending poll goes first, so a restart does not add a second chain beside it. The inbox
    // can be visible only under the codes and all filters, so the others start none.
    pollTask_.reset();
    if (!active_ || (filter() != ClipFilter::codes && filter() != ClipFilter::all))
        return;
    // Makes the first poll read the file in full, and it does so at once, not after a second.
    inboxStamp_.reset();
    poll();
}

void HistoryView::poll()
{
    // A failed read stops polling until the scene phase or the filter changes.
    if (!readInbox())
        return;
    // Scheduled after the read has finished, one call at a time, so a slow read delays the next
    // poll and does not overlap it.
    pollTask_ = clock_.schedule(std::chrono::seconds(1), [this] {
        pollTask_.reset();
        poll();
    });
}

} // namespace tavrin
