// Owner-only permissions and atomic replacement of container files.
#include "Platform/FileProtection.h"
#include "Platform/SharedContainer.h"
#include "support/Probes.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tavrin;
using test::modeOf;

// Works on real files in a temporary folder and reads back their modes, contents and inode
// numbers. A folder must exist before a file can be written into it, so ensureDirectory comes
// first. The second test points TAVRIN_HOME into such a folder and checks that the container's
// paths follow it.
TEST(FileProtection, WritesOwnerOnlyAndReplacesWhole)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/a/b";
    FileProtection::ensureDirectory(dir);
    EXPECT_EQ(modeOf(dir), 0700u);
    const QString file = dir + "/f";
    FileProtection::writeAtomically(file, "first");
    EXPECT_EQ(modeOf(file), 0600u);
    struct stat before {};
    ::stat(QFile::encodeName(file).constData(), &before);
    FileProtection::writeAtomically(file, "second");
    struct stat after {};
    ::stat(QFile::encodeName(file).constData(), &after);
    EXPECT_EQ(FileProtection::readAll(file), "second");
    EXPECT_NE(before.st_ino, after.st_ino) << "replacement must be a new file, not an in-place write";
    EXPECT_THROW(FileProtection::readAll(dir + "/missing"), FileError);
    // The writer does not create parent folders: nothing made "nope", so the write fails.
    EXPECT_THROW(FileProtection::writeAtomically(tmp.path() + "/nope/f", "x"), FileError);
}

TEST(SharedContainer, RootFollowsTavrinHome)
{
    QTemporaryDir tmp;
    const QByteArray old = qgetenv("TAVRIN_HOME");
    qputenv("TAVRIN_HOME", QFile::encodeName(tmp.path() + "/home"));
    EXPECT_EQ(SharedContainer::root(), tmp.path() + "/home");
    // The call creates the folder as well as naming it, which is why its mode can be read next.
    EXPECT_EQ(SharedContainer::directory("History-v1"), tmp.path() + "/home/History-v1");
    EXPECT_EQ(modeOf(tmp.path() + "/home/History-v1"), 0700u);
    qputenv("TAVRIN_HOME", old);
}
