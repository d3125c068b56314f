// What crosses processes through the shared container: the sync lease, the history revision,
// keychain items and shared preferences, each exercised by a second real process.
#include "Platform/Files/FileProtection.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Sync/CloudSyncLease.h"
#include "Shared/Model/History/HistoryRevision.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "support/ScopedEnvironment.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

using namespace tavrin;

namespace {

const QString helperPath = QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin_model_helper");

// The helper started with the test's environment (TAVRIN_HOME and the Info overrides included).
std::unique_ptr<QProcess> startHelper(const QStringList& args)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    p->start(helperPath, args);
    EXPECT_TRUE(p->waitForStarted(10000)) << p->errorString().toStdString();
    return p;
}

QString firstLine(QProcess& p, int timeoutMs = 10000)
{
    while (!p.canReadLine()) {
        if (!p.waitForReadyRead(timeoutMs))
            return {};
    }
    return QString::fromUtf8(p.readLine()).trimmed();
}

// Runs the helper to the end; its output, or a test failure when it fails.
QString runHelper(const QStringList& args)
{
    auto p = startHelper(args);
    EXPECT_TRUE(p->waitForFinished(30000));
    EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    return QString::fromUtf8(p->readAllStandardOutput()).trimmed();
}

class SharedState : public ::testing::Test {
protected:
    test::TemporaryHome home;
    test::ScopedEnvironment group{"TAVRIN_INFO_SharedKeychainAccessGroup", "group.app.tavrin.shared"};
    QString historyDir = home.path() + "/History-v1";

    void SetUp() override { FileProtection::ensureDirectory(historyDir); }
};

} // namespace

TEST_F(SharedState, LeaseHeldByAnotherProcessIsRefusedUntilThatProcessLetsGo)
{
    auto holder = startHelper({"hold-lease", historyDir, "30"});
    ASSERT_EQ(firstLine(*holder), "held");
    EXPECT_FALSE(CloudSyncLease::acquire(historyDir)) << "held by the helper";
    EXPECT_FALSE(CloudSyncLease::acquire(historyDir)) << "and still, without a failure";

    // A killed holder's lock goes with it.
    holder->kill();
    ASSERT_TRUE(holder->waitForFinished(10000));
    auto lease = CloudSyncLease::acquire(historyDir);
    ASSERT_TRUE(lease);

    // Now the helper is the one turned away, until we release.
    EXPECT_EQ(runHelper({"hold-lease", historyDir, "0"}), "busy");
    lease->release();
    EXPECT_EQ(runHelper({"hold-lease", historyDir, "0"}), "held");
    EXPECT_TRUE(CloudSyncLease::acquire(historyDir)) << "a holder that exits normally lets go too";
}

TEST_F(SharedState, RevisionChangesWhenAnotherProcessRewritesTheHistory)
{
    EXPECT_EQ(HistoryRevision::read(historyDir), std::nullopt);
    const QByteArray content(4096, 'h');
    FileProtection::writeAtomically(historyDir + "/history.enc", content);
    const auto before = HistoryRevision::read(historyDir);
    ASSERT_TRUE(before);

    for (int round = 0; round < 3; ++round) {
        const auto last = HistoryRevision::read(historyDir);
        runHelper({"rewrite-history", historyDir});
        const auto after = HistoryRevision::read(historyDir);
        ASSERT_TRUE(after);
        EXPECT_NE(after, last);
        EXPECT_NE(after->inode, last->inode) << "same bytes, new file";
        EXPECT_EQ(after->size, 4096u);
    }
    EXPECT_EQ(FileProtection::readAll(historyDir + "/history.enc"), content);
}

TEST_F(SharedState, TwoProcessesAddingTheSameItemsAtOnceBothSucceed)
{
    // Many new items written by both processes from the same instant: each pair races through
    // update-then-add, and the loser of an add finds the item already there.
    constexpr int items = 150;
    int duplicates = 0;
    for (int round = 0; round < 5 && duplicates == 0; ++round) {
        const QString account = QStringLiteral("race-%1").arg(round);
        const QString start = QString::number(QDateTime::currentMSecsSinceEpoch() + 700);
        std::vector<std::unique_ptr<QProcess>> racers;
        for (int i = 0; i < 2; ++i)
            racers.push_back(startHelper({"keychain-add", account, QString::number(items), start}));
        for (auto& p : racers) {
            ASSERT_TRUE(p->waitForFinished(60000));
            EXPECT_EQ(p->exitCode(), 0) << "a racing writer saw a failure: " << p->readAllStandardError().toStdString();
            const QString out = QString::fromUtf8(p->readAllStandardOutput()).trimmed();
            ASSERT_TRUE(out.startsWith("duplicates=")) << out.toStdString();
            duplicates += out.mid(11).toInt();
        }
        for (int i = 0; i < items; ++i) {
            const auto value = SecureKeychain::get(account + "-" + QString::number(i), true);
            ASSERT_TRUE(value) << i;
        }
    }
    EXPECT_GT(duplicates, 0) << "the processes never actually raced on an add";
}

TEST_F(SharedState, AnotherProgramSeesTheSharedPlaceButNotOurOwn)
{
    SecureKeychain::set(QByteArray("ours"), "cloud-session", true);
    SecureKeychain::set(QByteArray("mine"), "verification-device-id-v1", false, true);
    EXPECT_EQ(runHelper({"keychain-get", "cloud-session", "shared"}), "ours");
    EXPECT_EQ(runHelper({"keychain-get", "verification-device-id-v1", "private"}), "absent");
    EXPECT_EQ(runHelper({"keychain-get", "verification-device-id-v1", "shared"}), "absent");
}

TEST_F(SharedState, PreferencesWrittenByAnotherProcessAreReadHere)
{
    EXPECT_FALSE(CloudPreferences::boolValue("cloudSuspended"));
    runHelper({"prefs-set", "cloudSuspended", "true"});
    EXPECT_TRUE(CloudPreferences::boolValue("cloudSuspended"));
    CloudPreferences::set(false, "autoReceiveClipboard");
    runHelper({"prefs-set", "cloudSuspended", "false"});
    EXPECT_FALSE(CloudPreferences::boolValue("cloudSuspended"));
    EXPECT_FALSE(CloudPreferences::boolValue("autoReceiveClipboard")) << "another key written meanwhile stays";
}

namespace {

struct timespec modificationTime(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mtim;
}

// What a second write within one timestamp tick looks like: the file keeps the earlier time.
void setModificationTime(const QString& path, const struct timespec& time)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, time};
    EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

TEST_F(SharedState, EveryReadSeesAnotherProgramsRewriteOfTheSameSize)
{
    // Each round flips both keys in another process: the file keeps its size, and its time is put
    // back as if both writes had landed within the tick of the last reading.
    const struct {
        bool autoReceive;
        bool suspended;
    } rounds[] = {{false, true}, {true, false}, {false, true}, {true, false}};
    CloudPreferences::set(true, "autoReceiveClipboard");
    CloudPreferences::set(false, "cloudSuspended");
    const QString path = CloudPreferences::suitePath();
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.autoReceive);
        EXPECT_EQ(CloudPreferences::boolValue("autoReceiveClipboard"), !r.autoReceive);
        EXPECT_EQ(CloudPreferences::boolValue("cloudSuspended"), !r.suspended);
        const qint64 size = QFileInfo(path).size();
        const struct timespec time = modificationTime(path);
        runHelper({"prefs-set", "autoReceiveClipboard", r.autoReceive ? "true" : "false"});
        runHelper({"prefs-set", "cloudSuspended", r.suspended ? "true" : "false"});
        ASSERT_EQ(QFileInfo(path).size(), size);
        setModificationTime(path, time);
        EXPECT_EQ(CloudPreferences::boolValue("autoReceiveClipboard"), r.autoReceive);
        EXPECT_EQ(CloudPreferences::boolValue("cloudSuspended"), r.suspended);
    }
}

TEST_F(SharedState, TwoQuickWritesOfTheSameSizeAlwaysMoveTheRevision)
{
    const auto store = HistoryStore::open(historyDir);
    const auto write = [&](std::int64_t change) {
        store->transaction([&](HistoryState& state) { state.lastClipboardChange = change; });
    };
    write(100);
    const QString path = historyDir + "/history.enc";
    int lookAlikes = 0;
    for (std::int64_t change = 101; change < 141; change += 2) {
        SCOPED_TRACE(change);
        const auto before = HistoryRevision::read(historyDir);
        const struct timespec time = modificationTime(path);
        // Two writes between two polls: the second may give the file its earlier number back.
        write(change);
        write(change + 1);
        setModificationTime(path, time);
        const auto after = HistoryRevision::read(historyDir);
        ASSERT_TRUE(before && after);
        ASSERT_EQ(after->size, before->size);
        lookAlikes += after->inode == before->inode ? 1 : 0;
        EXPECT_NE(after, before);
    }
    // Informative: on file systems that reuse the freed number, the file alone looked unchanged.
    RecordProperty("lookAlikes", lookAlikes);
}
