// The receive policy's single rule.
#include "Shared/Sync/CloudReceivePolicy.h"

namespace tavrin::CloudProtocol {

bool CloudReceivePolicy::shouldWrite(const QString& eventOwner, const QString& device, std::uint64_t cursor) const
{
    // A device never writes its own clips back, and only the newest live event reaches the pasteboard.
    return eventOwner == owner && device != localDeviceID && enabled && live && boundary < cursor && cursor == newest;
}

} // namespace tavrin::CloudProtocol
