// The file keychain: statuses of every operation, where items live, and real faults.
#include "Platform/Keychain/FileKeychainBackend.h"
#include "Platform/Files/FileProtection.h"
#include "support/Probes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tavrin;
using test::modeOf;

namespace {

// Runs FileKeychainBackend on a real folder and checks both its answers and the files it leaves.
// Each test gets a new temporary directory, with the keychain root one level inside it, and two
// queries that share service and account and differ only in the access group. The tests go through
// the plain life of an item, its place and file mode, hostile names, faults made directly on disk,
// and changes made behind the back of a backend that has already read the item. Members are
// initialised in declaration order, so tmp must stay before root, and root before backend.
class FileKeychain : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString root = tmp.path() + "/Keychain";
    FileKeychainBackend backend{root};
    const KeychainQuery own{"svc", "account", std::nullopt};
    const KeychainQuery shared{"svc", "account", QString("group.app.tavrin")};
    const KeychainItem item{"secret", KeychainAccessibility::whenUnlockedThisDeviceOnly};
};

} // namespace

TEST_F(FileKeychain, AddFindUpdateRemoveAnswerWithTheKeychainStatuses)
{
    // Each pass ends with the item removed. The checks for a missing item must come before the
    // first add, because they rely on the place being empty.
    for (const KeychainQuery& q : {own, shared}) {
        SCOPED_TRACE(q.accessGroup.value_or("private").toStdString());
        EXPECT_EQ(backend.find(q).status, KeychainStatus::itemNotFound);
        EXPECT_EQ(backend.update(q, {QByteArray("x"), std::nullopt}), KeychainStatus::itemNotFound);
        EXPECT_EQ(backend.remove(q), KeychainStatus::itemNotFound);

        EXPECT_EQ(backend.add(q, item), KeychainStatus::success);
        EXPECT_EQ(backend.add(q, item), KeychainStatus::duplicateItem);
        KeychainLookup found = backend.find(q);
        // A fatal check, because the next lines dereference the optional item.
        ASSERT_EQ(found.status, KeychainStatus::success);
        EXPECT_EQ(found.item->value, "secret");
        EXPECT_EQ(found.item->accessibility, KeychainAccessibility::whenUnlockedThisDeviceOnly);

        // An update changes just the fields that hold a value, so nullopt keeps what is stored.
        // The plain 0 is the success status.
        EXPECT_EQ(backend.update(q, {std::nullopt, KeychainAccessibility::afterFirstUnlockThisDeviceOnly}), 0);
        found = backend.find(q);
        EXPECT_EQ(found.item->value, "secret") << "a class change leaves the value";
        EXPECT_EQ(found.item->accessibility, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
        // Empty bytes in the optional are a new value to store, unlike nullopt, and the class set
        // by the previous update must survive it.
        EXPECT_EQ(backend.update(q, {QByteArray("", 0), std::nullopt}), 0);
        found = backend.find(q);
        EXPECT_EQ(found.item->value, QByteArray()) << "an empty value is a value";
        EXPECT_EQ(found.item->accessibility, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);

        EXPECT_EQ(backend.remove(q), KeychainStatus::success);
        EXPECT_EQ(backend.find(q).status, KeychainStatus::itemNotFound);
    }
}

TEST_F(FileKeychain, PlacesAreSeparateFoldersOfOwnerOnlyFiles)
{
    ASSERT_EQ(backend.add(own, {"mine", KeychainAccessibility::whenUnlockedThisDeviceOnly}), 0);
    ASSERT_EQ(backend.add(shared, {"ours", KeychainAccessibility::whenUnlockedThisDeviceOnly}), 0);
    // Both items are stored at this point, so a lookup that ignored the group or the service would
    // find one of them instead of nothing.
    const KeychainQuery otherGroup{"svc", "account", QString("group.other")};
    const KeychainQuery otherService{"svc2", "account", std::nullopt};
    EXPECT_EQ(backend.find(otherGroup).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(backend.find(otherService).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(backend.find(own).item->value, "mine");
    EXPECT_EQ(backend.find(shared).item->value, "ours");

    EXPECT_TRUE(backend.itemPath(shared).startsWith(root + "/shared/group.app.tavrin/"));
    EXPECT_TRUE(backend.itemPath(own).startsWith(root + "/private/"));
    for (const QString& file : {backend.itemPath(own), backend.itemPath(shared)})
        EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root + "/shared/group.app.tavrin"), 0700u);
    const QByteArray file = FileProtection::readAll(backend.itemPath(shared));
    // "ours" appears in the file as "b3Vycw==".
    EXPECT_FALSE(file.contains("ours")) << "the value is stored as Base64, not as raw text";
    EXPECT_TRUE(file.contains("\"accessible\":\"whenUnlockedThisDeviceOnly\""));
}

TEST_F(FileKeychain, OutsideNamesNeverLeaveTheKeychainFolder)
{
    // The names cover climbing out with "..", an absolute path, a separator, a bare "..",
    // non-ASCII text, and 300 characters, more than the 255 bytes common file systems allow for
    // one name.
    for (const QString& name : {QString("../../escape"), QString("/etc/passwd"), QString("a/b"), QString(".."),
                                QString("名字"), QString(300, 'x')}) {
        SCOPED_TRACE(name.toStdString());
        const KeychainQuery byAccount{"svc", name, std::nullopt};
        const KeychainQuery byGroup{"svc", "a", name};
        for (const KeychainQuery& q : {byAccount, byGroup}) {
            // cleanPath resolves ".." as text, without touching the disk, so a name taken
            // literally would show up here as a path outside root.
            const QString path = QDir::cleanPath(backend.itemPath(q));
            EXPECT_TRUE(path.startsWith(root + "/")) << path.toStdString();
            // Exactly three more separators than root: the kind of place, the folder in it and the
            // item file. A "/" kept from "a/b" would make it four.
            EXPECT_EQ(path.count('/'), root.count('/') + 3) << path.toStdString();
            // The item is really written as well, so the name must be usable on the file system
            // and not just look right as text.
            ASSERT_EQ(backend.add(q, item), 0);
            EXPECT_EQ(backend.find(q).item->value, "secret");
            EXPECT_EQ(backend.remove(q), 0);
        }
    }
}

TEST_F(FileKeychain, RealFaultsAreFailuresNotMissingItems)
{
    // A directory where the item file should be: it cannot be read, replaced or removed.
    ASSERT_TRUE(QDir().mkpath(backend.itemPath(shared)));
    EXPECT_EQ(backend.find(shared).status, KeychainStatus::io);
    EXPECT_EQ(backend.update(shared, {QByteArray("x"), std::nullopt}), KeychainStatus::io);
    // Anything at the item's path counts as an existing item for add, even a directory that find
    // cannot read.
    EXPECT_EQ(backend.add(shared, item), KeychainStatus::duplicateItem);
    EXPECT_EQ(backend.remove(shared), KeychainStatus::io);

    // A damaged item file is a decoding failure and stays as it was.
    const struct {
        // Each row breaks one thing. "eA==" is valid Base64 for "x", so the rows that use it can
        // fail only for the reason they name.
        const char* name;
        QByteArray content;
    } damaged[] = {
        {"empty", ""},
        {"not JSON", "\x01\x02garbage"},
        {"an array", "[]"},
        {"value not Base64", R"({"service":"svc","account":"account","accessible":"whenUnlockedThisDeviceOnly","data":"**"})"},
        {"unknown class", R"({"service":"svc","account":"account","accessible":"always","data":"eA=="})"},
        {"another account", R"({"service":"svc","account":"other","accessible":"whenUnlockedThisDeviceOnly","data":"eA=="})"},
        {"a stray access group", R"({"service":"svc","account":"account","accessGroup":"g","accessible":"whenUnlockedThisDeviceOnly","data":"eA=="})"},
        {"no data", R"({"service":"svc","account":"account","accessible":"whenUnlockedThisDeviceOnly"})"},
    };
    const QString path = backend.itemPath(own);
    // This test has added no private item, so the folder must be made before files are written
    // into it directly.
    FileProtection::ensureDirectory(QFileInfo(path).path());
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        FileProtection::writeAtomically(path, d.content);
        EXPECT_EQ(backend.find(own).status, KeychainStatus::decode);
        // Replacing the value alone would need the stored class, which a damaged file cannot give,
        // so update refuses instead of guessing.
        EXPECT_EQ(backend.update(own, {QByteArray("new"), std::nullopt}), KeychainStatus::decode);
        EXPECT_EQ(backend.add(own, item), KeychainStatus::duplicateItem);
        // Compared after find, update and add, so none of the three may repair or overwrite the
        // file.
        EXPECT_EQ(FileProtection::readAll(path), d.content);
    }
    EXPECT_EQ(backend.remove(own), KeychainStatus::success) << "a damaged item can still be deleted";

    // A file where the place folder should be: no item there, and none can be added.
    const KeychainQuery blocked{"svc", "account", QString("blocked")};
    // The folder root/shared already exists, made by mkpath at the start of this test.
    FileProtection::writeAtomically(root + "/shared/blocked", "not a folder");
    EXPECT_EQ(backend.find(blocked).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(backend.add(blocked, item), KeychainStatus::io);
    EXPECT_EQ(FileProtection::readAll(root + "/shared/blocked"), "not a folder");

    // An unusable keychain folder fails every operation.
    FileKeychainBackend unusable(tmp.path() + "/file/Keychain");
    // The backend is constructed before its parent path becomes a regular file, so the fault is
    // met by the operations themselves.
    FileProtection::writeAtomically(tmp.path() + "/file", "x");
    EXPECT_EQ(unusable.find(own).status, KeychainStatus::io);
    EXPECT_EQ(unusable.add(own, item), KeychainStatus::io);
    EXPECT_EQ(unusable.update(own, {}), KeychainStatus::io);
    EXPECT_EQ(unusable.remove(own), KeychainStatus::io);
}

TEST_F(FileKeychain, AnItemReadBeforeIsReadAgainAfterAnyChangeToItsFile)
{
    // What another process may do to an item this backend has read (and answers from memory since):
    // after each change it must answer what a backend reading the files afresh answers.
    FileKeychainBackend other{root};
    const QString path = backend.itemPath(shared);
    const auto sameLength = [&](const char* value) {
        ASSERT_EQ(other.update(shared, {QByteArray(value), std::nullopt}), 0);
    };
    const auto rewriteInPlace = [&] {
        // The same length, and the file's times put back: only its bytes tell the change.
        QByteArray bytes = FileProtection::readAll(path);
        // "secret" is "c2VjcmV0" in Base64 and "secreT" is "c2VjcmVU", both 8 characters, so the
        // file keeps its size.
        const qsizetype at = bytes.indexOf(QByteArray("secret").toBase64());
        ASSERT_GE(at, 0);
        bytes.replace(at, 8, QByteArray("secreT").toBase64());
        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
        QFile file(path);
        // ReadWrite opens without truncating, so the same file is overwritten from its start
        // instead of being replaced.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(bytes), bytes.size());
        // Closing flushes the bytes before the times are put back; a later flush would move the
        // modification time again.
        file.close();
        // Access and modification time are all that utimensat can set. The status change time
        // cannot be restored and moves on.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    };
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"replaced by another writer with a value of the same length", [&] { sameLength("secreT"); }},
        {"rewritten in place", rewriteInPlace},
        {"removed and added again", [&] {
             ASSERT_EQ(other.remove(shared), 0);
             ASSERT_EQ(other.add(shared, {"SECRET", KeychainAccessibility::whenUnlockedThisDeviceOnly}), 0);
         }},
        {"class changed", [&] {
             ASSERT_EQ(other.update(shared, {std::nullopt, KeychainAccessibility::afterFirstUnlockThisDeviceOnly}), 0);
         }},
        {"removed", [&] { ASSERT_EQ(other.remove(shared), 0); }},
        {"damaged", [&] { FileProtection::writeAtomically(path, "{}"); }},
        {"a directory in its place", [&] {
             // The file has to go first, or mkpath could not make a directory under the same name.
             ASSERT_EQ(other.remove(shared), 0);
             ASSERT_TRUE(QDir().mkpath(path));
         }},
        {"its whole keychain folder made anew", [&] {
             ASSERT_TRUE(QDir(root).removeRecursively());
             ASSERT_EQ(other.add(shared, {"secreT", KeychainAccessibility::whenUnlockedThisDeviceOnly}), 0);
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // Clears a directory left by an earlier row; on a regular file it does nothing. The remove
        // after it takes away a file, damaged or not, and its status is ignored because there may
        // be none.
        QDir().rmdir(path);
        other.remove(shared);
        ASSERT_EQ(other.add(shared, item), 0);
        // The first read loads the item and the second may be answered from memory, so the change
        // always meets a backend that knows the old value.
        for (int read = 0; read < 2; ++read)
            ASSERT_EQ(backend.find(shared).item->value, "secret");
        c.change();
        // The new backend has read nothing before, so its answer is the measure for both status
        // and content.
        const KeychainLookup found = backend.find(shared), fresh = FileKeychainBackend(root).find(shared);
        EXPECT_EQ(found.status, fresh.status);
        ASSERT_EQ(found.item.has_value(), fresh.item.has_value());
        if (fresh.item) {
            EXPECT_EQ(found.item->value, fresh.item->value);
            EXPECT_EQ(found.item->accessibility, fresh.item->accessibility);
        }
    }
}
