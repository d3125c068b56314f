// The mailbox-list step of a pass (the app only): the outbox goes out as "mail-write" requests,
// and the server's list comes back as the summaries the mailbox screen shows.
#include "Shared/CodeExchange/VerificationMailboxUpload.h"

#include "Platform/Core/CancellationError.h"
#include "Shared/Cloud/VerificationAPIError.h"
#include "Shared/Mail/MobileMailConfigurations.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/FailureText.h"
#include "Shared/CodeExchange/VerificationExchangeWire.h"
#include "Shared/Model/Wire/ProcedureNames.h"
#include "Shared/Mail/MailCollectionAuthorization.h"
#include "Shared/Verification/VerificationCloudCipher.h"

namespace tavrin::VerificationMailboxUpload {

namespace {

json mailWrite(const MobileMailMutation& entry, const json& response, const CloudCredentials& credentials,
               const QByteArray& key)
{
    json body{{"action", VerificationAction::mailWrite.data()},
              {"recipientVersion", 2},
              {"revision", VerificationExchangeWire::revision(response)},
              {"id", Json::toStd(entry.mailbox)}};
    if (!entry.value) {
        body["remove"] = true;
        return body;
    }
    const MailAuthorizationDraft& draft = *entry.value;
    const auto devices = response.find("devices");
    if (devices == response.end() || !devices->is_array())
        throw ClipboardFailure(QStringLiteral("桌面公钥列表无效"));
    std::vector<const json*> kept;
    for (const json& device : *devices) {
        if (!device.is_object())
            throw ClipboardFailure(QStringLiteral("桌面公钥列表无效"));
        if (VerificationExchangeWire::collects(device))
            kept.push_back(&device);
    }
    if (kept.empty())
        throw ClipboardFailure(QStringLiteral("请先连接正式采集设备，再交付邮箱授权"));

    const QByteArray authorization = Json::dump(MailCollectionAuthorization(draft.id, draft.email, draft.secret).toJson());
    json recipients = json::object();
    for (const json* device : kept) {
        const std::optional<QString> id = VerificationExchangeWire::text(*device, "id");
        const std::optional<QString> publicKey = VerificationExchangeWire::text(*device, "publicKey");
        if (!id || !publicKey)
            throw ClipboardFailure(QStringLiteral("桌面公钥无效"));
        recipients[Json::toStd(*id)] = Json::toStd(VerificationCloudCipher::mailEnvelope(
            authorization, *publicKey, VerificationExchangeWire::mailboxSecretAad(credentials.owner, draft.id, *id)));
    }
    const json metadata{{"id", Json::toStd(draft.id)}, {"email", Json::toStd(draft.email)}};
    body["addressDigest"] = Json::toStd(VerificationExchangeWire::addressDigest(key, draft.email));
    body["metadata"] = Json::toStd(VerificationCloudCipher::seal(
        Json::dump(metadata), key, VerificationExchangeWire::mailboxMetadataAad(credentials.owner, draft.id)));
    body["recipients"] = std::move(recipients);
    return body;
}

QList<MailConfigurationSummary> summariesOf(const json& response, const CloudCredentials& credentials,
                                            const QByteArray& key)
{
    if (!VerificationExchangeWire::arrayOfObjects(response, "mailboxes"))
        throw ClipboardFailure(QStringLiteral("邮箱云端列表无效"));
    QList<MailConfigurationSummary> summaries;
    for (const json& entry : response.at("mailboxes")) {
        const std::optional<QString> mailbox = VerificationExchangeWire::text(entry, "id");
        const std::optional<QString> sealed = VerificationExchangeWire::text(entry, "metadata");
        if (!mailbox || !sealed)
            throw ClipboardFailure(QStringLiteral("邮箱元数据缺失"));
        const json metadata = Json::parse(VerificationCloudCipher::open(
            *sealed, key, VerificationExchangeWire::mailboxMetadataAad(credentials.owner, *mailbox)));
        const std::optional<QString> named = metadata.is_object() ? VerificationExchangeWire::text(metadata, "id") : std::nullopt;
        const std::optional<QString> email = metadata.is_object() ? VerificationExchangeWire::text(metadata, "email") : std::nullopt;
        if (named != mailbox || !email)
            throw ClipboardFailure(QStringLiteral("邮箱元数据无效"));
        const auto collecting = entry.find("collecting");
        summaries.append(MailConfigurationSummary{*mailbox, *email,
                                                  collecting != entry.end() && collecting->is_boolean() && collecting->get<bool>()});
    }
    return summaries;
}

// What the mailbox screen shows for a failed unit: the server's refusal in its own words.
QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VerificationAPIError& refusal) {
        return refusal.errorDescription();
    } catch (...) {
        return failureText(error);
    }
}

} // namespace

QCoro::Task<json> upload(VerificationPass pass, json response, std::uint64_t cursor)
{
    const QString owner = pass.credentials.scopedOwner();
    // The read after a write only refreshes the list; its records wait for the next pass's read.
    const auto reread = [&]() { return pass.call(json{{"action", VerificationAction::read.data()}, {"since", cursor}}); };

    std::optional<QString> failure;
    try {
        const QList<MobileMailMutation> outbox = MobileMailConfigurations::pending(owner);
        for (const MobileMailMutation& entry : outbox) {
            json body = mailWrite(entry, response, pass.credentials, pass.key);
            co_await pass.call(std::move(body));
            MobileMailConfigurations::acknowledge(owner, entry.id);
            response = co_await reread();
        }
        MobileMailConfigurations::setError(owner, std::nullopt);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        failure = describe(std::current_exception());
    }
    if (failure) {
        MobileMailConfigurations::setError(owner, failure);
        response = co_await reread();
    }

    MobileMailConfigurations::receive(owner, summariesOf(response, pass.credentials, pass.key));
    co_return response;
}

} // namespace tavrin::VerificationMailboxUpload
