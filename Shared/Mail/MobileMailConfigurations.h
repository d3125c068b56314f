// The account's list of mailboxes on the phone where they were typed in: drafts with their
// secrets, the outbox of changes for the server, the server's list and the last sync error. One
// JSON document in one app-private keychain item per account.
#pragma once

#include "Shared/Mail/MailConfigurationSummary.h"
#include "Shared/Mail/MobileMailMutation.h"

#include <QList>
#include <QString>
#include <optional>

namespace tavrin::MobileMailConfigurations {

struct State {
    QList<MailAuthorizationDraft> drafts;
    QList<MobileMailMutation> pending;
    QList<MailConfigurationSummary> summaries;
    std::optional<QString> syncError;

    // The three arrays required, "syncError" optional; throws DecodeError.
    static State fromJson(const json& value);
    json toJson() const;
};

// Keychain accounts of the state and of the older drafts-only list: the prefix, then the
// lower-case hex SHA-256 of the owner.
QString stateAccount(const QString& owner);
QString legacyAccount(const QString& owner);

// Every operation runs one transaction for `owner`, which must be the scoped owner of a signed-in
// permanent account with sync on; else ClipboardFailure "请使用正式账号登录并开启云同步后管理邮箱".
// A failure leaves the stored state as it was.
QList<MailConfigurationSummary> list(const QString& owner);
std::optional<QString> error(const QString& owner);
void save(const QString& owner, const std::optional<QString>& id, const QString& email, const QString& secret);
void remove(const QString& owner, const QString& id);
QList<MobileMailMutation> pending(const QString& owner);
void setError(const QString& owner, const std::optional<QString>& message);
void acknowledge(const QString& owner, const QString& id);
void receive(const QString& owner, const QList<MailConfigurationSummary>& summaries);

} // namespace tavrin::MobileMailConfigurations
