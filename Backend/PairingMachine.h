// The pairing state machine: who decides what at join, and which step each side may take next.
// Pure logic over a PairingState; storage, signatures and bearers are the service's.
#pragma once

#include "Backend/Grant.h"
#include "Backend/PairingState.h"
#include "Shared/Model/Wire/CipherEnvelope.h"

#include <QString>
#include <functional>
#include <optional>

namespace tavrin {

class PairingMachine {
public:
    static constexpr qint64 grantLifetimeMs = 86'400'000;

    enum class Side { desktop, phone };
    static QString name(Side side);
    // "desktop" or "phone"; nothing for anything else.
    static std::optional<Side> sideFrom(const QString& text);

    // The vault check the account holds, if any.
    using VaultLookup = std::function<std::optional<CipherEnvelope>(const QString& ownerId)>;

    PairingMachine(VaultLookup vault, qint64 nowMs) : vault_(std::move(vault)), now_(nowMs) {}

    // One side of the decision: its signed-in owner and whether it holds the account's key.
    struct Standing {
        std::optional<QString> owner;
        bool hasKey = false;
    };
    // The decision rule at join; sourceDeviceId etc. are filled from the record's peers.
    static PairingDecision decide(const PairingRecord& record, const Standing& desktop, const Standing& phone);

    // Each transition changes `state` in place or throws RequestError; a call that changes nothing
    // is an idempotent repeat. The revision is the service's.
    void join(PairingState& state, const PairingPeer& phone, const QByteArray& requestKey, bool claimsKey) const;
    // Either side may choose the source, and either side may cancel.
    void select(PairingState& state, Side source) const;
    void confirm(PairingState& state, Side side, const std::optional<QString>& hello) const;
    void key(PairingState& state, Side side, const PairingEnvelope& envelope) const;
    // Returns the grant to create when the pairing ends in "temporary".
    std::optional<Grant> finish(PairingState& state, Side side) const;
    void cancel(PairingState& state) const;

private:
    Standing standing(const std::optional<QString>& owner, bool claimsKey) const;
    void applyDecision(PairingState& state, PairingDecision decision) const;

    VaultLookup vault_;
    qint64 now_;
};

} // namespace tavrin
