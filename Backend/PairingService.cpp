// The pairing endpoint: every signed path, the grant data calls and the relay proofs.
#include "Backend/PairingService.h"

#include "Backend/DeviceDirectory.h"
#include "Backend/GrantPermissions.h"
#include "Backend/RequestError.h"
#include "Backend/Procedures.h"
#include "Backend/RequestBody.h"
#include "Backend/SignedCall.h"
#include "Backend/Tokens.h"
#include "Backend/WireFields.h"
#include "BuildConstants.h"
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Core/Log.h"
#include "Platform/Crypto/P256.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Model/Wire/ProcedureNames.h"

#include <QRegularExpression>

namespace tavrin {

namespace {

using Side = PairingMachine::Side;

// Answers signed pairing calls over HTTP and checks the proofs a grant holder presents elsewhere.
// A call is parsed, matched to a bearer and sent by its path to create, join, a shared step
// handler or the grant calls, each verifying the signature with the key that fits. Pairing changes
// are made on a copy of the record by PairingMachine and saved through commit under a row lock. A
// temporary pairing ends in a grant with the pairing's own id, which later data calls, revocations
// and proofs look up. Refusals travel as RequestError and become answers in handle.
QString environment()
{
    return QString::fromLatin1(BuildConstants::environment.data(), qsizetype(BuildConstants::environment.size()));
}

QString text(const json& body, const char* key)
{
    return WireFields::string(body, key);
}

// There is no default: a missing field, null, 1 or "true" is refused, so a client must state the
// flag outright.
bool flag(const json& body, const char* key)
{
    const auto it = body.find(key);
    if (it == body.end() || !it->is_boolean())
        throw RequestError::invalid();
    return it->get<bool>();
}

// Base64url text of exactly `size` bytes.
QString encoded(const json& body, const char* key, qsizetype size)
{
    const QString value = text(body, key);
    const auto bytes = Base64::decodeUrl(value);
    if (!bytes || bytes->size() != size)
        throw RequestError::invalid();
    // The text is returned as it was sent, not the bytes; for a size of 32 that is 43 characters
    // without padding.
    return value;
}

QString publicKey(const json& body, const char* key)
{
    // An uncompressed P-256 point takes 65 bytes. The second decode can be dereferenced because
    // encoded has already decoded the same text.
    const QString value = encoded(body, key, 65);
    if (!P256::isValidPublicKey(*Base64::decodeUrl(value)))
        throw RequestError::invalid();
    return value;
}

QString tokenHash(const json& body)
{
    // Letter case matters, because checkGrant compares this value as text with a freshly computed
    // hash.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    const QString value = text(body, "tokenHash");
    if (!hex.match(value).hasMatch())
        throw RequestError::invalid();
    return value;
}

QString deviceId(const json& body)
{
    const QString value = text(body, "deviceId");
    // The limit counts UTF-8 bytes, not characters: 100 characters of three bytes each make 300
    // and are refused.
    if (value.isEmpty() || value.toUtf8().size() > 256)
        throw RequestError::invalid();
    return value;
}

Side side(const json& body)
{
    const auto s = PairingMachine::sideFrom(text(body, "side"));
    if (!s)
        throw RequestError::invalid();
    return *s;
}

PairingEnvelope envelopeFrom(const json& body)
{
    const auto it = body.find("envelope");
    if (it == body.end() || !it->is_object())
        throw RequestError::invalid();
    const auto v = it->find("v");
    // The type is tested before the value, so 1.0 or "1" is refused just like version 2.
    if (v == it->end() || !v->is_number_integer() || v->get<std::int64_t>() != 1)
        throw RequestError::invalid();
    PairingEnvelope e;
    e.v = 1;
    e.nonce = encoded(*it, "nonce", 12);
    e.ciphertext = encoded(*it, "ciphertext", 48);
    return e;
}

// A caller that is not an account has no owner. Pairing allows this, and step later expects the
// same absence again.
std::optional<QString> ownerOf(const Caller& caller)
{
    if (caller.isAccount())
        return caller.ownerId;
    return std::nullopt;
}

bool expired(const PairingRecord& r, qint64 now)
{
    // A consumed record never expires, so its state can still be read and its grant revoked past
    // the deadline. For others the deadline itself is already too late: with expiresAt 1000, a
    // call at 1000 is refused.
    return r.state != QLatin1String("consumed") && now >= r.expiresAt;
}

} // namespace

PairingService::PairingService(Database& database, Tokens& tokens, Procedures& procedures, ServerClock clock)
    : database_(database), tokens_(tokens), procedures_(procedures), clock_(std::move(clock)), nonces_(database),
      pairings_(database), grants_(database)
{
    database_.ensureSchema(NonceMemory::schema() + PairingStore::schema() + GrantStore::schema());
}

// Built anew for each use, so that one transition sees a single instant throughout. The lookup
// captures this service and must not outlive it.
PairingMachine PairingService::machine() const
{
    return PairingMachine(
        [this](const QString& owner) -> std::optional<CipherEnvelope> {
            const auto check = procedures_.vaultCheck(owner);
            if (!check)
                return std::nullopt;
            try {
                return CipherEnvelope::fromJson(*check);
            } catch (const DecodeError&) {
                // An unreadable vault check counts as none, so that side is treated as holding no
                // key instead of the whole call failing.
                return std::nullopt;
            }
        },
        clock_());
}

HttpAnswer PairingService::handle(const HttpRequest& request)
{
    try {
        if (request.method != "POST")
            throw RequestError(405, "INVALID_REQUEST");
        const SignedCall call = SignedCall::parse(request.body);
        // The bearer only tells who is calling; the signature is verified further on, since the
        // key to check it with depends on the path and often on a stored record.
        const auto caller = tokens_.callerFromBearer(request.header("Authorization"));
        if (!caller)
            throw RequestError::invalidLogin();
        return dispatch(call, *caller);
    } catch (const RequestError& e) {
        return HttpAnswer::error(e.status(), e.code());
    } catch (const std::exception& e) {
        // The reason goes to the log alone, while the client gets a fixed code without internal
        // detail.
        qCWarning(lcBackend).noquote() << Log::line("pairing_failed", {{"reason", QString::fromUtf8(e.what())}});
        return HttpAnswer::error(500, "INTERNAL_ERROR");
    }
}

HttpAnswer PairingService::dispatch(const SignedCall& call, const Caller& caller)
{
    const QString& path = call.path;
    // Prepare is signed with a throw-away key the server never sees: only its shape and bearer count.
    if (path == PairingPath::prepare)
        return HttpAnswer::json(200, json{{"ready", true}});
    if (path == PairingPath::create)
        return HttpAnswer::json(200, create(call, caller));
    if (path == PairingPath::join)
        return HttpAnswer::json(200, join(call, caller));
    // These paths share one handler because they all act on an existing record and are signed with
    // the key stored for the named side.
    static const QStringList steps = {PairingPath::state, PairingPath::select, PairingPath::confirm, PairingPath::key,
                                      PairingPath::finish, PairingPath::cancel, PairingPath::revoke};
    if (steps.contains(path))
        return HttpAnswer::json(200, step(call, caller));
    // A grant call answers with whatever status its procedure gives.
    if (path == PairingPath::grantData)
        return grantData(call, caller);
    if (path == PairingPath::grantRevoke)
        return HttpAnswer::json(200, grantRevoke(call));
    throw RequestError::invalid();
}

json PairingService::create(const SignedCall& call, const Caller& caller)
{
    const qint64 now = clock_();
    // The key comes with the call itself, so this proves only that the sender holds it. It is then
    // stored, and later desktop steps are checked against it.
    call.verify(*call.key, now, nonces_);
    const json& body = call.body;
    if (side(body) != Side::desktop)
        throw RequestError::invalid();
    PairingState state;
    PairingRecord& r = state.record;
    r.version = 2;
    // The first saved change turns this into 2, as commit adds one to the revision it read.
    r.revision = 1;
    r.id = encoded(body, "id", 32);
    r.environment = environment();
    r.state = QStringLiteral("pending");
    r.expiresAt = now + qrLifetimeMs;
    r.desktop.deviceId = deviceId(body);
    r.desktop.ownerId = ownerOf(caller);
    r.desktop.publicKey = publicKey(body, "publicKey");
    r.desktop.signingKey = publicKey(body, "signingKey");
    r.desktop.tokenHash = tokenHash(body);
    r.confirmations = {{QStringLiteral("desktop"), false}, {QStringLiteral("phone"), false}};
    state.desktopRequestKey = *call.key;
    state.joinSecret = encoded(body, "joinSecret", 32);
    // Stored as a mere claim; whether the account has a vault check is looked up when a phone
    // joins.
    state.desktopClaimsKey = flag(body, "hasKey");
    pairings_.create(state);
    return r.toJson();
}

json PairingService::join(const SignedCall& call, const Caller& caller)
{
    const qint64 now = clock_();
    const json& body = call.body;
    const QString id = text(body, "id");
    // A first look without a lock, to refuse an unknown id before the signature is examined and a
    // transaction opened.
    if (!pairings_.find(id))
        throw RequestError::unavailable();
    call.verify(*call.key, now, nonces_);
    json answer;
    database_.transaction([&] {
        // Read again under its lock, so a step taken on another server meanwhile is built on, not overwritten.
        const auto found = pairings_.findForUpdate(id);
        if (!found)
            throw RequestError::unavailable();
        if (expired(found->record, now))
            throw RequestError::expired();
        const QString secret = text(body, "joinSecret");
        // Compared in constant time, so the duration does not tell how much of a guessed secret
        // was right.
        if (!Crypto::constantTimeEqual(secret.toUtf8(), found->joinSecret.toUtf8()))
            throw RequestError::joinSecretInvalid();
        PairingPeer phone;
        phone.deviceId = deviceId(body);
        phone.ownerId = ownerOf(caller);
        phone.publicKey = publicKey(body, "publicKey");
        phone.signingKey = publicKey(body, "signingKey");
        phone.tokenHash = tokenHash(body);
        const bool claimsKey = flag(body, "hasKey");
        const PairingPeer& desktop = found->record.desktop;
        // A device id names one device: never the other peer's, nor an account device of the other
        // side's owner, whose directory entry a grant to this id would otherwise take over.
        if (phone.deviceId.compare(desktop.deviceId, Qt::CaseInsensitive) == 0 || takesOver(desktop.ownerId, phone)
            || takesOver(phone.ownerId, desktop))
            throw RequestError::invalid();

        PairingState after = *found;
        const bool pending = found->record.state == QLatin1String("pending");
        machine().join(after, phone, *call.key, claimsKey);
        // The machine worked on a copy, so a finished record can be tested for equality: the same
        // phone repeating its join gets the record back, while another phone would alter it and is
        // refused before anything is saved.
        if (!pending && after != *found)
            throw RequestError::alreadyFinished();
        commit(*found, after);
        answer = after.record.toJson();
    });
    return answer;
}

json PairingService::step(const SignedCall& call, const Caller& caller)
{
    const qint64 now = clock_();
    const json& body = call.body;
    const Side who = side(body);
    const auto found = pairings_.find(text(body, "id"));
    if (!found)
        throw RequestError::unavailable();
    const PairingRecord& r = found->record;
    // The side is only claimed in the body; verifying with that side's stored key is what proves
    // it. Before a join there is no phone key, so a phone step fails here.
    const auto key = who == Side::desktop ? std::optional<QByteArray>(found->desktopRequestKey) : found->phoneRequestKey;
    if (!key)
        throw RequestError::badSignedRequest();
    call.verify(*key, now, nonces_);
    // The phone can be dereferenced because join stores the peer and its request key together, and
    // a missing key was refused above.
    const std::optional<QString> recordedOwner = who == Side::desktop ? r.desktop.ownerId : r.phone->ownerId;
    // Signing in, signing out or switching accounts since create or join all count as a change;
    // two absent owners are equal and pass.
    if (ownerOf(caller) != recordedOwner)
        throw RequestError::accountChanged();
    if (expired(r, now))
        throw RequestError::expired();

    const QString& path = call.path;
    if (path == PairingPath::state)
        return r.toJson();
    if (path == PairingPath::revoke) {
        // Only the side that gave the key may revoke this way, and only after the target finished;
        // the target itself uses grantRevoke.
        if (r.state != QLatin1String("consumed") || !r.decision || r.decision->source != PairingMachine::name(who))
            throw RequestError::stateInvalid();
        // The pairing id serves as the grant id, because finish copies it into the grant.
        return json{{"revoked", grants_.revoke(r.id, now)}};
    }

    json answer;
    database_.transaction([&] {
        // Read again under its lock, so a step taken on another server meanwhile is built on, not overwritten.
        const auto locked = pairings_.findForUpdate(found->record.id);
        if (!locked)
            throw RequestError::unavailable();
        answer = change(*locked, who, call);
    });
    return answer;
}

// Runs inside the transaction opened by step, with found read under the lock. The rules act on a
// copy, so a refusal leaves the stored record untouched.
json PairingService::change(const PairingState& found, Side who, const SignedCall& call)
{
    const json& body = call.body;
    const QString& path = call.path;
    const PairingRecord& r = found.record;
    const PairingMachine rules = machine();
    PairingState after = found;
    std::optional<Grant> grant;
    const bool pending = r.state == QLatin1String("pending");
    try {
        if (path == PairingPath::select) {
            const auto source = PairingMachine::sideFrom(text(body, "source"));
            if (!source)
                throw RequestError::invalid();
            rules.select(after, *source);
        } else if (path == PairingPath::confirm) {
            std::optional<QString> hello;
            if (who == Side::phone)
                hello = encoded(body, "hello", 32);
            rules.confirm(after, who, hello);
        } else if (path == PairingPath::key) {
            rules.key(after, who, envelopeFrom(body));
        } else if (path == PairingPath::finish) {
            grant = rules.finish(after, who);
            // A temporary grant must not go to a device the owner already has as a permanent one.
            // Checked before commit, so the pairing is not consumed by the refusal.
            if (grant && procedures_.devices().isPermanent(grant->ownerId, grant->deviceId))
                throw RequestError::invalid();
        } else {
            // Only cancel is left for this branch, as step has already answered state and revoke.
            rules.cancel(after);
        }
    } catch (const RequestError& e) {
        // On a finished record every step that is not a plain repeat is refused as such.
        if (!pending && e.status() != 400)
            throw RequestError::alreadyFinished();
        throw;
    }
    if (!pending && after != found)
        throw RequestError::alreadyFinished();
    commit(found, after);
    // Created in the same transaction as the consumed record, so the two are stored together.
    if (grant)
        grants_.create(*grant);
    return after.record.toJson();
}

// True when the peer's id is a permanent device of the other side's owner while the peer itself is
// signed in differently or not at all. Two devices of one account pass, since their owners are
// equal.
bool PairingService::takesOver(const std::optional<QString>& owner, const PairingPeer& peer) const
{
    return owner && peer.ownerId != owner && procedures_.devices().isPermanent(*owner, peer.deviceId);
}

bool PairingService::commit(const PairingState& before, PairingState& after)
{
    // Equal states are not saved, so a repeat keeps its revision and a new number marks a real
    // change: revision 4 becomes 5, and a missing one counts as 0 and becomes 1.
    if (after == before)
        return false;
    after.record.revision = before.record.revision.value_or(0) + 1;
    pairings_.save(after);
    return true;
}

// Yields a live grant whose token matches. An unknown id and a wrong token give the same refusal,
// so the answer does not tell which it was.
Grant PairingService::checkGrant(const json& body)
{
    const QString id = text(body, "id");
    const QString token = text(body, "token");
    const auto grant = grants_.find(id);
    if (!grant)
        throw RequestError::grantUnavailable();
    if (!grant->liveAt(clock_()))
        throw RequestError::grantEnded();
    if (!Crypto::constantTimeEqual(PairingWire::hash(token.toUtf8()).toLatin1(), grant->tokenHash.toLatin1()))
        throw RequestError::grantUnavailable();
    return *grant;
}

Caller PairingService::grantCaller(const Grant& grant, const QString& subject)
{
    Caller c;
    c.kind = Caller::Kind::Grant;
    c.ownerId = grant.ownerId;
    c.deviceId = grant.deviceId;
    // The owner and device come from the grant, but the subject stays that of the bearer actually
    // calling.
    c.subject = subject;
    c.grantId = grant.id;
    c.grantExpiresAt = grant.expiresAt;
    return c;
}

HttpAnswer PairingService::grantData(const SignedCall& call, const Caller& caller)
{
    const json& body = call.body;
    // The grant must be found first, because its request key is what verifies the signature.
    const Grant grant = checkGrant(body);
    call.verify(grant.requestKey, clock_(), nonces_);
    const QString channel = text(body, "channel");
    const QString action = text(body, "action");
    const auto data = body.find("data");
    // Only a missing field is refused here; a null value goes on to procedureBody, which decides
    // whether the action may take it.
    if (data == body.end())
        throw RequestError::invalid();
    const QString procedure = GrantPermissions::procedureFor(channel);
    const auto procedureBody = GrantPermissions::procedureBody(channel, action, *data);
    if (procedure.isEmpty() || !procedureBody)
        throw RequestError::actionNotAllowed();
    const ProcedureResult result = procedures_.call(procedure, *procedureBody, grantCaller(grant, caller.subject));
    return HttpAnswer::from(result);
}

json PairingService::grantRevoke(const SignedCall& call)
{
    const Grant grant = checkGrant(call.body);
    // Signed with the holder's own key, so this is the receiving device giving up its access.
    call.verify(grant.requestKey, clock_(), nonces_);
    return json{{"revoked", grants_.revoke(grant.id, clock_())}};
}

Grant PairingService::verifyProof(const QByteArray& proof)
{
    const auto bytes = Base64::decodeUrl(QString::fromLatin1(proof));
    if (!bytes)
        throw RequestError::badSignedRequest();
    const json object = RequestBody::object(*bytes, RequestError::badSignedRequest());
    const SignedCall call = SignedCall::fromProof(object, QStringLiteral("/notifications/session"));
    Grant grant;
    try {
        grant = checkGrant(call.body);
    } catch (const RequestError& e) {
        // Malformed fields count as a bad signed request; an unknown id, a wrong token and an
        // ended grant all become the one answer that the grant has ended.
        if (e.status() == 400)
            throw RequestError::badSignedRequest();
        throw RequestError::grantEnded();
    }
    // Kept outside the try block, so a signature failure reaches the caller with its own error.
    call.verify(grant.requestKey, clock_(), nonces_);
    return grant;
}

std::optional<Grant> PairingService::grant(const QString& id)
{
    // Unlike checkGrant, this tests neither the token nor whether the grant is still live.
    return grants_.find(id);
}

std::vector<Grant> PairingService::takeEndedGrants()
{
    std::vector<Grant> ended = grants_.takeEnded(clock_());
    for (const Grant& g : ended)
        procedures_.devices().removeGrant(g.ownerId, g.deviceId, g.id);
    return ended;
}

} // namespace tavrin
