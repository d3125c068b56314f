// Upload bookkeeping on the real store: the sealed payload kept on its entry, the acknowledgement
// and its origin cursor, and the predicates that decide which captures are still waiting.
#include "SyncTestSupport.h"

#include "Shared/Sync/UploadBookkeeping.h"

using namespace tavrin;
using namespace tavrin::test;

namespace {

// The key is thrown away at once, so this envelope cannot be opened again. That suffices for tests
// that compare bytes or expect a refusal.
CipherEnvelope sealed()
{
    return CipherEnvelope::seal("payload", Crypto::randomBytes(32), "aad");
}

} // namespace

// Adds nothing to the fixture but a suite name of its own, since GoogleTest does not let TEST and
// TEST_F share one. The tests of pure functions use the plain UploadBookkeeping suite and need no
// store.
class UploadBookkeepingStore : public SyncStoreFixture {};

TEST_F(UploadBookkeepingStore, KeepSealedPayloadOnlyOnTheScopesEntry)
{
    const PendingCapture mine = quick("a");
    PendingCapture theirs = mine;
    // The copy has the same id under another owner and is queued first. A lookup by id alone would
    // hit it and seal the wrong entry.
    theirs.owner = otherScope;
    queue(theirs);
    queue(mine);
    const CipherEnvelope envelope = sealed();
    store->transaction([&](HistoryState& s) { UploadBookkeeping::keepSealedPayload(s, scope, mine.id, envelope); });
    const HistoryState after = store->snapshot();
    EXPECT_FALSE(after.pending[0].hasEnvelope());
    // The entry refers to a file instead of holding the envelope, so the content is read back
    // through the store and compared byte for byte.
    ASSERT_TRUE(after.pending[1].envelopeFile);
    EXPECT_EQ(store->sealedUpload(after.pending[1]), envelope.toBytes());
}

TEST_F(UploadBookkeepingStore, KeepSealedPayloadRefusesAChangedOwnerOrAGoneEntry)
{
    const PendingCapture mine = quick("a");
    queue(mine);
    const QByteArray before = historyBytes();
    // The entry left the queue: nothing is re-created.
    EXPECT_THROW(store->transaction([&](HistoryState& s) {
        UploadBookkeeping::keepSealedPayload(s, scope, "gone", sealed());
    }),
                 CancellationError);
    // The entry is still queued, so this refusal comes from the changed active owner alone.
    store->transaction([](HistoryState& s) { s.activeOwner = otherScope; });
    const QByteArray switched = historyBytes();
    EXPECT_THROW(store->transaction([&](HistoryState& s) {
        UploadBookkeeping::keepSealedPayload(s, scope, mine.id, sealed());
    }),
                 CancellationError);
    EXPECT_EQ(historyBytes(), switched);
    // Shows that historyBytes does react to a write, which gives the equality check before it its
    // meaning.
    EXPECT_NE(before, switched);
    EXPECT_EQ(store->snapshot().pending.size(), 1u);
}

TEST_F(UploadBookkeepingStore, AcknowledgementRemovesTheEntryAndLowersTheOriginCursor)
{
    struct Case {
        const char* name;
        json answer;
        std::optional<std::uint64_t> before;
        std::optional<std::uint64_t> after;
    };
    // The cursor changes only if duplicate is exactly the boolean false and cursor is a string
    // holding a non-negative number. The lower value then wins: 99 and "42" give 42, 17 and "42"
    // leave 17, and an unset cursor takes 42. Missing or wrongly typed fields leave it alone.
    const std::vector<Case> cases{
        {"lower cursor replaces", {{"duplicate", false}, {"cursor", "42"}}, 99, 42},
        {"higher cursor keeps", {{"duplicate", false}, {"cursor", "42"}}, 17, 17},
        {"no cursor yet", {{"duplicate", false}, {"cursor", "42"}}, std::nullopt, 42},
        {"plus sign accepted", {{"duplicate", false}, {"cursor", "+42"}}, std::nullopt, 42},
        {"duplicate leaves it", {{"duplicate", true}, {"cursor", "42"}}, 99, 99},
        {"duplicate absent leaves it", {{"cursor", "42"}}, 99, 99},
        {"numeric cursor ignored", {{"duplicate", false}, {"cursor", 42}}, 99, 99},
        {"empty cursor ignored", {{"duplicate", false}, {"cursor", ""}}, 99, 99},
        {"negative cursor ignored", {{"duplicate", false}, {"cursor", "-1"}}, 99, 99},
        {"duplicate of another type", {{"duplicate", "false"}, {"cursor", "42"}}, 99, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PendingCapture mine = quick(QStringLiteral("ack %1").arg(c.name));
        PendingCapture theirs = mine;
        theirs.owner = otherScope;
        const QString key = UploadBookkeeping::recentCaptureKey(scope, mine.clip);
        // Assigning the queue anew clears what the previous case left behind. The recent entry
        // must exist beforehand, because an acknowledgement does not create one.
        store->transaction([&](HistoryState& s) {
            s.pending = {mine, theirs};
            s.recentCaptures[key] = RecentCapture{Date::now(), mine.clip.id, c.before};
        });
        store->transaction([&](HistoryState& s) { UploadBookkeeping::acknowledgeUpload(s, scope, mine, c.answer); });
        const HistoryState after = store->snapshot();
        // The entry goes in each case, even when the cursor is ignored. The other scope's entry
        // has the same id and must stay.
        ASSERT_EQ(after.pending.size(), 1u);
        EXPECT_EQ(after.pending[0].owner, otherScope);
        EXPECT_EQ(after.recentCaptures.at(key).originCursor, c.after);
    }
}

TEST_F(UploadBookkeepingStore, AcknowledgementNeitherChecksTheOwnerNorCreatesARecentEntry)
{
    const PendingCapture mine = quick("a");
    queue(mine);
    // Unlike keepSealedPayload, an acknowledgement has to work after signing out. Otherwise a
    // finished upload would stay in the queue.
    store->transaction([](HistoryState& s) { s.activeOwner.reset(); });
    store->transaction([&](HistoryState& s) {
        UploadBookkeeping::acknowledgeUpload(s, scope, mine, json{{"duplicate", false}, {"cursor", "7"}});
    });
    const HistoryState after = store->snapshot();
    EXPECT_TRUE(after.pending.empty());
    // The answer has a usable cursor 7, but with no recent entry to update it is dropped.
    EXPECT_TRUE(after.recentCaptures.empty());
}

TEST(UploadBookkeeping, RecentCaptureKeyFallsBackToTheUpperCaseId)
{
    Clip clip = textClip("a");
    EXPECT_EQ(UploadBookkeeping::recentCaptureKey(scope, clip), scope + ":" + *clip.fingerprint);
    // Without a fingerprint the id takes its place, so the key never lacks its second half and two
    // such clips do not share one.
    clip.fingerprint.reset();
    EXPECT_EQ(UploadBookkeeping::recentCaptureKey(scope, clip), scope + ":" + Uuid::upperText(clip.id));
}

TEST(UploadBookkeeping, OnlyAnAnswerThatSaysSomethingConfirmsAnUpload)
{
    // One telling field is enough: a cursor string that parses, "0" included, or duplicate or
    // deleted as a real true. The number 5, the text "true" and a bare duplicate false say
    // nothing, and an array gives false instead of an error.
    const std::vector<std::pair<json, bool>> cases{
        {json{{"cursor", "5"}}, true},
        {json{{"duplicate", true}}, true},
        {json{{"deleted", true}}, true},
        {json{{"duplicate", false}, {"cursor", "0"}}, true},
        {json::object(), false},
        {json{{"duplicate", false}}, false},
        {json{{"cursor", 5}}, false},
        {json{{"cursor", "x"}}, false},
        {json{{"deleted", "true"}}, false},
        {json::array(), false},
    };
    for (const auto& [answer, confirms] : cases)
        EXPECT_EQ(UploadBookkeeping::confirmsUpload(answer), confirms) << answer.dump();
}

TEST(UploadBookkeeping, WaitingPredicates)
{
    HistoryState s;
    const PendingCapture q1 = quick("q1");
    const PendingCapture q2 = quick("q2");
    const PendingCapture b1 = bulk("b1");
    const PendingCapture foreign = quick("foreign", otherScope);
    // The bulk capture comes first and the foreign one sits between the quick ones, so neither
    // place in the queue nor adjacency can stand in for the checks of kind and owner.
    s.pending = {b1, q1, foreign, q2};

    EXPECT_EQ(UploadBookkeeping::queuedText(s, scope), (QSet<QString>{q1.id, q2.id}));
    EXPECT_FALSE(UploadBookkeeping::newQuickCaptureWaiting(s, scope, {q1.id, q2.id}));
    // The set names the captures already known. With q1 alone in it, q2 counts as new; with both,
    // nothing does.
    EXPECT_TRUE(UploadBookkeeping::newQuickCaptureWaiting(s, scope, {q1.id}));
    // Captures of another scope count only for that scope.
    EXPECT_TRUE(UploadBookkeeping::newQuickCaptureWaiting(s, otherScope, {}));
    EXPECT_FALSE(UploadBookkeeping::newQuickCaptureWaiting(s, otherScope, {foreign.id}));

    EXPECT_TRUE(UploadBookkeeping::otherCaptureWaiting(s, b1, scope));
    // Only b1 itself and a capture of another scope are left, and neither counts as another one
    // waiting.
    s.pending = {b1, foreign};
    EXPECT_FALSE(UploadBookkeeping::otherCaptureWaiting(s, b1, scope));
}

TEST(UploadBookkeeping, PendingMetadataMatchesByFingerprint)
{
    HistoryState s;
    PendingCapture capture = quick("a");
    auto payload = CloudProtocol::SharedMetadataPayload::record(capture.clip, false);
    // Same fingerprint but another owner, so it must not match; the entry added next for this
    // scope does.
    s.metadataPending.push_back(CloudProtocol::SharedMetadataPending::make(otherScope, 0, payload));
    EXPECT_FALSE(UploadBookkeeping::hasPendingMetadata(s, capture, scope));
    s.metadataPending.push_back(CloudProtocol::SharedMetadataPending::make(scope, 0, payload));
    EXPECT_TRUE(UploadBookkeeping::hasPendingMetadata(s, capture, scope));

    // An absent fingerprint equals only another absent one.
    capture.clip.fingerprint.reset();
    EXPECT_FALSE(UploadBookkeeping::hasPendingMetadata(s, capture, scope));
    // back() is this scope's entry. With both fingerprints absent the optionals compare equal,
    // while one absent and one set do not.
    s.metadataPending.back().payload.fingerprint.reset();
    EXPECT_TRUE(UploadBookkeeping::hasPendingMetadata(s, capture, scope));
}

TEST(UploadBookkeeping, ElapsedMillisecondsTruncatesAndNeverGoesNegative)
{
    const Date start = Date::fromUnixSeconds(1000);
    // 1.2345 s is 1234.5 ms and is cut to 1234, not rounded up. The next check covers a clock that
    // went back: -5 s gives 0.
    EXPECT_EQ(UploadBookkeeping::elapsedMilliseconds(start, start.addingSeconds(1.2345)), 1234);
    EXPECT_EQ(UploadBookkeeping::elapsedMilliseconds(start, start.addingSeconds(-5)), 0);
    EXPECT_EQ(UploadBookkeeping::elapsedMilliseconds(start, start), 0);
}

TEST(UploadBookkeeping, MergedOriginFieldsWinOverTheRequestData)
{
    // On a shared key the second object wins and its value replaces the old one whole: origin goes
    // from 1 to {"v": 1}. The id is kept and originAt is added.
    const json merged = UploadBookkeeping::mergeRequestData(json{{"id", "a"}, {"origin", 1}},
                                                            json{{"origin", json{{"v", 1}}}, {"originAt", 5}});
    EXPECT_EQ(merged, (json{{"id", "a"}, {"origin", json{{"v", 1}}}, {"originAt", 5}}));
    EXPECT_EQ(UploadBookkeeping::mergeRequestData(json{{"id", "a"}}, json::object()), (json{{"id", "a"}}));
}

TEST_F(UploadBookkeepingStore, AnUnsendableCaptureLeavesTheQueueButNotTheHistory)
{
    const PendingCapture doomed = bulk("too large");
    store->transaction([&](HistoryState& s) {
        // The capture is put in the history as well as in the queue, so the test can tell leaving
        // one from leaving both.
        HistoryStore::mergeCapture(doomed.clip, s, false, std::nullopt);
        s.pending = {doomed, quick("next")};
    });
    // The result says whether an entry was removed. A repeated call finds none and returns false
    // without touching the next capture.
    EXPECT_TRUE(store->transaction([&](HistoryState& s) { return UploadBookkeeping::dropUnsendable(s, scope, doomed.id); }));
    EXPECT_FALSE(store->transaction([&](HistoryState& s) { return UploadBookkeeping::dropUnsendable(s, scope, doomed.id); }));
    const HistoryState after = store->snapshot();
    ASSERT_EQ(after.pending.size(), 1u);
    EXPECT_EQ(after.pending[0].clip.text, "next");
    EXPECT_NE(findByText(after, "too large"), nullptr);
}
