// Lock files: who may hold a lock beside whom, and when it is given back; across processes see
// the stores' and the sync lease's integration tests.
#include "Platform/Files/LockFile.h"
#include "support/Probes.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>

using namespace tavrin;
using Mode = LockFile::Mode;

// Opens one path through several LockFile objects in a single process and checks which locks
// exclude each other. This works because a lock belongs to the open file, not to the process, so
// two objects here compete as two processes would. Calls return 0 or an error number, and open
// must succeed before a lock can be taken.
TEST(LockFile, SharedHoldersExcludeAWriterUntilTheLastLetsGo)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/store.lock";
    LockFile reader, otherReader, writer;
    ASSERT_EQ(reader.open(path), 0);
    EXPECT_EQ(test::modeOf(path), 0600u);
    ASSERT_EQ(otherReader.open(path), 0);
    ASSERT_EQ(writer.open(path), 0);

    // The waiting form is used where nobody else holds the lock; the contested attempts use
    // tryLock, which returns at once instead of hanging the test.
    ASSERT_EQ(reader.lock(Mode::shared), 0);
    EXPECT_EQ(otherReader.tryLock(Mode::shared), 0) << "readers share the lock";
    EXPECT_EQ(writer.tryLock(Mode::exclusive), EWOULDBLOCK);
    reader.unlock();
    EXPECT_EQ(writer.tryLock(Mode::exclusive), EWOULDBLOCK) << "one reader still holds it";
    // Closing gives the lock back without a call to unlock.
    otherReader.close();
    EXPECT_FALSE(otherReader.isOpen());
    EXPECT_EQ(writer.tryLock(Mode::exclusive), 0);
    // Exclusion works in both directions: a writer keeps out new readers too.
    EXPECT_EQ(reader.tryLock(Mode::shared), EWOULDBLOCK);
}

TEST(LockFile, AMovedLockStaysHeldAndGoesWithItsLastOwner)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/lease.lock";
    LockFile other;
    ASSERT_EQ(other.open(path), 0);
    {
        LockFile held;
        {
            LockFile first;
            ASSERT_EQ(first.open(path), 0);
            ASSERT_EQ(first.tryLock(Mode::exclusive), 0);
            held = std::move(first);
            // The source must give up its descriptor, or its destructor at the end of this block
            // would release the lock that "held" now owns.
            EXPECT_EQ(first.descriptor(), -1);
        }
        EXPECT_TRUE(held.isOpen());
        EXPECT_EQ(other.tryLock(Mode::exclusive), EWOULDBLOCK);
    }
    EXPECT_EQ(other.tryLock(Mode::exclusive), 0);
}

TEST(LockFile, OpenFailuresAreTheirErrorNumbers)
{
    QTemporaryDir dir;
    LockFile lock;
    EXPECT_EQ(lock.open(dir.path() + "/missing/x.lock"), ENOENT);
    EXPECT_EQ(lock.open(dir.path() + "/missing/x.lock", LockFile::OnReadOnlyFileSystem::openReadOnly), ENOENT);
    EXPECT_FALSE(lock.isOpen());
    // Locking without an open file is reported as an error number, like the failures above.
    EXPECT_EQ(lock.lock(Mode::exclusive), EBADF);
}
