// The sync lease and the history revision within one process; across processes see
// SharedStateIntegrationTest.
#include "Platform/Files/FileProtection.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Sync/CloudSyncLease.h"
#include "Shared/Model/History/HistoryRevision.h"
#include "support/Probes.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrin;

// Walks one lock through its whole life: taken, refused, released, moved and freed by destruction.
// A refusal is an empty result, not an exception.
TEST(CloudSyncLease, OneHolderAtATimeUntilReleasedOrGone)
{
    QTemporaryDir dir;
    auto first = CloudSyncLease::acquire(dir.path());
    ASSERT_TRUE(first);
    EXPECT_GE(first->descriptor(), 0);
    // Only the owner may read or write the lock file.
    EXPECT_EQ(test::modeOf(dir.path() + "/cloud-sync.lock"), 0600u);

    EXPECT_FALSE(CloudSyncLease::acquire(dir.path())) << "a second acquire in the same process is refused too";
    first->release();
    EXPECT_EQ(first->descriptor(), -1);
    // A second release must do nothing, since the descriptor is already -1.
    first->release();

    {
        auto scoped = CloudSyncLease::acquire(dir.path());
        ASSERT_TRUE(scoped);
        // Moving a lease keeps the lock held.
        CloudSyncLease moved = std::move(*scoped);
        // The source of the move gives up its descriptor, so when it is destroyed it cannot free
        // the lock that the new lease holds.
        EXPECT_EQ(scoped->descriptor(), -1);
        EXPECT_FALSE(CloudSyncLease::acquire(dir.path()));
    }
    EXPECT_TRUE(CloudSyncLease::acquire(dir.path())) << "a lease that ends its life frees the lock";
    // If the file were removed, one process could hold a lock on the old file while another locks
    // a new one of the same name.
    EXPECT_TRUE(QFile::exists(dir.path() + "/cloud-sync.lock")) << "the lock file is never deleted";
}

// A lock that cannot be opened is an error and throws, unlike a lock that is merely taken.
TEST(CloudSyncLease, MissingDirectoryCannotOpenTheLock)
{
    QTemporaryDir dir;
    try {
        CloudSyncLease::acquire(dir.path() + "/missing");
        FAIL() << "acquire in a missing directory succeeded";
    } catch (const ClipboardFailure& failure) {
        EXPECT_EQ(failure.errorDescription(), "无法打开同步协调锁");
    }
}

TEST(HistoryRevision, ReadsTheFilesIdentity)
{
    QTemporaryDir dir;
    // No file yet and no directory both mean "no revision" and are not treated as errors.
    EXPECT_EQ(HistoryRevision::read(dir.path()), std::nullopt);
    EXPECT_EQ(HistoryRevision::read(dir.path() + "/missing"), std::nullopt);

    const QString path = dir.path() + "/history.enc";
    FileProtection::writeAtomically(path, "0123456789");
    const auto first = HistoryRevision::read(dir.path());
    ASSERT_TRUE(first);
    // An independent reading from the system, against which the revision is compared.
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    EXPECT_EQ(first->size, 10u);
    EXPECT_EQ(first->inode, std::uint64_t(st.st_ino));
    ASSERT_TRUE(first->modified);
    EXPECT_NEAR(first->modified->unixSeconds(), double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9, 1e-6);
    EXPECT_EQ(HistoryRevision::read(dir.path()), first) << "nothing changed, same revision";

    // The same bytes written again, atomically: only the file number tells.
    FileProtection::writeAtomically(path, "0123456789");
    const auto second = HistoryRevision::read(dir.path());
    EXPECT_NE(second, first);
    // An atomic write puts a new file in place of the old one while the old one still exists, so
    // their numbers differ.
    EXPECT_NE(second->inode, first->inode);
    EXPECT_EQ(second->size, first->size);
}

TEST(HistoryRevision, FileSystemErrorsAreThrown)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/history.enc";
    // The link points to itself, so resolving it fails with a loop error instead of "not found".
    ASSERT_EQ(::symlink(QFile::encodeName(path).constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_THROW(HistoryRevision::read(dir.path()), FileError) << "a symlink loop is not a missing file";
}
