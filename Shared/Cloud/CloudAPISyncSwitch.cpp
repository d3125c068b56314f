// Switching sync on (proving the recovery key against the account's vault check) and off.
#include "Shared/Cloud/CloudAPISyncSwitch.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Crypto/Crypto.h"
#include "Shared/Cloud/CloudAPIDirectory.h"
#include "Shared/Cloud/CloudAPIProcedures.h"
#include "Shared/Cloud/CloudAPISession.h"
#include "Shared/Cloud/CloudAPITransport.h"
#include "Shared/Cloud/CloudAnswer.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Model/Wire/VaultCheck.h"
#include "Shared/Model/Wire/ProcedureNames.h"

namespace tavrin {

namespace {

// The check an answer carries, as an envelope; a check that does not decode fails as unreadable.
CipherEnvelope returnedCheck(const json& check)
{
    try {
        return CipherEnvelope::fromJson(check);
    } catch (const DecodeError&) {
        throw ClipboardFailure(CloudAnswer::unreadableMessage());
    }
}

// enable() calls the vault procedure twice: first with an empty object, to see whether a check
// comes back, then with this body to propose one.
json checkData(const CipherEnvelope& proposal)
{
    return json{{"check", proposal.toJson()}};
}

json disconnectProfile(const QString& device)
{
    return json{{"id", Json::toStd(device)}, {"disconnect", true}};
}

// CloudAPISession reads this key when it loads the shared session and forces enabled to false
// while it is set, so a stored session that says enabled still loads as off.
void setSuspended(bool suspended)
{
    CloudPreferences::set(suspended, CloudPreferences::cloudSuspendedKey);
}

} // namespace

CloudAPISyncSwitch::CloudAPISyncSwitch(CloudAPISession& session, CloudAPITransport& transport,
                                       CloudAPIProcedures& procedures, CloudAPIDirectory& directory,
                                       const CloudEndpoints& endpoints, Clock& clock, std::stop_token lifetime)
    : session_(session)
    , transport_(transport)
    , procedures_(procedures)
    , directory_(directory)
    , endpoints_(endpoints)
    , clock_(clock)
    , lifetime_(std::move(lifetime))
{
}

QCoro::Task<std::optional<QString>> CloudAPISyncSwitch::enable(std::optional<QString> key, std::stop_token stop)
{
    // An empty key counts as no key given, so the stored or a new one is used instead.
    if (key && key->isEmpty())
        key.reset();

    // A copy, not a reference: the credentials can be emptied by expireTemporary() while the call
    // below is awaited.
    if (const std::optional<TemporaryCloudGrant> grant = session_.credentials().temporary) {
        if (key)
            throw ClipboardFailure(QStringLiteral("临时连接不能替换恢复密钥"));
        procedures_.requireLiveGrant(*grant);
        // The answer is dropped; the call is made for its failure. A refused grant throws here,
        // before enabled is set or anything is stored.
        co_await procedures_.grantDataCall(
            *grant, CloudAPIProcedures::grantBody(*grant, Channel::sync, SyncAction::head, json::object()), false,
            stop);
        session_.credentials().enabled = true;
        session_.persist();
        session_.rotateShared();
        setSuspended(false);
        co_return std::nullopt;
    }

    // Moving the marker first makes other processes on the shared session fail their next
    // checkShared(), so their work does not run on beside the switch.
    session_.rotateShared();
    const json stored = co_await procedures_.rpc(SyncAction::vault, json::object(), false, stop);
    const auto storedCheck = stored.find("check");
    const bool hasCheck = storedCheck != stored.end() && storedCheck->is_object();
    // A key is made up only if the account has no check and nobody supplied a key. With a check
    // present, a new key could not open it, so none is generated.
    const bool newKey = !hasCheck && !session_.credentials().recoveryKey && !key;
    // Not one ?: of copies and new strings: in a coroutine g++ 12 copies the chosen string
    // without taking a reference, and the key is freed twice.
    QString chosen;
    // A key passed in wins over the stored one, which lets the user replace a wrong stored key.
    if (key)
        chosen = *key;
    else if (session_.credentials().recoveryKey)
        chosen = *session_.credentials().recoveryKey;
    else if (newKey)
        chosen = CloudProtocol::newKey();
    const QByteArray contentKey = CloudProtocol::key(chosen);
    const CipherEnvelope proposal = VaultCheck::seal(contentKey, session_.credentials().owner);
    if (newKey) {
        // Stored before the backend can hold a check made with it, so the key is never lost.
        session_.credentials().recoveryKey = chosen;
        session_.persist();
    }

    // What gets judged is the check in the answer, not the proposal: if the answer carries one
    // sealed under another key, the proof below fails although the proposal was well formed.
    const json answer = co_await procedures_.rpc(SyncAction::vault, checkData(proposal), false, stop);
    const auto check = answer.find("check");
    if (check == answer.end())
        throw ClipboardFailure(QStringLiteral("恢复密钥校验缺失"));
    bool proven = false;
    // An authentication failure becomes the mismatch message below; a check that cannot be decoded
    // leaves with its own message from returnedCheck().
    try {
        proven = VaultCheck::proves(returnedCheck(*check), contentKey, session_.credentials().owner);
    } catch (const AuthenticationFailure&) {
        // Sealed under another key: the key the user holds is not the account's.
    }
    if (!proven)
        throw ClipboardFailure(QStringLiteral("恢复密钥不匹配"));

    // A key passed in reaches the credentials only here, after its proof, so a mistyped one leaves
    // the stored key untouched. Suspension is lifted after persist(): if storing throws, sync
    // stays suspended.
    session_.credentials().recoveryKey = chosen;
    session_.credentials().enabled = true;
    session_.persist();
    setSuspended(false);
    session_.rotateShared();
    co_return newKey ? std::optional(chosen) : std::nullopt;
}

// Switches off locally first, then tells the other devices, then signs out if asked. Failures of
// the two network steps are swallowed unless a stop was requested.
QCoro::Task<void> CloudAPISyncSwitch::disable(QString device, bool logout, std::stop_token stop)
{
    session_.rotateShared();
    // Set before persist(), which can throw when another client changed the stored session; sync
    // then still loads as off.
    setSuspended(true);
    directory_.resetHeartbeat();
    session_.credentials().enabled = false;
    session_.persist();

    // Telling the other devices is a courtesy: switching off works offline too.
    try {
        co_await announceDisconnect(device, stop);
    } catch (...) {
        // Judged by the stop tokens, not by the exception type: a CancellationError raised because
        // the session changed is swallowed too.
        if (lifetime_.stop_requested() || stop.stop_requested())
            throw;
    }
    if (!logout)
        co_return;

    try {
        // Must run before the credentials are emptied, since the auth request sends the session
        // cookie held in them.
        co_await transport_.request(endpoints_.auth.resolved(QUrl(AuthRoute::signOut)), json::object(), std::nullopt,
                                    true, {}, std::nullopt, false, stop);
    } catch (...) {
        if (lifetime_.stop_requested() || stop.stop_requested())
            throw;
    }
    // Requests still in flight compare the epoch when their answer arrives, so they end without
    // touching the emptied session.
    session_.advanceEpoch();
    session_.credentials() = CloudCredentials();
    session_.jwt().reset();
    session_.persist();
    session_.rotateShared();
}

QCoro::Task<void> CloudAPISyncSwitch::announceDisconnect(QString device, std::stop_token stop)
{
    const json disconnect = disconnectProfile(device);
    if (const std::optional<TemporaryCloudGrant> grant = session_.credentials().temporary) {
        // An elapsed grant is ended locally and nothing is sent.
        if (grant->expired(clock_.now().truncatedUnixMilliseconds())) {
            session_.expireTemporary();
            co_return;
        }
        if (grant->transportVersion != 2)
            co_return;
        co_await procedures_.grantDataCall(
            *grant, CloudAPIProcedures::grantBody(*grant, Channel::devices, Channel::heartbeat, disconnect), false,
            stop);
        co_return;
    }
    if (session_.credentials().owner.isEmpty())
        co_return;
    co_await directory_.postProfile(disconnect, stop);
}

} // namespace tavrin
