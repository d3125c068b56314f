// Shared metadata on the real store: the checks of a server row, settling the queue, the cache and
// the cursor, the first adoption with its backup (and retention that respects it), sealed writes,
// and the backfill of kept records this device lacks.
#include "SyncTestSupport.h"

#include "Shared/Model/History/MetadataBackup.h"
#include "Shared/Model/Wire/SharedMetadataPayload.h"
#include "Shared/Sync/SharedMetadataSync.h"

using namespace tavrin;
using namespace tavrin::test;
using CloudProtocol::SharedMetadataPayload;
using CloudProtocol::SharedMetadataPending;
namespace MS = tavrin::SharedMetadataSync;

namespace {

// Favorite is set after the payload is built, so a test can pair any clip with any mark. Groups
// are passed as wire ids, the form that SharedMetadataPayload::wireGroupID yields, not as the
// QUuid values a Clip holds.
SharedMetadataPayload recordPayload(const Clip& clip, bool favorite, bool deleted = false, QStringList groups = {})
{
    SharedMetadataPayload p = SharedMetadataPayload::record(clip, deleted);
    p.favorite = favorite;
    p.groupIds = groups;
    return p;
}

} // namespace

// Plays the server for the tests below. row() builds a well-formed answer sealed with the
// fixture's key, apply() feeds it to applyRow against the real store, and failure() returns the
// refusal text. Tests spoil or reorder the result of row() to get bad input, so row() itself has
// to stay valid.
class MetadataStore : public SyncStoreFixture {
protected:
    // A row the server would send for the payload.
    json row(const SharedMetadataPayload& p, std::uint64_t revision, const QString& operation = Uuid::lowerText(Uuid::random()),
             std::optional<std::uint64_t> cursor = std::nullopt) const
    {
        // The entity name depends on the payload, the key and the owner. It goes both into the
        // clear field and into the seal, so the two agree until a test changes one of them.
        const QString entity = MS::entityName(p, key, accountOwner);
        json groups = json::array();
        for (const QString& g : p.wireGroups())
            groups.push_back(Json::toStd(g));
        // Favorite, deleted and the group ids travel twice: in the clear and inside the sealed
        // payload. Marks the payload lacks are sent as false. The revision is a decimal string,
        // since the row checks refuse a JSON number.
        json r{{"entity", Json::toStd(entity)},
               {"operation", Json::toStd(operation)},
               {"revision", std::to_string(revision)},
               {"envelope", MS::seal(p, key, accountOwner, entity, operation).toJson()},
               {"favorite", p.favorite.value_or(false)},
               {"deleted", p.deleted.value_or(false)},
               {"groupIds", groups}};
        // Without a cursor argument the field is left out altogether, which is how tests get a row
        // that must not move the stored cursor.
        if (cursor)
            r["cursor"] = std::to_string(*cursor);
        return r;
    }

    // With initialized false the row must leave the records as they are; with advance false it is
    // applied without moving the cursor. Both default to the ordinary case of a device that has
    // already adopted shared metadata.
    void apply(const json& r, bool initialized = true, bool advance = true)
    {
        MS::applyRow(r, *store, scope, accountOwner, key, initialized, advance);
    }

    std::string failure(const json& r)
    {
        return messageOf([&] { apply(r); });
    }
};

TEST_F(MetadataStore, RowChecksRefuseBeforeTouchingTheHistory)
{
    const Clip clip = textClip("a");
    const SharedMetadataPayload p = recordPayload(clip, true);
    const json good = row(p, 4);
    // Taken before any bad row is applied and compared again at the end, so one stray write by any
    // refused row fails the test.
    const QByteArray before = historyBytes();
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        std::string message;
    };
    // Each case spoils one field of a valid row. The numeric revision keeps the right value 4 and
    // differs just in type. The payload has no groups, so "groups missing" shows that an absent
    // list does not pass for an empty one.
    const std::vector<Case> cases{
        {"revision 0", [](json& r) { r["revision"] = "0"; }, "云端元数据版本无效"},
        {"numeric revision", [](json& r) { r["revision"] = 4; }, "云端元数据版本无效"},
        {"operation not a UUID", [](json& r) { r["operation"] = "op"; }, "云端元数据版本无效"},
        {"no entity", [](json& r) { r.erase("entity"); }, "云端元数据版本无效"},
        {"no envelope", [](json& r) { r.erase("envelope"); }, "云端元数据版本无效"},
        {"favourite disagrees", [](json& r) { r["favorite"] = false; }, "元数据认证字段不一致"},
        {"favourite missing", [](json& r) { r.erase("favorite"); }, "元数据认证字段不一致"},
        {"deleted disagrees", [](json& r) { r["deleted"] = true; }, "元数据认证字段不一致"},
        {"groups missing", [](json& r) { r.erase("groupIds"); }, "元数据认证字段不一致"},
        {"groups disagree", [](json& r) { r["groupIds"] = json::array({"group-x"}); }, "元数据认证字段不一致"},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps the edits from adding up; otherwise the first broken field
        // would hide the later ones.
        json r = good;
        c.edit(r);
        EXPECT_EQ(failure(r), c.message) << c.name;
    }
    // Moved to another entity or operation, the seal no longer opens.
    json moved = good;
    moved["operation"] = Json::toStd(Uuid::lowerText(Uuid::random()));
    // Any std::exception will do here, while the table above pins exact messages. The new
    // operation is a well-formed UUID, so the row passes the format check and fails later.
    EXPECT_THROW(apply(moved), std::exception);
    json otherEntity = good;
    otherEntity["entity"] = "groups";
    EXPECT_THROW(apply(otherEntity), std::exception);
    EXPECT_EQ(historyBytes(), before);
}

TEST_F(MetadataStore, GroupIdsMustKeepTheirOrder)
{
    const ClipGroup a(QStringLiteral("甲"));
    const ClipGroup b(QStringLiteral("乙"));
    const SharedMetadataPayload catalogue = SharedMetadataPayload::catalog({a, b});
    json r = row(catalogue, 1);
    EXPECT_EQ(r["entity"], "groups");
    // Both ids are still present after the swap, so a comparison as sets would let the row
    // through. The order counts because the catalogue's order becomes the order of the groups in
    // the store, as the last check shows.
    std::swap(r["groupIds"][0], r["groupIds"][1]);
    EXPECT_EQ(failure(r), "元数据认证字段不一致");
    apply(row(catalogue, 1));
    EXPECT_EQ(store->snapshot().groups, (std::vector<ClipGroup>{a, b}));
}

TEST_F(MetadataStore, OwnWriteSettlesItAndOlderOnesButKeepsNewer)
{
    const Clip clip = textClip("a");
    const SharedMetadataPayload p = recordPayload(clip, true);
    // The three entries of this scope carry the same payload, so nothing but their ids and places
    // in the queue can tell them apart.
    const auto older = SharedMetadataPending::make(scope, 0, p);
    const auto own = SharedMetadataPending::make(scope, 0, p);
    const auto newer = SharedMetadataPending::make(scope, 1, p);
    const auto foreign = SharedMetadataPending::make(otherScope, 0, p);
    // The queue order decides what counts as older: older stands before own, newer after it. The
    // foreign entry sits between them to show that position alone does not remove an entry; its
    // owner must match too.
    store->transaction([&](HistoryState& s) { s.metadataPending = {older, foreign, own, newer}; });
    // Passing own.id as the operation makes the row the server's echo of that very write. Revision
    // 1 is also the base newer was made on, so newer can stay as it is.
    apply(row(p, 1, own.id), true, false);
    const HistoryState after = store->snapshot();
    ASSERT_EQ(after.metadataPending.size(), 2u);
    EXPECT_EQ(after.metadataPending[0].id, foreign.id);
    EXPECT_EQ(after.metadataPending[1].id, newer.id);
    EXPECT_EQ(after.metadataCache.at(scope).at(p.identity()).revision, 1u);
    // The row has no cursor and advance is false, so no cursor entry may appear for the scope.
    EXPECT_FALSE(after.metadataCursors.contains(scope));
}

TEST_F(MetadataStore, ANewerRevisionRestoresARecordTheAccountDeletedBefore)
{
    const Clip clip = textClip("kept elsewhere");
    // The clip starts only among the deleted records, keyed by its upper-case id, with nothing in
    // the queue. The deletion therefore belongs to the account, and a later row may undo it.
    store->transaction([&](HistoryState& s) { s.deletedRecords[Uuid::upperText(clip.id)] = clip; });
    apply(row(recordPayload(clip, false, true), 2));
    apply(row(recordPayload(clip, true), 5));
    const HistoryState after = store->snapshot();
    // Revision 5 is not deleted, so the clip must move from deletedRecords back to the records and
    // take the row's favourite mark. No queue entry may result, as this device has no change of
    // its own to send.
    EXPECT_TRUE(after.metadataPending.empty());
    EXPECT_TRUE(after.deletedRecords.empty());
    const Clip* restored = findByText(after, "kept elsewhere");
    ASSERT_NE(restored, nullptr);
    EXPECT_TRUE(restored->favorite);
}

TEST_F(MetadataStore, ANewerRevisionGetsTheLocalChangeLaidOnTopInsteadOfDroppingIt)
{
    // This device deleted the record on revision 2; another device favoured it as revision 5.
    const Clip clip = textClip("deleted here");
    // Puts revision 2 in the cache as the state the local deletion starts from. Against it the
    // queued payload differs in deleted alone; favorite is false in both.
    apply(row(recordPayload(clip, false), 2));
    const SharedMetadataPayload deletion = recordPayload(clip, false, true);
    store->transaction([&](HistoryState& s) {
        s.deletedRecords[Uuid::upperText(clip.id)] = clip;
        s.metadataPending = {SharedMetadataPending::make(scope, 2, deletion),
                             SharedMetadataPending::make(otherScope, 2, deletion)};
    });
    // The operation is a random one, so this is another device's write and not the echo of the
    // queued deletion.
    apply(row(recordPayload(clip, true), 5));
    const HistoryState after = store->snapshot();
    ASSERT_EQ(after.metadataPending.size(), 2u);
    // The rebuilt entry goes to the end of the queue: the scope's entry was first and is now
    // behind the other scope's, which stays untouched.
    EXPECT_EQ(after.metadataPending[0].owner, otherScope);
    const SharedMetadataPending& again = after.metadataPending[1];
    // The merge takes favorite true from revision 5 and deleted true from the queue, on base 5.
    // The entry must have no envelope, because its payload is no longer the one that was queued
    // and has to be sealed anew.
    EXPECT_EQ(again.base, 5u);
    EXPECT_FALSE(again.envelope);
    EXPECT_EQ(again.payload.deleted, true);
    EXPECT_EQ(again.payload.favorite, true);
    // The cache moves on to revision 5, yet the record stays hidden, since the local deletion
    // still stands on top of it.
    EXPECT_EQ(findByText(after, "deleted here"), nullptr);
    EXPECT_EQ(after.metadataCache.at(scope).at(deletion.identity()).revision, 5u);
}

TEST_F(MetadataStore, StaleRowsSettleTheQueueAndCursorButNotTheCache)
{
    const Clip clip = textClip("a");
    const SharedMetadataPayload now = recordPayload(clip, true);
    const SharedMetadataPayload old = recordPayload(clip, false);
    // Sets the starting point: revision 9 in the cache and cursor 20.
    apply(row(now, 9, Uuid::lowerText(Uuid::random()), 20));
    CloudProtocol::ProtectedCloudEvent e{Uuid::lowerText(Uuid::random()), "d", "3", 1, std::nullopt};
    json stale = row(old, 4, Uuid::lowerText(Uuid::random()), 30);
    // The stale row also brings an event. It must not reach the backfill, because revision 4 loses
    // to the cached 9. Its cursor 30 still counts, being higher than 20.
    stale["event"] = e.toJson();
    apply(stale);
    HistoryState after = store->snapshot();
    EXPECT_EQ(after.metadataCache.at(scope).at(now.identity()).payload, now);
    EXPECT_FALSE(after.metadataBackfill.contains(scope) && after.metadataBackfill.at(scope).contains(now.identity()));
    EXPECT_EQ(after.metadataCursors.at(scope), "30");

    // The cursor never moves back, and rows without a usable cursor leave it.
    apply(row(now, 9, Uuid::lowerText(Uuid::random()), 25));
    apply(row(now, 9));
    EXPECT_EQ(store->snapshot().metadataCursors.at(scope), "30");
}

TEST_F(MetadataStore, BeforeInitialisationOnlyTheQueueCacheBackfillAndCursorChange)
{
    const Clip clip = textClip("local");
    // The record exists locally without a favourite mark, so a row that touched the records too
    // early would show up as favorite turning true.
    store->transaction([&](HistoryState& s) { HistoryStore::mergeCapture(clip, s, false, std::nullopt); });
    CloudProtocol::ProtectedCloudEvent e{Uuid::lowerText(Uuid::random()), "d", "3", 1, std::nullopt};
    json r = row(recordPayload(clip, true), 2, Uuid::lowerText(Uuid::random()), 7);
    r["event"] = e.toJson();
    apply(r, false);
    const HistoryState after = store->snapshot();
    EXPECT_FALSE(findByText(after, "local")->favorite);
    // The backfill uses the same identity as the cache, "item:" plus the fingerprint, so a kept
    // record can be matched to the event that brings its content.
    EXPECT_EQ(after.metadataBackfill.at(scope).at("item:" + *clip.fingerprint), e);
    EXPECT_EQ(after.metadataCursors.at(scope), "7");
}

TEST_F(MetadataStore, RowsForAnotherScopeAreCancelled)
{
    // The row is valid and sealed with the right key; the active owner alone has changed. Such a
    // row has to end in a CancellationError, with nothing cached for either scope.
    store->transaction([](HistoryState& s) { s.activeOwner = otherScope; });
    EXPECT_THROW(apply(row(recordPayload(textClip("a"), true), 1)), CancellationError);
    EXPECT_TRUE(store->snapshot().metadataCache.empty());
}

TEST_F(MetadataStore, AdoptionKeepsOneBackupAndHandsMarksToTheAccount)
{
    const ClipGroup mine(QStringLiteral("我的"));
    Clip favourite = textClip("favourite");
    favourite.favorite = true;
    Clip grouped = textClip("grouped");
    grouped.groupIDs = QList<QUuid>{mine.id};
    store->transaction([&](HistoryState& s) {
        s.groups = {mine};
        s.records = {favourite, grouped, textClip("plain")};
    });
    // Adoption must empty the groups, clear the marks on each record and flag the scope as ready.
    // From then on marks come from the account, and the old ones live on in the backup.
    store->transaction([](HistoryState& s) { MS::adoptSharedMetadata(s, scope); });
    HistoryState after = store->snapshot();
    EXPECT_TRUE(after.groups.empty());
    EXPECT_TRUE(after.metadataReady.contains(scope));
    for (const Clip& r : after.records) {
        EXPECT_FALSE(r.favorite);
        EXPECT_TRUE(r.groupIDs.value_or(QList<QUuid>()).isEmpty());
    }
    const MetadataBackup backup = MetadataBackup::decode(after.metadataBackups.at(scope));
    EXPECT_EQ(backup.groups, (std::vector<ClipGroup>{mine}));
    // The plain record is counted too: the backup holds all three records, not just those with a
    // mark.
    EXPECT_EQ(backup.records.size(), 3u);

    // A second adoption leaves the first backup alone.
    store->transaction([](HistoryState& s) {
        // With the records cleared, a second backup would differ from the first. Equal bytes
        // afterwards prove that the stored one was kept, not rewritten with the same content.
        s.records.clear();
        MS::adoptSharedMetadata(s, scope);
    });
    EXPECT_EQ(store->snapshot().metadataBackups.at(scope), after.metadataBackups.at(scope));

    // Adoption requires the given scope to be the active owner; with nobody signed in it throws.
    store->transaction([](HistoryState& s) { s.activeOwner.reset(); });
    EXPECT_THROW(store->transaction([](HistoryState& s) { MS::adoptSharedMetadata(s, scope); }), CancellationError);
}

TEST_F(MetadataStore, RetentionSparesWhatTheUserKeptBeforeAdoption)
{
    const ClipGroup mine(QStringLiteral("我的"));
    // 400 days back, far enough for retention to drop the unmarked record.
    const Date old = Date::now().addingSeconds(-400.0 * 86'400);
    Clip favourite = textClip("old favourite", old);
    favourite.favorite = true;
    Clip grouped = textClip("old grouped", old);
    grouped.groupIDs = QList<QUuid>{mine.id};
    Clip strayGroup = textClip("old stray group", old);
    // This id is not in s.groups, so membership in a group that does not exist must not protect
    // the record.
    strayGroup.groupIDs = QList<QUuid>{Uuid::random()};
    const Clip plain = textClip("old plain", old);
    store->transaction([&](HistoryState& s) {
        s.groups = {mine};
        s.records = {favourite, grouped, strayGroup, plain};
        // Adoption has to run before prune here. It strips the marks from the records, so whatever
        // survives is spared through the backup and not through its own favourite flag or groups.
        MS::adoptSharedMetadata(s, scope);
        HistoryStore::prune(s, Date::now());
    });
    const HistoryState after = store->snapshot();
    EXPECT_NE(findByText(after, "old favourite"), nullptr);
    EXPECT_NE(findByText(after, "old grouped"), nullptr);
    EXPECT_EQ(findByText(after, "old stray group"), nullptr);
    EXPECT_EQ(findByText(after, "old plain"), nullptr);

    // A damaged backup protects nothing but does not stop retention.
    store->transaction([](HistoryState& s) {
        // With the backup unreadable, the two records spared so far lose their protection too.
        // Prune has to carry on without throwing and leaves no records.
        s.metadataBackups[scope] = "not json";
        HistoryStore::prune(s, Date::now());
    });
    EXPECT_TRUE(store->snapshot().records.empty());
}

TEST_F(MetadataStore, SealedWritesStayOnTheirEntry)
{
    const auto write = SharedMetadataPending::make(scope, 0, recordPayload(textClip("a"), true));
    store->transaction([&](HistoryState& s) { s.metadataPending = {write}; });
    const CipherEnvelope envelope = MS::seal(write.payload, key, accountOwner, "e", write.id);
    // Stores the envelope on the entry with this id. A missing entry is silently accepted here,
    // whereas UploadBookkeeping::keepSealedPayload throws for one.
    store->transaction([&](HistoryState& s) { MS::keepSealedMetadata(s, scope, write.id, envelope); });
    EXPECT_EQ(store->snapshot().metadataPending[0].envelope, envelope);
    // Sent and removed by another process meanwhile: no error.
    EXPECT_NO_THROW(store->transaction([&](HistoryState& s) { MS::keepSealedMetadata(s, scope, "gone", envelope); }));
    // The associated data binds the owner, the entity and the operation id, so opening needs the
    // same three values used for sealing. The content is the payload's JSON dump.
    EXPECT_EQ(MS::seal(write.payload, key, accountOwner, "e", write.id).open(key, MS::aad(accountOwner, "e", write.id)),
              Json::dump(write.payload.toJson()));
}

TEST(SharedMetadataSync, NextWriteWaitsForItsTurnAndItsTime)
{
    const Date now = Date::now();
    const auto a = recordPayload(textClip("a"), true);
    const auto b = recordPayload(textClip("b"), true);
    HistoryState s;
    // afterLater is due at once but concerns the same record as later, which is not due for 10
    // seconds. It must wait behind it, or the writes of one record would go out of order.
    const auto later = SharedMetadataPending::make(scope, 0, a, now.addingSeconds(10));
    const auto afterLater = SharedMetadataPending::make(scope, 1, a, now);
    const auto foreign = SharedMetadataPending::make(otherScope, 0, b, now);
    const auto other = SharedMetadataPending::make(scope, 0, b, now);
    s.metadataPending = {foreign, later, afterLater, other};
    // Foreign is skipped for its owner, later for its time and afterLater for its place, which
    // leaves other. At now + 10 s later is exactly due and comes first in the queue, so it wins
    // over other.
    EXPECT_EQ(MS::nextWrite(s, scope, now)->id, other.id);
    EXPECT_EQ(MS::nextWrite(s, scope, now.addingSeconds(10))->id, later.id);
    s.metadataPending = {later};
    EXPECT_FALSE(MS::nextWrite(s, scope, now));

    SharedMetadataPending sealedWrite = other;
    // A throwaway key is enough, because putData hands the envelope on as it is and never has to
    // open it.
    sealedWrite.envelope = CipherEnvelope::seal("x", Crypto::randomBytes(32), "aad");
    const json data = MS::putData(sealedWrite, "entity", "device");
    EXPECT_EQ(data["base"], "0");
    EXPECT_EQ(data["reason"], "");
    EXPECT_EQ(data["favorite"], true);
    EXPECT_EQ(data["deleted"], false);
    EXPECT_EQ(data["envelope"], sealedWrite.envelope->toJson());
    // Pins the number of fields, so adding or losing one in the request fails even if the checks
    // above still hold.
    EXPECT_EQ(data.size(), 9u);
}

TEST(SharedMetadataSync, BackfillReturnsWantedMissingRecordsOnly)
{
    const ClipGroup group(QStringLiteral("组"));
    HistoryState s;
    s.groups = {group};
    const Clip present = textClip("present");
    s.records = {present};
    const auto event = [](const char* id) { return CloudProtocol::ProtectedCloudEvent{id, "dev", "4", 2, std::nullopt}; };
    const Clip wanted = textClip("wanted");
    const Clip unwanted = textClip("unwanted");
    const Clip grouped = textClip("grouped");
    auto& cache = s.metadataCache[scope];
    // A record is wanted here if it is a favourite or in a group. The cache alone would want
    // wanted and present; present is already among the records, so nothing has to be fetched for
    // it.
    cache["item:" + *wanted.fingerprint] = {1, "op", recordPayload(wanted, true)};
    cache["item:" + *unwanted.fingerprint] = {1, "op", recordPayload(unwanted, false)};
    cache["item:" + *present.fingerprint] = {1, "op", recordPayload(present, true)};
    // A queued change overrides the cache.
    cache["item:" + *grouped.fingerprint] = {1, "op", recordPayload(grouped, false)};
    // The cache says grouped is in no group, but the queued change puts it in one. Reading the
    // cache alone would lose this record.
    s.metadataPending = {SharedMetadataPending::make(
        scope, 1, recordPayload(grouped, false, false, {SharedMetadataPayload::wireGroupID(group.id)}))};
    auto& backfill = s.metadataBackfill[scope];
    backfill["item:" + *wanted.fingerprint] = event("ew");
    backfill["item:" + *unwanted.fingerprint] = event("eu");
    backfill["item:" + *present.fingerprint] = event("ep");
    backfill["item:" + *grouped.fingerprint] = event("eg");
    // Seen events are stored as scope, colon, event id. The ids ew and eg are marked as seen
    // although their records are missing, which would otherwise count them as already handled.
    s.seenCloudEvents = {scope + ":ew", scope + ":eg", otherScope + ":ew"};

    EXPECT_TRUE(MS::keptRecordMissing(s, scope));
    const std::vector<json> events = MS::backfillEvents(s, scope);
    ASSERT_EQ(events.size(), 2u);
    std::set<std::string> ids;
    for (const json& e : events) {
        ids.insert(e["id"]);
        EXPECT_EQ(e["_metadataBackfill"], true);
        // The 2 is the part count of the stored event, carried over unchanged.
        EXPECT_EQ(e["parts"], 2);
        EXPECT_EQ(e["historyOnly"], false);
    }
    EXPECT_EQ(ids, (std::set<std::string>{"ew", "eg"}));
    // The call also tidies the state. The entries of unwanted and present go, those of the two
    // missing records stay, and the seen marks ew and eg of this scope are cleared. The same id
    // under the other scope has to remain.
    EXPECT_EQ(s.metadataBackfill.at(scope).size(), 2u);
    EXPECT_EQ(s.seenCloudEvents, (QSet<QString>{otherScope + ":ew"}));

    // Once both records are present, the next call returns nothing and drops their entries. The
    // scope keeps an empty map, so at(scope) still works.
    s.records.push_back(wanted);
    s.records.push_back(grouped);
    EXPECT_FALSE(MS::keptRecordMissing(s, scope));
    EXPECT_TRUE(MS::backfillEvents(s, scope).empty());
    EXPECT_TRUE(s.metadataBackfill.at(scope).empty());
}
