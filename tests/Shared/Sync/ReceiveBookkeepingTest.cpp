// Receive bookkeeping: the live window on the server's clock, queue entries, cursors that only move
// forward, and storing an opened clip on the real store with its duplicate and backfill rules.
#include "SyncTestSupport.h"

#include "Shared/Model/Wire/SharedMetadataPayload.h"
#include "Shared/Sync/ReceiveBookkeeping.h"
#include "Shared/Sync/SyncErrors.h"

using namespace tavrin;
using namespace tavrin::test;
using CloudProtocol::SharedMetadataPayload;
namespace RB = tavrin::ReceiveBookkeeping;

namespace {

json event(const std::string& id, double committedAt)
{
    return json{{"id", id}, {"committedAt", committedAt}};
}

Clip remoteClip(const QString& text, const QString& eventID)
{
    Clip clip = textClip(text);
    clip.cloudEventID = eventID;
    return clip;
}

} // namespace

TEST(ReceiveLiveWindow, RecentEventsWithinFiveMinutesOfServerTime)
{
    // In milliseconds. Five minutes are 300,000, so the window runs from 700,000 to 1,000,000.
    const double now = 1'000'000;
    HistoryState s;
    // Seen events are kept as scope, colon and id, which is why the same id can be new under
    // another scope.
    s.seenCloudEvents.insert(scope + ":seen");
    const QSet<QString> excluded{"excluded"};
    struct Case {
        json event;
        bool live;
    };
    // Both ends of the window belong to it, and one millisecond beyond either end is out. A time
    // or an id of the wrong JSON type makes the event not live; it does not throw.
    const std::vector<Case> cases{
        {event("a", 700'000), true},
        {event("a", 1'000'000), true},
        {event("a", 699'999), false},
        {event("a", 1'000'001), false},
        {event("excluded", 900'000), false},
        {event("seen", 900'000), false},
        {json{{"id", "a"}}, false},
        {json{{"id", "a"}, {"committedAt", "900000"}}, false},
        {json{{"id", 5}, {"committedAt", 900'000}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RB::isLiveUnseenEvent(c.event, excluded, s, scope, now), c.live) << c.event.dump();
    // Seen under another scope does not hide it here.
    EXPECT_TRUE(RB::isLiveUnseenEvent(event("seen", 900'000), excluded, s, otherScope, now));
}

TEST(ReceiveLiveWindow, CheckWindowEstimatesServerTimeByUptime)
{
    struct Case {
        const char* name;
        json event;
        bool backfill;
        // In seconds, while the server's times are in milliseconds. At uptime 51 one second has
        // passed since the answer, so the server's time is taken as 1,001,000 and the edge as
        // 701,000, and an event of 700,000 that just passed at uptime 50 is now too old.
        double uptimeNow;
        bool passes;
    };
    // Answer at uptime 50 s with serverNow 1,000,000 ms.
    const std::vector<Case> cases{
        {"exactly at the edge", event("e", 700'000), false, 50, true},
        {"one ms older", event("e", 699'999), false, 50, false},
        {"edge moves with uptime", event("e", 700'000), false, 51, false},
        {"stamped after serverNow", event("e", 1'000'500), false, 50, true},
        {"no commit time", json{{"id", "e"}}, false, 50, false},
        {"backfill a day old", event("e", 1), true, 50, true},
        {"backfill without time", json{{"id", "e"}}, true, 50, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for every case, because an expired event changes both the excluded set and
        // the parts.
        QSet<QString> excluded;
        RB::PartsCache parts{{"e", {"piece"}}, {"other", {"x"}}};
        bool expired = false;
        try {
            RB::checkWindow(c.backfill, c.event, excluded, "e", parts, 1'000'000, 50, c.uptimeNow);
        } catch (const SyncPreemption& p) {
            expired = p.kind() == SyncPreemption::Kind::expired;
        }
        // An expired event has three effects that must go together: the preemption is thrown, the
        // id is excluded so that it is not taken up again, and its downloaded pieces are dropped.
        // Pieces of other events stay.
        EXPECT_EQ(expired, !c.passes);
        EXPECT_EQ(excluded.contains("e"), !c.passes);
        EXPECT_EQ(parts.count("e"), c.passes ? 1u : 0u);
        EXPECT_EQ(parts.count("other"), 1u);
    }
}

TEST(ReceiveQueue, EntriesAndSizes)
{
    const json full{{"id", "a"}, {"cursor", "12"}, {"committedAt", 1'700'000'000'500.0}, {"wireBytes", 300}};
    const auto entry = RB::recentEntry(full);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->id, "a");
    EXPECT_EQ(entry->cursor, 12u);
    // The time arrives in milliseconds and is stored in seconds: 1,700,000,000,500 becomes
    // 1,700,000,000.5.
    EXPECT_DOUBLE_EQ(entry->committedAt.unixSeconds(), 1'700'000'000.5);
    EXPECT_EQ(entry->wireBytes, 300);

    json noSize = full;
    noSize.erase("wireBytes");
    // A missing or fractional size is taken as the largest possible one, so an event of unknown
    // size is above both automatic limits checked below and never passes for a small one.
    EXPECT_EQ(RB::recentEntry(noSize)->wireBytes, INT64_MAX);
    json fractional = full;
    fractional["wireBytes"] = 3.5;
    EXPECT_EQ(RB::recentEntry(fractional)->wireBytes, INT64_MAX);

    // The last value is 2^64, one more than an unsigned 64-bit cursor can hold. It has to be
    // refused, not wrapped round to 0.
    for (const char* bad : {"", "x1", "-1", "18446744073709551616"}) {
        json e = full;
        e["cursor"] = bad;
        EXPECT_FALSE(RB::recentEntry(e)) << bad;
    }
    json numericCursor = full;
    // The same value as a JSON number is refused: a cursor has to be a string.
    numericCursor["cursor"] = 12;
    EXPECT_FALSE(RB::recentEntry(numericCursor));

    // 512 KiB and 5 MiB.
    EXPECT_EQ(RB::automaticLimit(true), 524'288);
    EXPECT_EQ(RB::automaticLimit(false), 5'242'880);
}

TEST(ReceiveQueue, CursorOrderIsStableAndTreatsBadCursorsAsZero)
{
    std::vector<json> events{
        json{{"id", "c"}, {"cursor", "9"}},
        json{{"id", "bad"}, {"cursor", "x"}},
        json{{"id", "a"}, {"cursor", "2"}},
        json{{"id", "none"}},
        json{{"id", "b"}, {"cursor", "2"}},
    };
    RB::cursorOrder(events);
    std::vector<std::string> ids;
    for (const json& e : events)
        ids.push_back(e["id"]);
    // "x" and the missing cursor both count as 0 and come first. Events with equal cursors keep
    // the order they arrived in: bad before none, and a before b.
    EXPECT_EQ(ids, (std::vector<std::string>{"bad", "none", "a", "b", "c"}));
}

TEST(ReceiveQueue, NewestLiveEventSkipsHistoryOnlyAndBackfill)
{
    const std::vector<json> events{
        json{{"id", "a"}},
        json{{"id", "b"}, {"historyOnly", false}},
        json{{"id", "c"}, {"historyOnly", true}},
        json{{"id", "d"}, {"_metadataBackfill", true}},
    };
    ASSERT_NE(RB::newestLiveEvent(events), nullptr);
    // Both a and b are live, and the later one in the list is taken, so the list must already be
    // in order of age.
    EXPECT_EQ((*RB::newestLiveEvent(events))["id"], "b");
    EXPECT_EQ(RB::newestLiveEvent({events[2], events[3]}), nullptr);
    // Bytes are counted, not characters: 2 for "ab" and 3 for the one Chinese character in UTF-8.
    EXPECT_EQ(RB::partBytes({"ab", "启"}), 5);
}

class ReceiveStore : public SyncStoreFixture {};

TEST_F(ReceiveStore, CursorsOnlyMoveForwardWhenAdvanced)
{
    store->transaction([](HistoryState& s) {
        RB::setReceiveCursor(s, scope, 9);
        RB::advanceReceiveCursor(s, scope, 7);
    });
    // Advancing to 7 leaves the higher 9 in place.
    EXPECT_EQ(store->snapshot().cursors.at(scope), "9");
    store->transaction([](HistoryState& s) {
        // A stored cursor that cannot be read counts as zero, so 7 is a step forward and repairs
        // it.
        s.cursors[scope] = "garbage";
        RB::advanceReceiveCursor(s, scope, 7);
    });
    EXPECT_EQ(store->snapshot().cursors.at(scope), "7");
    // Setting, unlike advancing, writes whatever it is given, even a lower value.
    store->transaction([](HistoryState& s) { RB::setReceiveCursor(s, scope, 3); });
    EXPECT_EQ(store->snapshot().cursors.at(scope), "3");
}

TEST_F(ReceiveStore, MarkEventSeenOnce)
{
    // The transaction hands back what its function returns, so the answer shows whether the mark
    // was new.
    EXPECT_TRUE(store->transaction([](HistoryState& s) { return RB::markEventSeen(s, scope, "e1"); }));
    EXPECT_FALSE(store->transaction([](HistoryState& s) { return RB::markEventSeen(s, scope, "e1"); }));
    EXPECT_TRUE(store->snapshot().seenCloudEvents.contains(scope + ":e1"));
}

TEST_F(ReceiveStore, StoresAClipWithItsCursorOnce)
{
    const QString id = Uuid::lowerText(Uuid::random());
    const Clip clip = remoteClip("from afar", id);
    EXPECT_TRUE(store->transaction([&](HistoryState& s) {
        return RB::storeReceivedClip(s, scope, id, std::nullopt, clip, false, json::object(), 5, 8, Date::now());
    }));
    // The same event again stores nothing and returns false, but its cursor 9 is still taken over
    // from the earlier 8. Without that a repeated event would keep the position from moving on.
    EXPECT_FALSE(store->transaction([&](HistoryState& s) {
        return RB::storeReceivedClip(s, scope, id, std::nullopt, clip, false, json::object(), 5, 9, Date::now());
    }));
    const HistoryState after = store->snapshot();
    EXPECT_NE(findByText(after, "from afar"), nullptr);
    EXPECT_EQ(after.cursors.at(scope), "9");
}

TEST_F(ReceiveStore, StoringRefusesAChangedOwner)
{
    // The account was changed between the download and the storing. The exception leaves the
    // transaction, and the clip must not be in the history afterwards.
    store->transaction([](HistoryState& s) { s.activeOwner = otherScope; });
    const Clip clip = remoteClip("late", "e");
    EXPECT_THROW(store->transaction([&](HistoryState& s) {
        return RB::storeReceivedClip(s, scope, "e", std::nullopt, clip, false, json::object(), 1, 1, Date::now());
    }),
                 CancellationError);
    EXPECT_EQ(findByText(store->snapshot(), "late"), nullptr);
}

TEST_F(ReceiveStore, DuplicateOfOwnUploadMustCarryTheSameContent)
{
    const Clip clip = remoteClip("mine", "dup");
    const QString key = scope + ":" + *clip.fingerprint;
    const Date old = Date::fromUnixSeconds(1000);
    // Stands for a capture made here long ago, at second 1000, so that any refresh to the current
    // time is plain to see.
    store->transaction([&](HistoryState& s) { s.recentCaptures[key] = RecentCapture{old, clip.id, std::nullopt}; });

    // The id matches but the fingerprint does not: the server called the upload a duplicate of an
    // event with other content. This must be an error, and nothing is stored.
    const RB::DuplicateUpload mismatch{"dup", QStringLiteral("other")};
    EXPECT_EQ(messageOf([&] {
                  store->transaction([&](HistoryState& s) {
                      return RB::storeReceivedClip(s, scope, "dup", mismatch, clip, false, json::object(), 1, 1,
                                                   Date::now());
                  });
              }),
              "云端去重内容不一致");
    EXPECT_EQ(findByText(store->snapshot(), "mine"), nullptr);

    const RB::DuplicateUpload same{"dup", clip.fingerprint};
    store->transaction([&](HistoryState& s) {
        return RB::storeReceivedClip(s, scope, "dup", same, clip, false, json::object(), 1, 1, Date::now());
    });
    // With matching content the entry in the recent captures is renewed, so the time it was last
    // seen moves on from the old value.
    EXPECT_GT(store->snapshot().recentCaptures.at(key).lastSeen, old);
}

TEST_F(ReceiveStore, BackfillIsStoredOnlyWhileItsMetadataKeepsIt)
{
    const ClipGroup group(QStringLiteral("工作"));
    struct Case {
        const char* name;
        bool favorite;
        bool grouped;
        bool deleted;
        bool cached;
        bool stored;
    };
    // A favourite mark or a group is enough to keep a backfilled clip, but a deletion outweighs a
    // favourite. Without cached metadata there is nothing that vouches for the clip, so it is not
    // stored.
    const std::vector<Case> cases{
        {"favourite", true, false, false, true, true},
        {"grouped", false, true, false, true, true},
        {"neither", false, false, false, true, false},
        {"deleted favourite", true, false, true, true, false},
        {"no metadata", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = QStringLiteral("backfill %1").arg(c.name);
        const QString id = Uuid::lowerText(Uuid::random());
        const Clip clip = remoteClip(text, id);
        SharedMetadataPayload p = SharedMetadataPayload::record(clip, c.deleted);
        p.favorite = c.favorite;
        // Written in upper case on purpose: membership has to be recognised whatever the case of
        // the identifier.
        p.groupIds = c.grouped ? QStringList{SharedMetadataPayload::wireGroupID(group.id).toUpper()} : QStringList{};
        store->transaction([&](HistoryState& s) {
            s.groups = {group};
            // The entry is filed under the payload's own identity within the scope. In the case
            // without metadata it is left out, while the local group exists in every case.
            if (c.cached)
                s.metadataCache[scope][p.identity()] = {3, "op", p};
        });
        // The expected fingerprint is the right one here, so only the metadata decides whether the
        // clip is stored.
        const json description{{"_metadataBackfill", true}, {"_expectedFingerprint", Json::toStd(*clip.fingerprint)}};
        const bool stored = store->transaction([&](HistoryState& s) {
            return RB::storeReceivedClip(s, scope, id, std::nullopt, clip, true, description, 1, 1, Date::now());
        });
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(findByText(store->snapshot(), text) != nullptr, c.stored);
    }
}

TEST_F(ReceiveStore, BackfillMustMatchTheExpectedFingerprint)
{
    const Clip clip = remoteClip("backfill", "e");
    // A wrong fingerprint, none at all and one that is not a string end in the same error. A
    // missing expectation is thus no permission to store.
    for (const json& description : {json{{"_expectedFingerprint", "f00"}}, json::object(),
                                    json{{"_expectedFingerprint", 5}}}) {
        EXPECT_EQ(messageOf([&] {
                      store->transaction([&](HistoryState& s) {
                          return RB::storeReceivedClip(s, scope, "e", std::nullopt, clip, true, description, 1, 1,
                                                       Date::now());
                      });
                  }),
                  "受保护成员正文与元数据不一致")
            << description.dump();
    }
}

TEST_F(ReceiveStore, AFailedBackfillIsForgotten)
{
    CloudProtocol::ProtectedCloudEvent e{"id", "device", "4", 1, std::nullopt};
    // Filed under "item:" and the fingerprint, while dropBackfill is given the bare fingerprint
    // and has to add the prefix itself.
    store->transaction([&](HistoryState& s) { s.metadataBackfill[scope]["item:f1"] = e; });
    EXPECT_FALSE(store->transaction([](HistoryState& s) { return RB::dropBackfill(s, otherScope, "f1"); }));
    EXPECT_TRUE(store->transaction([](HistoryState& s) { return RB::dropBackfill(s, scope, "f1"); }));
    // The entry for the scope is still there, only emptied; at() would throw if it had been
    // removed as well.
    EXPECT_TRUE(store->snapshot().metadataBackfill.at(scope).empty());
}

TEST_F(ReceiveStore, OriginCursorIsStoredAsReceived)
{
    // Leading zeros are kept: the text is stored exactly as received and not rewritten as the
    // number 12.
    store->transaction([](HistoryState& s) { RB::advanceOriginCursor(s, scope, "0012"); });
    EXPECT_EQ(store->snapshot().originCursors.at(scope), "0012");
}
