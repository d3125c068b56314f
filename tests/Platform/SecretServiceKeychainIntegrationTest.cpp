// The Secret Service keychain against a real gnome-keyring-daemon in a private D-Bus session:
// a locked collection, two processes adding at once, moving file items in, and the choice of
// keychain at start-up.
#include "Platform/FileKeychainBackend.h"
#include "Platform/FileProtection.h"
#include "Platform/Info.h"
#include "Platform/SecretServiceKeychainBackend.h"
#include "Shared/Model/SecureKeychain.h"
#include "support/Probes.h"
#include "support/ScopedEnvironment.h"
#include "support/SecretServiceSession.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace tavrin;
using test::messageOf;

namespace {

// Drives the keychain through SecureKeychain and directly through its backends, with a real Secret
// Service daemon behind them. The fixture gets the session, unlocks and empties it, and installs
// one service backend as the system keychain; each test then locks, races, moves files or chooses
// a backend anew. Helper processes stand for other programs and learn their settings from the
// environment, so overrides have to be in place before they start. Item files live in a temporary
// home.
constexpr auto whenUnlocked = KeychainAccessibility::whenUnlockedThisDeviceOnly;
constexpr auto afterFirstUnlock = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
const QString sharedGroup = QStringLiteral("group.app.tavrin.shared");

// Leaves each test an unlocked, empty collection and a fresh service backend. Members are built
// before SetUp runs, so the temporary home and the shared group's name are already in force when
// the backend is made.
class SecretServiceKeychain : public ::testing::Test {
protected:
    test::TemporaryHome home;
    test::ScopedEnvironment group{"TAVRIN_INFO_SharedKeychainAccessGroup", sharedGroup.toUtf8()};
    test::SecretServiceSession* session = nullptr;
    std::shared_ptr<SecretServiceKeychainBackend> service;

    void SetUp() override
    {
        QString why;
        session = test::SecretServiceSession::get(why);
        // No session has two meanings: if get() recorded a failure the test fails, otherwise the
        // machine lacks what is needed and the test is skipped.
        if (!session && HasFailure())
            GTEST_FAIL() << why.toStdString();
        if (!session)
            GTEST_SKIP() << why.toStdString();
        // Unlock comes before clear because a locked collection refuses deletions, and an earlier
        // test may have left it locked.
        ASSERT_TRUE(session->unlock());
        session->clear();
        service = std::make_shared<SecretServiceKeychainBackend>();
        // SecureKeychain and the tests' direct calls now go through the same backend.
        KeychainBackend::setSystem(service);
    }
    void TearDown() override
    {
        // Drops the installed backend, so the next call to system() chooses again.
        KeychainBackend::setSystem(nullptr);
        // TearDown runs even when SetUp skipped, with session still null. Unlocking here covers a
        // test that stopped between lock and unlock.
        if (session)
            session->unlock();
    }

    // Names an item by the fixed service, its account and its place: the shared group, or no group
    // for the program's own items.
    static KeychainQuery query(const QString& account, bool shared)
    {
        return {QStringLiteral("Tavrin.iOS.v1"), account, shared ? std::optional(sharedGroup) : std::nullopt};
    }
    // Item files left in the container's keychain folder.
    QStringList itemFiles() const
    {
        QStringList files;
        QDirIterator it(home.path() + "/Keychain", {QStringLiteral("*.item")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }
};

} // namespace

TEST_F(SecretServiceKeychain, ALockedCollectionAnswersLockedAndNothingIsWritten)
{
    // Written while still unlocked, so the cases below have an existing item to read, overwrite
    // and delete.
    SecureKeychain::set(QByteArray("before"), "history-key", true);
    ASSERT_EQ(session->count(), 1);
    ASSERT_TRUE(session->lock());

    const char* const locked = "无法读取安全存储（-25308），请解锁设备或检查签名。";
    // Every operation has to report the lock with its code, each in its own wording. That includes
    // reading an item that was never written: answering "absent" would let a caller take a locked
    // store for an empty one and make new keys.
    const struct {
        const char* name;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"read an existing item", [] { SecureKeychain::get("history-key", true); }, locked},
        {"read a missing item", [] { SecureKeychain::get("never-written", true); }, locked},
        {"overwrite", [] { SecureKeychain::set(QByteArray("after"), "history-key", true); }, "安全存储更新失败（-25308）"},
        {"write a new item", [] { SecureKeychain::set(QByteArray("new"), "cloud-session", true); }, "安全存储更新失败（-25308）"},
        {"delete", [] { SecureKeychain::set(std::nullopt, "history-key", true); }, "安全存储删除失败（-25308）"},
        {"prepare", [] { SecureKeychain::prepareBackgroundCloudSession(); }, "无法准备锁屏同步凭证（-25308），请解锁后重试"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(messageOf(c.call), c.message);
        EXPECT_LT(timer.elapsed(), 10'000) << "no call waits for an unlock prompt";
    }
    EXPECT_EQ(session->count(), 1) << "no item was added while locked";

    ASSERT_TRUE(session->unlock());
    // The old value shows that neither the refused overwrite with "after" nor the refused deletion
    // took effect later, once the collection was open.
    EXPECT_EQ(SecureKeychain::get("history-key", true), "before");
    EXPECT_EQ(service->find(query("history-key", true)).item->accessibility, whenUnlocked);
}

TEST_F(SecretServiceKeychain, TwoProcessesAddingTheSameItemsAtOnceBothSucceedWithOneItemEach)
{
    // Set before the helpers start, since they get a copy of this process's environment.
    test::ScopedEnvironment choice("TAVRIN_INFO_TavrinKeychainBackend", "secret-service");
    constexpr int items = 40;
    // Both helpers are given the same moment, 1500 ms ahead, so that the time each takes to load
    // does not keep their adds apart.
    const QString start = QString::number(QDateTime::currentMSecsSinceEpoch() + 1500);
    std::vector<std::unique_ptr<QProcess>> racers;
    for (int i = 0; i < 2; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        p->start(QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin_model_helper"),
                 {QStringLiteral("keychain-add"), QStringLiteral("race"), QString::number(items), start});
        ASSERT_TRUE(p->waitForStarted(10'000));
        racers.push_back(std::move(p));
    }
    // Waiting has its own loop: inside the first one it would let the first helper finish before
    // the second began, and nothing would race.
    for (auto& p : racers) {
        ASSERT_TRUE(p->waitForFinished(120'000));
        EXPECT_EQ(p->exitCode(), 0) << "a racing writer saw a failure: " << p->readAllStandardError().toStdString();
        // Only the prefix is checked, because how many adds find the item already there depends on
        // timing.
        EXPECT_TRUE(p->readAllStandardOutput().startsWith("duplicates="));
    }
    // 80 adds in all, two for each account from race-0 to race-39, must leave 40 items that this
    // third process can read.
    for (int i = 0; i < items; ++i) {
        const QString account = QStringLiteral("race-%1").arg(i);
        EXPECT_EQ(session->count({{"account", account}}), 1) << account.toStdString() << ": one item, not one per writer";
        const auto value = SecureKeychain::get(account, true);
        ASSERT_TRUE(value) << account.toStdString();
    }
}

TEST_F(SecretServiceKeychain, AnotherProgramSeesTheSharedPlaceButNotOurOwn)
{
    test::ScopedEnvironment choice("TAVRIN_INFO_TavrinKeychainBackend", "secret-service");
    // One item goes to the shared group, the other to this program's own place.
    SecureKeychain::set(QByteArray("ours"), "cloud-session", true);
    SecureKeychain::set(QByteArray("mine"), "verification-device-id-v1", false, true);
    // Asks the helper, which is a program of its own, to look an account up in the given place and
    // returns what it prints.
    auto get = [](const QString& account, const QString& place) {
        QProcess p;
        p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        p.start(QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin_model_helper"), {QStringLiteral("keychain-get"), account, place});
        EXPECT_TRUE(p.waitForFinished(30'000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    EXPECT_EQ(get("cloud-session", "shared"), "ours");
    // The helper's private place is its own, not ours. The next line makes sure that our private
    // item is not visible in the shared place either.
    EXPECT_EQ(get("verification-device-id-v1", "private"), "absent");
    EXPECT_EQ(get("verification-device-id-v1", "shared"), "absent");
}

TEST_F(SecretServiceKeychain, FileItemsMoveInWithEveryValueAndLeaveNoFile)
{
    FileKeychainBackend files;
    // The length is given because the value starts with a zero byte and would otherwise end there:
    // 3 bytes, 13 of text with its spaces, and a closing zero make 17.
    const QByteArray binary("\x00\x01\xff history key \x00", 17);
    // Covers both places, both accessibilities, bytes that are not text and an empty value, which
    // must arrive as an empty item and not as a missing one.
    const struct {
        KeychainQuery query;
        KeychainItem item;
    } items[] = {
        {query("history-key", true), {binary, whenUnlocked}},
        {query("cloud-session", true), {"{\"session\":1}", afterFirstUnlock}},
        {query("cloud-session-generation", true), {"7", afterFirstUnlock}},
        {query("verification-device-id-v1", false), {"device", afterFirstUnlock}},
        {query("empty", false), {QByteArray(), whenUnlocked}},
    };
    for (const auto& i : items)
        ASSERT_EQ(files.add(i.query, i.item), 0);
    // Another program's own item is that program's to move.
    {
        // The other identity holds for this one add only. It uses an account name that we use as
        // well, so a move that looked at the account alone would take the wrong file.
        test::ScopedEnvironment other("TAVRIN_INFO_BundleIdentifier", "app.tavrin.other");
        ASSERT_EQ(files.add(query("verification-device-id-v1", false), {"theirs", whenUnlocked}), 0);
    }
    const QStringList before = itemFiles();
    ASSERT_EQ(before.size(), 6);

    // While the collection is locked nothing moves and nothing is lost.
    ASSERT_TRUE(session->lock());
    // Five are kept, not six: the other program's file is not counted at all.
    const auto refused = service->moveIn(files);
    EXPECT_EQ(refused.moved, 0);
    EXPECT_EQ(refused.kept, 5);
    EXPECT_EQ(itemFiles(), before);
    ASSERT_TRUE(session->unlock());

    // The real start-up: nothing chosen yet, a Secret Service answers.
    test::ScopedEnvironment automatic("TAVRIN_INFO_TavrinKeychainBackend", std::nullopt);
    // Makes the next system() decide anew. That decision also moves the files in: moveIn is not
    // called here, yet the loop below finds all five items.
    KeychainBackend::setSystem(nullptr);
    EXPECT_NE(dynamic_cast<SecretServiceKeychainBackend*>(KeychainBackend::system().get()), nullptr);
    for (const auto& i : items) {
        SCOPED_TRACE(i.query.account.toStdString());
        // This backend was made before the move and still sees the items, since they live in the
        // daemon.
        const KeychainLookup found = service->find(i.query);
        ASSERT_EQ(found.status, 0);
        EXPECT_EQ(found.item->value, i.item.value);
        EXPECT_EQ(found.item->accessibility, i.item.accessibility);
    }
    EXPECT_EQ(SecureKeychain::get("history-key", true), binary);
    const QStringList left = itemFiles();
    ASSERT_EQ(left.size(), 1) << left.join(", ").toStdString();
    EXPECT_TRUE(left.first().contains("/private/app.tavrin.other/"));
    EXPECT_EQ(session->count(), 5);

    // A second start finds nothing more to move.
    const auto again = service->moveIn(files);
    EXPECT_EQ(again.moved, 0);
    EXPECT_EQ(again.kept, 0);
}

TEST_F(SecretServiceKeychain, AnItemAlreadyInTheServiceWithAnotherValueKeepsItsFile)
{
    // Three files with three outcomes: a value that differs from the service's, one that is the
    // same, and one that cannot be parsed.
    FileKeychainBackend files;
    ASSERT_EQ(files.add(query("history-key", true), {"from the file", whenUnlocked}), 0);
    ASSERT_EQ(files.add(query("cloud-session", true), {"same", afterFirstUnlock}), 0);
    ASSERT_EQ(service->add(query("history-key", true), {"written since", whenUnlocked}), 0);
    ASSERT_EQ(service->add(query("cloud-session", true), {"same", afterFirstUnlock}), 0);
    // JSON cut off in the middle. It counts as neither moved nor kept, but its file stays, which
    // is why two files are left at the end while kept is 1.
    FileProtection::writeAtomically(files.itemPath(query("damaged", true)), "{\"service\":");

    const auto moved = service->moveIn(files);
    EXPECT_EQ(moved.moved, 1) << "the copy already there with the same value";
    EXPECT_EQ(moved.kept, 1) << "the value that differs stays in its file";
    // Neither side overwrites the other: the service goes on answering with its newer value and
    // the file still has the older one.
    EXPECT_EQ(SecureKeychain::get("history-key", true), "written since");
    EXPECT_EQ(files.find(query("history-key", true)).item->value, "from the file");
    // Once the service is known to hold the same value, the file is removed.
    EXPECT_EQ(files.find(query("cloud-session", true)).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(itemFiles().size(), 2) << "the differing item and the damaged file";
}

TEST_F(SecretServiceKeychain, OneChoiceAtStartUpThatASettingOverrides)
{
    // Without a setting, or with one that is not known, the choice depends on whether a Secret
    // Service can be reached; "file" wins even when one can.
    const struct {
        const char* name;
        std::optional<QByteArray> setting;
        bool busAddress;
        bool secretService;
    } cases[] = {
        {"a service answers", std::nullopt, true, true},
        {"no session bus", std::nullopt, false, false},
        {"set to file", QByteArray("file"), true, false},
        {"set to the service", QByteArray("secret-service"), true, true},
        {"an unknown setting is ignored", QByteArray("kwallet"), true, true},
    };
    // Read before the loop, because one row removes the variable.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnvironment setting("TAVRIN_INFO_TavrinKeychainBackend", c.setting);
        test::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", c.busAddress ? std::optional(address) : std::nullopt);
        // Must follow the two overrides: the choice is made at the next system() and then stays.
        KeychainBackend::setSystem(nullptr);
        const auto chosen = KeychainBackend::system();
        // Together with the next check: exactly one of the two backends, never neither.
        EXPECT_EQ(dynamic_cast<SecretServiceKeychainBackend*>(chosen.get()) != nullptr, c.secretService);
        EXPECT_EQ(dynamic_cast<FileKeychainBackend*>(chosen.get()) != nullptr, !c.secretService);
        EXPECT_EQ(KeychainBackend::system(), chosen) << "decided once";
    }
}

TEST_F(SecretServiceKeychain, NoSecretValueInALabelOrAnAttribute)
{
    const QByteArray secret("s3cr3t-value-that-must-not-leak");
    SecureKeychain::set(secret, "cloud-session", true);
    // The private place is covered too, as its items are labelled separately from the shared ones.
    SecureKeychain::set(secret, "verification-device-id-v1", false, true);
    // An empty dump would pass this check, so the next one requires a name that must be in it.
    EXPECT_FALSE(session->itemText().contains(QString::fromUtf8(secret)));
    EXPECT_TRUE(session->itemText().contains(QStringLiteral("cloud-session"))) << "the dump holds the items";
}
