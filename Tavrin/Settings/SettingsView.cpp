// Every store call is synchronous on the main thread; the store's file lock orders it against the
// keyboard, the share program and the sync engine.
#include "Tavrin/Settings/SettingsView.h"

#include "BuildConstants.h"
#include "Platform/Core/Clock.h"
#include "Platform/System/OperatingSystem.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Tavrin/Groups/GroupManagerView.h"
#include "Tavrin/KeyboardSetup/KeyboardSetupView.h"
#include "Tavrin/Mail/MailManagementView.h"
#include "TavrinKit/PushedScreen.h"
#include "Tavrin/Sms/SMSVerificationSetupView.h"

#include <QVariantMap>

namespace tavrin {

// Only the version line is worked out here. An empty `store` is replaced by an accessor that asks
// LocalHistory::store() at each use, so constructing the view opens no store, and `retention`
// reads 30 until appear() loads the stored value.
SettingsView::SettingsView(std::function<void(std::vector<Clip>)> reloaded, Clock& clock,
                           std::optional<QString> version, StoreAccess store, QObject* parent)
    : QObject(parent),
      m_reloaded(std::move(reloaded)),
      m_clock(clock),
      m_store(store ? std::move(store) : StoreAccess([]() -> HistoryStore& { return LocalHistory::store(); })),
      m_versionLine(versionLine(version))
{
}

// Defined here because the header only forward-declares the screens held by unique_ptr, and
// deleting them needs their full types.
SettingsView::~SettingsView() = default;

std::optional<QString> SettingsView::buildVersion()
{
    // The length is passed along, so the constant needs no terminating zero.
    const QString version = QString::fromUtf8(BuildConstants::appVersion.data(),
                                              qsizetype(BuildConstants::appVersion.size()));
    if (version.isEmpty())
        return std::nullopt;
    return version;
}

// With "1.4.0" the line reads family, space, "1.4.0 · 测试版"; with nullopt or an empty string
// "0.2.1" takes the version's place.
QString SettingsView::versionLine(const std::optional<QString>& version)
{
    // The platform this build is made for, where the phone names its own.
    const QString shown = version && !version->isEmpty() ? *version : fallbackVersion;
    return OperatingSystem::family() + u' ' + shown + QStringLiteral(" · 测试版");
}

QVariantList SettingsView::retentionChoices() const
{
    QVariantList choices;
    for (const std::int64_t days : HistoryState::retentionOptions)
        choices.append(QVariantMap{{QStringLiteral("days"), int(days)},
                                   {QStringLiteral("label"), QString::number(days) + QStringLiteral(" 天")}});
    return choices;
}

// These four conversions to QObject* need the complete screen classes, which the header does not
// include.
QObject* SettingsView::groupManagerObject() const { return m_groupManager.get(); }
QObject* SettingsView::keyboardSetupObject() const { return m_keyboardSetup.get(); }
QObject* SettingsView::mailManagerObject() const { return m_mailManager.get(); }
QObject* SettingsView::smsSetupObject() const { return m_smsSetup.get(); }

// Runs the accessor anew on each call. It may throw, so appear() and changeStore() call it inside
// their try blocks.
HistoryStore& SettingsView::store() const { return m_store(); }

void SettingsView::appear()
{
    // The tab shows what is on top of its stack: a pushed guide reads its status again, and the
    // form is read only when it is the one shown.
    if (m_smsSetup) {
        m_smsSetup->appear();
        return;
    }
    if (m_groupManager || m_keyboardSetup || m_mailManager)
        return;
    int stored = 0;
    try {
        stored = int(store().snapshot().retentionDays);
    } catch (...) {
        // Not shown, and the picker's value is not written either.
        return;
    }
    // A loaded value takes the same path as a picked one. If 7 is stored while the view still
    // holds 30, the signal goes out, 7 is written again and old records are pruned; if 30 is
    // stored, nothing happens.
    setRetention(stored);
}

void SettingsView::disappear()
{
    if (m_smsSetup)
        m_smsSetup->disappear();
}

void SettingsView::chooseRetention(int days)
{
    setRetention(days);
}

void SettingsView::setRetention(int days)
{
    if (days == m_retention)
        return;
    // Set before the signal and the write, so handlers read the new value and a picker that echoes
    // it back stops at the comparison above.
    m_retention = days;
    emit retentionChanged();
    storeRetention(days);
}

void SettingsView::storeRetention(int days)
{
    // The picker keeps the choice on a failure; a failed transaction wrote nothing.
    changeStore([&](HistoryStore& history) {
        const Date now = m_clock.now();
        // The new day count is in the state before prune() gets it, and both edits belong to one
        // transaction, so neither is kept without the other.
        history.transaction([&](HistoryState& state) {
            state.retentionDays = days;
            HistoryStore::prune(state, now);
        });
    });
}

void SettingsView::changeStore(const std::function<void(HistoryStore&)>& change)
{
    try {
        change(store());
        // Reached only when the change did not throw. If this load fails, the change stays made,
        // the callback is skipped and the failure is shown; an exception from the callback ends in
        // the same alert.
        std::vector<Clip> records = LocalHistory::load();
        if (m_reloaded)
            m_reloaded(std::move(records));
    } catch (...) {
        setStorageError(failureText(std::current_exception()));
    }
}

void SettingsView::askClear()
{
    setConfirmClear(true);
}

void SettingsView::cancelClear()
{
    setConfirmClear(false);
}

void SettingsView::clearNormal()
{
    // The question closes first, so it is already gone if clearing raises the storage alert.
    setConfirmClear(false);
    changeStore([](HistoryStore& history) { history.clearNormal(); });
}

void SettingsView::dismissAlert()
{
    setStorageError(std::nullopt);
}

void SettingsView::openGroupManager()
{
    m_groupManager = std::make_unique<GroupManagerView>(m_store);
    emit groupManagerChanged();
    m_groupManager->appear();
}

void SettingsView::closeGroupManager()
{
    if (!dropPushedScreen(m_groupManager, [this] { emit groupManagerChanged(); }))
        return;
    // Must follow the drop: appear() returns early while a manager is held and would not read the
    // stored days.
    appear();
}

void SettingsView::openKeyboardSetup()
{
    m_keyboardSetup = std::make_unique<KeyboardSetupView>();
    emit keyboardSetupChanged();
}

void SettingsView::closeKeyboardSetup()
{
    if (!dropPushedScreen(m_keyboardSetup, [this] { emit keyboardSetupChanged(); }))
        return;
    appear();
}

void SettingsView::openMailManager()
{
    // Checked before the drop, so without a factory a list that is already open stays.
    if (!m_mailFactory)
        return;
    dropPushedScreen(m_mailManager, [this] { emit mailManagerChanged(); });
    m_mailManager = m_mailFactory();
    emit mailManagerChanged();
    m_mailManager->appear();
}

void SettingsView::closeMailManager()
{
    if (!dropPushedScreen(m_mailManager, [this] { emit mailManagerChanged(); }))
        return;
    appear();
}

void SettingsView::openSmsSetup()
{
    dropPushedScreen(m_smsSetup, [this] { emit smsSetupChanged(); });
    m_smsSetup = std::make_unique<SMSVerificationSetupView>(m_clock);
    emit smsSetupChanged();
    m_smsSetup->appear();
}

void SettingsView::closeSmsSetup()
{
    if (!dropPushedScreen(m_smsSetup, [this] { emit smsSetupChanged(); }))
        return;
    // While the guide is still held, appear() would refresh it instead of the form, hence the drop
    // first.
    appear();
}

void SettingsView::setStorageError(std::optional<QString> text)
{
    // nullopt and an empty string differ here: a failure with empty text still counts as an alert,
    // because alertShown() tests only for presence.
    if (text == m_storageError)
        return;
    m_storageError = std::move(text);
    emit storageErrorChanged();
}

void SettingsView::setConfirmClear(bool value)
{
    if (value == m_confirmClear)
        return;
    m_confirmClear = value;
    emit confirmClearChanged();
}

} // namespace tavrin
