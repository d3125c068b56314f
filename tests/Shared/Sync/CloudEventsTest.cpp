// Content event descriptors, capture origins, the receive policy and the recent-sync queue.
#include "Shared/Model/Wire/CaptureOriginPayload.h"
#include "Shared/Sync/CloudReceivePolicy.h"
#include "Shared/Model/History/ProtectedCloudEvent.h"
#include "Shared/Sync/RecentSyncQueue.h"

#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::CloudProtocol;

// An unset `historyOnly` reads as false in the object but is left out of the JSON, so unset
// survives the round trip and stays distinct from false.
TEST(ProtectedCloudEvent, ObjectAndJson)
{
    ProtectedCloudEvent e{QStringLiteral("E1"), QStringLiteral("dev"), QStringLiteral("42"), 3, std::nullopt};
    const QVariantMap o = e.object();
    EXPECT_EQ(o.size(), 6);
    EXPECT_EQ(o.value("historyOnly"), false);
    EXPECT_EQ(o.value("_metadataBackfill"), true);
    EXPECT_EQ(o.value("parts").toLongLong(), 3);
    EXPECT_EQ(o.value("cursor"), "42");
    EXPECT_FALSE(e.toJson().contains("historyOnly"));
    EXPECT_EQ(ProtectedCloudEvent::fromJson(e.toJson()), e);

    e.historyOnly = true;
    EXPECT_EQ(e.object().value("historyOnly"), true);
    EXPECT_EQ(ProtectedCloudEvent::fromJson(e.toJson()), e);
    // `parts` is missing and must be refused. `historyOnly` is missing as well, which the round
    // trip above shows to be allowed.
    EXPECT_THROW(ProtectedCloudEvent::fromJson(json::parse(R"({"id":"a","device":"b","cursor":"1"})")), DecodeError);
}

TEST(CaptureOriginPayload, EveryKeyIsRequired)
{
    // The empty `sourceId` is deliberate: an empty value is valid, while the loop below shows that
    // a missing key is not.
    const CaptureOriginPayload o{1, "fp", 1'700'000'000'123, "dev", "MacBook", "系统剪贴板", ""};
    EXPECT_EQ(CaptureOriginPayload::fromJson(o.toJson()), o);
    for (const char* key : {"version", "fingerprint", "capturedAt", "deviceId", "device", "source", "sourceId"}) {
        json j = o.toJson();
        j.erase(key);
        EXPECT_THROW(CaptureOriginPayload::fromJson(j), DecodeError) << key;
    }
    json fractional = o.toJson();
    // The capture time is a whole number; a fraction is refused instead of rounded.
    fractional["capturedAt"] = 1.5;
    EXPECT_THROW(CaptureOriginPayload::fromJson(fractional), DecodeError);
}

TEST(CloudReceivePolicy, WritesOnlyTheNewestLiveForeignEvent)
{
    // By position: owner, own device, enabled, live, boundary cursor, newest cursor. The cases
    // vary one condition at a time against this one.
    const CloudReceivePolicy base{"owner", "me", true, true, 0, 1};
    // A cursor has to lie above the boundary and be the newest: 1 with boundary 1 fails, and so
    // does 1 when the newest is 2. The last case needs exact 64-bit integers, since as doubles
    // both limits would round to the same value.
    const struct {
        const char* name;
        CloudReceivePolicy policy;
        QString owner;
        QString device;
        std::uint64_t cursor;
        bool expected;
    } cases[] = {
        {"all conditions met", base, "owner", "other", 1, true},
        {"cursor equal to boundary", {"owner", "me", true, true, 1, 1}, "owner", "other", 1, false},
        {"not the newest", {"owner", "me", true, true, 0, 2}, "owner", "other", 1, false},
        {"own device", base, "owner", "me", 1, false},
        {"other owner", base, "someone", "other", 1, false},
        {"disabled", {"owner", "me", false, true, 0, 1}, "owner", "other", 1, false},
        {"not live", {"owner", "me", true, false, 0, 1}, "owner", "other", 1, false},
        {"unsigned cursors", {"owner", "me", true, true, UINT64_MAX - 1, UINT64_MAX}, "owner", "other", UINT64_MAX, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.policy.shouldWrite(c.owner, c.device, c.cursor), c.expected) << c.name;
}

namespace {

const Date T = Date::fromReferenceSeconds(1'000'000);

// A negative distance puts the entry after T, in the server's future.
RecentSyncQueue::Entry entry(const char* id, std::uint64_t cursor, double secondsBeforeT)
{
    return {QString::fromLatin1(id), cursor, T.addingSeconds(-secondsBeforeT), 100};
}

QStringList ids(const RecentSyncQueue& q)
{
    QStringList out;
    for (const auto& e : q.entries)
        out.append(e.id);
    return out;
}

} // namespace

TEST(RecentSyncQueue, WindowIsInclusiveAtBothEnds)
{
    RecentSyncQueue q;
    // Ages of 300 and 0 seconds are kept; 301 seconds, and one second in the future, are not. The
    // survivors come out by cursor, 2 before 1.
    q.offer({entry("edge", 1, 300), entry("now", 2, 0), entry("old", 3, 301), entry("future", 4, -1)}, T);
    EXPECT_EQ(ids(q), (QStringList{"now", "edge"}));
}

TEST(RecentSyncQueue, OrdersByCursorAndTakesTheHighest)
{
    RecentSyncQueue q;
    q.offer({entry("a", 5, 10), entry("b", 9, 10), entry("c", 7, 10)}, T);
    EXPECT_EQ(ids(q), (QStringList{"b", "c", "a"}));
    // `next` removes what it returns, so the caller owns the entry from here.
    EXPECT_EQ(q.next(T)->cursor, 9u);
    EXPECT_EQ(ids(q), (QStringList{"c", "a"}));
    // A taken id is not completed: it may be offered again.
    q.offer({entry("b", 9, 10)}, T);
    EXPECT_EQ(ids(q), (QStringList{"b", "c", "a"}));
}

TEST(RecentSyncQueue, QueuedOrCompletedIdsAreNotAddedAgain)
{
    RecentSyncQueue q;
    q.completed.insert("done");
    // The first "a" wins even within one offer. The later one neither replaces it nor raises its
    // cursor from 5 to 8.
    q.offer({entry("a", 5, 10), entry("a", 8, 10), entry("done", 9, 10)}, T);
    EXPECT_EQ(ids(q), QStringList{"a"});
    q.offer({entry("a", 50, 10)}, T);
    ASSERT_EQ(q.entries.size(), 1u);
    EXPECT_EQ(q.entries[0].cursor, 5u);
}

TEST(RecentSyncQueue, EqualCursorsKeepQueuedBeforeNew)
{
    RecentSyncQueue q;
    q.offer({entry("old", 5, 10)}, T);
    // A higher cursor moves ahead, but among equal ones the order of arrival holds, so new entries
    // cannot push back one that already waits.
    q.offer({entry("new1", 5, 10), entry("new2", 5, 10), entry("top", 6, 10)}, T);
    EXPECT_EQ(ids(q), (QStringList{"top", "old", "new1", "new2"}));
}

TEST(RecentSyncQueue, ExpiredEntriesLeaveOnNextAndOffer)
{
    RecentSyncQueue q;
    // 301 seconds before T is 299 seconds before T - 2, so the entry is still accepted; two
    // seconds later it has expired.
    q.offer({entry("a", 1, 301)}, T.addingSeconds(-2));
    ASSERT_EQ(q.entries.size(), 1u);
    EXPECT_FALSE(q.next(T));
    EXPECT_TRUE(q.entries.empty());

    // An entry already queued stays even when it lies after the server's time.
    q.offer({entry("late", 1, -5)}, T.addingSeconds(10));
    // The entry lies 5 seconds after T, yet it stays: the upper end of the window applies only
    // when an entry is added, the lower end on each call.
    q.offer({}, T);
    EXPECT_EQ(ids(q), QStringList{"late"});
    // 5 × 1024 × 1024 bytes, that is 5 MiB.
    EXPECT_EQ(RecentSyncQueue::automaticByteLimit, 5'242'880);
}
