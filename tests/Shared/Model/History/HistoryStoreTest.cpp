// The history store's frame: first use, the key, transactions that fail, must not write or change
// nothing, damaged files, the snapshot's duplicate repair and the sealed image blobs.
#include "support/HistoryTestSupport.h"
#include "support/Probes.h"
#include "support/Sanitizer.h"

#include "BuildConstants.h"
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Shared/Model/History/HistoryRevision.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Settings/SecureKeychain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <malloc.h>
#include <tuple>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// The associated data the history is sealed with. Tests need it to open the file, or forge one,
// without going through the store. The length is passed explicitly, so the label needs no
// terminating zero.
const QString historyAad = QString::fromLatin1(BuildConstants::historyFileLabel.data(),
                                               qsizetype(BuildConstants::historyFileLabel.size()));

} // namespace

using HistoryStoreFrame = HistoryStoreFixture;

// Follows a new directory from opening to its first write, checking at each stage which files
// exist and that only their owner can read and write them.
TEST_F(HistoryStoreFrame, FirstUseMakesKeyAndLocksButNoHistoryUntilTheFirstTransaction)
{
    EXPECT_TRUE(QFileInfo::exists(directory + "/key.lock"));
    EXPECT_EQ(modeOf(directory + "/key.lock"), 0600u);
    const auto key = SecureKeychain::get("history-key", true);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32);

    // With no history file, each snapshot starts from a fresh state with its own random device ID.
    // Two that differ show that reading saved nothing.
    const HistoryState a = store->snapshot();
    const HistoryState b = store->snapshot();
    EXPECT_NE(a.deviceID, b.deviceID);
    EXPECT_FALSE(QFileInfo::exists(store->historyPath()));
    EXPECT_EQ(modeOf(directory + "/history.lock"), 0600u);

    // The body only reads, yet the file is written, because there was none before. From then on
    // the device ID is fixed, as the next snapshot shows.
    const QString deviceID = store->transaction([](HistoryState& s) { return s.deviceID; });
    EXPECT_TRUE(QFileInfo::exists(store->historyPath()));
    EXPECT_EQ(modeOf(store->historyPath()), 0600u);
    EXPECT_EQ(store->snapshot().deviceID, deviceID);

    // The file is an envelope sealed under the keychain's key with the history label.
    const CipherEnvelope envelope = CipherEnvelope::fromBytes(historyBytes());
    EXPECT_EQ(HistoryState::decode(envelope.open(*key, historyAad)).deviceID, deviceID);

    // A second opening uses the same key.
    EXPECT_EQ(HistoryStore::open(directory)->snapshot().deviceID, deviceID);
}

// Losing the key must not cost the user the records: a new key beside an old history would make
// the history unreadable for good.
TEST_F(HistoryStoreFrame, MissingOrDifferentKeyNeverTouchesTheHistory)
{
    // The refusal below depends on a history file being present, so one is written first.
    store->capture(textClip("keep me", Date::now()));
    const QByteArray before = historyBytes();

    // Missing key: the store refuses to start and makes no key.
    SecureKeychain::set(std::nullopt, "history-key", true);
    EXPECT_EQ(messageOf([&] { HistoryStore::open(directory); }), "本地密钥丢失，原记录未被覆盖。");
    EXPECT_FALSE(SecureKeychain::get("history-key", true));
    EXPECT_EQ(historyBytes(), before);

    // A different key: nothing can be read, so nothing is ever written.
    SecureKeychain::set(QByteArray(32, 'z'), "history-key", true);
    // Opening doesn't compare the key with the file, so it succeeds. The mismatch shows only when
    // a call has to read the history.
    auto other = HistoryStore::open(directory);
    EXPECT_THROW(other->snapshot(), AuthenticationFailure);
    // The existing state is read before the body runs, so this clearing of the records never gets
    // as far as a write.
    EXPECT_THROW(other->transaction([](HistoryState& s) { s.records.clear(); }), AuthenticationFailure);
    EXPECT_THROW(other->capture(textClip("new", Date::now())), AuthenticationFailure);
    EXPECT_EQ(historyBytes(), before);

    // With no history file a missing key is simply made.
    QFile::remove(store->historyPath());
    // The order matters: with the history file still there, opening without a key would be refused
    // as above.
    SecureKeychain::set(std::nullopt, "history-key", true);
    EXPECT_NO_THROW(HistoryStore::open(directory));
    EXPECT_TRUE(SecureKeychain::get("history-key", true));
}

// One byte short and one byte over. The constructor is called directly, since open takes the key
// from the keychain.
TEST_F(HistoryStoreFrame, KeyMustBe32Bytes)
{
    EXPECT_EQ(messageOf([&] { HistoryStore(directory, QByteArray(31, 'k')); }), "本地密钥无效");
    EXPECT_EQ(messageOf([&] { HistoryStore(directory, QByteArray(33, 'k')); }), "本地密钥无效");
}

// A transaction is all or nothing: an exception from the body, or a state that fails validation
// after it, must leave the file byte for byte as it was.
TEST_F(HistoryStoreFrame, FailedTransactionsWriteNothing)
{
    store->capture(textClip("first", Date::now()));
    const QByteArray before = historyBytes();

    // The body empties the records before it throws, so a store that saved partial work would be
    // caught. The exception reaches the caller with its own type.
    EXPECT_THROW(store->transaction([](HistoryState& s) {
        s.records.clear();
        throw std::runtime_error("body failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(historyBytes(), before);

    // Retention takes only certain values, so 14 is refused although it lies between the extremes.
    // 90 goes through below, on the same store that has just refused three.
    for (std::int64_t bad : {14, 0, 400}) {
        EXPECT_EQ(messageOf([&] { store->transaction([&](HistoryState& s) { s.retentionDays = bad; }); }),
                  "无效的历史保留天数");
        EXPECT_EQ(historyBytes(), before);
    }
    ASSERT_EQ(store->snapshot().records.size(), 1u);

    store->transaction([](HistoryState& s) { s.retentionDays = 90; });
    EXPECT_EQ(store->snapshot().retentionDays, 90);
}

// A state too large to be opened again must not replace a readable one, so the size is checked
// before anything is written.
TEST_F(HistoryStoreFrame, OversizedStateFailsBeforeWriting)
{
    store->capture(textClip("small", Date::now()));
    const QByteArray before = historyBytes();
    // Base64 of 100 MiB of format bytes makes a plaintext of more than the 128 MiB that opening accepts.
    const std::string message = messageOf([&] {
        // Base64 turns 3 bytes into 4 characters, so 100 MiB becomes about 133 MiB, over the limit
        // of 128.
        store->transaction([](HistoryState& s) {
            s.records[0].formats = std::map<QString, QByteArray>{{"HTML Format", QByteArray(100 << 20, 'h')}};
        });
    });
    EXPECT_EQ(message, "本地记录已超出可保存的大小，本次更改未保存");
    EXPECT_EQ(historyBytes(), before);
    EXPECT_EQ(store->snapshot().records.size(), 1u);

    // Blobs have the same limit and the same message, and a refused blob leaves no file behind.
    const QString blobName = Uuid::upperText(QUuid::createUuid()) + ".png";
    EXPECT_EQ(messageOf([&] { store->putBlob(QByteArray(128 << 20, 'p'), blobName); }),
              "本地记录已超出可保存的大小，本次更改未保存");
    EXPECT_FALSE(QFileInfo::exists(store->blobURL(blobName)));
}

// Each kind of damage must fail on reading and on writing alike. A write that treated an
// unreadable file as empty would destroy whatever could still be recovered from it.
TEST_F(HistoryStoreFrame, UnreadableFilesFailEveryCallAndStayAsTheyAre)
{
    const QByteArray key = *SecureKeychain::get("history-key", true);
    // Seals any plaintext with the real key and label, so decryption succeeds and the failure has
    // to come from decoding what is inside.
    const auto sealedState = [&](const QByteArray& plaintext) {
        return CipherEnvelope::seal(plaintext, key, historyAad).toBytes();
    };
    // Each bad document starts from a valid encoding and changes one thing, so the failure can
    // have no other cause.
    json version2 = json::parse(HistoryState().encode().toStdString());
    version2["version"] = 2;
    json badRetention = json::parse(HistoryState().encode().toStdString());
    badRetention["retentionDays"] = 14;
    json badRecord = json::parse(HistoryState().encode().toStdString());
    badRecord["records"] = json::array({json{{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}, {"title", "no kind"}}});
    CipherEnvelope tampered = CipherEnvelope::fromBytes(sealedState(HistoryState().encode()));
    // Swaps one Base64 character for another, whatever it was: A becomes B, and anything else
    // becomes A. The text remains valid Base64, so it is the authentication that fails and not the
    // parsing.
    tampered.ciphertext[3] = tampered.ciphertext[3] == u'A' ? u'B' : u'A';

    const struct {
        const char* name;
        QByteArray file;
        std::function<void()> expectFailure;
    } cases[] = {
        {"unknown version", sealedState(QByteArray::fromStdString(version2.dump())),
         [&] {
             EXPECT_EQ(messageOf([&] { store->snapshot(); }), "不支持的本地数据版本");
             EXPECT_EQ(messageOf([&] { store->capture(textClip("x")); }), "不支持的本地数据版本");
         }},
        {"invalid retention", sealedState(QByteArray::fromStdString(badRetention.dump())),
         [&] {
             // EXPECT_THROW checks only the type. Here the wording matters as well, so the
             // exception is caught by hand, and returning normally counts as a failure.
             try {
                 store->snapshot();
                 ADD_FAILURE();
             } catch (const DecodeError& e) {
                 EXPECT_STREQ(e.what(), "无效的历史保留天数");
             }
             EXPECT_THROW(store->capture(textClip("x")), DecodeError);
         }},
        {"record that fails to decode", sealedState(QByteArray::fromStdString(badRecord.dump())),
         [&] {
             EXPECT_THROW(store->snapshot(), DecodeError);
             EXPECT_THROW(store->capture(textClip("x")), DecodeError);
         }},
        {"not JSON", QByteArray("garbage\x01\x02", 9),
         [&] {
             EXPECT_THROW(store->snapshot(), DecodeError);
             EXPECT_THROW(store->capture(textClip("x")), DecodeError);
         }},
        {"truncated envelope", sealedState(HistoryState().encode()).left(40),
         [&] { EXPECT_THROW(store->transaction([](HistoryState&) {}), DecodeError); }},
        {"malformed envelope", QByteArray(R"({"v":1,"nonce":"AAAA","ciphertext":"AAAAAAAAAAAAAAAAAAAAAA=="})"),
         [&] {
             // This file parses as JSON, so the refusal comes from the envelope's own format check
             // and has other words than a broken document.
             EXPECT_EQ(messageOf([&] { store->snapshot(); }), "加密内容格式无效");
             EXPECT_EQ(messageOf([&] { store->capture(textClip("x")); }), "加密内容格式无效");
         }},
        {"altered ciphertext", tampered.toBytes(),
         [&] {
             EXPECT_THROW(store->snapshot(), AuthenticationFailure);
             EXPECT_THROW(store->clearNormal(), AuthenticationFailure);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the previous case's file, so the cases don't build on each other.
        FileProtection::writeAtomically(store->historyPath(), c.file);
        c.expectFailure();
        // Compared after the failed calls, which include a capture, a transaction or a clearing,
        // so this covers writers as well as readers.
        EXPECT_EQ(historyBytes(), c.file);
    }
}

// The messages must tell the user which file is affected and what is wrong with it, separating
// plain damage from a file that belongs to another key.
TEST_F(HistoryStoreFrame, DamagedFilesAreNamedInWords)
{
    const QString blobName = Uuid::upperText(QUuid::createUuid()) + ".png";
    store->putBlob("picture", blobName);
    // Random, so it differs from the store's key. In the cases that use it the format and the
    // label are right, and the key is the only thing wrong.
    const QByteArray otherKey = Crypto::randomBytes(32);
    // The path is used twice: it is where the damaged bytes go, and it must then appear in the
    // message.
    const struct {
        const char* name;
        QString path;
        QByteArray file;
        std::function<void()> read;
        QString words;
    } cases[] = {
        {"empty history", store->historyPath(), QByteArray(), [&] { store->snapshot(); }, "已损坏"},
        {"history that is no JSON", store->historyPath(), "{\"v\":1,", [&] { store->snapshot(); }, "已损坏"},
        {"history sealed under another key", store->historyPath(),
         CipherEnvelope::seal(HistoryState().encode(), otherKey, historyAad).toBytes(), [&] { store->snapshot(); },
         "由另一把密钥加密"},
        {"empty blob", store->blobURL(blobName), QByteArray(), [&] { store->blob(blobName); }, "已损坏"},
        {"blob sealed under another key", store->blobURL(blobName),
         CipherEnvelope::seal("picture", otherKey, QString::fromLatin1(BuildConstants::blobLabel.data(), 8) + blobName).toBytes(), [&] { store->blob(blobName); },
         "由另一把密钥加密"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileProtection::writeAtomically(c.path, c.file);
        // Catches the common base class, because this test cares about the words and not about
        // which exception type carries them.
        try {
            c.read();
            ADD_FAILURE() << "read a damaged file";
        } catch (const std::exception& e) {
            const QString message = QString::fromUtf8(e.what());
            EXPECT_TRUE(message.contains(c.path) && message.contains(c.words)) << e.what();
        }
        EXPECT_EQ(FileProtection::readAll(c.path), c.file);
    }
}

TEST_F(HistoryStoreFrame, ATransactionThatChangesNothingWritesNothing)
{
    store->capture(textClip("first", Date::now()));
    store->transaction([](HistoryState& s) {
        // Enough entries for a hash set's order to differ from one filling to the next.
        for (int i = 0; i < 500; ++i)
            s.seenCloudEvents.insert(QStringLiteral("owner:event-%1").arg(i));
        s.cursors["owner"] = "7";
    });
    // The listener is added after the setup transaction, so it starts at zero and hears only what
    // follows.
    int heard = 0;
    const std::uint64_t listener = store->addWriteListener([&] { ++heard; });
    const QByteArray before = historyBytes();
    // The revision kept beside the history counts its writes, which gives a second sign that does
    // not depend on the file's bytes.
    const std::uint64_t writes = HistoryRevision::read(directory)->writes;

    // Every body ends with a state equal to the one it was given, whether it touched nothing,
    // assigned an equal value or rebuilt a container.
    const std::vector<std::pair<const char*, std::function<void(HistoryState&)>>> unchanged{
        {"reads only", [](HistoryState& s) { (void)s.records.size(); }},
        {"same cursor again", [](HistoryState& s) { s.cursors["owner"] = "7"; }},
        {"seen events taken apart and put back", [](HistoryState& s) {
             // Copied before the clear. Filling the set again may arrange its 500 entries in
             // another order, and that must not count as a change.
             const QSet<QString> seen = s.seenCloudEvents;
             s.seenCloudEvents.clear();
             for (auto it = seen.begin(); it != seen.end(); ++it)
                 s.seenCloudEvents.insert(*it);
         }},
    };
    for (const auto& [name, body] : unchanged) {
        SCOPED_TRACE(name);
        store->transaction(body);
        // A rewrite seals afresh under a new nonce, so even equal content would show here.
        EXPECT_EQ(historyBytes(), before);
        EXPECT_EQ(HistoryRevision::read(directory)->writes, writes);
        EXPECT_EQ(heard, 0);
    }

    // One real change moves all three signs by one step: new bytes, one more write, one call to
    // the listener.
    store->transaction([](HistoryState& s) { s.cursors["owner"] = "8"; });
    EXPECT_NE(historyBytes(), before);
    EXPECT_EQ(HistoryRevision::read(directory)->writes, writes + 1);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(store->snapshot().cursors.at("owner"), "8");
    store->removeWriteListener(listener);
    // This capture does write, so the count staying at 1 shows that the removed listener is no
    // longer called.
    store->capture(textClip("second", Date::now()));
    EXPECT_EQ(heard, 1);
}

TEST_F(HistoryStoreFrame, TheNextWriterRemovesWhatAKilledWriterLeft)
{
    store->capture(textClip("first"));
    // Names of the form a temporary file gets: the history's own name, a dot and six letters or
    // digits.
    const QStringList leftovers = {"history.enc.a1B2c3", "history.enc.ZZZZZZ"};
    // Near misses that must survive: a suffix of five characters, another base name and a suffix
    // of seven.
    const QStringList kept = {"history.enc.notes", "other.enc.a1B2c3", "history.enc.a1B2c3d"};
    for (const QString& name : leftovers + kept)
        FileProtection::writeAtomically(directory + "/" + name, "half a history");

    store->snapshot();
    for (const QString& name : leftovers)
        EXPECT_TRUE(QFileInfo::exists(directory + "/" + name)) << "a reader leaves them: a writer may be at work";

    // A writer may clear them away because it holds the history to itself while it works, which a
    // reader can't assume.
    store->capture(textClip("second"));
    for (const QString& name : leftovers)
        EXPECT_FALSE(QFileInfo::exists(directory + "/" + name)) << name.toStdString();
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo::exists(directory + "/" + name)) << name.toStdString();
    EXPECT_EQ(store->snapshot().records.size(), 2u);
}

namespace {

// A local clip captured a number of hours after the reference date: 10 becomes 36,000 seconds. The
// group list is set even when it is empty, so groupIDs holds an empty list here and is not absent.
Clip localAt(const QString& text, double hour, bool favorite = false, QList<QUuid> groups = {})
{
    Clip c = textClip(text, Date::fromReferenceSeconds(hour * 3600));
    c.favorite = favorite;
    c.groupIDs = groups;
    return c;
}

} // namespace

// Two records with the same content are merged on reading, and the result is saved, so the next
// reader finds it already repaired.
TEST_F(HistoryStoreFrame, SnapshotFoldsDuplicateFingerprintsAndRewritesTheFile)
{
    const QUuid g1 = QUuid::createUuid(), g2 = QUuid::createUuid();
    // The local copy is the later one, at hour 10 against 9. It still survives, because a local
    // record is preferred to one from another device.
    Clip local = localAt("same", 10, false, {g1});
    Clip remote = localAt("same", 9, true, {g2, g1});
    remote.originDeviceID = "desktop";
    remote.title = "from desktop";
    Clip other = localAt("other", 8);
    store->transaction([&](HistoryState& s) {
        s.records = {local, remote, other};
        s.retentionDays = 365;
    });
    const QByteArray before = historyBytes();

    const HistoryState repaired = store->snapshot();
    ASSERT_EQ(repaired.records.size(), 2u);
    // Identity, title and time come from the local record. The favorite mark comes from the remote
    // one, so that folding loses no choice the user made on either copy.
    const Clip& merged = repaired.records[0];
    EXPECT_EQ(merged.id, local.id);
    EXPECT_EQ(merged.title, local.title);
    EXPECT_EQ(merged.capturedAt, local.capturedAt);
    EXPECT_TRUE(merged.favorite);
    // The survivor's groups come first, then those it lacked: {g1} joined with {g2, g1} gives {g1,
    // g2}, without a second g1.
    EXPECT_EQ(*merged.groupIDs, (QList<QUuid>{g1, g2}));
    EXPECT_NE(historyBytes(), before);
    // Read through a newly opened store, so equal records show that the repair reached the file.
    EXPECT_EQ(HistoryStore::open(directory)->snapshot().records, repaired.records);
}

TEST_F(HistoryStoreFrame, SnapshotsReadEachVersionWholeWhateverTheLastReadLeft)
{
    // Each read reuses the room of the one before: a history that grows, shrinks to one record and
    // grows again must read as exactly what was written each time, after a release too.
    const auto fill = [&](int count, const QString& prefix) {
        return store->transaction([&](HistoryState& s) {
            s.records.clear();
            for (int i = 0; i < count; ++i)
                s.records.push_back(textClip(prefix + QString::number(i), Date::fromReferenceSeconds(1000 - i)));
            // Returns a copy of what was written, including the generated ids, so the later
            // comparison covers whole records and not only their texts.
            return s.records;
        });
    };
    // The sizes go 2000, 1, 3000, 10. The step down to one record would show remains of a longer
    // read, and the step up to 3000 would show room that was not enlarged.
    for (const auto& [count, prefix, release] : {std::tuple{2000, "长的记录 ", false}, std::tuple{1, "short ", false},
                                               std::tuple{3000, "更长的记录 ", false}, std::tuple{10, "after ", true}}) {
        SCOPED_TRACE(count);
        const std::vector<Clip> written = fill(count, QString::fromUtf8(prefix));
        // Released between the write and the read, so the last round has to do without the buffers
        // left by earlier ones.
        if (release)
            HistoryStore::releaseMemory();
        const HistoryState read = store->snapshot();
        ASSERT_EQ(read.records.size(), size_t(count));
        EXPECT_EQ(read.records, written);
    }
}

TEST_F(HistoryStoreFrame, ReadBuffersAreKeptForTheNextReadOrLetGoOnceTheLoopTurns)
{
    if (test::underAddressSanitizer)
        GTEST_SKIP() << "the sanitizer's allocator reports nothing to mallinfo2";
    // Large enough that the file buffer and the parser a read keeps are megabytes.
    store->transaction([&](HistoryState& s) {
        for (int i = 0; i < 3000; ++i)
            s.records.push_back(textClip(QStringLiteral("一条足够长的记录，让读取留下的缓冲有几兆 ") + QString::number(i)));
    });
    // Adds the bytes in use on the heap to those in separately mapped blocks, because the
    // allocator may serve large buffers either way.
    const auto allocated = [] {
        const struct mallinfo2 info = ::mallinfo2();
        return std::int64_t(info.uordblks + info.hblkhd);
    };
    constexpr std::int64_t megabyte = 1 << 20;
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "let go");
        HistoryStore::keepReadBuffers(keep);
        // Empties what earlier reads left before measuring. Otherwise the next read would reuse
        // those buffers and the growth checked below would not appear.
        HistoryStore::releaseMemory();
        const std::int64_t before = allocated();
        // The returned state is a temporary that is gone at the end of this statement, so the
        // growth measured next is what the read itself holds on to.
        EXPECT_EQ(store->snapshot().records.size(), 3000u);
        const std::int64_t afterRead = allocated();
        ASSERT_GT(afterRead - before, megabyte);
        // Two turns of the loop, well inside the time the default keeps them for.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // One condition serves both rounds: memory must drop by more than a megabyte when buffers
        // are let go, and must not when they are kept.
        EXPECT_EQ(allocated() < afterRead - megabyte, !keep);
    }
    // The setting is static and outlasts this test, so it is switched back to keeping for those
    // that run afterwards.
    HistoryStore::keepReadBuffers(true);
    HistoryStore::releaseMemory();
}

TEST(HistoryConsolidation, Survivors)
{
    // The earlier copy survives with its own id but takes the later capture time: a from hour 9
    // ends up with the time of b, hour 10.
    Clip a = localAt("x", 9), b = localAt("x", 10);
    HistoryState s;
    s.records = {b, a};
    HistoryStore::consolidateLocalRecords(a.fingerprint.value(), std::nullopt, s);
    ASSERT_EQ(s.records.size(), 1u);
    EXPECT_EQ(s.records[0].id, a.id);
    EXPECT_EQ(s.records[0].capturedAt, b.capturedAt);
    EXPECT_TRUE(s.records[0].groupIDs && s.records[0].groupIDs->isEmpty());
    // No capture time was passed and there was no entry to carry over, so none is made.
    EXPECT_TRUE(s.recentCaptures.empty());

    // Neither copy has a capture time, so the first in the list survives and its time stays
    // absent.
    Clip first = textClip("y"), second = textClip("y");
    Clip image = second;
    // The picture is attached to the copy that will be dropped, to show that the survivor takes it
    // over.
    image.imageFile = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F.png";
    s.records = {first, image};
    HistoryStore::consolidateLocalRecords(first.fingerprint.value(), std::nullopt, s);
    ASSERT_EQ(s.records.size(), 1u);
    EXPECT_EQ(s.records[0].id, first.id);
    EXPECT_FALSE(s.records[0].capturedAt);
    EXPECT_EQ(s.records[0].imageFile, image.imageFile);

    // Only remote copies: the earliest of them survives.
    Clip r1 = localAt("z", 9), r2 = localAt("z", 8);
    r1.originDeviceID = "d1";
    r2.originDeviceID = "d2";
    s.records = {r1, r2};
    HistoryStore::consolidateLocalRecords(r1.fingerprint.value(), std::nullopt, s);
    EXPECT_EQ(s.records.at(0).id, r2.id);
}

// Consolidating also has to redirect whatever refers to the dropped records: waiting uploads and
// the entries for recent captures.
TEST(HistoryConsolidation, CaptureTimeRecentEntriesAndUploads)
{
    HistoryState s;
    s.activeOwner = "owner-1";
    Clip a = localAt("x", 9), b = localAt("x", 10);
    s.records = {b, a};
    const Date at = Date::fromReferenceSeconds(50'000);
    // For each owner the first upload of this content stays and later ones go, so positions 0 and
    // 1 remain while 2 and 3 are dropped. Position 4 has other content and is not touched.
    s.pending = {PendingCapture::make("owner-1", a), PendingCapture::make("owner-2", b),
                 PendingCapture::make("owner-1", b), PendingCapture::make("owner-2", a),
                 PendingCapture::make("owner-1", textClip("unrelated"))};
    // A form sealed from the old content. The clip changes in the merge, so this form has to be
    // discarded, as checked below.
    s.pending[0].envelope = CipherEnvelope::seal("x", QByteArray(32, 'k'), "a");
    // Noted beforehand, because the list is shortened and its positions shift.
    const QString keptIds[] = {s.pending[0].id, s.pending[1].id, s.pending[4].id};
    // Two entries for one fingerprint under different prefixes. They become a single entry under
    // the active owner, with the smaller cursor of 30 and 20.
    s.recentCaptures["local:" + *a.fingerprint] = {Date::fromReferenceSeconds(7), a.id, 30};
    s.recentCaptures["other:" + *a.fingerprint] = {Date::fromReferenceSeconds(8), b.id, 20};

    HistoryStore::consolidateLocalRecords(*a.fingerprint, at, s);
    ASSERT_EQ(s.records.size(), 1u);
    // The given time, 50,000 seconds, is later than both copies at 32,400 and 36,000, and it
    // becomes the survivor's.
    EXPECT_EQ(s.records[0].capturedAt, at);
    ASSERT_EQ(s.pending.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.pending[size_t(i)].id, keptIds[i]);
    EXPECT_EQ(s.pending[0].clip, s.records[0]);
    EXPECT_FALSE(s.pending[0].envelope);
    // This upload held b and belongs to the other owner. It keeps its id and now carries the
    // surviving record.
    EXPECT_EQ(s.pending[1].clip, s.records[0]);
    ASSERT_EQ(s.recentCaptures.size(), 1u);
    const RecentCapture& entry = s.recentCaptures.at("owner-1:" + *a.fingerprint);
    EXPECT_EQ(entry.lastSeen, at);
    EXPECT_EQ(entry.recordID, a.id);
    EXPECT_EQ(entry.originCursor, 20u);

    // A capture time alone is enough to make the entry.
    HistoryState t;
    t.records = {localAt("y", 1)};
    HistoryStore::consolidateLocalRecords(*t.records[0].fingerprint, at, t);
    // No owner is active in this state, so the entry goes under the "local:" prefix.
    EXPECT_EQ(t.recentCaptures.at("local:" + *t.records[0].fingerprint).lastSeen, at);
}

// A blob name becomes part of a path, so only a UUID in either case, with or without one ".png",
// is accepted. Separators and parent directories are refused.
TEST_F(HistoryStoreFrame, BlobNames)
{
    const QString id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    for (const QString& good : QStringList{id + ".png", id.toLower() + ".png", id})
        EXPECT_EQ(store->blobURL(good), directory + "/" + good + ".enc");
    // The last one is cut to 35 characters, one short of a full UUID.
    for (const QString& bad : QStringList{id + ".png.png", "../" + id + ".png", "photo.png", id + "\\x.png",
                                          QString(), "sub/" + id, id.left(35) + ".png"})
        EXPECT_EQ(messageOf([&] { store->blobURL(bad); }), "图片标识无效") << bad.toStdString();

    // Writing applies the same check, and it fails before any file is made.
    EXPECT_EQ(messageOf([&] { store->putBlob("bytes", "../" + id + ".png"); }), "图片标识无效");
    EXPECT_EQ(QDir(directory).entryList({"*.enc"}, QDir::Files).size(), 0);
}

TEST_F(HistoryStoreFrame, BlobsAreSealedPerName)
{
    const QString name = Uuid::upperText(QUuid::createUuid()) + ".png";
    // The length is given explicitly: one byte 0x89 followed by 20 characters makes 21.
    const QByteArray image("\x89PNG fake image bytes", 21);
    store->putBlob(image, name);
    EXPECT_EQ(store->blob(name), image);
    EXPECT_EQ(modeOf(store->blobURL(name)), 0600u);
    EXPECT_FALSE(FileProtection::readAll(store->blobURL(name)).contains("PNG"));
    // Storing under a name already in use replaces the old content.
    store->putBlob("replaced", name);
    EXPECT_EQ(store->blob(name), "replaced");

    // A blob copied under another name does not open: its name is part of the associated data.
    const QString other = Uuid::upperText(QUuid::createUuid()) + ".png";
    QFile::copy(store->blobURL(name), store->blobURL(other));
    EXPECT_THROW(store->blob(other), AuthenticationFailure);
    // A name with no file behind it gives a different exception from content that fails to open,
    // so callers can tell the two apart.
    EXPECT_THROW(store->blob(Uuid::upperText(QUuid::createUuid())), FileError);
}
