// The origin cache: the earliest known origin of each piece of content, copied onto its record.
#include "Shared/Model/History/HistoryStore.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

struct DeviceSymbol {
    QString device;
    QString platform;
};

// The device id is tested before the name, so this device gets its own symbol and platform text
// whatever it is called. Names match by substring in lower case, as "iPad Pro" gives "ipad", and a
// name that matches nothing falls through to the desktop symbol.
DeviceSymbol symbolFor(const CloudProtocol::CaptureOriginPayload& origin, const QString& localDeviceID)
{
    const QString remote = QStringLiteral("云端设备");
    if (origin.deviceId == localDeviceID)
        return {QStringLiteral("iphone"), QStringLiteral("iOS · 本机")};
    const QString name = origin.device.toLower();
    if (name.contains(QStringLiteral("iphone")))
        return {QStringLiteral("iphone.gen3"), remote};
    if (name.contains(QStringLiteral("ipad")))
        return {QStringLiteral("ipad"), remote};
    if (name.contains(QStringLiteral("macbook")))
        return {QStringLiteral("laptopcomputer"), remote};
    return {QStringLiteral("desktopcomputer"), remote};
}

} // namespace

void HistoryStore::applyOrigin(const CloudProtocol::CaptureOriginPayload& origin, const QString& owner,
                               HistoryState& state)
{
    auto& cache = state.originCache[owner];
    if (auto existing = cache.find(origin.fingerprint); existing != cache.end()) {
        const auto& e = existing->second;
        // Only an earlier origin wins, so every device converges on the same one whatever the order.
        const bool earlier = origin.capturedAt < e.capturedAt
            || (origin.capturedAt == e.capturedAt && origin.deviceId != e.deviceId && origin.deviceId < e.deviceId);
        // With equal times the smaller device id wins: at 1000, "a" replaces "b" but "b" never
        // replaces "a". The same origin arriving again stops here, and the record is not touched.
        if (!earlier)
            return;
    }
    // Stored before the call below, which reads it back from the cache, and kept even if no record
    // has this fingerprint yet.
    cache[origin.fingerprint] = origin;
    restoreOrigin(origin.fingerprint, owner, state);
}

void HistoryStore::restoreOrigin(const QString& fingerprint, const QString& owner, HistoryState& state)
{
    // Looked up with find, since indexing would add an empty entry for an unknown owner to the
    // state.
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

    // A record without any time accepts whatever origin is cached.
    std::int64_t recordTime = std::numeric_limits<std::int64_t>::max();
    if (auto time = r->originCapturedAt ? r->originCapturedAt : r->capturedAt)
        recordTime = time->truncatedUnixMilliseconds();
    // An origin later than the record's own capture is not taken.
    if (o.capturedAt > recordTime)
        return;

    const DeviceSymbol symbol = symbolFor(o, state.deviceID);
    r->source = o.source;
    r->sourceID = o.sourceId;
    r->deviceName = o.device;
    // Empty means the content came from this device.
    r->originDeviceID = o.deviceId == state.deviceID ? std::nullopt : std::optional<QString>(o.deviceId);
    r->device = symbol.device;
    r->originPlatform = symbol.platform;
    // capturedAt stays as it was; later calls compare against this time first.
    r->originCapturedAt = Date::fromUnixMilliseconds(o.capturedAt);
}

} // namespace tavrin
