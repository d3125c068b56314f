// The settings tab's view model: how many days ordinary records stay, clearing ordinary history on
// this device, the way to the group manager and to the mailbox list, and the version line.
#pragma once

#include "Shared/Model/Clip.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin {

class Clock;
class GroupManagerView;
class KeyboardSetupView;
class HistoryStore;
class MailManagementView;
class SMSVerificationSetupView;

class SettingsView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(int retention READ retention NOTIFY retentionChanged)
    // Each: {days, label}, in the order the picker offers them.
    Q_PROPERTY(QVariantList retentionChoices READ retentionChoices CONSTANT)
    Q_PROPERTY(bool alertShown READ alertShown NOTIFY storageErrorChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle CONSTANT)
    Q_PROPERTY(QString alertMessage READ storageError NOTIFY storageErrorChanged)
    Q_PROPERTY(bool confirmClear READ confirmClear NOTIFY confirmClearChanged)
    Q_PROPERTY(QString clearQuestion READ clearQuestion CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    // The pushed group manager, or null while the settings form itself is shown.
    Q_PROPERTY(QObject* groupManager READ groupManagerObject NOTIFY groupManagerChanged)
    // The keyboard set-up guide while it is pushed; a new one (empty try-it field) every time.
    Q_PROPERTY(QObject* keyboardSetup READ keyboardSetupObject NOTIFY keyboardSetupChanged)
    // The pushed mailbox list, or null.
    Q_PROPERTY(QObject* mailManager READ mailManagerObject NOTIFY mailManagerChanged)
    // The pushed SMS automation guide, or null.
    Q_PROPERTY(QObject* smsSetup READ smsSetupObject NOTIFY smsSetupChanged)

public:
    static constexpr int initialRetention = 30;
    static inline const QString fallbackVersion = QStringLiteral("0.2.1");

    using StoreAccess = std::function<HistoryStore&()>;
    using MailFactory = std::function<std::unique_ptr<MailManagementView>()>;

    // `reloaded` receives the whole history as read back from the store after a change made here:
    // the caller shows it and must not write it back as an edit of its own. `version` is the
    // project's version from the build; none (or an empty one) shows the fallback.
    SettingsView(std::function<void(std::vector<Clip>)> reloaded, Clock& clock, std::optional<QString> version,
                 StoreAccess store = {}, QObject* parent = nullptr);
    ~SettingsView() override;

    // The build's version, as the app passes it.
    static std::optional<QString> buildVersion();
    static QString versionLine(const std::optional<QString>& version);

    QString title() const { return QStringLiteral("设置"); }
    int retention() const { return m_retention; }
    QVariantList retentionChoices() const;
    bool alertShown() const { return m_storageError.has_value(); }
    QString alertTitle() const { return QStringLiteral("本地记录"); }
    QString storageError() const { return m_storageError.value_or(QString()); }
    bool confirmClear() const { return m_confirmClear; }
    QString clearQuestion() const { return QStringLiteral("清理普通历史？收藏和分组内记录会保留。"); }
    QString displayName() const { return QStringLiteral("Tavrin"); }
    QString versionLine() const { return m_versionLine; }
    GroupManagerView* groupManager() const { return m_groupManager.get(); }
    KeyboardSetupView* keyboardSetup() const { return m_keyboardSetup.get(); }
    MailManagementView* mailManager() const { return m_mailManager.get(); }
    SMSVerificationSetupView* smsSetup() const { return m_smsSetup.get(); }
    // Where "管理邮箱" gets its screen (the app's account); without one the row does nothing.
    void setMailFactory(MailFactory factory) { m_mailFactory = std::move(factory); }

    // The tab is shown (chosen, or a pushed screen was left): the form reads the stored value, or
    // the pushed SMS guide its status. Going back from any pushed screen shows the form again.
    Q_INVOKABLE void appear();
    // Another tab is chosen.
    Q_INVOKABLE void disappear();
    // The picker's choice.
    Q_INVOKABLE void chooseRetention(int days);
    // "清理普通历史" asks first; the dialog's action clears, closing it any other way cancels.
    Q_INVOKABLE void askClear();
    Q_INVOKABLE void cancelClear();
    Q_INVOKABLE void clearNormal();
    Q_INVOKABLE void dismissAlert();
    // "管理分组" pushes a new manager from its initial state; going back pops it.
    Q_INVOKABLE void openGroupManager();
    Q_INVOKABLE void closeGroupManager();
    Q_INVOKABLE void openKeyboardSetup();
    Q_INVOKABLE void closeKeyboardSetup();
    // "管理邮箱" pushes a new mailbox list; going back pops it.
    Q_INVOKABLE void openMailManager();
    Q_INVOKABLE void closeMailManager();
    // "短信自动化" pushes the guide, which reads the inbox's status; going back pops it.
    Q_INVOKABLE void openSmsSetup();
    Q_INVOKABLE void closeSmsSetup();

signals:
    void retentionChanged();
    void storageErrorChanged();
    void confirmClearChanged();
    void groupManagerChanged();
    void keyboardSetupChanged();
    void mailManagerChanged();
    void smsSetupChanged();

private:
    QObject* groupManagerObject() const;
    QObject* keyboardSetupObject() const;
    QObject* mailManagerObject() const;
    QObject* smsSetupObject() const;
    HistoryStore& store() const;
    // Every change of the value, from the picker or from a load, is stored.
    void setRetention(int days);
    void storeRetention(int days);
    // One change of the store, then the whole list read back for the shell; a failure is shown.
    void changeStore(const std::function<void(HistoryStore&)>& change);
    void setStorageError(std::optional<QString> text);
    void setConfirmClear(bool value);

    std::function<void(std::vector<Clip>)> m_reloaded;
    Clock& m_clock;
    StoreAccess m_store;
    QString m_versionLine;
    int m_retention = initialRetention;
    std::optional<QString> m_storageError;
    bool m_confirmClear = false;
    std::unique_ptr<GroupManagerView> m_groupManager;
    std::unique_ptr<KeyboardSetupView> m_keyboardSetup;
    MailFactory m_mailFactory;
    std::unique_ptr<MailManagementView> m_mailManager;
    std::unique_ptr<SMSVerificationSetupView> m_smsSetup;
};

} // namespace tavrin
