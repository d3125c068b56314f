// The sealed forms of pending uploads in files of their own beside the history: what the history
// keeps of them, old files that hold them inline, and the files that nothing names any more.
#include "support/HistoryTestSupport.h"

#include "Platform/Files/FileProtection.h"
#include "Shared/Model/Wire/CipherEnvelope.h"

#include <QDir>
#include <QFileInfo>
#include <functional>
#include <sys/stat.h>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// Queues sealed uploads through history transactions and checks which bytes land in the history
// file and which in .enc files of the envelope directory. A test sets an envelope on a pending
// entry in memory; the transaction's write moves it to its own file and leaves a reference with
// name, size and digest, and sealedUpload() turns either form back into bytes. The on-disk state
// shows only in a snapshot taken after the transaction, so assertions go through a fresh snapshot
// and a listing of the directory.
const QString owner = QStringLiteral("env:owner-1");

// A sealed upload whose JSON is a little over `bytes` long.
CipherEnvelope sealedOf(qsizetype bytes)
{
    // Base64 turns 3 bytes into 4 characters, so 600'000 asks for 450'000 random bytes, which
    // become 600'000 characters plus the JSON around them.
    return CipherEnvelope::seal(Crypto::randomBytes(int(bytes * 3 / 4)), Crypto::randomBytes(32), "aad");
}

PendingCapture imageUpload(const QString& name)
{
    Clip clip(name, name, Clip::Kind::image, QStringLiteral("照片"), QStringLiteral("刚刚"), QStringLiteral("iphone"));
    // Derived from the name, so uploads with different names also differ in fingerprint.
    clip.fingerprint = fingerprintOf(name);
    return PendingCapture::make(owner, clip);
}

class PendingEnvelopes : public HistoryStoreFixture {
protected:
    void SetUp() override
    {
        HistoryStoreFixture::SetUp();
        // The same owner that imageUpload() gives its entries. It is stored before a test takes
        // its first size or snapshot.
        store->transaction([](HistoryState& s) { s.activeOwner = owner; });
    }

    // Queues an upload with its sealed form kept, as the sync engine keeps it.
    PendingCapture queueSealed(const QString& name, const CipherEnvelope& envelope)
    {
        // The envelope goes on the copy inside the state. The returned entry has neither envelope
        // nor file reference and serves for its id.
        PendingCapture entry = imageUpload(name);
        store->transaction([&](HistoryState& s) {
            s.pending.push_back(entry);
            s.pending.back().envelope = envelope;
        });
        return entry;
    }

    QStringList envelopeFiles() const
    {
        // Hidden and system entries are listed too, so a leftover temporary file cannot escape the
        // comparison with namedFiles().
        return QDir(store->envelopeDirectory()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    QStringList namedFiles()
    {
        QStringList names;
        for (const PendingCapture& p : store->snapshot().pending) {
            if (p.envelopeFile)
                names.append(p.envelopeFile->name + QStringLiteral(".enc"));
        }
        // Pending entries come in queue order, while the listing is sorted by name; both must have
        // one order to compare equal.
        names.sort();
        return names;
    }

    // A new QFileInfo for each call, so no cached size from before a write is returned.
    qint64 historySize() const { return QFileInfo(store->historyPath()).size(); }
};

} // namespace

TEST_F(PendingEnvelopes, LargeSealedUploadsAddOnlyTheirNamesToTheHistory)
{
    // Three of these inline would pass the history's size limit; then no capture could be saved.
    constexpr qsizetype sealedBytes = 44 * 1024 * 1024;
    const qint64 empty = historySize();
    std::vector<CipherEnvelope> envelopes;
    for (int i = 0; i < 3; ++i) {
        envelopes.push_back(sealedOf(sealedBytes));
        queueSealed(QStringLiteral("image-%1").arg(i), envelopes.back());
    }
    EXPECT_NO_THROW(store->capture(textClip(QStringLiteral("after the images"), Date::now())));
    // The three envelopes hold over 132 MiB together, so even one left inline would break this
    // bound by far.
    EXPECT_LT(historySize() - empty, 4 * 1024) << "the pending entries and the record";

    const HistoryState s = store->snapshot();
    // Three images plus the entry that capture() queued for the text, which comes last and has no
    // sealed form yet.
    ASSERT_EQ(s.pending.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        const PendingCapture& p = s.pending[size_t(i)];
        EXPECT_FALSE(p.envelope);
        ASSERT_TRUE(p.envelopeFile);
        EXPECT_EQ(p.envelopeFile->size, envelopes[size_t(i)].toBytes().size());
        EXPECT_EQ(store->sealedUpload(p), envelopes[size_t(i)].toBytes());
    }
    EXPECT_FALSE(s.pending[3].hasEnvelope());
    EXPECT_EQ(store->sealedUpload(s.pending[3]), std::nullopt);
    EXPECT_EQ(envelopeFiles(), namedFiles());

    // Owner-only, as the history; the file opens only under its own name.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(store->envelopeDirectory()).constData(), &st), 0);
    // st_mode also carries the file type; the mask leaves the permission bits alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const QString& file : envelopeFiles()) {
        ASSERT_EQ(::stat(QFile::encodeName(store->envelopeDirectory() + "/" + file).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file.toStdString();
    }
}

TEST_F(PendingEnvelopes, AnOldHistoryWithTheEnvelopeInlineOpensAndMovesItOutAtTheNextWrite)
{
    // The form every earlier version wrote: the sealed upload inside the pending entry.
    const CipherEnvelope envelope = sealedOf(600'000);
    HistoryState old = store->snapshot();
    old.pending.push_back(imageUpload(QStringLiteral("old")));
    old.pending.back().envelope = envelope;
    // Written past transaction(), which would already move the envelope out and leave no inline
    // form to read.
    writeHistory(old);
    const qint64 inlineSize = historySize();

    const HistoryState read = store->snapshot();
    ASSERT_EQ(read.pending.size(), 1u);
    EXPECT_EQ(read.pending[0].envelope, envelope);
    EXPECT_EQ(store->sealedUpload(read.pending[0]), envelope.toBytes());
    EXPECT_EQ(historySize(), inlineSize) << "a snapshot writes nothing";

    // An empty change is enough: the write itself moves the envelope, whatever the callback does.
    store->transaction([](HistoryState&) {});
    const HistoryState moved = store->snapshot();
    ASSERT_EQ(moved.pending.size(), 1u);
    EXPECT_FALSE(moved.pending[0].envelope);
    ASSERT_TRUE(moved.pending[0].envelopeFile);
    EXPECT_EQ(store->sealedUpload(moved.pending[0]), envelope.toBytes()) << "the same bytes go out";
    // The envelope is longer than 600'000 bytes, and the reference that replaces it must not eat
    // up that saving.
    EXPECT_LT(historySize(), inlineSize - 600'000);
}

TEST_F(PendingEnvelopes, TheFileGoesWithItsEntryAndUnnamedFilesAreSwept)
{
    const PendingCapture acked = queueSealed(QStringLiteral("acknowledged"), sealedOf(10'000));
    const PendingCapture replaced = queueSealed(QStringLiteral("consolidated"), sealedOf(10'000));
    const PendingCapture kept = queueSealed(QStringLiteral("kept"), sealedOf(10'000));
    ASSERT_EQ(envelopeFiles().size(), 3);

    // A writer killed after its envelope file and before its history, and one killed mid-write.
    const QString orphan = store->envelopeDirectory() + "/" + Uuid::lowerText(Uuid::random()) + ".enc";
    FileProtection::writeAtomically(orphan, "sealed but never named");
    // This name does not end in .enc, so a sweep that looked at finished envelope files alone
    // would leave it behind.
    FileProtection::writeAtomically(orphan + ".Ab12Cd", "half written");

    // One transaction covers three ways to lose a file: its entry is erased, its entry stays but
    // drops the envelope, or no entry ever named it.
    store->transaction([&](HistoryState& s) {
        std::erase_if(s.pending, [&](const PendingCapture& p) { return p.id == acked.id; });
        for (PendingCapture& p : s.pending) {
            if (p.id == replaced.id)
                p.clearEnvelope();
        }
    });
    const HistoryState s = store->snapshot();
    ASSERT_EQ(s.pending.size(), 2u);
    EXPECT_FALSE(s.pending[0].hasEnvelope());
    ASSERT_TRUE(s.pending[1].envelopeFile);
    EXPECT_EQ(s.pending[1].id, kept.id);
    // Five files lay here before the transaction, three queued and two strays; just the kept one
    // remains.
    EXPECT_EQ(envelopeFiles(), QStringList{s.pending[1].envelopeFile->name + ".enc"});
}

TEST_F(PendingEnvelopes, AFileThatIsGoneOrDoesNotMatchIsSealedAgain)
{
    queueSealed(QStringLiteral("image"), sealedOf(20'000));
    queueSealed(QStringLiteral("other"), sealedOf(20'000));
    const HistoryState s = store->snapshot();
    const QString path = store->envelopeDirectory() + "/" + s.pending[0].envelopeFile->name + ".enc";
    const QString otherPath = store->envelopeDirectory() + "/" + s.pending[1].envelopeFile->name + ".enc";
    const QByteArray original = FileProtection::readAll(path);

    // The first three cases change the disk and the last three change the reference while the file
    // stays intact. With .enc appended, "../history" leads out of the envelope directory to the
    // history, a file that does exist, so the refusal cannot come from a missing file.
    const struct {
        const char* name;
        std::function<void(PendingCapture&)> change;
    } cases[] = {
        {"file removed", [&](PendingCapture&) { FileProtection::remove(path); }},
        {"another entry's file in its place",
         [&](PendingCapture&) { FileProtection::writeAtomically(path, FileProtection::readAll(otherPath)); }},
        {"bytes damaged", [&](PendingCapture&) { FileProtection::writeAtomically(path, original.left(original.size() / 2)); }},
        {"size differs", [](PendingCapture& p) { p.envelopeFile->size += 1; }},
        {"digest differs", [](PendingCapture& p) { p.envelopeFile->sha256 = QString(64, u'0'); }},
        {"name not a UUID", [](PendingCapture& p) { p.envelopeFile->name = QStringLiteral("../history"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy and the restored file keep one case's damage out of the next. The check
        // before the change proves that the entry opened, so the empty result comes from the
        // change alone.
        PendingCapture p = s.pending[0];
        FileProtection::writeAtomically(path, original);
        ASSERT_TRUE(store->sealedUpload(p));
        c.change(p);
        EXPECT_EQ(store->sealedUpload(p), std::nullopt);
    }
}
