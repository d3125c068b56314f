// The origin cache: the earliest origin of each piece of content wins, and is copied onto its record.
#include "support/HistoryTestSupport.h"

using namespace tavrin;
using namespace tavrin::test;
using CloudProtocol::CaptureOriginPayload;

namespace {

const QString owner = QStringLiteral("owner-1");
// Origins are given as offsets in milliseconds from this moment, so the earlier of two can be read
// off the test.
const std::int64_t baseMs = 1'800'000'000'000;

// All payloads built here describe the same content. Source and source id are derived from the
// device id, so the checks can tell which origin was copied onto the record.
CaptureOriginPayload origin(std::int64_t capturedAt, const QString& deviceId, const QString& device = "Office PC")
{
    return {1, fingerprintOf("content"), capturedAt, deviceId, device, "来源 " + deviceId, "src-" + deviceId};
}

// The record is captured 60 seconds after baseMs, so an origin at baseMs is earlier than the
// record and may be applied to it.
HistoryState stateWithRecord()
{
    HistoryState s;
    s.deviceID = "this-device";
    s.records = {textClip("content", Date::fromUnixMilliseconds(baseMs + 60'000))};
    return s;
}

} // namespace

TEST(HistoryOrigins, EarliestOriginWinsWhateverTheOrder)
{
    const CaptureOriginPayload early = origin(baseMs, "dev-b"), later = origin(baseMs + 10, "dev-a");
    // Same time as early, so the device id decides and dev-a sorts before dev-b. The later origin
    // also has dev-a but comes 10 ms afterwards and loses, since time is compared first.
    const CaptureOriginPayload tieFirst = origin(baseMs, "dev-a");
    const std::vector<std::vector<CaptureOriginPayload>> orders{
        {early, later, tieFirst}, {later, tieFirst, early}, {tieFirst, early, later}, {tieFirst, tieFirst}};
    for (const auto& order : orders) {
        HistoryState s = stateWithRecord();
        for (const auto& o : order)
            HistoryStore::applyOrigin(o, owner, s);
        EXPECT_EQ(s.originCache.at(owner).at(fingerprintOf("content")), tieFirst);
        const Clip& r = s.records[0];
        EXPECT_EQ(r.originDeviceID, "dev-a");
        EXPECT_EQ(r.source, "来源 dev-a");
        EXPECT_EQ(r.sourceID, "src-dev-a");
        EXPECT_EQ(r.deviceName, "Office PC");
        EXPECT_EQ(r.originCapturedAt, Date::fromUnixMilliseconds(baseMs));
        // The origin's time goes into originCapturedAt only; the capture time of the record itself
        // is left alone.
        EXPECT_EQ(r.capturedAt, Date::fromUnixMilliseconds(baseMs + 60'000));
    }
}

TEST(HistoryOrigins, SameOriginTwiceChangesNothing)
{
    HistoryState s = stateWithRecord();
    HistoryStore::applyOrigin(origin(baseMs, "dev-a"), owner, s);
    const HistoryState once = s;
    // A marker: if the second call wrote to the record again, this text would turn back into the
    // source from the origin.
    s.records[0].source = "edited since";
    HistoryStore::applyOrigin(origin(baseMs, "dev-a"), owner, s);
    EXPECT_EQ(s.records[0].source, "edited since");
    EXPECT_EQ(s.originCache, once.originCache);
}

TEST(HistoryOrigins, DeviceSymbols)
{
    // The platform follows from the device id, the symbol from a search in the device name that
    // ignores case. iPhone is tried before iPad, so "iPhone on iPad" gets the iPhone symbol.
    const struct {
        const char* deviceId;
        const char* name;
        const char* device;
        const char* platform;
    } cases[] = {
        {"this-device", "Whatever", "iphone", "iOS · 本机"},
        {"x", "小明的 iPhone", "iphone.gen3", "云端设备"},
        {"x", "IPAD Pro", "ipad", "云端设备"},
        {"x", "my macbook air", "laptopcomputer", "云端设备"},
        // As a received payload from the same device has it, so the origin does not flip its symbol.
        {"x", "ThinkPad Laptop", "laptopcomputer", "云端设备"},
        {"x", "iPhone on iPad", "iphone.gen3", "云端设备"},
        {"x", "Linux desktop", "desktopcomputer", "云端设备"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryState s = stateWithRecord();
        HistoryStore::applyOrigin(origin(baseMs, c.deviceId, c.name), owner, s);
        EXPECT_EQ(s.records[0].device, c.device);
        EXPECT_EQ(s.records[0].originPlatform, c.platform);
        // An origin from this very device leaves originDeviceID unset; the id is recorded only for
        // other devices.
        EXPECT_EQ(s.records[0].originDeviceID.has_value(), QString(c.deviceId) != "this-device");
    }
}

TEST(HistoryOrigins, LaterOriginIsCachedButNotApplied)
{
    HistoryState s = stateWithRecord();
    const Clip before = s.records[0];
    // One millisecond later than the record's own capture at 60,000. The origin enters the cache,
    // but the record is older and stays as it was.
    HistoryStore::applyOrigin(origin(baseMs + 60'001, "dev-a"), owner, s);
    EXPECT_TRUE(s.originCache.at(owner).count(fingerprintOf("content")));
    EXPECT_EQ(s.records[0], before);

    // originCapturedAt comes before capturedAt; a record with neither takes any origin.
    s.records[0].originCapturedAt = Date::fromUnixMilliseconds(baseMs + 70'000);
    HistoryStore::restoreOrigin(fingerprintOf("content"), owner, s);
    EXPECT_EQ(s.records[0].originDeviceID, "dev-a");
    s.records[0].originCapturedAt.reset();
    s.records[0].capturedAt.reset();
    // This origin is far later than the cached one. The next, at baseMs - 5, is the earliest and
    // wins, although dev-z sorts after the other ids.
    HistoryStore::applyOrigin(origin(baseMs + 999'999'999, "aaa-first"), owner, s);
    HistoryStore::applyOrigin(origin(baseMs - 5, "dev-z"), owner, s);
    EXPECT_EQ(s.records[0].originDeviceID, "dev-z");
}

TEST(HistoryOrigins, ContentArrivingAfterItsOrigin)
{
    HistoryState s;
    s.deviceID = "this-device";
    HistoryStore::applyOrigin(origin(baseMs, "dev-a"), owner, s);
    EXPECT_TRUE(s.records.empty());
    Clip received = textClip("content", Date::fromUnixMilliseconds(baseMs + 5'000));
    received.cloudEventID = "E1";
    // The origin found no record to copy onto and waits in the cache. It reaches the content once
    // restoreOrigin runs after the merge.
    HistoryStore::mergeCapture(received, s, true, 1, Date::now());
    HistoryStore::restoreOrigin(fingerprintOf("content"), owner, s);
    EXPECT_EQ(s.records[0].originDeviceID, "dev-a");
    EXPECT_EQ(s.records[0].originCapturedAt, Date::fromUnixMilliseconds(baseMs));
    // Other owners' caches are not consulted.
    HistoryStore::restoreOrigin(fingerprintOf("content"), "owner-2", s);
    EXPECT_EQ(s.records[0].originDeviceID, "dev-a");
}
