// The phone's pairing calls of the cloud client: warm-up, the join base, signed session requests
// with their receipts, the proven recovery key and the installation of what a pairing grants.
#include "Shared/Cloud/CloudAPIPairing.h"

#include "Shared/Cloud/CloudAPIAuth.h"
#include "Shared/Cloud/CloudAPIPairingTransport.h"
#include "Shared/Cloud/CloudAPIProcedures.h"
#include "Shared/Cloud/CloudAPISession.h"
#include "Shared/Cloud/Pairing/CloudPairing.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Model/Wire/ProcedureNames.h"

namespace tavrin {

// Carries a phone pairing from warm-up to installed credentials on top of one shared session.
// request() files each record it reads under the session epoch, and install() looks there first,
// asking the server for the state only on a miss. recoveryKey() keeps a proven key for a short
// time, which prewarm() can fill in advance. A successful install advances the epoch, so a proof
// cached before it no longer matches.
CloudAPIPairing::CloudAPIPairing(CloudAPISession& session, CloudAPIAuth& auth, CloudAPIProcedures& procedures,
                                 CloudAPIPairingTransport& transport, Clock& clock)
    : session_(session), auth_(auth), procedures_(procedures), transport_(transport), clock_(clock)
{
}

QCoro::Task<void> CloudAPIPairing::prewarm(std::stop_token stop)
{
    // A signed-in session needs its account token, so the anonymous path below is skipped.
    // recoveryKey() takes no stop token, which is why the stop is tested just before it.
    if (!session_.credentials().owner.isEmpty()) {
        co_await auth_.token(stop);
        if (session_.credentials().recoveryKey && !stop.stop_requested())
            co_await recoveryKey();
        co_return;
    }
    const QString anonymous = co_await auth_.anonymousToken(stop);
    // No pairing exists yet, so a throwaway key signs this call. A missing, non-boolean or false
    // "ready" all count as not ready.
    const json answer = co_await transport_.post(PairingPath::prepare, json::object(), P256PrivateKey::generate(),
                                                 anonymous, false, stop);
    const auto ready = answer.find("ready");
    if (ready == answer.end() || !ready->is_boolean() || !ready->get<bool>())
        throw ClipboardFailure(QStringLiteral("扫码服务尚未就绪"));
}

QCoro::Task<json> CloudAPIPairing::prepare(QString device)
{
    co_return CloudPairing::prepareBody(session_.credentials(), device);
}

QCoro::Task<PairingRecord> CloudAPIPairing::request(QString path, json body, P256PrivateKey signing)
{
    CloudPairing::checkRequest(path, session_.credentials());
    std::optional<QString> login;
    // Without an owner, login stays empty and post() fetches the anonymous token instead.
    if (!session_.credentials().owner.isEmpty())
        login = co_await auth_.token({});
    const json answer = co_await transport_.post(path, std::move(body), signing, login, false, {});
    PairingRecord record = CloudPairing::readRecord(answer);
    receipts_.remember(record, session_.epoch());
    co_return record;
}

QCoro::Task<std::optional<QString>> CloudAPIPairing::recoveryKey()
{
    const CloudCredentials& credentials = session_.credentials();
    if (credentials.temporary)
        throw ClipboardFailure(QStringLiteral("临时授权设备不能导出恢复密钥"));
    if (credentials.owner.isEmpty() || !credentials.recoveryKey)
        co_return std::nullopt;
    const QString key = *credentials.recoveryKey;
    // A proof counts only for the same epoch and the same key, and strictly before its end:
    // confirmed at 12:00:00, it serves at 12:04:59 but is asked for again at 12:05:00.
    if (verified_ && verified_->epoch == session_.epoch() && verified_->key == key && verified_->until > clock_.now())
        co_return key;

    const json answer = co_await procedures_.rpc(SyncAction::vault, json::object(), false, {});
    const auto check = answer.find("check");
    if (check == answer.end() || !check->is_object())
        throw ClipboardFailure(QStringLiteral("请先初始化云端密钥"));
    // The stored key is handed out only if it proves itself against the vault's check value for
    // this owner; a failed proof leaves verified_ as it was.
    if (!CloudPairing::provesVault(CipherEnvelope::fromJson(*check), key, session_.credentials().owner))
        throw ClipboardFailure(QStringLiteral("恢复密钥校验失败"));
    verified_ = Verified{session_.epoch(), key, clock_.now().addingSeconds(300)};
    co_return key;
}

QCoro::Task<CloudCredentials> CloudAPIPairing::install(QString id, QString key, QString token, P256PrivateKey signing)
{
    std::optional<PairingRecord> row = receipts_.find(id, session_.epoch());
    if (!row) {
        json body = json::object();
        body["id"] = Json::toStd(id);
        body["side"] = "phone";
        row = co_await request(PairingPath::state, std::move(body), signing);
    }
    // Computed after the possible wait above, from the credentials as they are now; the session
    // itself is not changed yet.
    const CloudCredentials next = CloudPairing::install(session_.credentials(), *row, id, key, token, signing,
                                                        clock_.now().truncatedUnixMilliseconds());

    // From here to the end nothing waits: no other call sees a half-installed session.
    session_.checkShared();
    CloudCredentials& credentials = session_.credentials();
    // credentials is a reference into the session, so the assignment below takes effect at once
    // and persist() sees it. This copy is what a failed write restores.
    const CloudCredentials previous = credentials;
    credentials = next;
    try {
        session_.persist();
    } catch (...) {
        // A refused write installs nothing; a newer session adopted by persist() stays.
        if (credentials == next)
            credentials = previous;
        throw;
    }
    // Reached only after a successful write; on failure the epoch, token cache and suspended
    // preference stay untouched.
    session_.advanceEpoch();
    session_.jwt().reset();
    session_.rotateShared();
    CloudPreferences::set(false, CloudPreferences::cloudSuspendedKey);
    // A copy on purpose: gcc 12 moves from a member named in co_return.
    CloudCredentials installed = credentials;
    co_return installed;
}

} // namespace tavrin
