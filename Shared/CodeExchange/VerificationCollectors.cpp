// Mailbox logins for this device's mail workers, and the re-seal of one mailbox per pass to the
// account's collectors that cannot open it yet.
#include "Shared/CodeExchange/VerificationCollectors.h"

#include "Shared/Mail/CloudVerificationCaller.h"
#include "Shared/Mail/MailCollectorStorage.h"
#include "Shared/Mail/MobileMailCollector.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/CodeExchange/VerificationExchangeWire.h"
#include "Shared/Verification/VerificationCloudCipher.h"
#include "Shared/Model/Wire/ProcedureNames.h"

#include <algorithm>
#include <set>

namespace tavrin::VerificationCollectors {

namespace {

// A missing or malformed list gives an empty set, so the mailbox counts as not yet sealed to any
// collector.
std::set<QString> recipientsOf(const json& mailbox)
{
    std::set<QString> ids;
    const auto it = mailbox.find("recipients");
    if (it == mailbox.end() || !it->is_array())
        return ids;
    for (const json& id : *it) {
        if (id.is_string())
            ids.insert(Json::fromStd(id.get<std::string>()));
    }
    return ids;
}

} // namespace

// Opens each login first and hands them over together at the end. An exception on the way leaves
// the workers with what they had; exchange() catches it and marks the pass as failed.
QCoro::Task<void> configure(std::shared_ptr<CloudAPI> api, CloudCredentials credentials, QString device,
                            json response, MobileMailCollector& workers, QUuid runID, std::stop_token stop)
{
    if (!VerificationExchangeWire::arrayOfObjects(response, "mailboxes") || !VerificationExchangeWire::arrayOfObjects(response, "devices"))
        throw ClipboardFailure(QStringLiteral("邮箱采集配置无效"));
    const P256PrivateKey key = MailCollectorStorage::key(credentials.scopedOwner());
    // Only collectors that can be sealed to count, whatever their kind: a listed device without an
    // id or a key could never be added and would ask for a re-seal on every pass.
    const std::vector<VerificationExchangeWire::Recipient> collectors =
        VerificationExchangeWire::recipients(response.at("devices"));

    std::vector<MailCollectionAuthorization> accounts;
    bool resealed = false;
    for (const json& mailbox : response.at("mailboxes")) {
        const std::optional<QString> id = VerificationExchangeWire::text(mailbox, "id");
        const std::optional<QString> envelope = VerificationExchangeWire::text(mailbox, "envelope");
        if (!id || !envelope)
            continue;
        // The envelope is opened with this device's own key and for this owner, mailbox and device
        // together.
        const MailCollectionAuthorization authorization = MailCollectionAuthorization::openEnvelope(
            *envelope, key, VerificationExchangeWire::mailboxSecretAad(credentials.owner, *id, device));
        // The id inside the envelope must be the listed one, or a login would be filed under
        // another mailbox. One mismatch ends the whole configuration, not just this entry.
        if (authorization.id != *id)
            throw ClipboardFailure(QStringLiteral("邮箱授权身份不一致"));
        accounts.push_back(authorization);

        // The loop still goes on to open the remaining logins. A second write would carry the same
        // revision, which comes from the one answer. Three mailboxes that all lack a new collector
        // therefore take three passes.
        if (resealed)
            continue;
        const std::set<QString> current = recipientsOf(mailbox);
        const bool missing = std::any_of(collectors.begin(), collectors.end(),
                                         [&](const auto& collector) { return !current.contains(collector.id); });
        const std::optional<QString> metadata = VerificationExchangeWire::text(mailbox, "metadata");
        // The write needs the recovery key for the address digest and sends the metadata back as
        // received, so without either the mailbox is only collected from, not re-sealed.
        if (!missing || !credentials.recoveryKey || !metadata)
            continue;
        const QByteArray plain = Json::dump(authorization.toJson());
        json sealed = json::object();
        // Seals to all usable collectors, not just the missing ones, so the request carries a
        // complete map. Each envelope is bound to its own recipient's id.
        for (const auto& collector : collectors) {
            sealed[Json::toStd(collector.id)] = Json::toStd(VerificationCloudCipher::mailEnvelope(
                plain, collector.publicKey,
                VerificationExchangeWire::mailboxSecretAad(credentials.owner, *id, collector.id)));
        }
        const QByteArray contentKey = CloudProtocol::key(*credentials.recoveryKey);
        // Built before co_await: g++ 12 cannot keep an initializer list across one.
        json reseal{{"action", VerificationAction::mailWrite.data()},
                    {"recipientVersion", 2},
                    {"id", Json::toStd(*id)},
                    {"revision", VerificationExchangeWire::revision(response)},
                    {"metadata", Json::toStd(*metadata)},
                    {"addressDigest", Json::toStd(VerificationExchangeWire::addressDigest(contentKey, authorization.email))},
                    {"recipients", std::move(sealed)}};
        // A refusal throws past the update below, so the workers do not receive this pass's
        // logins.
        co_await api->verificationCall(std::move(reseal), device, stop);
        resealed = true;
    }

    // Called with an empty list too, when no mailbox could be used. The run id is what lets the
    // ending run stop these workers later.
    workers.update(std::make_shared<CloudVerificationCaller>(api), credentials, device, accounts, runID);
}

} // namespace tavrin::VerificationCollectors
