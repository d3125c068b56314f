// Owner-only permissions and atomic replacement of container files.
#include "Platform/Files/FileProtection.h"
#include "Platform/Files/SharedContainer.h"
#include "support/Probes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

using namespace tavrin;
using test::modeOf;

// Exercises the file functions on real temporary folders, except for the error messages, which are
// built from plain error numbers. Writers put the new content in a temporary file beside the
// target and then replace the target, so the tests look at inode numbers, at stray files and at
// what a failed write leaves behind. Folders have to be made with ensureDirectory before anything
// is written into them. The last test checks that the container's paths follow TAVRIN_HOME.
TEST(FileProtection, WritesOwnerOnlyAndReplacesWhole)
{
    // The durable writer and the one that leaves the flushes out replace files the same way.
    using Writer = void (*)(const QString&, const QByteArray&);
    // Both writers have the same signature, so one function pointer type lets every check below
    // run on each of them, in a fresh folder per round.
    for (const auto& [name, write] : {std::pair<const char*, Writer>{"durable", FileProtection::writeAtomically},
                                      std::pair<const char*, Writer>{"replaceable", FileProtection::writeReplaceable}}) {
        SCOPED_TRACE(name);
        QTemporaryDir tmp;
        const QString dir = tmp.path() + "/a/b";
        ::chmod(QFile::encodeName(tmp.path()).constData(), 0755);
        FileProtection::ensureDirectory(dir);
        EXPECT_EQ(modeOf(dir), 0700u);
        EXPECT_EQ(modeOf(tmp.path() + "/a"), 0700u) << "a parent made on the way is owner-only too";
        // QTemporaryDir creates its folder as 0700 on Unix, so the mode was widened to 0755
        // beforehand. Without that, an ensureDirectory that wrongly tightened existing parents
        // would go unnoticed.
        EXPECT_EQ(modeOf(tmp.path()), 0755u) << "a parent that was there keeps its mode";
        const QString file = dir + "/f";
        write(file, "first");
        EXPECT_EQ(modeOf(file), 0600u);
        struct stat before {};
        ::stat(QFile::encodeName(file).constData(), &before);
        write(file, "second");
        struct stat after {};
        ::stat(QFile::encodeName(file).constData(), &after);
        EXPECT_EQ(FileProtection::readAll(file), "second");
        // Old and new file exist side by side until the replacement, so they cannot have the same
        // inode number.
        EXPECT_NE(before.st_ino, after.st_ino) << "replacement must be a new file, not an in-place write";
        // Hidden files are listed too, so a temporary file with a leading dot would be counted.
        // The one entry expected is "f".
        EXPECT_TRUE(QDir(dir).entryList(QDir::Files | QDir::Hidden).size() == 1) << "no temporary file is left";
        EXPECT_THROW(FileProtection::readAll(dir + "/missing"), FileError);
        EXPECT_THROW(write(tmp.path() + "/nope/f", "x"), FileError);
    }
}

TEST(FileProtection, FailuresSayWhatHappenedToWhichFile)
{
    using FileProtection::Action;
    const QString file = QStringLiteral("/data/History-v1/history.enc");
    // The error number is looked at along with the action. ENOSPC, EDQUOT and EFBIG all read as a
    // full disk, EROFS as read-only storage, and EACCES or EPERM as a missing permission; other
    // numbers get a general sentence for the action.
    const struct {
        const char* name;
        Action action;
        int error;
        // Just the start of the message. Rows that end in a colon leave open the detail that
        // follows it.
        QString words;
    } cases[] = {
        {"full disk", Action::write, ENOSPC, "磁盘空间已满，无法写入“/data/History-v1/history.enc”；原有内容未被改动。"},
        {"quota", Action::write, EDQUOT, "磁盘空间已满"},
        {"file size limit", Action::write, EFBIG, "磁盘空间已满"},
        {"read-only write", Action::write, EROFS, "存储为只读，无法写入“/data/History-v1/history.enc”"},
        {"read-only folder", Action::protectDirectory, EROFS, "存储为只读"},
        {"no permission", Action::write, EACCES, "没有写入“/data/History-v1/history.enc”的权限"},
        {"no permission to read", Action::read, EACCES, "没有读取“/data/History-v1/history.enc”的权限"},
        {"missing", Action::read, ENOENT, "无法读取“/data/History-v1/history.enc”："},
        {"folder not protectable", Action::protectDirectory, EPERM, "没有写入"},
        {"folder not creatable", Action::createDirectory, ENOTDIR, "无法创建文件夹“/data/History-v1/history.enc”："},
        {"other write failure", Action::write, EIO, "无法写入“/data/History-v1/history.enc”："},
        {"removal on a read-only store", Action::remove, EROFS, "存储为只读，无法删除“/data/History-v1/history.enc”。"},
        {"removal without permission", Action::remove, EACCES, "没有删除“/data/History-v1/history.enc”的权限。"},
        {"other removal failure", Action::remove, EBUSY, "无法删除“/data/History-v1/history.enc”："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The error number is passed in, so cases such as a full disk or an exceeded quota need
        // not be brought about.
        const QString message = FileProtection::describe(c.action, file, c.error);
        EXPECT_TRUE(message.startsWith(c.words)) << message.toStdString();
    }
}

TEST(FileProtection, LeftoversOfKilledWritersAreRemovedAndNothingElse)
{
    QTemporaryDir tmp;
    const QString file = tmp.path() + "/item";
    FileProtection::writeAtomically(file, "whole");
    // A leftover is the file's own name, a dot and exactly six letters or digits.
    const QStringList leftovers = {"item.Ab12Cd", "item.000000"};
    // Near misses that must survive: five characters instead of six, a further suffix, another
    // base name, and the file itself.
    const QStringList others = {"item.Ab12C", "item.Ab12Cd.x", "items.Ab12Cd", "item"};
    // mid(0, 3) leaves out "item", which already holds "whole"; writing "part" to it would spoil
    // the last check.
    for (const QString& name : leftovers + others.mid(0, 3))
        FileProtection::writeAtomically(tmp.path() + "/" + name, "part");
    FileProtection::removeLeftovers(file);
    for (const QString& name : leftovers)
        EXPECT_FALSE(QFile::exists(tmp.path() + "/" + name)) << name.toStdString();
    for (const QString& name : others)
        EXPECT_TRUE(QFile::exists(tmp.path() + "/" + name)) << name.toStdString();
    EXPECT_EQ(FileProtection::readAll(file), "whole");
}

TEST(FileProtection, AWriteThatCannotStartLeavesNoFileAndNamesThePath)
{
    QTemporaryDir tmp;
    const QString file = tmp.path() + "/missing-folder/f";
    // Caught by hand rather than with EXPECT_THROW, because the error number and the message are
    // examined too.
    try {
        FileProtection::writeAtomically(file, "x");
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const FileError& e) {
        EXPECT_EQ(e.code(), ENOENT);
        // The message must name the path the caller asked for, not that of a temporary file.
        EXPECT_TRUE(e.message().contains(file)) << e.what();
    }
    // A path that names a folder is replaced by nothing: the folder stays, no temporary file is left.
    FileProtection::ensureDirectory(tmp.path() + "/folder");
    // A regular file cannot be renamed over a folder, so this write can fail as late as the final
    // step, when a temporary file may already exist and has to be removed.
    EXPECT_THROW(FileProtection::writeAtomically(tmp.path() + "/folder", "x"), FileError);
    EXPECT_TRUE(QFileInfo(tmp.path() + "/folder").isDir());
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    EXPECT_THROW(FileProtection::readAll(tmp.path() + "/folder"), FileError);
}

TEST(SharedContainer, RootFollowsTavrinHome)
{
    QTemporaryDir tmp;
    const QByteArray old = qgetenv("TAVRIN_HOME");
    qputenv("TAVRIN_HOME", QFile::encodeName(tmp.path() + "/home"));
    EXPECT_EQ(SharedContainer::root(), tmp.path() + "/home");
    // Asking for a directory also creates it, along with the missing "home" above it.
    EXPECT_EQ(SharedContainer::directory("History-v1"), tmp.path() + "/home/History-v1");
    EXPECT_EQ(modeOf(tmp.path() + "/home/History-v1"), 0700u);
    qputenv("TAVRIN_HOME", old);
}
