// Each operation is one locked read-modify-write of the state item; an unchanged state is not
// written back. Only the app has this store, so a process-wide lock is all it takes.
#include "Shared/Mail/MobileMailConfigurations.h"

#include "Platform/Crypto/Crypto.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Settings/SecureKeychain.h"

#include <QSet>

#include <algorithm>
#include <mutex>

namespace tavrin::MobileMailConfigurations {

namespace {

std::mutex lock;

QString digest(const QString& owner)
{
    return QString::fromLatin1(Crypto::sha256(owner.toUtf8()).toHex());
}

QString newIdentifier()
{
    return Uuid::lowerText(Uuid::random());
}

void requireAccount(const QString& owner)
{
    const auto refused = [] { return ClipboardFailure(QStringLiteral("请使用正式账号登录并开启云同步后管理邮箱")); };
    const auto session = SecureKeychain::get(QStringLiteral("cloud-session"), true);
    if (!session)
        throw refused();
    CloudCredentials credentials;
    try {
        credentials = CloudCredentials::fromJson(Json::parse(*session));
    } catch (const DecodeError&) {
        throw refused();
    }
    if (credentials.owner.isEmpty() || credentials.scopedOwner() != owner || !credentials.enabled
        || credentials.temporary)
        throw refused();
}

template<typename Body>
auto transaction(const QString& owner, Body body)
{
    const std::lock_guard guard(lock);
    requireAccount(owner);
    const QString account = stateAccount(owner);
    const auto stored = SecureKeychain::get(account);
    State state;
    if (stored) {
        state = State::fromJson(Json::parse(*stored));
    } else if (const auto legacy = SecureKeychain::get(legacyAccount(owner))) {
        const json drafts = Json::parse(*legacy);
        if (!drafts.is_array())
            throw DecodeError("legacy mailbox drafts are not a list");
        for (const json& item : drafts) {
            auto draft = MailAuthorizationDraft::fromJson(item);
            state.pending.append({newIdentifier(), draft.id, draft});
            state.drafts.append(std::move(draft));
        }
    }
    const auto write = [&] {
        const QByteArray bytes = Json::dump(state.toJson());
        if (!stored || bytes != *stored)
            SecureKeychain::set(bytes, account);
    };
    if constexpr (std::is_void_v<decltype(body(state))>) {
        body(state);
        write();
    } else {
        auto result = body(state);
        write();
        return result;
    }
}

void queue(State& state, MobileMailMutation mutation)
{
    state.pending.removeIf([&](const MobileMailMutation& m) { return m.mailbox == mutation.mailbox; });
    state.pending.append(std::move(mutation));
}

template<typename T>
QList<T> listOf(const json& o, const char* key)
{
    const json& items = Json::required(o, key);
    if (!items.is_array())
        throw DecodeError(std::string(key) + " is not a list");
    QList<T> out;
    for (const json& item : items)
        out.append(T::fromJson(item));
    return out;
}

template<typename T>
json arrayOf(const QList<T>& items)
{
    json out = json::array();
    for (const auto& item : items)
        out.push_back(item.toJson());
    return out;
}

} // namespace

State State::fromJson(const json& value)
{
    const json& o = Json::object(value);
    return {listOf<MailAuthorizationDraft>(o, "drafts"), listOf<MobileMailMutation>(o, "pending"),
            listOf<MailConfigurationSummary>(o, "summaries"), Json::optionalString(o, "syncError")};
}

json State::toJson() const
{
    json o = {{"drafts", arrayOf(drafts)}, {"pending", arrayOf(pending)}, {"summaries", arrayOf(summaries)}};
    Json::putOptional(o, "syncError", syncError);
    return o;
}

QString stateAccount(const QString& owner)
{
    return QStringLiteral("verification-mail-state-v2-") + digest(owner);
}

QString legacyAccount(const QString& owner)
{
    return QStringLiteral("verification-mail-drafts-v1-") + digest(owner);
}

QList<MailConfigurationSummary> list(const QString& owner)
{
    return transaction(owner, [](State& state) {
        QSet<QString> pendingMailboxes;
        for (const auto& m : state.pending)
            pendingMailboxes.insert(m.mailbox);
        QList<MailConfigurationSummary> shown;
        for (const auto& summary : state.summaries) {
            if (!pendingMailboxes.contains(summary.id))
                shown.append(summary);
        }
        for (const auto& m : state.pending) {
            if (m.value)
                shown.append({m.value->id, m.value->email, false});
        }
        std::stable_sort(shown.begin(), shown.end(),
                         [](const auto& a, const auto& b) { return QString::compare(a.email, b.email) < 0; });
        return shown;
    });
}

std::optional<QString> error(const QString& owner)
{
    return transaction(owner, [](State& state) { return state.syncError; });
}

void save(const QString& owner, const std::optional<QString>& id, const QString& email, const QString& secret)
{
    transaction(owner, [&](State& state) {
        const QString address = MailAuthorizationDraft::normalisedAddress(email);
        for (const auto& summary : state.summaries) {
            if (summary.email == address && (!id || summary.id != *id))
                throw ClipboardFailure(QStringLiteral("这个邮箱已经添加"));
        }
        QList<MailAuthorizationDraft> drafts = state.drafts;
        if (id && std::none_of(drafts.begin(), drafts.end(), [&](const auto& d) { return d.id == *id; })) {
            const auto summary = std::find_if(state.summaries.begin(), state.summaries.end(),
                                              [&](const auto& s) { return s.id == *id; });
            if (summary != state.summaries.end()) {
                if (summary->email == address && secret.trimmed().isEmpty())
                    return; // a mailbox entered elsewhere, left as it is
                drafts.append({*id, summary->email, QString(), Date::now()});
            }
        }
        drafts = MailAuthorizationDraft::saving(drafts, id, email, secret);
        MailAuthorizationDraft saved = drafts.takeLast();
        // Every edit re-keys the mailbox, so the server replaces it rather than merging.
        if (id)
            saved.id = newIdentifier();
        drafts.append(saved);

        QSet<QString> mailboxes;
        for (const auto& summary : state.summaries) {
            if (!id || summary.id != *id)
                mailboxes.insert(summary.id);
        }
        for (const auto& draft : drafts)
            mailboxes.insert(draft.id);
        if (mailboxes.size() > MailAuthorizationDraft::mailboxLimit)
            throw ClipboardFailure(QStringLiteral("每个账号最多配置四个邮箱"));

        state.drafts = drafts;
        if (id)
            queue(state, {newIdentifier(), *id, std::nullopt});
        queue(state, {newIdentifier(), saved.id, saved});
    });
}

void remove(const QString& owner, const QString& id)
{
    transaction(owner, [&](State& state) {
        state.drafts.removeIf([&](const auto& d) { return d.id == id; });
        queue(state, {newIdentifier(), id, std::nullopt});
    });
}

QList<MobileMailMutation> pending(const QString& owner)
{
    return transaction(owner, [](State& state) { return state.pending; });
}

void setError(const QString& owner, const std::optional<QString>& message)
{
    transaction(owner, [&](State& state) { state.syncError = message; });
}

void acknowledge(const QString& owner, const QString& id)
{
    transaction(owner, [&](State& state) { state.pending.removeIf([&](const auto& m) { return m.id == id; }); });
}

void receive(const QString& owner, const QList<MailConfigurationSummary>& summaries)
{
    transaction(owner, [&](State& state) {
        state.summaries = summaries;
        QSet<QString> known;
        for (const auto& s : summaries)
            known.insert(s.id);
        for (const auto& m : state.pending)
            known.insert(m.mailbox);
        state.drafts.removeIf([&](const auto& d) { return !known.contains(d.id); });
    });
}

} // namespace tavrin::MobileMailConfigurations
