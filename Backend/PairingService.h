// The pairing endpoint (the pairing procedure under …/rpc/): signed calls of the phone and of the desktop
// peer, the pairing state machine, temporary grants and their data calls, and the proofs with which
// grant devices reach the relay.
#pragma once

#include "Backend/Caller.h"
#include "Backend/Database.h"
#include "Backend/Grant.h"
#include "Backend/GrantStore.h"
#include "Backend/HttpAnswer.h"
#include "Backend/HttpRequest.h"
#include "Backend/NonceMemory.h"
#include "Backend/PairingMachine.h"
#include "Backend/PairingStore.h"
#include "Backend/ServerClock.h"
#include "Platform/Json/Json.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace tavrin {

class Procedures;
struct SignedCall;
class Tokens;

class PairingService {
public:
    static constexpr qint64 qrLifetimeMs = 300'000;

    // Creates its tables on `database`.
    PairingService(Database& database, Tokens& tokens, Procedures& procedures, ServerClock clock);

    // One POST of the pairing endpoint, direct or relayed: the bearer, the signed outer body and
    // the path's own checks. Always answers JSON; refusals are {"error": CODE} with the code's status.
    HttpAnswer handle(const HttpRequest& request);

    // Checks an "x-tv-temporary-proof" value (path "/notifications/session") and returns the live
    // grant it proves. Throws RequestError: GRANT_EXPIRED_OR_REVOKED (403) for a bad grant,
    // BAD_SIGNED_REQUEST (400) for a malformed or mis-signed proof.
    Grant verifyProof(const QByteArray& proof);

    // The caller a grant's device acts as.
    static Caller grantCaller(const Grant& grant, const QString& subject);

    std::optional<Grant> grant(const QString& id);
    // Grants that ended since the last call; their temporary devices are removed from the directory.
    std::vector<Grant> takeEndedGrants();

private:
    HttpAnswer dispatch(const SignedCall& call, const Caller& caller);
    json create(const SignedCall& call, const Caller& caller);
    json join(const SignedCall& call, const Caller& caller);
    json step(const SignedCall& call, const Caller& caller);
    // A step that may change the record, on `found` read under its lock.
    json change(const PairingState& found, PairingMachine::Side who, const SignedCall& call);
    HttpAnswer grantData(const SignedCall& call, const Caller& caller);
    json grantRevoke(const SignedCall& call);
    // Steps 1 to 3 of every grant call: the grant exists, is live, and the token is its holder's.
    Grant checkGrant(const json& body);
    // Whether `peer`, not signed in to `owner`, claims the id of one of owner's account devices.
    bool takesOver(const std::optional<QString>& owner, const PairingPeer& peer) const;
    // Stores a changed state with the next revision; returns whether anything changed.
    bool commit(const PairingState& before, PairingState& after);
    PairingMachine machine() const;

    Database& database_;
    Tokens& tokens_;
    Procedures& procedures_;
    ServerClock clock_;
    NonceMemory nonces_;
    PairingStore pairings_;
    GrantStore grants_;
};

} // namespace tavrin
