// The origin cache: only an earlier origin replaces a cached one, and a record takes no later one.
#include "Shared/Model/History/OriginRules.h"

#include "Shared/Model/DeviceKind.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tavrin::OriginRules {

void apply(const CloudProtocol::CaptureOriginPayload& origin, const QString& owner, HistoryState& state)
{
    auto& cache = state.originCache[owner];
    if (auto existing = cache.find(origin.fingerprint); existing != cache.end()) {
        const auto& e = existing->second;
        // Only an earlier origin wins, so every device converges on the same one whatever the order.
        const bool earlier = origin.capturedAt < e.capturedAt
            || (origin.capturedAt == e.capturedAt && origin.deviceId != e.deviceId && origin.deviceId < e.deviceId);
        if (!earlier)
            return;
    }
    cache[origin.fingerprint] = origin;
    restore(origin.fingerprint, owner, state);
}

void restore(const QString& fingerprint, const QString& owner, HistoryState& state)
{
    auto cache = state.originCache.find(owner);
    if (cache == state.originCache.end())
        return;
    auto entry = cache->second.find(fingerprint);
    if (entry == cache->second.end())
        return;
    const CloudProtocol::CaptureOriginPayload& o = entry->second;
    auto r = std::find_if(state.records.begin(), state.records.end(),
                          [&](const Clip& rec) { return rec.fingerprint == fingerprint; });
    if (r == state.records.end())
        return;

    std::int64_t recordTime = std::numeric_limits<std::int64_t>::max();
    if (auto time = r->originCapturedAt ? r->originCapturedAt : r->capturedAt)
        recordTime = time->truncatedUnixMilliseconds();
    // An origin later than the record's own capture is not taken.
    if (o.capturedAt > recordTime)
        return;

    const bool local = o.deviceId == state.deviceID;
    r->source = o.source;
    r->sourceID = o.sourceId;
    r->deviceName = o.device;
    r->originDeviceID = local ? std::nullopt : std::optional<QString>(o.deviceId);
    r->device = DeviceKind::ofSender(o.device, local);
    r->originPlatform = DeviceKind::platform(local);
    r->originCapturedAt = Date::fromUnixMilliseconds(o.capturedAt);
}

} // namespace tavrin::OriginRules
