// Retention, editing and clearing: which records leave the history, what screens' edits change,
// and which image blobs may be deleted.
#include "support/HistoryTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace tavrin;
using namespace tavrin::test;
using CloudProtocol::SharedMetadataPayload;

namespace {

// A fixed time handed to prune instead of the clock, so records can be placed exactly on either
// side of a cutoff.
const Date now = Date::fromReferenceSeconds(800'000'000);

// Reduces records to their texts in list order, so one comparison checks both which records remain
// and how they are sorted.
QStringList texts(const std::vector<Clip>& records)
{
    QStringList out;
    for (const Clip& r : records)
        out.append(r.text);
    return out;
}

} // namespace

TEST(HistoryRetention, EveryPeriodExpiresStrictlyBeforeItsCutoff)
{
    for (const std::int64_t days : HistoryState::retentionOptions) {
        SCOPED_TRACE(days);
        const double period = double(days) * 86'400;
        HistoryState s = signedInState();
        s.retentionDays = days;
        // For one day the cutoff is now minus 86,400 seconds. A record exactly that old stays and
        // one a second older goes. A record without a date has no age and does not expire.
        s.records = {textClip("inside", now.addingSeconds(-period + 1)), textClip("edge", now.addingSeconds(-period)),
                     textClip("expired", now.addingSeconds(-period - 1)), textClip("undated")};
        HistoryStore::prune(s, now);
        EXPECT_EQ(texts(s.records), (QStringList{"inside", "edge", "undated"}));
        ASSERT_EQ(s.deletedRecords.size(), 1u);
        EXPECT_EQ(s.deletedRecords.begin()->second.text, "expired");
        EXPECT_EQ(s.deletedRecords.begin()->first, Uuid::upperText(s.deletedRecords.begin()->second.id));
        // The state is signed in, so the expiry is also queued as a deletion, with "expired" as
        // its reason to tell it from a deletion by the user.
        ASSERT_EQ(s.metadataPending.size(), 1u);
        EXPECT_EQ(s.metadataPending[0].payload.deleted, true);
        EXPECT_EQ(s.metadataPending[0].payload.reason, "expired");
    }
}

TEST(HistoryRetention, FavouritesAndGroupedRecordsStay)
{
    // Only the first id gets a group in the state. The second stands for a group that no longer
    // exists.
    const QUuid kept = QUuid::createUuid(), removed = QUuid::createUuid();
    HistoryState s;
    s.retentionDays = 1;
    s.groups.emplace_back(kept, "留着");
    const Date old = now.addingSeconds(-10 * 86'400);
    Clip favourite = textClip("favourite", old);
    favourite.favorite = true;
    Clip grouped = textClip("grouped", old);
    // One known group is enough to keep the record, even beside an unknown one. The orphaned
    // record names only the missing group and expires like a plain one.
    grouped.groupIDs = QList<QUuid>{removed, kept};
    Clip orphaned = textClip("orphaned", old);
    orphaned.groupIDs = QList<QUuid>{removed};
    s.records = {favourite, grouped, orphaned, textClip("plain", old)};
    HistoryStore::prune(s, now);
    EXPECT_EQ(texts(s.records), (QStringList{"favourite", "grouped"}));
    EXPECT_EQ(s.deletedRecords.size(), 2u);
    // Signed out: the records still move to the deleted records, nothing is queued.
    EXPECT_TRUE(s.metadataPending.empty());
}

using HistoryEditing = HistoryStoreFixture;

TEST_F(HistoryEditing, DeletionFavouriteTitleAndNewRecords)
{
    store->transaction([](HistoryState& s) {
        s.activeOwner = "owner-1";
        s.metadataReady.insert("owner-1");
        const Date t = Date::now();
        // The dates are a second or more apart, so the order is fixed. The record added later, at
        // minus 1.5 seconds, has to land between "keep" and "flip".
        s.records = {textClip("keep", t), textClip("delete", t.addingSeconds(-1)), textClip("flip", t.addingSeconds(-2))};
    });
    // The list as a screen loaded it. update() compares the edited list with this one, so a record
    // missing from the edit is a deletion, and one that is only in the edit is new.
    const std::vector<Clip> previous = store->snapshot().records;

    std::vector<Clip> edited;
    for (const Clip& r : previous) {
        if (r.text == "delete")
            continue;
        Clip n = r;
        if (r.text == "flip")
            n.favorite = true;
        // A changed title is not taken over by update(): the stored title stays "keep" and no
        // metadata is queued for it, which leaves just two entries below.
        if (r.text == "keep")
            n.title = "renamed";
        edited.push_back(n);
    }
    Clip added = textClip("added elsewhere", Date::now().addingSeconds(-1.5));
    edited.push_back(added);
    // Taken before the call, so the deletion can fall due no earlier than ten seconds after it.
    // The upper bound leaves one second for the call itself.
    const Date before = Date::now();
    store->update(edited, previous);

    const HistoryState s = store->snapshot();
    EXPECT_EQ(texts(s.records), (QStringList{"keep", "added elsewhere", "flip"}));
    EXPECT_EQ(findByText(s, "keep")->title, "keep");
    EXPECT_TRUE(findByText(s, "flip")->favorite);
    ASSERT_EQ(s.deletedRecords.size(), 1u);
    EXPECT_EQ(s.deletedRecords.begin()->second.text, "delete");

    ASSERT_EQ(s.metadataPending.size(), 2u);
    const auto& deletion = s.metadataPending[0];
    EXPECT_EQ(deletion.payload.reason, "explicit");
    EXPECT_EQ(deletion.payload.deleted, true);
    EXPECT_GE(deletion.due, before.addingSeconds(10));
    EXPECT_LT(deletion.due, before.addingSeconds(11));
    const auto& favourite = s.metadataPending[1];
    EXPECT_EQ(favourite.payload.deleted, false);
    EXPECT_EQ(favourite.payload.favorite, true);

    // The favourite queues a history-only upload of its content, the new record a normal one.
    ASSERT_EQ(s.pending.size(), 2u);
    EXPECT_EQ(s.pending[0].clip.text, "flip");
    EXPECT_EQ(s.pending[0].historyOnly, true);
    EXPECT_EQ(s.pending[1].clip.text, "added elsewhere");
    EXPECT_FALSE(s.pending[1].historyOnly);
}

// The edit is applied to the state as it is now, not to the list the screen started from.
TEST_F(HistoryEditing, ChangesAlreadyStoredOrRemovedMeanwhile)
{
    store->transaction([](HistoryState& s) {
        s.activeOwner = "owner-1";
        s.metadataReady.insert("owner-1");
        s.records = {textClip("a", Date::now()), textClip("gone", Date::now())};
    });
    const std::vector<Clip> previous = store->snapshot().records;
    // Another device's identical change arrived first; another process deleted "gone".
    store->transaction([](HistoryState& s) {
        // Runs after the screen's list was taken, so that list is out of date when update() gets
        // it.
        s.records[0].favorite = true;
        s.records.pop_back();
    });
    std::vector<Clip> edited = previous;
    // "a" is already a favourite in the store, so nothing changes and nothing is queued. The edit
    // to "gone" must not bring back a record that was removed in the meantime.
    edited[0].favorite = true;
    edited[1].favorite = true;
    store->update(edited, previous);
    const HistoryState s = store->snapshot();
    EXPECT_EQ(texts(s.records), QStringList{"a"});
    EXPECT_TRUE(s.metadataPending.empty());
    EXPECT_TRUE(s.deletedRecords.empty());

    // Groups: an absent list and an empty list differ.
    std::vector<Clip> grouped = s.records;
    // The stored record has no group list at all. Setting an empty one is a real change: it is
    // saved and queues one metadata entry.
    grouped[0].groupIDs = QList<QUuid>{};
    store->update(grouped, s.records);
    EXPECT_EQ(store->snapshot().records[0].groupIDs, QList<QUuid>{});
    EXPECT_EQ(store->snapshot().metadataPending.size(), 1u);
}

TEST_F(HistoryEditing, ClearNormalKeepsFavouritesAndGroupedRecords)
{
    // The second id is not added to the groups, so the record that lists only this one counts as
    // ungrouped and is cleared.
    const QUuid g = QUuid::createUuid(), gone = QUuid::createUuid();
    store->transaction([&](HistoryState& s) {
        s.activeOwner = "owner-1";
        s.metadataReady.insert("owner-1");
        s.groups.emplace_back(g, "工作");
        Clip fav = textClip("fav", Date::now());
        fav.favorite = true;
        Clip grouped = textClip("grouped", Date::now());
        grouped.groupIDs = QList<QUuid>{g};
        Clip orphan = textClip("orphan", Date::now());
        orphan.groupIDs = QList<QUuid>{gone};
        s.records = {textClip("plain", Date::now()), fav, orphan, grouped};
    });
    store->clearNormal();
    HistoryState s = store->snapshot();
    EXPECT_EQ(texts(s.records), (QStringList{"fav", "grouped"}));
    // Unlike expiry or a deletion in update(), clearing keeps no copies among the deleted records
    // and queues no metadata, even though the owner is signed in and ready.
    EXPECT_TRUE(s.deletedRecords.empty());
    EXPECT_TRUE(s.metadataPending.empty());

    const QByteArray before = historyBytes();
    store->clearNormal();
    EXPECT_EQ(store->snapshot().records, s.records);
    EXPECT_EQ(historyBytes(), before); // nothing left to clear: the file is not rewritten
}

TEST_F(HistoryEditing, UnusedBlobsOlderThanADayAreDeletedOnly)
{
    // A blob is named by an upper-case UUID, with or without an image extension, and its file on
    // disk has ".enc" appended.
    const auto blobName = [] { return Uuid::upperText(QUuid::createUuid()) + ".png"; };
    const QString inRecord = blobName(), inPending = blobName(), inDeleted = blobName(), unused = blobName();
    const QString bare = Uuid::upperText(QUuid::createUuid());
    for (const QString& name : {inRecord, inPending, inDeleted, unused, bare})
        store->putBlob("image " + name.toUtf8(), name);
    store->transaction([&](HistoryState& s) {
        Clip r = textClip("image", Date::now());
        r.kind = Clip::Kind::image;
        r.imageFile = inRecord;
        Clip p = r;
        // The copies differ only in their image file, so each of the three places, records,
        // pending uploads and deleted records, is the sole reference to one blob.
        p.imageFile = inPending;
        Clip d = r;
        d.imageFile = inDeleted;
        s.records = {r};
        s.pending = {PendingCapture::make("o", p)};
        s.deletedRecords[Uuid::upperText(d.id)] = d;
    });
    // Files the collector must never touch, whatever their age.
    for (const char* other : {"notes.enc", "E621E1F8.enc", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.png"}) {
        QFile f(directory + "/" + other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    const QStringList all = QDir(directory).entryList(QDir::Files);
    // The files are new, so their age is simulated by passing a later time. At 23 hours even
    // unreferenced blobs stay; at 25 hours the two unreferenced ones go.
    store->collectUnusedBlobs(Date::now().addingSeconds(23 * 3600));
    EXPECT_EQ(QDir(directory).entryList(QDir::Files), all);

    store->collectUnusedBlobs(Date::now().addingSeconds(25 * 3600));
    QStringList expected = all;
    expected.removeAll(unused + ".enc");
    expected.removeAll(bare + ".enc");
    EXPECT_EQ(QDir(directory).entryList(QDir::Files), expected);
    for (const QString& name : {inRecord, inPending, inDeleted})
        EXPECT_EQ(store->blob(name), "image " + name.toUtf8());
}
