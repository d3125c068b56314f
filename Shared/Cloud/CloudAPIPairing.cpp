// The phone's pairing calls of the cloud client: warm-up, the join base, signed session requests
// with their receipts, the proven recovery key and the installation of what a pairing grants.
#include "Shared/Cloud/CloudAPI.h"

#include "Shared/Cloud/Pairing/CloudPairing.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Model/Wire/ProcedureNames.h"

namespace tavrin {

QCoro::Task<void> CloudAPI::prewarmPairing(std::stop_token stop)
{
    if (!credentials_.owner.isEmpty()) {
        co_await token(stop);
        if (credentials_.recoveryKey && !stop.stop_requested())
            co_await pairingRecoveryKey();
        co_return;
    }
    const QString anonymous = co_await anonymousToken(stop);
    const json answer = co_await pairingTransport(PairingPath::prepare, json::object(),
                                                  P256PrivateKey::generate(), anonymous, false, stop);
    const auto ready = answer.find("ready");
    if (ready == answer.end() || !ready->is_boolean() || !ready->get<bool>())
        throw ClipboardFailure(QStringLiteral("扫码服务尚未就绪"));
}

QCoro::Task<json> CloudAPI::pairingPrepare(QString device)
{
    co_return CloudPairing::prepareBody(credentials_, device);
}

QCoro::Task<PairingRecord> CloudAPI::pairingRequest(QString path, json body, P256PrivateKey signing)
{
    CloudPairing::checkRequest(path, credentials_);
    std::optional<QString> login;
    if (!credentials_.owner.isEmpty())
        login = co_await token();
    const json answer = co_await pairingTransport(path, std::move(body), signing, login, false);
    PairingRecord record = CloudPairing::readRecord(answer);
    pairingReceipts_.remember(record, epoch_);
    co_return record;
}

QCoro::Task<std::optional<QString>> CloudAPI::pairingRecoveryKey()
{
    if (credentials_.temporary)
        throw ClipboardFailure(QStringLiteral("临时授权设备不能导出恢复密钥"));
    if (credentials_.owner.isEmpty() || !credentials_.recoveryKey)
        co_return std::nullopt;
    const QString key = *credentials_.recoveryKey;
    if (pairingVerified_ && pairingVerified_->epoch == epoch_ && pairingVerified_->key == key
        && pairingVerified_->until > clock_.now())
        co_return key;

    const json answer = co_await rpc(SyncAction::vault);
    const auto check = answer.find("check");
    if (check == answer.end() || !check->is_object())
        throw ClipboardFailure(QStringLiteral("请先初始化云端密钥"));
    if (!CloudPairing::provesVault(CipherEnvelope::fromJson(*check), key, credentials_.owner))
        throw ClipboardFailure(QStringLiteral("恢复密钥校验失败"));
    pairingVerified_ = PairingVerified{epoch_, key, clock_.now().addingSeconds(300)};
    co_return key;
}

QCoro::Task<CloudCredentials> CloudAPI::pairingInstall(QString id, QString key, QString token, P256PrivateKey signing)
{
    std::optional<PairingRecord> row = pairingReceipts_.find(id, epoch_);
    if (!row) {
        json body = json::object();
        body["id"] = Json::toStd(id);
        body["side"] = "phone";
        row = co_await pairingRequest(PairingPath::state, std::move(body), signing);
    }
    const CloudCredentials next =
        CloudPairing::install(credentials_, *row, id, key, token, signing, nowMilliseconds());

    // From here to the end nothing waits: no other call sees a half-installed session.
    checkSharedSession();
    const CloudCredentials previous = credentials_;
    credentials_ = next;
    try {
        persist();
    } catch (...) {
        // A refused write installs nothing; a newer session adopted by persist() stays.
        if (credentials_ == next)
            credentials_ = previous;
        throw;
    }
    ++epoch_;
    jwt_.reset();
    rotateSharedSession();
    CloudPreferences::set(false, CloudPreferences::cloudSuspendedKey);
    // A copy on purpose: gcc 12 moves from a member named in co_return.
    CloudCredentials installed = credentials_;
    co_return installed;
}

} // namespace tavrin
