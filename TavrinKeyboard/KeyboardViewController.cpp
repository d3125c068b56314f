// The keyboard's lifecycle: showing loads both stores, the 0.6 s poll notices other processes'
// writes with one stat per store file, and each showing gets a fresh sync controller and code
// service for the signed-in session.
#include "TavrinKeyboard/KeyboardViewController.h"

#include "Platform/Pasteboard/Pasteboard.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/History/HistoryState.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/Sync/CloudController.h"
#include "TavrinKeyboard/KeyboardReturnKey.h"

#include <QDir>
#include <algorithm>

namespace tavrin {

namespace {

// Host signals drive everything here: showing fills items_, groups_ and verificationState_ and
// starts a poll that reschedules itself, and hiding or deactivation stops it. The poll renders
// when that state differs from what it last held, when a code has run out or when a step fails.
// render passes the state through list_ to the rows, chips, device button and status line, while
// row actions go through actions_ and then reload or trim the same state. updating_ and
// keyboardVisible_ gate the poll, and cloudStarts_ tells a late controller start that it was
// overtaken.
const QString captureSource = QStringLiteral("系统剪贴板");
const QString generationItem = QStringLiteral("cloud-session-generation");

} // namespace

// environment.host must not be null, since it is dereferenced at once. host_ and clock_ are
// declared before environment_, so they are read before the environment is moved from; reordering
// those members would change that. Both are kept as references and must outlive the controller.
KeyboardViewController::KeyboardViewController(Environment environment, QObject* parent)
    : QObject(parent),
      host_(*environment.host),
      clock_(environment.clock ? *environment.clock : Clock::system()),
      environment_(std::move(environment)),
      list_(clock_),
      actions_(host_, clock_),
      backspace_(clock_),
      labelTick_(clock_, [this] { list_.rows().refreshTimes(); })
{
    backspace_.onDelete = [this] { host_.deleteBackward(); };
    connect(&host_, &KeyboardHost::shown, this, &KeyboardViewController::appear);
    connect(&host_, &KeyboardHost::hidden, this, &KeyboardViewController::disappear);
    connect(&host_, &KeyboardHost::hostDeactivated, this, [this] { stopUpdates(); });
    // Deactivation stops the updates but leaves keyboardVisible_ set, so activation resumes only a
    // keyboard that is still shown.
    connect(&host_, &KeyboardHost::hostActivated, this, [this] {
        if (keyboardVisible_)
            startUpdates();
    });
    connect(&host_, &KeyboardHost::textDidChange, this, &KeyboardViewController::updateReturnKey);
    updateReturnKey();
    render(true);
}

KeyboardViewController::~KeyboardViewController()
{
    // Set before the teardown, so a startCloud that resumes while the controller is being shut
    // down returns early.
    destroying_ = true;
    stopUpdates();
    labelTick_.setRunning(false);
}

// --- Showing and hiding ---------------------------------------------------------------------------

void KeyboardViewController::appear()
{
    if (keyboardVisible_)
        return;
    reloadHistory();
    labelTick_.setRunning(true);
    // Must be set before startUpdates, because pollLoop returns at once while this is false and
    // would then schedule nothing.
    keyboardVisible_ = true;
    emit keyboardVisibleChanged();
    startUpdates();
}

void KeyboardViewController::disappear()
{
    // The cleanup runs even if the keyboard was already hidden; only the change signal depends on
    // the earlier value.
    const bool wasVisible = keyboardVisible_;
    keyboardVisible_ = false;
    stopUpdates();
    labelTick_.setRunning(false);
    closeOverlay();
    try {
        QDir(LocalHistory::directory()).removeRecursively();
    } catch (...) {
    }
    if (wasVisible)
        emit keyboardVisibleChanged();
}

void KeyboardViewController::clearForNoAccess()
{
    items_.clear();
    groups_.clear();
    verificationState_ = VerificationInboxStore::State();
    // The text has to be set here: without full access, updateEmptyState only makes the status
    // visible and leaves its text alone.
    statusText_ = fullAccessMessage;
    statusVisible_ = true;
    emit statusChanged();
}

void KeyboardViewController::loadHistoryState()
{
    // The result is held in a local first, so a load that throws leaves the shown records and
    // groups as they were. historyWatch_ is the same watch the poll later asks whether the history
    // changed.
    HistoryState state = LocalHistory::loadState(historyWatch_);
    ++historyLoads_;
    items_ = std::move(state.records);
    groups_ = std::move(state.groups);
    localDeviceID_ = state.deviceID;
}

void KeyboardViewController::reloadHistory()
{
    if (!host_.hasFullAccess()) {
        clearForNoAccess();
        render(true);
        return;
    }
    try {
        verificationState_ = VerificationInboxStore::read(clock_.now());
        ++inboxReads_;
        // The capture comes before the history load, so what it stores can already be in the first
        // list.
        CaptureService::pasteboard(captureSource);
        lastObservedChange_ = Pasteboard::general().changeCount();
        loadHistoryState();
        inboxPath_ = VerificationInboxStore::directory() + u'/' + VerificationInboxStore::inboxFileName;
        // Taken before the read: a write after it shows at the next poll.
        inboxStamp_ = FileStamp::read(inboxPath_);
        verificationState_ = VerificationInboxStore::read(clock_.now());
        ++inboxReads_;
        render(true);
    } catch (...) {
        render(true);
        showFailure(std::current_exception());
    }
}

void KeyboardViewController::startUpdates()
{
    updating_ = true;
    refreshAlarm_.reset();
    pollLoop();
}

void KeyboardViewController::pollLoop()
{
    if (!updating_ || !keyboardVisible_)
        return;
    refreshVisibleHistory();
    // Checked again because the poll itself may have stopped the updates on losing full access.
    // The delay counts from the end of a poll: one that takes 50 ms starts the next about 650 ms
    // after its own start.
    if (updating_ && keyboardVisible_)
        refreshAlarm_ = clock_.schedule(pollInterval, [this] { pollLoop(); });
}

void KeyboardViewController::stopUpdates()
{
    backspace_.stopRepeating();
    updating_ = false;
    refreshAlarm_.reset();
    // Dropping a QCoro task does not cancel its coroutine. The raised count does that job: a start
    // numbered 3 that is still waiting in bootstrap finds 4 when it resumes and returns.
    ++cloudStarts_;
    cloudStartTask_.reset();
    if (verificationTask_) {
        // The stop request must come before the task is dropped, since the token is how the
        // running service learns that it should end.
        verificationStop_.request_stop();
        verificationTask_.reset();
    }
    // The generation is kept: the next poll makes a fresh controller for the same session.
    dropCloud();
}

void KeyboardViewController::dropCloud()
{
    if (!cloud_)
        return;
    cloud_->setForeground(false);
    cloud_->shutdown();
    cloud_.reset();
}

// --- Polling ---------------------------------------------------------------------------------------

void KeyboardViewController::refreshVisibleHistory()
{
    if (!keyboardVisible_ || !updating_)
        return;
    if (!host_.hasFullAccess()) {
        // Polling then stays off until the next showing or host activation calls startUpdates.
        stopUpdates();
        clearForNoAccess();
        render(true);
        return;
    }
    std::optional<QString> captureMessage;
    try {
        const Date now = clock_.now();
        if (inboxPath_.isEmpty())
            inboxPath_ = VerificationInboxStore::directory() + u'/' + VerificationInboxStore::inboxFileName;
        const FileStamp stamp = FileStamp::read(inboxPath_);
        if (!inboxStamp_ || !stamp.sameAs(*inboxStamp_)) {
            inboxStamp_ = stamp;
            VerificationInboxStore::State state = VerificationInboxStore::read(now);
            ++inboxReads_;
            // A source device chosen under one owner is not carried over to the next. The
            // comparison has to come before state is moved into verificationState_.
            if (state.owner != verificationState_.owner)
                list_.clearSourceDevice();
            if (state.owner != verificationState_.owner || state.records != verificationState_.records) {
                verificationState_ = std::move(state);
                render(false);
            }
        } else if (std::any_of(list_.visibleCodes().begin(), list_.visibleCodes().end(),
                               [&](const VerificationCode& c) { return !c.isValid(now); })) {
            // A code ran out while the inbox file stayed as it was: drop its row.
            render(false);
        }
        startCloudIfNeeded();
        const std::int64_t change = Pasteboard::general().changeCount();
        if (change != lastObservedChange_) {
            // Recorded before the capture, so a capture that throws is tried once per pasteboard
            // change. If the count goes from 41 to 42 and the capture fails, the next poll sees 42
            // again and does not retry.
            lastObservedChange_ = change;
            try {
                CaptureService::pasteboard(captureSource);
            } catch (...) {
                captureMessage = failureText(std::current_exception());
            }
        }
        if (!historyWatch_.unchanged()) {
            // The old lists are kept for comparison, because a changed store does not have to mean
            // changed records; equal contents cause no render.
            const std::vector<Clip> shownItems = items_;
            const std::vector<ClipGroup> shownGroups = groups_;
            loadHistoryState();
            if (items_ != shownItems || groups_ != shownGroups)
                render(false);
        }
        // Runs before the capture message is shown, as it would otherwise overwrite that text.
        updateEmptyState();
        if (captureMessage)
            showStatus(*captureMessage);
    } catch (...) {
        // render ends in updateEmptyState, which rewrites the status, so the failure has to be
        // shown after it.
        render(false);
        showFailure(std::current_exception());
    }
}

// --- The keyboard's sync controller and code service ---------------------------------------------------

void KeyboardViewController::startCloudIfNeeded()
{
    const std::optional<QByteArray> generation = SecureKeychain::get(generationItem, true);
    // Two empty generations compare equal, so without a stored generation the controller is still
    // made once and not at every poll. After stopUpdates cloud_ is null, so even an unchanged
    // generation gets a new controller.
    if (cloud_ && generation == cloudGeneration_)
        return;
    const int start = ++cloudStarts_;
    cloudStartTask_.reset();
    if (verificationTask_) {
        verificationStop_.request_stop();
        verificationTask_.reset();
    }
    dropCloud();
    cloudGeneration_ = generation;
    if (environment_.makeCloud) {
        cloud_ = environment_.makeCloud();
    } else {
        cloud_ = std::make_unique<CloudController>(true);
    }
    cloudStartTask_.emplace(startCloud(QPointer<CloudController>(cloud_.get()), start));
}

QCoro::Task<void> KeyboardViewController::startCloud(QPointer<CloudController> controller, int start)
{
    if (!controller)
        co_return;
    co_await controller->bootstrap();
    // While bootstrap was awaited, the keyboard may have been hidden, access withdrawn, or this
    // controller replaced by a newer start. The QPointer turns null once the controller is
    // deleted.
    if (destroying_ || start != cloudStarts_ || !controller || !host_.hasFullAccess() || !keyboardVisible_)
        co_return;
    controller->setForeground(true);
    if (!controller->enabled() || !environment_.codeService)
        co_return;
    // A stop source that has been stopped stays stopped, so reusing the old one would hand the new
    // service a token that already asks it to end.
    verificationStop_ = std::stop_source();
    verificationTask_.emplace(environment_.codeService(controller->localDeviceID(), verificationStop_.get_token()));
}

// --- The list --------------------------------------------------------------------------------------

KeyboardList::Sources KeyboardViewController::sources() const
{
    return {items_, groups_, verificationState_, localDeviceID_, cloud_.get()};
}

void KeyboardViewController::render(bool resetScroll)
{
    ++renders_;
    list_.updateFilters(groups_);
    // The chips are restyled on every render; the panel keeps its buttons while the keys stay.
    emit chipsChanged();
    list_.updateVisible(sources(), clock_.now());
    list_.updateDeviceButton(sources());
    emit deviceButtonChanged();
    list_.updateRows();
    if (resetScroll)
        emit scrolledToTop();
    updateEmptyState();
}

void KeyboardViewController::updateEmptyState()
{
    if (!host_.hasFullAccess()) {
        statusVisible_ = true;
        emit statusChanged();
        return;
    }
    // This also ends an earlier message: with rows in the list, a failure text disappears at the
    // next poll or render that reaches this point.
    statusVisible_ = list_.empty();
    statusText_ = list_.emptyMessage();
    emit statusChanged();
}

void KeyboardViewController::chooseFilter(const QString& key)
{
    list_.setFilter(key);
    render(true);
}

void KeyboardViewController::showDeviceFilter()
{
    closeOverlay();
    list_.collectDeviceOptions(sources(), clock_.now());
    overlay_ = QStringLiteral("device");
    emit overlayChanged();
}

void KeyboardViewController::chooseDevice(int index)
{
    // A choice that arrives after the overlay has closed is ignored, because closeOverlay has
    // already cleared the options its index refers to.
    if (overlay_ != u"device" || !list_.chooseDevice(index))
        return;
    render(true);
    closeOverlay();
}

void KeyboardViewController::closeOverlay()
{
    if (overlay_.isEmpty())
        return;
    overlay_.clear();
    list_.clearDeviceOptions();
    actions_.clearDetail();
    emit overlayChanged();
}

// --- Row actions -----------------------------------------------------------------------------------

void KeyboardViewController::selectRow(int row)
{
    if (const VerificationCode* code = list_.codeAt(row)) {
        insertCode(*code);
        return;
    }
    const Clip* clip = list_.recordAt(row);
    if (!clip)
        return;
    // An image opens its detail overlay, from which insertFromDetail can insert it; other kinds
    // are inserted directly.
    if (clip->kind == Clip::Kind::image)
        showDetail(*clip);
    else
        actions_.insertRecord(*clip);
}

void KeyboardViewController::insertCode(const VerificationCode& code)
{
    try {
        actions_.insertCode(code, verificationState_);
    } catch (...) {
        showFailure(std::current_exception());
    }
}

void KeyboardViewController::toggleFavorite(int row)
{
    if (const Clip* shown = list_.recordAt(row))
        editHistory([id = shown->id] { KeyboardActions::toggleFavorite(id); });
}

void KeyboardViewController::showDetailRow(int row)
{
    if (const Clip* clip = list_.recordAt(row))
        showDetail(*clip);
}

bool KeyboardViewController::deleteRow(int row)
{
    if (const VerificationCode* code = list_.codeAt(row))
        return deleteCode(code->id);
    if (const Clip* clip = list_.recordAt(row))
        return editHistory([id = clip->id] { KeyboardActions::deleteRecord(id); });
    return false;
}

// The id is taken by value because deleteRow passes it from the list's own code, which dropCode
// may remove while the id is still needed.
bool KeyboardViewController::deleteCode(QString id)
{
    try {
        actions_.deleteCode(id);
    } catch (...) {
        showFailure(std::current_exception());
        return false;
    }
    // The loaded state is trimmed to match the list, so the next render does not bring the code
    // back. If the next inbox read gives the same owner and codes, the poll leaves the rows alone.
    std::erase_if(verificationState_.records, [&](const VerificationCode& c) { return c.id == id; });
    list_.dropCode(id);
    updateEmptyState();
    return true;
}

bool KeyboardViewController::editHistory(const std::function<void()>& edit)
{
    try {
        edit();
        loadHistoryState();
        render(false);
        return true;
    } catch (...) {
        showFailure(std::current_exception());
        return false;
    }
}

void KeyboardViewController::showDetail(const Clip& clip)
{
    // Has to come first, since closing an overlay also clears the detail that the next call sets.
    closeOverlay();
    actions_.showDetail(clip);
    overlay_ = QStringLiteral("detail");
    emit overlayChanged();
}

void KeyboardViewController::insertFromDetail()
{
    // When nothing was inserted, the overlay stays open.
    if (overlay_ != u"detail" || !actions_.insertFromDetail())
        return;
    closeOverlay();
}

// --- Return key ------------------------------------------------------------------------------------

void KeyboardViewController::updateReturnKey()
{
    const KeyboardReturnKey::Look look = KeyboardReturnKey::look(host_.returnKeyType());
    // The host reports every text change, so the signal is sent only when the key's label or
    // symbol really differs.
    if (look.label == returnLabel_ && look.symbol == returnSymbol_)
        return;
    returnLabel_ = look.label;
    returnSymbol_ = look.symbol;
    emit returnKeyChanged();
}

void KeyboardViewController::pressReturn() { host_.insertText(QStringLiteral("\n")); }

void KeyboardViewController::dismissKeyboard() { host_.dismiss(); }

void KeyboardViewController::showStatus(const QString& text)
{
    // The text lasts until updateEmptyState next replaces it, so callers that also render must do
    // that first.
    statusText_ = text;
    statusVisible_ = true;
    emit statusChanged();
}

void KeyboardViewController::showFailure(std::exception_ptr error) { showStatus(failureText(error)); }

} // namespace tavrin
