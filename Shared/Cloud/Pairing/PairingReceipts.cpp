// The receipt memory of consumed pairings.
#include "Shared/Cloud/Pairing/PairingReceipts.h"

namespace tavrin {

void PairingReceipts::remember(const PairingRecord& record, std::int64_t epoch)
{
    if (record.state != QLatin1String("consumed"))
        return;
    // With 8 receipts held, the next one first empties the memory, so it never grows past the
    // limit.
    if (receipts_.size() >= limit)
        receipts_.clear();
    // A later record with the same id replaces the earlier one and its epoch.
    receipts_.insert(record.id, Receipt{epoch, record});
}

std::optional<PairingRecord> PairingReceipts::find(const QString& id, std::int64_t epoch) const
{
    const auto it = receipts_.constFind(id);
    if (it == receipts_.constEnd() || it->epoch != epoch)
        return std::nullopt;
    return it->row;
}

} // namespace tavrin
