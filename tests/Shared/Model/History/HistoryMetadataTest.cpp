// The shared metadata queue: when changes are queued and on which revision they build, which
// metadata a record sees, the rebuild from the shared state, and the first cloud cursor.
#include "support/HistoryTestSupport.h"

#include "Platform/Core/CancellationError.h"
#include "Shared/Model/ClipboardFailure.h"

using namespace tavrin;
using namespace tavrin::test;
using CloudProtocol::SharedMetadataPayload;

namespace {

// The favorite flag and group list are overwritten after record() has built the payload, so a test
// sets them apart from the clip itself. Without a groups argument the list is assigned empty, so
// the payload says "in no group".
SharedMetadataPayload recordPayload(const QString& text, bool favorite, bool deleted, QStringList groups = {})
{
    SharedMetadataPayload p = SharedMetadataPayload::record(textClip(text), deleted);
    p.favorite = favorite;
    p.groupIds = groups;
    return p;
}

// Writes straight into the active owner's cache, past the queue, so the payload counts as shared
// state already at the given revision. The owner is dereferenced without a check, so the state
// must be signed in first.
void cache(HistoryState& s, const SharedMetadataPayload& p, std::uint64_t revision)
{
    s.metadataCache[*s.activeOwner][p.identity()] = {revision, "put", p};
}

} // namespace

// Walks through the conditions in turn: an active owner, that owner being marked ready, and a
// payload that names its content.
TEST(HistoryMetadataQueue, QueuedOnlyWhenSignedInAndReady)
{
    const SharedMetadataPayload p = recordPayload("a", false, false);
    HistoryState signedOut;
    HistoryStore::queueMetadata(p, 0, signedOut);
    EXPECT_TRUE(signedOut.metadataPending.empty());

    // An active owner is not enough. The owner must also be in metadataReady, and here that set
    // has not been filled.
    HistoryState notReady;
    notReady.activeOwner = "owner-1";
    HistoryStore::queueMetadata(p, 0, notReady);
    EXPECT_TRUE(notReady.metadataPending.empty());

    HistoryState ready = signedInState();
    // A record payload with no fingerprint cannot be tied to content and is refused even in a
    // ready state. The group catalogue queued next is accepted, and it is the single entry counted
    // below.
    SharedMetadataPayload noFingerprint = p;
    noFingerprint.fingerprint.reset();
    HistoryStore::queueMetadata(noFingerprint, 0, ready);
    EXPECT_TRUE(ready.metadataPending.empty());
    HistoryStore::queueMetadata(SharedMetadataPayload::catalog({}), 0, ready);
    ASSERT_EQ(ready.metadataPending.size(), 1u);
    const auto& entry = ready.metadataPending[0];
    EXPECT_EQ(entry.owner, "owner-1");
    EXPECT_EQ(entry.id, entry.id.toLower());
    // Queueing stores the plain payload only; the envelope is still unset at this point.
    EXPECT_FALSE(entry.envelope);
}

// A change builds on the newest revision known for the same identity and owner: the cached
// revision, plus one for every change already waiting in the queue.
TEST(HistoryMetadataQueue, BaseRevisions)
{
    HistoryState s = signedInState();
    const SharedMetadataPayload a = recordPayload("a", true, false);
    // Nothing is cached, so the first change builds on 0. The second counts the first as if it had
    // already become revision 1, and so builds on 1.
    HistoryStore::queueMetadata(a, 0, s);
    HistoryStore::queueMetadata(a, 0, s);
    EXPECT_EQ(s.metadataPending[0].base, 0u);
    EXPECT_EQ(s.metadataPending[1].base, 1u);

    HistoryState cached = signedInState();
    const SharedMetadataPayload b = recordPayload("b", false, false);
    // With revision 7 cached, the two changes to b build on 7 and 8. The change to a has another
    // identity and starts from 0 despite the entries in front of it.
    cache(cached, b, 7);
    HistoryStore::queueMetadata(b, 0, cached);
    HistoryStore::queueMetadata(b, 0, cached);
    HistoryStore::queueMetadata(a, 0, cached);
    EXPECT_EQ(cached.metadataPending[0].base, 7u);
    EXPECT_EQ(cached.metadataPending[1].base, 8u);
    EXPECT_EQ(cached.metadataPending[2].base, 0u);
    // Another owner's outbox does not count.
    cached.activeOwner = "owner-2";
    cached.metadataReady.insert("owner-2");
    // For owner-1 this change would build on 9 (7 cached plus two queued). owner-2 has neither
    // cached nor queued changes for b, so it starts at 0.
    HistoryStore::queueMetadata(b, 0, cached);
    EXPECT_EQ(cached.metadataPending[3].base, 0u);
}

// Metadata that makes a record worth keeping also queues the content itself, so that the kept
// record can be uploaded along with its flags.
TEST(HistoryMetadataQueue, KeptContentQueuesOneHistoryOnlyUpload)
{
    HistoryState s = signedInState();
    const Clip record = textClip("kept", Date::now());
    s.records = {record};
    // Neither favourite nor grouped: the metadata is queued but the content is not, although the
    // record exists locally.
    HistoryStore::queueMetadata(recordPayload("kept", false, false), 0, s);
    EXPECT_TRUE(s.pending.empty());
    HistoryStore::queueMetadata(recordPayload("kept", true, false), 0, s);
    ASSERT_EQ(s.pending.size(), 1u);
    EXPECT_EQ(s.pending[0].historyOnly, true);
    EXPECT_FALSE(s.pending[0].isQuickUpload());
    EXPECT_EQ(s.pending[0].clip, record);
    // A group is also a reason to keep the content, but an upload for it is already waiting, so no
    // second one is added.
    HistoryStore::queueMetadata(recordPayload("kept", false, false, {"group-x"}), 0, s);
    EXPECT_EQ(s.pending.size(), 1u);
    // A deletion leaves the upload count at one even with the favourite flag set. The metadata
    // queue still grows with every call, which gives the four entries checked at the end.
    HistoryStore::queueMetadata(recordPayload("kept", true, true), 0, s);
    EXPECT_EQ(s.pending.size(), 1u);
    EXPECT_EQ(s.metadataPending.size(), 4u);
}

// The lookup goes from the newest queued change for the content back to the cached payload, and
// yields nothing if neither exists.
TEST(HistoryMetadataQueue, MetadataForPrefersTheNewestQueuedChange)
{
    HistoryState s = signedInState();
    const Clip clip = textClip("x");
    EXPECT_FALSE(HistoryStore::metadata(clip, s));
    cache(s, recordPayload("x", false, false), 3);
    EXPECT_EQ(HistoryStore::metadata(clip, s)->favorite, false);
    HistoryStore::queueMetadata(recordPayload("x", true, false), 0, s);
    // Both queued changes are favourites and only the second is deleted, so the deleted flag shows
    // that the later entry was picked.
    HistoryStore::queueMetadata(recordPayload("x", true, true), 0, s);
    EXPECT_EQ(HistoryStore::metadata(clip, s)->deleted, true);
    Clip noFingerprint = clip;
    noFingerprint.fingerprint.reset();
    EXPECT_FALSE(HistoryStore::metadata(noFingerprint, s));
    // The cache and queue still hold entries for this content, but they are looked up by owner, so
    // signing out hides them.
    s.activeOwner.reset();
    EXPECT_FALSE(HistoryStore::metadata(clip, s));
}

TEST(HistoryMetadataRebuild, GroupsFromTheCatalogue)
{
    const QUuid g1 = QUuid::createUuid(), g2 = QUuid::createUuid(), local = QUuid::createUuid();
    HistoryState s = signedInState();
    s.groups.emplace_back(local, "本地");
    // Filled by hand instead of through catalog(), so that one entry can carry an id that is no
    // UUID and another an id written by upperText instead of wireGroupID.
    SharedMetadataPayload catalogue;
    catalogue.kind = "groups";
    catalogue.groups = std::vector<SharedMetadataPayload::Group>{
        {SharedMetadataPayload::wireGroupID(g2), "第二", 0}, {"not-a-group", "坏的", 0}, {Uuid::upperText(g1), "第一", 0}};
    cache(s, catalogue, 2);
    Clip untouched = textClip("no payload");
    untouched.groupIDs = QList<QUuid>{local};
    Clip matched = textClip("matched");
    matched.groupIDs = QList<QUuid>{local};
    s.records = {untouched, matched};
    cache(s, recordPayload("matched", false, false, {SharedMetadataPayload::wireGroupID(g1), SharedMetadataPayload::wireGroupID(local)}), 1);

    // The catalogue replaces the local group list as a whole: the local group goes, the unreadable
    // id is skipped, and the rest keep catalogue order, g2 before g1.
    HistoryStore::rebuildMetadata("owner-1", s);
    ASSERT_EQ(s.groups.size(), 2u);
    EXPECT_EQ(s.groups[0], ClipGroup(g2, "第二"));
    EXPECT_EQ(s.groups[1], ClipGroup(g1, "第一"));
    // A record payload naming a group the catalogue does not know loses it; records without
    // any payload keep their lists.
    EXPECT_EQ(findByText(s, "matched")->groupIDs, QList<QUuid>{g1});
    EXPECT_EQ(findByText(s, "no payload")->groupIDs, QList<QUuid>{local});

    // An empty catalogue empties the groups; a catalogue without a groups list leaves them.
    catalogue.groups = std::vector<SharedMetadataPayload::Group>{};
    // Queued instead of cached, because a queued change takes precedence over the cached
    // catalogue, which still lists the groups.
    HistoryStore::queueMetadata(catalogue, 0, s);
    HistoryStore::rebuildMetadata("owner-1", s);
    EXPECT_TRUE(s.groups.empty());
    EXPECT_EQ(findByText(s, "matched")->groupIDs, QList<QUuid>{});
    // Added directly to the state, so there is something to lose. The newest queued catalogue has
    // no list and decides alone; the older one with an empty list would have removed this group.
    s.groups.emplace_back(local, "本地");
    catalogue.groups.reset();
    HistoryStore::queueMetadata(catalogue, 0, s);
    HistoryStore::rebuildMetadata("owner-1", s);
    EXPECT_EQ(s.groups.size(), 1u);
}

TEST(HistoryMetadataRebuild, DeletionAndRestoration)
{
    HistoryState s = signedInState();
    // The twin has the same text and so the same fingerprint, but an id of its own. One payload
    // for the content must therefore act on both records.
    Clip a = textClip("a", Date::fromReferenceSeconds(10));
    Clip twin = textClip("a", Date::fromReferenceSeconds(5));
    Clip unrelated = textClip("b", Date::fromReferenceSeconds(1));
    unrelated.favorite = true;
    Clip noFingerprint = textClip("nofp");
    noFingerprint.fingerprint.reset();
    s.records = {a, twin, unrelated, noFingerprint};

    cache(s, recordPayload("a", false, true), 1);
    // A payload without content identity must not take the records without a fingerprint along.
    SharedMetadataPayload bare = recordPayload("x", false, true);
    bare.fingerprint.reset();
    s.metadataCache["owner-1"]["item:"] = {1, "put", bare};
    // Of the four records, a and its twin move to deletedRecords, keyed by upper-case id. The
    // unrelated one and the one without a fingerprint stay.
    HistoryStore::rebuildMetadata("owner-1", s);
    EXPECT_EQ(s.records.size(), 2u);
    EXPECT_EQ(s.deletedRecords.size(), 2u);
    EXPECT_TRUE(s.deletedRecords.count(Uuid::upperText(a.id)));

    // Plain metadata brings nothing back.
    HistoryStore::queueMetadata(recordPayload("a", false, false), 0, s);
    HistoryStore::rebuildMetadata("owner-1", s);
    EXPECT_EQ(s.records.size(), 2u);

    // Favourite brings both back with their identifiers, without duplicating one already there.
    s.records.push_back(twin);
    HistoryStore::queueMetadata(recordPayload("a", true, false), 0, s);
    HistoryStore::rebuildMetadata("owner-1", s);
    EXPECT_TRUE(s.deletedRecords.empty());
    ASSERT_EQ(s.records.size(), 4u);
    // The restored records are sorted in again by date, newest first: a at 10 seconds, the twin at
    // 5, then b at 1.
    EXPECT_EQ(s.records[0].id, a.id);
    EXPECT_EQ(s.records[1].id, twin.id);
    EXPECT_TRUE(s.records[0].favorite && s.records[1].favorite);
    EXPECT_EQ(s.records[0].groupIDs, QList<QUuid>{});

    // Neither deleted, favourite nor grouped: flags and groups cleared, nothing brought back.
    HistoryStore::queueMetadata(recordPayload("b", false, false), 0, s);
    HistoryStore::rebuildMetadata("owner-1", s);
    EXPECT_FALSE(findByText(s, "b")->favorite);
}

using HistoryCloudCursor = HistoryStoreFixture;

TEST_F(HistoryCloudCursor, SetOnceForTheActiveOwner)
{
    // Turns the outcome into one string, so a single comparison covers it: the error text for an
    // invalid cursor, "cancelled" for a cancellation, and an empty string for success.
    const auto failure = [&](const QString& owner, const QString& head) {
        try {
            store->initializeCloudCursor(owner, head);
        } catch (const ClipboardFailure& e) {
            return e.errorDescription();
        } catch (const CancellationError&) {
            return QStringLiteral("cancelled");
        }
        return QString();
    };
    store->transaction([](HistoryState& s) { s.activeOwner = "owner-1"; });
    // A cursor must read as an unsigned 64-bit number. The longest entry is 2^64, one more than
    // fits; the others are empty, negative, a sign without digits, or contain characters that are
    // not digits.
    for (const QString& bad : QStringList{"", "abc", "12a", "-1", "+", "18446744073709551616", " 1", "1.0"})
        EXPECT_EQ(failure("owner-1", bad), "云端游标无效") << bad.toStdString();
    EXPECT_TRUE(store->snapshot().cursors.empty());

    // A valid cursor for an owner who is not active is a cancellation, not an invalid cursor, and
    // stores nothing.
    EXPECT_EQ(failure("owner-2", "5"), "cancelled");
    EXPECT_TRUE(store->snapshot().cursors.empty());

    // The text is stored exactly as given, with its sign and leading zeros, and not normalised to
    // 42.
    EXPECT_EQ(failure("owner-1", "+0042"), QString());
    EXPECT_EQ(store->snapshot().cursors.at("owner-1"), "+0042");
    // The largest 64-bit value is valid and the call succeeds, but an owner who already has a
    // cursor keeps it. A repeated start therefore cannot skip ahead.
    EXPECT_EQ(failure("owner-1", "18446744073709551615"), QString());
    EXPECT_EQ(store->snapshot().cursors.at("owner-1"), "+0042");

    store->transaction([](HistoryState& s) { s.activeOwner = "owner-3"; });
    // Minus zero has the value 0 and is accepted, while -1 above is refused. owner-3 gets a cursor
    // of its own beside that of owner-1.
    EXPECT_EQ(failure("owner-3", "-0"), QString());
    EXPECT_EQ(store->snapshot().cursors.at("owner-3"), "-0");
}
