// Capture and merge rules: repeated scans, the recent window, known content, cloud copies,
// shared metadata carried over and the upload queue.
#include "support/HistoryTestSupport.h"

using namespace tavrin;
using namespace tavrin::test;
using CloudProtocol::SharedMetadataPayload;

namespace {

// The base of all test times, taken once and set an hour back. The largest offset used is 200 s,
// so every at() time lies in the past, yet far too recent to be pruned by age like the 31-day-old
// clip in the last test.
const Date t0 = Date::now().addingSeconds(-3600);

Date at(double seconds)
{
    return t0.addingSeconds(seconds);
}

// A clip received from another device through a cloud event.
Clip cloudClip(const QString& text, const QString& event, const QString& device = "desktop-1")
{
    // Calls with the same text but another event and device stand for copies of one content
    // arriving from several devices.
    Clip c = textClip(text, at(0));
    c.cloudEventID = event;
    c.originDeviceID = device;
    c.source = "来自 " + device;
    c.device = "desktopcomputer";
    c.deviceName = device;
    c.originPlatform = "云端设备";
    return c;
}

// Shows that a repeated capture refreshed its record instead of adding a second one.
size_t countText(const HistoryState& s, const QString& text)
{
    return size_t(std::count_if(s.records.begin(), s.records.end(), [&](const Clip& r) { return r.text == text; }));
}

void cacheMetadata(HistoryState& s, const SharedMetadataPayload& p, std::uint64_t revision = 1)
{
    // Needs a signed-in state, since activeOwner is dereferenced. The revision matters later: an
    // undeletion takes it as its base.
    s.metadataCache[*s.activeOwner][p.identity()] = {revision, "put", p};
}

SharedMetadataPayload recordMetadata(const Clip& c, bool favorite, bool deleted, QStringList groups = {})
{
    SharedMetadataPayload p = SharedMetadataPayload::record(c, deleted);
    p.favorite = favorite;
    p.groupIds = groups;
    return p;
}

} // namespace

using HistoryCapture = HistoryStoreFixture;

TEST_F(HistoryCapture, PasteboardScans)
{
    // Each step: a capture with change count and time, and what the history then holds.
    const struct {
        const char* text;
        std::int64_t change;
        double second;
        size_t records;
        // Text of the first record; a refreshed record moves back to the front.
        const char* top;
        double topCapturedAt;
    } steps[] = {
        {"A", 1, 0, 1, "A", 0},
        {"A", 1, 5, 1, "A", 0},   // same change count and fingerprint: nothing happens
        {"B", 2, 6, 2, "B", 6},
        {"A", 3, 7, 2, "A", 7},   // A again after B: refreshed, not swallowed by the window
        {"A", 4, 12, 2, "A", 7},  // change count moved, same content, within 10 s: only lastSeen moves
        {"A", 5, 23, 2, "A", 23}, // more than 10 s after lastSeen (12): refreshed as a new capture
    };
    // The steps build on each other in one store, so their order and times cannot be changed
    // singly.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text + std::to_string(step.change));
        Clip clip = textClip(step.text, at(step.second));
        store->capture(clip, step.change, false, at(step.second));
        const HistoryState s = store->snapshot();
        EXPECT_EQ(s.records.size(), step.records);
        EXPECT_EQ(s.records.at(0).text, step.top);
        // At second 12 the last sighting was 7, only 5 s before, so capturedAt stays 7. At 23 the
        // last sighting is 12, which is 11 s before, so the record counts as captured again.
        EXPECT_EQ(s.records.at(0).capturedAt, at(step.topCapturedAt));
        // The change count moves on even when the window swallows the capture; otherwise the next
        // scan would be compared with an outdated count.
        EXPECT_EQ(s.lastClipboardChange, step.change);
        EXPECT_EQ(s.lastClipboardFingerprint, fingerprintOf(step.text));
        EXPECT_EQ(countText(s, step.text), 1u);
    }
    // While signed out, entries are kept under the prefix "local:" followed by the fingerprint.
    EXPECT_EQ(store->snapshot().recentCaptures.at("local:" + fingerprintOf("A")).lastSeen, at(23));
}

TEST_F(HistoryCapture, ImportOfKnownContentRefreshesTheRecordOnly)
{
    const Clip original = textClip("same text", at(0));
    // No change count is given, so this is not treated as a pasteboard scan. The second capture
    // comes only 3 s later, yet it moves capturedAt, where a repeated scan inside ten seconds
    // would not.
    store->capture(original, std::nullopt, false, at(0));
    Clip imported = textClip("same text", at(3));
    imported.title = "imported title";
    imported.favorite = true;
    store->capture(imported, std::nullopt, false, at(3));
    const HistoryState s = store->snapshot();
    ASSERT_EQ(s.records.size(), 1u);
    EXPECT_EQ(s.records[0].id, original.id);
    EXPECT_EQ(s.records[0].title, original.title);
    EXPECT_FALSE(s.records[0].favorite);
    EXPECT_EQ(s.records[0].capturedAt, at(3));
    // The first capture time survives the refresh, while capturedAt follows the latest one.
    EXPECT_EQ(s.records[0].originCapturedAt, at(0));
}

TEST(HistoryMerge, OutcomeTable)
{
    Clip noFingerprint = textClip("nofp", at(0));
    // Must happen before the table is built, because the table stores a copy of the clip. Without
    // a fingerprint the repeat can only be recognised by its identifier.
    noFingerprint.fingerprint.reset();

    const struct {
        const char* name;
        std::function<void(HistoryState&)> prepare;
        Clip clip;
        bool remote;
        std::optional<std::uint64_t> cursor;
        // The return value says whether a record was inserted, not whether the state changed: a
        // copy that only fills in an event identifier also gives false.
        bool expected;
        size_t records;
    } cases[] = {
        {"new local record", [](HistoryState&) {}, textClip("new", at(0)), false, std::nullopt, true, 1},
        {"clip without fingerprint, twice", [&](HistoryState& s) { s.records.push_back(noFingerprint); },
         noFingerprint, false, std::nullopt, false, 1},
        {"cloud event already merged",
         [](HistoryState& s) { s.seenCloudEvents.insert("local:E1"); }, cloudClip("c", "E1"), true, 5, false, 0},
        {"same cloud event id on a record",
         [](HistoryState& s) {
             // The text differs from the incoming clip's, so only the shared event identifier can
             // cause the refusal.
             Clip other = textClip("other", at(0));
             other.cloudEventID = "E2";
             s.records.push_back(other);
         },
         cloudClip("c2", "E2"), true, 5, false, 1},
        {"new cloud record", [](HistoryState&) {}, cloudClip("fresh", "E3"), true, 9, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryState s;
        c.prepare(s);
        EXPECT_EQ(HistoryStore::mergeCapture(c.clip, s, c.remote, c.cursor, at(1)), c.expected);
        EXPECT_EQ(s.records.size(), c.records);
    }
}

TEST(HistoryMerge, RecentMemoryAndItsExpiry)
{
    HistoryState s;
    const Clip a = textClip("a", at(0));
    ASSERT_TRUE(HistoryStore::mergeCapture(a, s, false, std::nullopt, at(0)));
    const RecentCapture& entry = s.recentCaptures.at("local:" + *a.fingerprint);
    EXPECT_EQ(entry.recordID, a.id);
    // A local capture has no cloud cursor, and the entry keeps that absence.
    EXPECT_FALSE(entry.originCursor);

    // Old entries go at the next insertion; one exactly a day old and future ones stay.
    s.recentCaptures["local:old"] = {at(100).addingSeconds(-86'401), QUuid::createUuid(), std::nullopt};
    s.recentCaptures["local:day"] = {at(100).addingSeconds(-86'400), QUuid::createUuid(), std::nullopt};
    s.recentCaptures["local:future"] = {at(200), QUuid::createUuid(), std::nullopt};
    // Measured at second 100, the three entries are 86 401 s, 86 400 s and minus 100 s old. Only
    // an age above 86 400 s is dropped, and the insertion of "b" is what triggers the cleaning.
    ASSERT_TRUE(HistoryStore::mergeCapture(textClip("b", at(100)), s, false, std::nullopt, at(100)));
    EXPECT_FALSE(s.recentCaptures.count("local:old"));
    EXPECT_TRUE(s.recentCaptures.count("local:day"));
    EXPECT_TRUE(s.recentCaptures.count("local:future"));

    // A clip without fingerprint is remembered under its identifier; a recent entry whose
    // record is gone does not stop the insertion.
    Clip plain = textClip("plain", at(0));
    plain.fingerprint.reset();
    // Only 1 s old at the merge below, so well inside the recent window, but its random record
    // identifier matches nothing in the history.
    s.recentCaptures["local:" + Uuid::upperText(plain.id)] = {at(99), QUuid::createUuid(), std::nullopt};
    EXPECT_TRUE(HistoryStore::mergeCapture(plain, s, false, std::nullopt, at(100)));
    // The insertion overwrites the stale entry, which now leads to the record that exists.
    EXPECT_EQ(s.recentCaptures.at("local:" + Uuid::upperText(plain.id)).recordID, plain.id);
}

TEST(HistoryMerge, UploadQueueWhileSignedIn)
{
    HistoryState s;
    // An active owner is enough for uploads to be queued; it also becomes the prefix of the recent
    // entries.
    s.activeOwner = "owner-1";
    const Clip a = textClip("a", at(0));
    HistoryStore::mergeCapture(a, s, false, std::nullopt, at(0));
    ASSERT_EQ(s.pending.size(), 1u);
    EXPECT_EQ(s.pending[0].owner, "owner-1");
    EXPECT_EQ(s.pending[0].clip, a);
    EXPECT_FALSE(s.pending[0].historyOnly);
    EXPECT_TRUE(s.pending[0].enqueuedAt);
    EXPECT_TRUE(s.recentCaptures.count("owner-1:" + *a.fingerprint));

    // Known content: no second upload while one is queued.
    HistoryStore::mergeCapture(textClip("a", at(30)), s, false, std::nullopt, at(30));
    EXPECT_EQ(s.pending.size(), 1u);
    // The waiting upload is updated in place, so it carries the newer time 30 rather than 0.
    EXPECT_EQ(s.pending[0].clip.capturedAt, at(30));

    // Once sent (queue empty), a re-capture queues it again, unless its origin is known to the cloud.
    s.pending.clear();
    HistoryStore::mergeCapture(textClip("a", at(60)), s, false, std::nullopt, at(60));
    EXPECT_EQ(s.pending.size(), 1u);
    s.pending.clear();
    // Filed under the owner and the fingerprint. This entry is the one difference from the capture
    // at 60, which was queued again, so it alone keeps the capture at 90 out of the queue.
    s.originCache["owner-1"][*a.fingerprint] = {1, *a.fingerprint, 0, "d", "n", "s", ""};
    HistoryStore::mergeCapture(textClip("a", at(90)), s, false, std::nullopt, at(90));
    EXPECT_TRUE(s.pending.empty());

    // Cloud copies are never queued; nothing is queued while signed out.
    HistoryStore::mergeCapture(cloudClip("from cloud", "E9"), s, true, 3, at(100));
    EXPECT_TRUE(s.pending.empty());
    HistoryState signedOut;
    HistoryStore::mergeCapture(textClip("x", at(0)), signedOut, false, std::nullopt, at(0));
    EXPECT_TRUE(signedOut.pending.empty());
    EXPECT_TRUE(signedOut.recentCaptures.count("local:" + fingerprintOf("x")));
}

TEST(HistoryMerge, SharedMetadataOfKnownContent)
{
    const QUuid g = QUuid::createUuid();
    const Clip base = textClip("content", at(0));
    // Metadata carries groups in their wire form, while records hold QUuid values.
    const QString group = SharedMetadataPayload::wireGroupID(g);

    // The wire name "group-bad" cannot be turned into an identifier and is dropped, while the
    // valid group beside it is kept. For deleted content a cloud copy gives no record, whatever
    // its favourite flag says.
    const struct {
        const char* name;
        SharedMetadataPayload metadata;
        bool remote;
        bool expected;
        bool favorite;
        QList<QUuid> groups;
    } cases[] = {
        {"favourite and grouped elsewhere", recordMetadata(base, true, false, {group, "group-bad"}), false, true, true, {g}},
        {"plain metadata clears flags", recordMetadata(base, false, false), false, true, false, {}},
        {"cloud copy of deleted content", recordMetadata(base, true, true), true, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryState s = signedInState();
        cacheMetadata(s, c.metadata);
        Clip clip = base;
        if (c.remote)
            clip.cloudEventID = "EV";
        // The clip starts with the opposite flag, so the expected value can only come from the
        // cached metadata.
        clip.favorite = !c.favorite;
        EXPECT_EQ(HistoryStore::mergeCapture(clip, s, c.remote, 1, at(1)), c.expected);
        if (c.remote) {
            // The event is marked as seen although no record was made, so a repeated delivery is
            // refused at once.
            EXPECT_TRUE(s.seenCloudEvents.contains("owner-1:EV"));
            EXPECT_TRUE(s.records.empty());
            continue;
        }
        ASSERT_EQ(s.records.size(), 1u);
        EXPECT_EQ(s.records[0].favorite, c.favorite);
        // groupIDs is optional, so the second case needs a list that is present and empty; an
        // absent one would not compare equal.
        EXPECT_EQ(s.records[0].groupIDs, c.groups);
        ASSERT_EQ(s.pending.size(), 1u);
        // The queued clip must carry the merged flag too, or the upload would contradict the
        // record.
        EXPECT_EQ(s.pending[0].clip.favorite, c.favorite);
    }
}

TEST(HistoryMerge, RecopyOfDeletedContent)
{
    const Clip c = textClip("deleted text", at(0));

    // The deletion still waits in its delay: it is cancelled, nothing else is queued.
    HistoryState waiting = signedInState();
    HistoryStore::queueMetadata(SharedMetadataPayload::record(c, true, "explicit"), 10, waiting);
    ASSERT_EQ(waiting.metadataPending.size(), 1u);
    // The current time is passed instead of at(), because the deletion was queued just now and
    // must still be inside its delay.
    EXPECT_TRUE(HistoryStore::mergeCapture(c, waiting, false, std::nullopt, Date::now()));
    EXPECT_TRUE(waiting.metadataPending.empty());

    // The deletion reached the server: an undeletion is queued instead.
    HistoryState reached = signedInState();
    cacheMetadata(reached, SharedMetadataPayload::record(c, true, "explicit"), 4);
    EXPECT_TRUE(HistoryStore::mergeCapture(c, reached, false, std::nullopt, Date::now()));
    ASSERT_EQ(reached.metadataPending.size(), 1u);
    EXPECT_EQ(reached.metadataPending[0].payload.deleted, false);
    // The reason "explicit" belongs to the deletion and is cleared with it.
    EXPECT_EQ(reached.metadataPending[0].payload.reason, "");
    // The undeletion builds on the cached revision, which was set to 4 above.
    EXPECT_EQ(reached.metadataPending[0].base, 4u);

    // A sealed or already due deletion is not cancelled.
    HistoryState due = signedInState();
    HistoryStore::queueMetadata(SharedMetadataPayload::record(c, true, "explicit"), 0, due);
    // A delay of 0 and a merge time one second ahead put the deletion past its due time.
    EXPECT_TRUE(HistoryStore::mergeCapture(c, due, false, std::nullopt, Date::now().addingSeconds(1)));
    // The due deletion stays in front and the undeletion follows it, so the order of sending ends
    // with the content present.
    ASSERT_EQ(due.metadataPending.size(), 2u);
    EXPECT_EQ(due.metadataPending[1].payload.deleted, false);
}

TEST(HistoryMerge, CloudCopiesOfKnownContent)
{
    // Content first captured here: only a missing cloud event id is filled in.
    HistoryState s;
    Clip local = textClip("shared", at(0));
    HistoryStore::mergeCapture(local, s, false, std::nullopt, at(0));
    Clip copy = cloudClip("shared", "EVENT-1");
    copy.capturedAt = at(50);
    // Returns false because the content is already held, although the record changes below.
    EXPECT_FALSE(HistoryStore::mergeCapture(copy, s, true, 12, at(60)));
    ASSERT_EQ(s.records.size(), 1u);
    EXPECT_EQ(s.records[0].cloudEventID, "EVENT-1");
    EXPECT_EQ(s.records[0].source, local.source);
    // The origin stays empty: a record first captured here must not begin to look like one
    // received from desktop-1.
    EXPECT_FALSE(s.records[0].originDeviceID);
    EXPECT_EQ(s.records[0].capturedAt, at(50));
    // No cursor is noted for local content. With one, a later copy with a smaller cursor could
    // take over the origin, as the next test shows for cloud records.
    EXPECT_FALSE(s.recentCaptures.at("local:" + *local.fingerprint).originCursor);
    Clip second = cloudClip("shared", "EVENT-2");
    HistoryStore::mergeCapture(second, s, true, 13, at(70));
    // The identifier is filled in once; a second event for the same content does not replace it.
    EXPECT_EQ(s.records[0].cloudEventID, "EVENT-1");
}

TEST(HistoryMerge, EarliestEventDecidesTheOrigin)
{
    // Arrival orders of two copies from other devices: the smaller cursor always wins.
    const struct {
        const char* name;
        std::uint64_t firstCursor;
        std::uint64_t secondCursor;
        const char* expectedEvent;
        std::uint64_t expectedCursor;
    } cases[] = {
        {"later event arrives second", 10, 20, "E10", 10},
        {"earlier event arrives second", 20, 10, "E10", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryState s;
        const QString e1 = QStringLiteral("E%1").arg(c.firstCursor), e2 = QStringLiteral("E%1").arg(c.secondCursor);
        EXPECT_TRUE(HistoryStore::mergeCapture(cloudClip("text", e1, "dev-" + e1), s, true, c.firstCursor, at(1)));
        // In the second case the record first holds E20 and dev-E20. Cursor 10 is smaller than 20,
        // so event, device and name are replaced together and the entry's cursor drops to 10. In
        // the first case 20 is not smaller, so E10 stays.
        EXPECT_FALSE(HistoryStore::mergeCapture(cloudClip("text", e2, "dev-" + e2), s, true, c.secondCursor, at(2)));
        ASSERT_EQ(s.records.size(), 1u);
        EXPECT_EQ(s.records[0].cloudEventID, c.expectedEvent);
        EXPECT_EQ(s.records[0].originDeviceID, QString("dev-") + c.expectedEvent);
        EXPECT_EQ(s.records[0].deviceName, QString("dev-") + c.expectedEvent);
        EXPECT_EQ(s.recentCaptures.at("local:" + fingerprintOf("text")).originCursor, c.expectedCursor);
    }

    // Without a cursor the entry's cursor is kept and the origin stays.
    HistoryState s;
    HistoryStore::mergeCapture(cloudClip("t", "E5", "first"), s, true, 5, at(1));
    // A missing cursor cannot be compared with 5, so it must not be read as an earlier event.
    HistoryStore::mergeCapture(cloudClip("t", "E6", "second"), s, true, std::nullopt, at(2));
    EXPECT_EQ(s.records[0].originDeviceID, "first");
    EXPECT_EQ(s.recentCaptures.at("local:" + fingerprintOf("t")).originCursor, 5u);
}

TEST(HistoryMerge, RecentWindowHoldsRecordsWithoutFingerprint)
{
    // Content without a fingerprint is found through the recent entry of its identifier.
    HistoryState s;
    Clip first = cloudClip("nofp", "E20");
    first.fingerprint.reset();
    HistoryStore::mergeCapture(first, s, true, 20, at(0));
    Clip again = first;
    again.cloudEventID = "E10";
    again.originDeviceID = "earlier-device";
    again.capturedAt = at(4);
    // The entry was last seen at 0 and this copy comes at 5, inside the window. Its cursor 10 is
    // smaller than 20, so event and device are taken over without a second record.
    EXPECT_FALSE(HistoryStore::mergeCapture(again, s, true, 10, at(5)));
    ASSERT_EQ(s.records.size(), 1u);
    EXPECT_EQ(s.records[0].cloudEventID, "E10");
    EXPECT_EQ(s.records[0].originDeviceID, "earlier-device");
    EXPECT_EQ(s.records[0].capturedAt, at(4));
    const RecentCapture& entry = s.recentCaptures.at("local:" + Uuid::upperText(first.id));
    EXPECT_EQ(entry.originCursor, 10u);
    EXPECT_EQ(entry.lastSeen, at(5));

    // Outside the window the same value is a duplicate by identity.
    again.cloudEventID = "E30";
    // Now 25 s have passed since the last sighting at 5, so the recent entry no longer applies and
    // the shared identifier has to stop the insertion.
    EXPECT_FALSE(HistoryStore::mergeCapture(again, s, true, 30, at(30)));
    EXPECT_EQ(s.records.size(), 1u);
}

TEST(HistoryMerge, FavouriteAndGroupsOfAnotherDeviceReachAFirstLocalCapture)
{
    const QUuid g = QUuid::createUuid();
    HistoryState s = signedInState();
    s.groups.emplace_back(g, "工作");
    const Clip c = textClip("marked elsewhere", at(0));
    // The metadata is cached before any record of this content exists, so the marks have to be
    // applied at insertion.
    cacheMetadata(s, recordMetadata(c, true, false, {SharedMetadataPayload::wireGroupID(g)}));
    EXPECT_TRUE(HistoryStore::mergeCapture(c, s, false, std::nullopt, at(0)));
    EXPECT_TRUE(s.records.at(0).favorite);
    EXPECT_EQ(s.records.at(0).groupIDs, QList<QUuid>{g});
}

TEST_F(HistoryCapture, ExpiredCaptureIsPrunedOnTheWayIn)
{
    // Put 31 days back so that the store removes it within the same capture call.
    store->capture(textClip("ancient", Date::now().addingSeconds(-31 * 86'400)));
    const HistoryState s = store->snapshot();
    EXPECT_TRUE(s.records.empty());
    // The pruned clip is moved to deletedRecords rather than lost, with its text intact.
    ASSERT_EQ(s.deletedRecords.size(), 1u);
    EXPECT_EQ(s.deletedRecords.begin()->second.text, "ancient");
}
