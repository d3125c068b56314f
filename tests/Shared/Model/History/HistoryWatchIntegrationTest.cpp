// The reload check: nothing read while the history is unchanged, and every rewrite by another
// process seen, even one of the same size within the same clock tick.
#include "support/HistoryTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// This process's read counters from /proc/self/io, read with one pread each time.
struct ReadCounters {
    long long bytes = 0;   // rchar
    long long calls = 0;   // syscr
    ssize_t ownBytes = 0;  // what this reading itself read
};

class HistoryWatchTest : public HistoryStoreFixture {
protected:
    void SetUp() override
    {
        HistoryStoreFixture::SetUp();
        io = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    }
    void TearDown() override
    {
        if (io >= 0)
            ::close(io);
        HistoryStoreFixture::TearDown();
    }

    ReadCounters counters() const
    {
        char buffer[4096];
        const ssize_t n = ::pread(io, buffer, sizeof buffer - 1, 0);
        ReadCounters c;
        c.ownBytes = n;
        if (n <= 0)
            return c;
        buffer[n] = '\0';
        for (const QByteArray& line : QByteArray(buffer).split('\n')) {
            if (line.startsWith("rchar:"))
                c.bytes = line.mid(6).trimmed().toLongLong();
            else if (line.startsWith("syscr:"))
                c.calls = line.mid(6).trimmed().toLongLong();
        }
        return c;
    }

    // Another process rewrites the history count times, changing nothing in it.
    void rewriteElsewhere(int count)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TAVRIN_HOME", home.path());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin_history_helper"), {"rewrite", QString::number(count)});
        ASSERT_TRUE(p.waitForFinished(60'000));
        ASSERT_EQ(p.exitCode(), 0);
        ASSERT_TRUE(p.readAllStandardOutput().contains("done"));
    }

    QString historyPath() const { return directory + QStringLiteral("/history.enc"); }

    struct stat statHistory() const
    {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(historyPath()).constData(), &st), 0);
        return st;
    }

    // Gives the history file the times of an earlier reading: a clock too coarse to tell two
    // writes apart, as on a file system with one-second or one-tick stamps.
    void backdate(const struct stat& earlier) const
    {
        const timespec times[2] = {earlier.st_atim, earlier.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(historyPath()).constData(), times, 0), 0);
    }

    int io = -1;
};

} // namespace

TEST_F(HistoryWatchTest, UnchangedHistoryIsCheckedWithoutReadingAnything)
{
    ASSERT_GE(io, 0);
    for (int i = 0; i < 200; ++i)
        store->capture(textClip(QStringLiteral("记录 %1").arg(i), Date::now()));
    HistoryWatch watch;
    const HistoryState before = store->snapshot(watch);

    const ReadCounters start = counters();
    for (int i = 0; i < 1'000; ++i)
        ASSERT_TRUE(watch.unchanged());
    const ReadCounters end = counters();
    // The one read between the two readings is the first reading itself.
    EXPECT_EQ(end.calls - start.calls, 1);
    EXPECT_EQ(end.bytes - start.bytes, start.ownBytes);

    // The counters do see a snapshot, which reads the whole file.
    const qint64 fileSize = QFileInfo(historyPath()).size();
    const ReadCounters beforeSnapshot = counters();
    EXPECT_EQ(store->snapshot(watch), before);
    EXPECT_GE(counters().bytes - beforeSnapshot.bytes, fileSize);
    EXPECT_TRUE(watch.unchanged());
}

TEST_F(HistoryWatchTest, RewriteByAnotherProcessShowsAtTheSameSizeAndTime)
{
    store->capture(textClip(QStringLiteral("第一条"), Date::now()));
    HistoryWatch watch;
    const HistoryState before = store->snapshot(watch);
    const struct stat read = statHistory();
    ASSERT_TRUE(watch.unchanged());

    // One rewrite: same content, same size, and backdated to the very same times.
    rewriteElsewhere(1);
    backdate(read);
    const struct stat rewritten = statHistory();
    ASSERT_EQ(rewritten.st_size, read.st_size);
    ASSERT_EQ(rewritten.st_mtim.tv_sec, read.st_mtim.tv_sec);
    ASSERT_EQ(rewritten.st_mtim.tv_nsec, read.st_mtim.tv_nsec);
    EXPECT_FALSE(watch.unchanged());
    EXPECT_FALSE(watch.unchanged()) << "asking again changes nothing";

    // A reload takes the new file; two more rewrites, the second free to reuse any released file
    // number, still show.
    EXPECT_EQ(store->snapshot(watch).records, before.records);
    EXPECT_TRUE(watch.unchanged());
    const struct stat reloaded = statHistory();
    rewriteElsewhere(2);
    backdate(reloaded);
    EXPECT_FALSE(watch.unchanged());

    // A change by this process shows the same way.
    store->snapshot(watch);
    store->capture(textClip(QStringLiteral("第二条"), Date::now()));
    EXPECT_FALSE(watch.unchanged());
}

TEST_F(HistoryWatchTest, MissingHistoryStaysUnchangedUntilItIsFirstWritten)
{
    HistoryWatch unarmed;
    EXPECT_FALSE(unarmed.unchanged()) << "a watch that saw no snapshot always reloads";

    HistoryWatch watch;
    store->snapshot(watch);
    ASSERT_FALSE(QFile::exists(historyPath()));
    EXPECT_TRUE(watch.unchanged());
    rewriteElsewhere(1);
    EXPECT_FALSE(watch.unchanged());

    // Moved, a watch keeps what it watches.
    store->snapshot(watch);
    HistoryWatch moved = std::move(watch);
    EXPECT_TRUE(moved.unchanged());
    EXPECT_FALSE(watch.unchanged());
}

TEST_F(HistoryWatchTest, SnapshotThatRepairsWatchesTheFileItWrote)
{
    // Two records of one content: the snapshot folds them and writes the history anew.
    const Clip a = textClip(QStringLiteral("同一内容"), Date::fromReferenceSeconds(1'000));
    Clip b = textClip(QStringLiteral("同一内容"), Date::fromReferenceSeconds(2'000));
    store->transaction([&](HistoryState& s) {
        s.records = {b, a};
    });
    HistoryWatch watch;
    const HistoryState repaired = store->snapshot(watch);
    ASSERT_EQ(repaired.records.size(), 1u);
    EXPECT_TRUE(watch.unchanged());
    EXPECT_EQ(store->snapshot().records, repaired.records);
}
