// Writes that meet a full disk, a killed writer or a read-only file system: the old files stay byte
// for byte, the message says what happened to which file, and reading goes on working.
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

using namespace tavrin;

namespace {

// Starts a helper program for each write, makes the write fail for lack of room, and compares the
// whole home directory before and after, byte for byte. The first test caps the file size of one
// helper process; the second fills a real tmpfs and then remounts it read-only. Both seed good
// data without a limit, record the files, run the failing writes, check the reported message and
// read the seeded data back. The order matters: the record must be taken after seeding and before
// the first failing write.
const QString helperPath = QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin_storage_helper");
const QString blobName = QStringLiteral("5B0C7C2E-3D1A-4E8B-9F60-1A2B3C4D5E6F.png");
const QString account = QStringLiteral("storage-test-item");

struct HelperRun {
    // Stays apart from the helper's own codes: 0 for success and 1 for a reported error.
    int exitCode = -1;
    QString out;
    QString err;
};

HelperRun runHelper(const QStringList& args, const QString& program = helperPath)
{
    QProcess p;
    // Read at the time of the call, so the child gets the variables that the fixture has set by
    // then.
    p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    p.start(program, args);
    EXPECT_TRUE(p.waitForStarted(10000)) << p.errorString().toStdString();
    EXPECT_TRUE(p.waitForFinished(60000));
    // After a crash the exit code means nothing, so -1 is returned; a helper killed by a signal
    // cannot pass for one that reported its error and exited with 1.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Every file under root with its bytes: what a failed write must leave exactly as it was.
std::map<QString, QByteArray> filesUnder(const QString& root)
{
    std::map<QString, QByteArray> files;
    // Hidden files count as well, so a temporary file with a leading dot would show up as an extra
    // key.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        // Keyed by the path below root, such as "/History-v1/history.enc", so copies of a tree in
        // two different places compare equal.
        files[path.mid(root.size())] = file.readAll();
    }
    return files;
}

class StorageFailure : public ::testing::Test {
protected:
    test::TemporaryHome home;
    test::ScopedEnvironment group{"TAVRIN_INFO_SharedKeychainAccessGroup", "group.app.tavrin.storage"};

    // A history with one record, a blob, a keychain item and a preference, written without limits.
    void seed()
    {
        // The sizes come back in the later read check: blob 1000, keychain 100, prefs true.
        for (const QStringList& args : {QStringList{"history", "100"}, QStringList{"blob", blobName, "1000"},
                                        QStringList{"keychain", account, "100"},
                                        QStringList{"prefs", "autoReceiveClipboard", "true"}}) {
            const HelperRun run = runHelper(args);
            ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
        }
    }
};

} // namespace

TEST_F(StorageFailure, AFullDiskKeepsEveryOldFileAndSaysSo)
{
    // Each write needs more room than the limit leaves it; the limit is that process's full disk.
    const struct {
        // A payload of 20000 cannot fit under 8192, while the seeded ones do. A preference adds
        // just a few characters, hence the much lower 40. The keychain reports a status code on
        // standard output, and the disk message is looked for in the error output.
        const char* name;
        QStringList args;
        const char* limit;
        QString message;
        QString logged;
    } cases[] = {
        {"history", {"history", "20000"}, "8192", "磁盘空间已满，无法写入“" + home.path() + "/History-v1/history.enc”", ""},
        {"blob", {"blob", blobName, "20000"}, "8192", "磁盘空间已满，无法写入“" + home.path() + "/History-v1/" + blobName + ".enc”", ""},
        // Its sealed form is kept inline when its own file cannot be written; the history then cannot be either.
        {"pending upload", {"upload", "20000"}, "8192", "磁盘空间已满，无法写入“" + home.path() + "/History-v1/history.enc”",
         "磁盘空间已满，无法写入“" + home.path() + "/History-v1/pending/"},
        {"keychain item", {"keychain", account, "20000"}, "8192", "安全存储更新失败（-34）", "磁盘空间已满"},
        {"preferences", {"prefs", "cloudSuspended", "true"}, "40",
         "磁盘空间已满，无法写入“" + home.path() + "/Preferences/group.app.tavrin.ini”", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seed();
        const auto before = filesUnder(home.path());
        // The limit binds this one process; seeding and the read below run without it.
        const HelperRun run = runHelper(QStringList{"--file-size-limit", c.limit} << c.args);
        EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
        EXPECT_TRUE(run.out.startsWith("error " + c.message)) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(c.logged)) << run.err.toStdString();
        EXPECT_EQ(filesUnder(home.path()), before) << "the old bytes stay and no temporary file is left";

        const HelperRun read = runHelper({"read", blobName, account, "autoReceiveClipboard"});
        EXPECT_EQ(read.exitCode, 0) << read.out.toStdString();
        EXPECT_TRUE(read.out.startsWith("records 1\nblob 1000\nkeychain 100\nprefs true\n")) << read.out.toStdString();
        // The next case seeds from nothing. The removal takes the home directory itself too, so it
        // is created again.
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
    }
}

namespace {

// Fills a small file system of its own (a tmpfs in a private mount namespace) to the last byte,
// tries every kind of write, then remounts it read-only and reads everything back.
const char* fullThenReadOnly = R"(
helper="$1"; mnt="$2"; out="$3"; blob="$4"; item="$5"
mount -t tmpfs -o size=1m tmpfs "$mnt" || exit 10
export TAVRIN_HOME="$mnt/home"
"$helper" history 100 >/dev/null && "$helper" blob "$blob" 1000 >/dev/null \
  && "$helper" keychain "$item" 100 >/dev/null && "$helper" prefs autoReceiveClipboard true >/dev/null || exit 11
cp -a "$mnt/home" "$out/before"
dd if=/dev/zero of="$mnt/fill" bs=4096 2>/dev/null
"$helper" history 20000 >"$out/history" 2>&1
"$helper" blob "$blob" 20000 >"$out/blob" 2>&1
"$helper" keychain "$item" 20000 >"$out/keychain" 2>&1
"$helper" prefs cloudSuspended true >"$out/prefs" 2>&1
cp -a "$mnt/home" "$out/after"
rm "$mnt/fill"
mount -o remount,ro "$mnt" || exit 12
"$helper" read "$blob" "$item" autoReceiveClipboard >"$out/read" 2>&1
"$helper" history 10 >"$out/read-only" 2>&1
exit 0
)";

QString outputOf(const QString& path)
{
    // A missing file gives an empty string, so the caller's search for a message fails as an
    // ordinary expectation.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST_F(StorageFailure, ARealFullDiskThenAReadOnlyOne)
{
    // Tries the same namespaces with a command that does nothing, so a system that forbids them
    // skips the test instead of failing it.
    const HelperRun probe = runHelper({"--user", "--map-root-user", "--mount", "true"}, QStringLiteral("/usr/bin/unshare"));
    if (probe.exitCode != 0)
        GTEST_SKIP() << "no private mount namespace here: " << probe.err.toStdString();
    QTemporaryDir mount, out;
    ASSERT_TRUE(mount.isValid() && out.isValid());
    // The second "sh" becomes $0, so helperPath is $1 and account is $5. Exit codes 10, 11 and 12
    // name the setup step that failed: mount, seeding or remount. The exit codes of the tested
    // writes are ignored; their captured output is judged below.
    const HelperRun run = runHelper({"--user", "--map-root-user", "--mount", "sh", "-c", fullThenReadOnly, "sh", helperPath,
                                     mount.path(), out.path(), blobName, account},
                                    QStringLiteral("/usr/bin/unshare"));
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    // The tmpfs is gone with its namespace by now, so this path serves only to build the expected
    // messages. The files compared are the copies in out, which lies outside the tmpfs.
    const QString home = mount.path() + "/home";
    const auto before = filesUnder(out.path() + "/before");
    // Two empty trees would also compare equal.
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(filesUnder(out.path() + "/after"), before) << "every old byte stays and no temporary file is left";
    const struct {
        const char* output;
        QString message;
        QString logged;
    } writes[] = {
        {"history", "error 磁盘空间已满，无法写入“" + home + "/History-v1/history.enc”", ""},
        {"blob", "error 磁盘空间已满，无法写入“" + home + "/History-v1/" + blobName + ".enc”", ""},
        {"keychain", "error 安全存储更新失败（-34）", "磁盘空间已满"},
        {"prefs", "error 磁盘空间已满，无法写入“" + home + "/Preferences/group.app.tavrin.ini”", ""},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.output);
        const QString output = outputOf(out.path() + "/" + w.output);
        // The script joins both output streams in one file, so the text may stand anywhere in it.
        EXPECT_TRUE(output.contains(w.message)) << output.toStdString();
        EXPECT_TRUE(output.contains(w.logged)) << output.toStdString();
    }
    EXPECT_TRUE(outputOf(out.path() + "/read").contains("records 1\nblob 1000\nkeychain 100\nprefs true\nok"))
        << outputOf(out.path() + "/read").toStdString();
    // The filler was deleted before the remount and this write is small, so the message must name
    // the read-only state and not a full disk.
    const QString readOnly = outputOf(out.path() + "/read-only");
    EXPECT_TRUE(readOnly.contains("error 存储为只读，无法写入“" + home + "/History-v1/history.enc”")) << readOnly.toStdString();
}
