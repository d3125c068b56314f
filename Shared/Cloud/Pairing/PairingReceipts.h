// Consumed pairing records the phone has seen, each with the client epoch it arrived in, kept in
// memory for the credential installation that follows.
#pragma once

#include "Shared/Cloud/Pairing/PairingRecord.h"

#include <QHash>
#include <QString>
#include <cstdint>
#include <optional>

namespace tavrin {

class PairingReceipts {
public:
    // More than this many distinct pairings and the memory starts over.
    static constexpr qsizetype limit = 8;

    // Keeps `record` under its id when it is "consumed"; anything else is not a receipt.
    void remember(const PairingRecord& record, std::int64_t epoch);
    // The receipt of `id` when it arrived in `epoch`.
    std::optional<PairingRecord> find(const QString& id, std::int64_t epoch) const;
    qsizetype size() const { return receipts_.size(); }

private:
    struct Receipt {
        std::int64_t epoch = 0;
        PairingRecord row;
    };
    QHash<QString, Receipt> receipts_;
};

} // namespace tavrin
