// Decision rule and transitions of a pairing.
#include "Backend/PairingMachine.h"

#include "Backend/RequestError.h"

namespace tavrin {

namespace {

// Works out who gives a key to whom and moves a PairingState through join, select, confirm, key
// and finish. A join compares both sides' standings and records a decision; the kinds "temporary"
// and "permanent-key" open the exchange, while "choose-source" first needs a select. Then both
// sides confirm, the source delivers one envelope and the target finishes, which consumes the
// record. Transitions check their preconditions before they write, and those that allow a repeat
// leave the state equal, which the service relies on to tell repeats from changes.
bool confirmed(const PairingRecord& r, const char* side)
{
    const auto it = r.confirmations.find(QLatin1String(side));
    return it != r.confirmations.end() && it->second;
}

// The kinds "noop", "choose-source" and "blocked" name no source or target, so no key can move
// under them. A true result also proves that r.decision is set, and callers dereference it on that
// basis.
bool exchanging(const PairingRecord& r)
{
    return r.decision && (r.decision->kind == QLatin1String("temporary") || r.decision->kind == QLatin1String("permanent-key"));
}

// Needs r.phone to be set, as it is dereferenced unchecked: join stores the phone first and select
// tests for it. With the phone as source, ownerId is the phone's owner and targetDeviceId the
// desktop's id.
PairingDecision directed(const PairingRecord& r, const QString& kind, PairingMachine::Side source,
                         const PairingMachine::Standing& desktop, const PairingMachine::Standing& phone)
{
    const bool fromDesktop = source == PairingMachine::Side::desktop;
    PairingDecision d;
    d.kind = kind;
    d.source = PairingMachine::name(source);
    d.target = PairingMachine::name(fromDesktop ? PairingMachine::Side::phone : PairingMachine::Side::desktop);
    d.ownerId = fromDesktop ? desktop.owner : phone.owner;
    d.sourceDeviceId = fromDesktop ? r.desktop.deviceId : r.phone->deviceId;
    d.targetDeviceId = fromDesktop ? r.phone->deviceId : r.desktop.deviceId;
    d.targetOwnerId = fromDesktop ? phone.owner : desktop.owner;
    return d;
}

} // namespace

QString PairingMachine::name(Side side)
{
    return side == Side::desktop ? QStringLiteral("desktop") : QStringLiteral("phone");
}

std::optional<PairingMachine::Side> PairingMachine::sideFrom(const QString& text)
{
    if (text == QLatin1String("desktop"))
        return Side::desktop;
    if (text == QLatin1String("phone"))
        return Side::phone;
    return std::nullopt;
}

// Two keys under one owner give "noop", under two owners "choose-source". With one key, its holder
// is the source: a desktop with a key and a signed-out phone compare an owner with nothing, so the
// kind is "temporary"; the same owner on both sides gives "permanent-key".
PairingDecision PairingMachine::decide(const PairingRecord& record, const Standing& desktop, const Standing& phone)
{
    PairingDecision d;
    if (desktop.hasKey && phone.hasKey) {
        d.kind = desktop.owner == phone.owner ? QStringLiteral("noop") : QStringLiteral("choose-source");
        return d;
    }
    if (desktop.hasKey) {
        const bool sameAccount = phone.owner == desktop.owner;
        return directed(record, sameAccount ? QStringLiteral("permanent-key") : QStringLiteral("temporary"), Side::desktop,
                        desktop, phone);
    }
    if (phone.hasKey) {
        const bool sameAccount = desktop.owner == phone.owner;
        return directed(record, sameAccount ? QStringLiteral("permanent-key") : QStringLiteral("temporary"), Side::phone,
                        desktop, phone);
    }
    d.kind = QStringLiteral("blocked");
    return d;
}

PairingMachine::Standing PairingMachine::standing(const std::optional<QString>& owner, bool claimsKey) const
{
    // A claim alone is not enough: the owner must be signed in and have a vault check too. The
    // order matters, since the owner is dereferenced last.
    return {owner, owner && claimsKey && vault_(*owner).has_value()};
}

void PairingMachine::applyDecision(PairingState& state, PairingDecision decision) const
{
    PairingRecord& r = state.record;
    r.decision = std::move(decision);
    // Cleared first, so that a vault check of an earlier decision's owner cannot stay beside a new
    // decision that has none.
    r.vault.reset();
    if (exchanging(r) && r.decision->ownerId)
        r.vault = vault_(*r.decision->ownerId);
}

void PairingMachine::join(PairingState& state, const PairingPeer& phone, const QByteArray& requestKey, bool claimsKey) const
{
    PairingRecord& r = state.record;
    // The same phone again is a silent repeat once someone confirmed or the record left "pending".
    // Before that the join runs in full, so a source chosen meanwhile is dropped and the decision
    // is taken anew.
    const bool samePhone = r.phone && *r.phone == phone && state.phoneRequestKey == requestKey && state.phoneClaimsKey == claimsKey;
    const bool anyConfirmed = confirmed(r, "desktop") || confirmed(r, "phone");
    if (samePhone && (anyConfirmed || r.state != QLatin1String("pending")))
        return;
    // A lost join answer may be retried, and another phone may take over, until someone confirmed.
    if (anyConfirmed)
        throw RequestError::alreadyFinished();
    // Must be stored before decide runs, because directed reads the phone's device id from the
    // record.
    r.phone = phone;
    state.phoneRequestKey = requestKey;
    state.phoneClaimsKey = claimsKey;
    r.hello.reset();
    applyDecision(state, decide(r, standing(r.desktop.ownerId, state.desktopClaimsKey), standing(phone.ownerId, claimsKey)));
}

void PairingMachine::select(PairingState& state, Side source) const
{
    PairingRecord& r = state.record;
    if (!r.decision || r.decision->kind != QLatin1String("choose-source") || !r.phone)
        throw RequestError::stateInvalid();
    // The decision "choose-source" arises only when both sides hold a key, and only with different
    // owners, hence true twice here and the fixed kind "temporary" below. A second select finds
    // the kind already changed and is refused.
    const Standing desktop{r.desktop.ownerId, true};
    const Standing phone{r.phone->ownerId, true};
    applyDecision(state, directed(r, QStringLiteral("temporary"), source, desktop, phone));
    r.confirmations = {{QStringLiteral("desktop"), false}, {QStringLiteral("phone"), false}};
    r.hello.reset();
}

void PairingMachine::confirm(PairingState& state, Side side, const std::optional<QString>& hello) const
{
    PairingRecord& r = state.record;
    if (!exchanging(r))
        throw RequestError::stateInvalid();
    const QString sideName = name(side);
    if (side == Side::phone) {
        if (!hello)
            throw RequestError::invalid();
        // The phone may repeat its confirmation only with the same hello; a different one would
        // replace a value the desktop may already have read.
        if (confirmed(r, "phone") && r.hello != hello)
            throw RequestError::stateInvalid();
        r.hello = hello;
    }
    r.confirmations[sideName] = true;
}

void PairingMachine::key(PairingState& state, Side side, const PairingEnvelope& envelope) const
{
    PairingRecord& r = state.record;
    if (!exchanging(r) || r.decision->source != name(side) || !confirmed(r, "desktop") || !confirmed(r, "phone"))
        throw RequestError::stateInvalid();
    // The first envelope stands: an equal one is a harmless retry, a different one is refused.
    if (r.envelope) {
        if (*r.envelope != envelope)
            throw RequestError::stateInvalid();
        return;
    }
    r.envelope = envelope;
}

std::optional<Grant> PairingMachine::finish(PairingState& state, Side side) const
{
    PairingRecord& r = state.record;
    if (!exchanging(r) || r.decision->target != name(side) || !r.envelope)
        throw RequestError::stateInvalid();
    // A retry by the target gets no second grant, and the expiry in the receipt stays as first
    // set.
    if (r.state == QLatin1String("consumed"))
        return std::nullopt;
    const PairingDecision& d = *r.decision;
    const bool temporary = d.kind == QLatin1String("temporary");
    PairingRecord::Receipt receipt;
    receipt.id = r.id;
    receipt.ownerId = d.ownerId;
    receipt.deviceId = d.targetDeviceId;
    receipt.permanent = !temporary;
    // The lifetime of 86,400,000 ms is 24 hours from the time given to the machine; a permanent
    // receipt has no expiry.
    if (temporary)
        receipt.expiresAt = now_ + grantLifetimeMs;
    r.receipt = receipt;
    r.state = QStringLiteral("consumed");
    if (!temporary)
        return std::nullopt;
    // The side was checked to be the target above, so the token hash and request key stored in the
    // grant are those of the device that receives access.
    const bool phoneHolds = side == Side::phone;
    Grant grant;
    grant.id = r.id;
    grant.ownerId = d.ownerId.value_or(QString());
    grant.deviceId = d.targetDeviceId.value_or(QString());
    grant.tokenHash = phoneHolds ? r.phone->tokenHash : r.desktop.tokenHash;
    grant.requestKey = phoneHolds ? state.phoneRequestKey.value_or(QByteArray()) : state.desktopRequestKey;
    grant.expiresAt = *receipt.expiresAt;
    return grant;
}

void PairingMachine::cancel(PairingState& state) const
{
    // A consumed or already cancelled record is left as it is, so this never throws.
    if (state.record.state == QLatin1String("pending"))
        state.record.state = QStringLiteral("cancelled");
}

} // namespace tavrin
