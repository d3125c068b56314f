// Whether a clip received from the cloud may also be written to this device's pasteboard.
#pragma once

#include <QString>
#include <cstdint>

namespace tavrin::CloudProtocol {

struct CloudReceivePolicy {
    QString owner;
    QString localDeviceID;
    bool enabled = false;
    bool live = false;
    // Events at or below this cursor are never written.
    std::uint64_t boundary = 0;
    // Cursor of the newest known event: only that one is written.
    std::uint64_t newest = 0;

    bool shouldWrite(const QString& owner, const QString& device, std::uint64_t cursor) const;
};

} // namespace tavrin::CloudProtocol
