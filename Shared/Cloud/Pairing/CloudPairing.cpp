// The phone's pairing rules inside the cloud client.
#include "Shared/Cloud/Pairing/CloudPairing.h"

#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Model/Wire/VaultCheck.h"
#include "Shared/Model/Wire/ProcedureNames.h"

#include <array>

namespace tavrin::CloudPairing {

namespace {

// Shared by the checks in install() that find a record unconsumed, foreign or incomplete, so they
// all give the same message.
[[noreturn]] void notFinished()
{
    throw ClipboardFailure(QStringLiteral("扫码授权尚未完成或密钥不匹配"));
}

} // namespace

json prepareBody(const CloudCredentials& credentials, const QString& device)
{
    if (credentials.temporary)
        throw ClipboardFailure(QStringLiteral("临时授权设备不能继续授权其他设备"));
    json body = json::object();
    body["deviceId"] = Json::toStd(device);
    // True only with both an owner and a recovery key; a key held without an owner counts as none.
    body["hasKey"] = !credentials.owner.isEmpty() && credentials.recoveryKey.has_value();
    return body;
}

void checkRequest(const QString& path, const CloudCredentials& credentials)
{
    static constexpr std::array<QLatin1StringView, 7> sessionPaths{PairingPath::join,    PairingPath::state, PairingPath::select,
                                                                   PairingPath::confirm, PairingPath::key,   PairingPath::finish,
                                                                   PairingPath::cancel};
    // The comparison is exact, so a session path with a query or a trailing slash is refused like
    // any unknown one.
    bool known = false;
    for (const QLatin1StringView p : sessionPaths)
        known = known || path == p;
    if (!known || credentials.temporary)
        throw ClipboardFailure(QStringLiteral("无效的配对请求"));
}

PairingRecord readRecord(const json& answer)
{
    PairingRecord record = PairingRecord::fromJson(answer);
    // The version is optional in the record, and an absent one compares unequal to 2, so it is
    // refused here too.
    if (record.version != 2 || record.environment != CloudProtocol::environment())
        throw ClipboardFailure(QStringLiteral("扫码协议或环境不匹配，请更新两端后重新扫码"));
    return record;
}

bool provesVault(const CipherEnvelope& check, const QString& key, const QString& owner)
{
    return VaultCheck::proves(check, CloudProtocol::key(key), owner);
}

CloudCredentials install(const CloudCredentials& current, const PairingRecord& row, const QString& id,
                         const QString& key, const QString& token, const P256PrivateKey& signing,
                         std::int64_t nowMs)
{
    // The order of these checks matters: each optional is tested before a later line dereferences
    // it, and the vault proof comes last because it needs both the owner and the vault.
    if (row.state != QLatin1String("consumed") || row.id != id)
        notFinished();
    // Ties the record to this session's own key pair: a pairing joined with another signing key
    // installs nothing.
    if (!row.phone || row.phone->signingKey != PairingWire::encode(signing.publicKeyX963()))
        notFinished();
    if (!row.decision || row.decision->target != QLatin1String("phone"))
        notFinished();
    if (!row.decision->ownerId || !row.vault)
        notFinished();
    const QString owner = *row.decision->ownerId;
    if (!provesVault(*row.vault, key, owner))
        notFinished();

    // Fields not set below, such as the cookie and email under "permanent-key", carry over from
    // `current`.
    CloudCredentials next = current;
    if (row.decision->kind == QLatin1String("temporary")) {
        // A grant that expires exactly at nowMs is already over: expiresAt 1000 with nowMs 1000
        // throws, 1001 passes. Both are milliseconds.
        if (!row.receipt || !row.receipt->expiresAt || row.phone->tokenHash != PairingWire::tokenHash(token)
            || *row.receipt->expiresAt <= nowMs)
            throw ClipboardFailure(QStringLiteral("临时授权凭证无效"));
        next.cookie.clear();
        next.email = QStringLiteral("临时授权连接");
        // The grant keeps the pairing's token and the raw signing key, both as text.
        next.temporary = TemporaryCloudGrant(id, token, PairingWire::encode(signing.rawRepresentation()),
                                             *row.receipt->expiresAt, 2);
    } else if (row.decision->kind == QLatin1String("permanent-key")) {
        // The key is taken only for the account already signed in; a key for another owner must
        // not replace this one's.
        if (owner != current.owner)
            throw ClipboardFailure(QStringLiteral("扫码认证账号已变化"));
    } else {
        // Any other kind, "noop" or "blocked" for example, grants nothing even on a consumed
        // record.
        throw ClipboardFailure(QStringLiteral("扫码认证账号已变化"));
    }
    next.owner = owner;
    next.recoveryKey = key;
    next.enabled = true;
    return next;
}

} // namespace tavrin::CloudPairing
