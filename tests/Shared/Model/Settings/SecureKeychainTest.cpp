// Keychain items: both places, accessibility classes, missing items against failures, and
// the five messages with their status figures, on the file keychain and the Secret Service.
#include "BuildConstants.h"
#include "Platform/Keychain/FileKeychainBackend.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/System/Info.h"
#include "Platform/Keychain/SecretServiceKeychainBackend.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "support/Probes.h"
#include "support/ScopedEnvironment.h"
#include "support/SecretServiceSession.h"

#include <QDir>
#include <QFileInfo>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

using namespace tavrin;
using test::messageOf;

namespace {

constexpr auto whenUnlocked = KeychainAccessibility::whenUnlockedThisDeviceOnly;
constexpr auto afterFirstUnlock = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;

// The same behaviour on both keychains: the file keychain of the container, and the session's
// Secret Service (a private gnome-keyring-daemon).
class Keychain : public ::testing::TestWithParam<std::string> {
protected:
    test::TemporaryHome home;
    test::ScopedEnvironment group{"TAVRIN_INFO_SharedKeychainAccessGroup", "group.app.tavrin.shared"};
    // The backend installed for SecureKeychain is also kept here, so tests can plant items and
    // inspect accessibility classes without going through SecureKeychain's own rules.
    std::shared_ptr<KeychainBackend> store;
    // Stays null on the file keychain; sharedPlacesEmpty uses that to tell which backend is
    // running.
    test::SecretServiceSession* session = nullptr;

    void SetUp() override
    {
        if (GetParam() == "secretservice") {
            QString why;
            session = test::SecretServiceSession::get(why);
            // A missing session counts as a failure only if a test failure was recorded while
            // getting it; otherwise the case is skipped. Both macros return from SetUp, so no
            // backend is installed and googletest does not run the test body.
            if (!session && HasFailure())
                GTEST_FAIL() << why.toStdString();
            if (!session)
                GTEST_SKIP() << why.toStdString();
            // The tests assume an empty keychain, for instance when "never-written" must read as
            // nothing, so items left in the session have to go first.
            session->clear();
            store = std::make_shared<SecretServiceKeychainBackend>();
        } else {
            store = std::make_shared<FileKeychainBackend>();
        }
        KeychainBackend::setSystem(store);
    }
    // googletest calls this after a skipped or failed SetUp as well. It takes the backend out of
    // the process-wide slot, so that the next test does not inherit it.
    void TearDown() override { KeychainBackend::setSystem(nullptr); }

    KeychainQuery query(const QString& account, bool shared) const
    {
        // A query without a group addresses the program's own place. The group named here has to
        // equal the one set in the environment above, or stored() would look somewhere other than
        // where SecureKeychain writes.
        return {"Tavrin.iOS.v1", account, shared ? std::optional<QString>("group.app.tavrin.shared") : std::nullopt};
    }
    std::optional<KeychainItem> stored(const QString& account, bool shared) { return store->find(query(account, shared)).item; }

    // Nothing at all in a shared place of the keychain.
    bool sharedPlacesEmpty(const QString& containerPath)
    {
        if (session) {
            // The service may hold items under this program's own identifier and still count as
            // having nothing shared; any other group makes the answer false.
            const auto groups = session->accessGroups();
            return groups.isEmpty() || groups == QSet<QString>{Info::programIdentifier()};
        }
        // The container is passed in because a test may have replaced the fixture's home with one
        // of its own.
        return !QFileInfo::exists(containerPath + "/Keychain/shared");
    }
};

} // namespace

TEST_P(Keychain, MissingItemsReadAsNothingAndDeleteQuietlyInBothPlaces)
{
    for (bool shared : {false, true}) {
        EXPECT_EQ(SecureKeychain::get("never-written", shared), std::nullopt);
        // Writing nullopt is the way to delete, and deleting an item that does not exist has to
        // succeed.
        EXPECT_NO_THROW(SecureKeychain::set(std::nullopt, "never-written", shared));
    }
    EXPECT_NO_THROW(SecureKeychain::prepareBackgroundCloudSession());
    EXPECT_TRUE(sharedPlacesEmpty(home.path())) << "nothing was written";
}

TEST_P(Keychain, AddUpdateReadDeleteKeepThePlacesApart)
{
    // Both writes use the same account name, so only the place tells the items apart. Every later
    // step changes one of them and reads the other to see that it stayed as it was.
    SecureKeychain::set(QByteArray("private value"), "history-key", false);
    SecureKeychain::set(QByteArray("shared value"), "history-key", true);
    EXPECT_EQ(SecureKeychain::get("history-key", false), "private value");
    EXPECT_EQ(SecureKeychain::get("history-key", true), "shared value");

    // The length is given because the value starts with a zero byte: 0x00, 0xff, a space and "new"
    // make 6 bytes, while a length found by searching for the terminator would be 0.
    SecureKeychain::set(QByteArray("\x00\xff new", 6), "history-key", true);
    EXPECT_EQ(SecureKeychain::get("history-key", true), QByteArray("\x00\xff new", 6));
    EXPECT_EQ(SecureKeychain::get("history-key", false), "private value");

    SecureKeychain::set(std::nullopt, "history-key", true);
    EXPECT_EQ(SecureKeychain::get("history-key", true), std::nullopt);
    EXPECT_EQ(SecureKeychain::get("history-key", false), "private value");
    SecureKeychain::set(std::nullopt, "history-key", false);
    EXPECT_EQ(SecureKeychain::get("history-key", false), std::nullopt);
}

TEST_P(Keychain, ClassesOfNewAndChangedItems)
{
    const struct {
        const char* name;
        const char* account;
        bool shared;
        // Passed as the last argument of SecureKeychain::set, it asks for the after-first-unlock
        // class explicitly.
        bool afterFirstUnlockArg;
        // Unasked, only the two shared cloud-session accounts get the after-first-unlock class.
        // The same "cloud-session" account in the app's own place stays when-unlocked, so the rule
        // depends on place and account together.
        KeychainAccessibility created;
    } creations[] = {
        {"history key, shared", "history-key", true, false, whenUnlocked},
        {"cloud session, shared", "cloud-session", true, false, afterFirstUnlock},
        {"session generation, shared", "cloud-session-generation", true, false, afterFirstUnlock},
        {"cloud session, app-private", "cloud-session", false, false, whenUnlocked},
        {"device id, app-private, asked for", "verification-device-id-v1", false, true, afterFirstUnlock},
        {"inbox key, shared, asked for", "verification-inbox-shared-key-v1", true, true, afterFirstUnlock},
    };
    for (const auto& c : creations) {
        SCOPED_TRACE(c.name);
        // The items stay in the keychain after the loop, and the steps below go on with the shared
        // "history-key" and "cloud-session" made here.
        SecureKeychain::set(QByteArray("v1"), c.account, c.shared, c.afterFirstUnlockArg);
        EXPECT_EQ(stored(c.account, c.shared)->accessibility, c.created);
    }

    // An existing when-unlocked item keeps its class on a plain write and moves when asked.
    SecureKeychain::set(QByteArray("v2"), "history-key", true);
    EXPECT_EQ(stored("history-key", true)->accessibility, whenUnlocked);
    SecureKeychain::set(QByteArray("v3"), "history-key", true, true);
    // Asking moves an existing item too, so the class can change after creation, but only towards
    // after-first-unlock.
    EXPECT_EQ(stored("history-key", true)->accessibility, afterFirstUnlock);
    SecureKeychain::set(QByteArray("v4"), "history-key", true);
    EXPECT_EQ(stored("history-key", true)->accessibility, afterFirstUnlock) << "a plain write never moves it back";
    EXPECT_EQ(SecureKeychain::get("history-key", true), "v4");

    // A shared cloud-session item made when-unlocked elsewhere is moved by any write.
    ASSERT_EQ(store->update(query("cloud-session", true), {std::nullopt, whenUnlocked}), 0);
    // The update just before changed the class and left the value out, putting the item back to
    // when-unlocked. This write does not ask for a class, so the move comes from the account and
    // place alone.
    SecureKeychain::set(QByteArray("v2"), "cloud-session", true);
    EXPECT_EQ(stored("cloud-session", true)->accessibility, afterFirstUnlock);
}

TEST_P(Keychain, PreparingBackgroundSessionMovesOnlyTheSharedCloudItems)
{
    // The items are added through the backend because SecureKeychain::set would give the shared
    // cloud session its later class at once, leaving nothing to move. A status of 0 is success.
    ASSERT_EQ(store->add(query("cloud-session", true), {"session", whenUnlocked}), 0);
    ASSERT_EQ(store->add(query("cloud-session-generation", false), {"7", whenUnlocked}), 0);
    ASSERT_EQ(store->add(query("history-key", true), {"key", whenUnlocked}), 0);
    SecureKeychain::prepareBackgroundCloudSession();
    EXPECT_EQ(stored("cloud-session", true)->accessibility, afterFirstUnlock);
    // The move must change the class alone; the value has to come through it unchanged.
    EXPECT_EQ(stored("cloud-session", true)->value, "session");
    EXPECT_EQ(stored("cloud-session-generation", true), std::nullopt) << "a missing item is not created";
    // The generation item exists only in the app's own place here. It must neither be moved nor be
    // taken for the missing shared one.
    EXPECT_EQ(stored("cloud-session-generation", false)->accessibility, whenUnlocked);
    EXPECT_EQ(stored("history-key", true)->accessibility, whenUnlocked);
}

TEST_P(Keychain, WithoutASharedGroupBothPlacesAreOne)
{
    test::TemporaryHome fresh;
    // An empty group is a setting of its own, distinct from an unset variable, which falls back to
    // the build's group in the next test. With it, the shared flag no longer selects another
    // place.
    test::ScopedEnvironment noGroup("TAVRIN_INFO_SharedKeychainAccessGroup", "");
    SecureKeychain::set(QByteArray("written shared"), "cloud-session", true);
    EXPECT_EQ(SecureKeychain::get("cloud-session", false), "written shared");
    // This write goes the other way, from private to shared, and replaces the same item, so the
    // read below sees the new value instead of the earlier one.
    SecureKeychain::set(QByteArray("written private"), "cloud-session", false);
    EXPECT_EQ(SecureKeychain::get("cloud-session", true), "written private");
    EXPECT_TRUE(sharedPlacesEmpty(fresh.path()));
}

// Nothing set: the three programs share the build's app group, apart from each one's own place.
TEST_P(Keychain, UnsetTheSharedGroupIsTheBuildsAppGroup)
{
    test::TemporaryHome fresh;
    // Passing nullopt leaves the variable unset, where an empty string would switch sharing off.
    test::ScopedEnvironment unset("TAVRIN_INFO_SharedKeychainAccessGroup", std::nullopt);
    SecureKeychain::set(QByteArray("shared"), "history-key", true);
    // The item was written as shared, so finding nothing here proves that the fallback group is
    // separate from the program's own place.
    EXPECT_EQ(SecureKeychain::get("history-key", false), std::nullopt);
    // Data and size are passed together, so the conversion does not depend on a terminator after
    // the constant.
    const QString appGroup = QString::fromUtf8(BuildConstants::appGroup.data(), qsizetype(BuildConstants::appGroup.size()));
    // The query is spelled out because the fixture's helper would name the fixture's group, not
    // the one from the build.
    const KeychainLookup found = store->find({"Tavrin.iOS.v1", "history-key", appGroup});
    ASSERT_EQ(found.status, 0);
    EXPECT_EQ(found.item->value, "shared");
}

// SetUp compares the parameter with "secretservice" and takes anything else as the file keychain.
// The same strings become test name suffixes, for which googletest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Backends, Keychain, ::testing::Values(std::string("file"), std::string("secretservice")),
                         [](const auto& info) { return info.param; });

namespace {

// Faults only files can have.
class KeychainFiles : public ::testing::Test {
protected:
    test::TemporaryHome home;
    test::ScopedEnvironment group{"TAVRIN_INFO_SharedKeychainAccessGroup", "group.app.tavrin.shared"};
    // Used only to learn where an item's file lies. SecureKeychain works through the separate
    // instance installed in SetUp, and both arrive at the same paths in the temporary home.
    FileKeychainBackend files;

    void SetUp() override { KeychainBackend::setSystem(std::make_shared<FileKeychainBackend>()); }
    void TearDown() override { KeychainBackend::setSystem(nullptr); }

    KeychainQuery query(const QString& account, bool shared) const
    {
        return {"Tavrin.iOS.v1", account, shared ? std::optional<QString>("group.app.tavrin.shared") : std::nullopt};
    }
};

} // namespace

TEST_F(KeychainFiles, RealFaultsGiveTheirMessagesAndChangeNothing)
{
    // A directory where the item file should be.
    const QString blocked = files.itemPath(query("cloud-session", true));
    // mkpath creates the parent folders as well, so the only obstacle is that the item's own path
    // is a directory.
    ASSERT_TRUE(QDir().mkpath(blocked));
    EXPECT_EQ(messageOf([] { SecureKeychain::get("cloud-session", true); }),
              "无法读取安全存储（-36），请解锁设备或检查签名。");
    EXPECT_EQ(messageOf([] { SecureKeychain::set(QByteArray("x"), "cloud-session", true); }), "安全存储更新失败（-36）");
    EXPECT_EQ(messageOf([] { SecureKeychain::set(std::nullopt, "cloud-session", true); }), "安全存储删除失败（-36）");
    EXPECT_EQ(messageOf([] { SecureKeychain::prepareBackgroundCloudSession(); }),
              "无法准备锁屏同步凭证（-36），请解锁后重试");
    // The refused delete must not clear the directory away either.
    EXPECT_TRUE(QFileInfo(blocked).isDir());

    // A damaged item file: read and write refuse it and leave its bytes alone.
    const QString damaged = files.itemPath(query("history-key", true));
    // The text breaks off after a key, so it cannot be parsed. The status differs from the one for
    // the directory above, which keeps unreadable content apart from a path that cannot be read.
    FileProtection::writeAtomically(damaged, "{\"service\":");
    EXPECT_EQ(messageOf([] { SecureKeychain::get("history-key", true); }),
              "无法读取安全存储（-26275），请解锁设备或检查签名。");
    EXPECT_EQ(messageOf([] { SecureKeychain::set(QByteArray("new"), "history-key", true); }),
              "安全存储更新失败（-26275）");
    // A write does not replace an item it cannot decode; the partial content is still there after
    // the failed set.
    EXPECT_EQ(FileProtection::readAll(damaged), "{\"service\":");

    // A file where this program's place should be: nothing to update, and the add fails.
    const QString place = QFileInfo(files.itemPath(query("history-key", false))).path();
    // Only the parent of the place is created. The place itself has to remain free for the plain
    // file written next.
    FileProtection::ensureDirectory(QFileInfo(place).path());
    FileProtection::writeAtomically(place, "not a folder");
    EXPECT_EQ(SecureKeychain::get("history-key", false), std::nullopt);
    // The message is the one for writing, not for updating: the update found no item, so set went
    // on to add, and that call failed.
    EXPECT_EQ(messageOf([] { SecureKeychain::set(QByteArray("x"), "history-key", false); }), "安全存储写入失败（-36）");
    EXPECT_EQ(FileProtection::readAll(place), "not a folder");
}

namespace {

// Answers with scripted statuses, for the figures no real fault here produces.
class ScriptedBackend : public KeychainBackend {
public:
    // Each operation has its own queue, taken from the front, so a row lists the answers in the
    // order in which the calls of that kind will come.
    std::deque<KeychainLookup> finds;
    std::deque<int> updates, adds, removes;
    QStringList calls;

    // The query is ignored here and in the other three, so the scripts settle how many calls are
    // made and in which order, not which item they name.
    KeychainLookup find(const KeychainQuery&) override { return next(finds, "find"); }
    int update(const KeychainQuery&, const KeychainChanges&) override { return next(updates, "update"); }
    int add(const KeychainQuery&, const KeychainItem&) override { return next(adds, "add"); }
    int remove(const KeychainQuery&) override { return next(removes, "remove"); }

private:
    template <typename T>
    T next(std::deque<T>& queue, const char* name)
    {
        // The name is recorded before the queue is checked, so a call beyond the script still
        // appears in the list.
        calls << name;
        if (queue.empty())
            throw std::logic_error(std::string("unexpected ") + name);
        T value = queue.front();
        queue.pop_front();
        return value;
    }
};

// Installs a backend for one scope. The destructor clears the process-wide slot even when the
// scope is left early, so no scripted backend reaches the next row.
struct UseBackend {
    explicit UseBackend(std::shared_ptr<KeychainBackend> b) { KeychainBackend::setSystem(std::move(b)); }
    ~UseBackend() { KeychainBackend::setSystem(nullptr); }
};

} // namespace

TEST(KeychainStatuses, EveryStatusBecomesItsMessage)
{
    // A write tries update first and adds only after -25300, the status for a missing item. If the
    // add gives -25299, for a duplicate, it starts over: -25300, -25299, then 0 makes update, add,
    // update and succeeds. With duplicates each time it gives up after three rounds, six calls,
    // and reports the add's status.
    const struct {
        const char* name;
        std::function<void(ScriptedBackend&)> script;
        std::function<void()> call;
        // The text "<no ClipboardFailure>" is what messageOf gives when the call succeeds. A read
        // with status 0 but no item is not a success: it fails with the figure 0 in its message.
        const char* message;
        QStringList calls;
    } cases[] = {
        {"read, device locked", [](auto& b) { b.finds = {{-25308, std::nullopt}}; },
         [] { SecureKeychain::get("a"); }, "无法读取安全存储（-25308），请解锁设备或检查签名。", {"find"}},
        {"read, success without bytes", [](auto& b) { b.finds = {{0, std::nullopt}}; },
         [] { SecureKeychain::get("a"); }, "无法读取安全存储（0），请解锁设备或检查签名。", {"find"}},
        {"update refused", [](auto& b) { b.updates = {-25308}; },
         [] { SecureKeychain::set(QByteArray("v"), "a"); }, "安全存储更新失败（-25308）", {"update"}},
        {"add refused", [](auto& b) { b.updates = {-25300}; b.adds = {-34018}; },
         [] { SecureKeychain::set(QByteArray("v"), "a"); }, "安全存储写入失败（-34018）", {"update", "add"}},
        {"delete refused", [](auto& b) { b.removes = {-25293}; },
         [] { SecureKeychain::set(std::nullopt, "a"); }, "安全存储删除失败（-25293）", {"remove"}},
        {"prepare stops at the first failure", [](auto& b) { b.updates = {-25308}; },
         [] { SecureKeychain::prepareBackgroundCloudSession(); }, "无法准备锁屏同步凭证（-25308），请解锁后重试", {"update"}},
        {"prepare goes past a missing item", [](auto& b) { b.updates = {-25300, -61}; },
         [] { SecureKeychain::prepareBackgroundCloudSession(); }, "无法准备锁屏同步凭证（-61），请解锁后重试", {"update", "update"}},
        // Another process added the item between our update and add: the write becomes an update.
        {"duplicate add retried as update", [](auto& b) { b.updates = {-25300, 0}; b.adds = {-25299}; },
         [] { SecureKeychain::set(QByteArray("v"), "a"); }, "<no ClipboardFailure>", {"update", "add", "update"}},
        {"duplicate, then the item vanished again", [](auto& b) { b.updates = {-25300, -25300}; b.adds = {-25299, 0}; },
         [] { SecureKeychain::set(QByteArray("v"), "a"); }, "<no ClipboardFailure>", {"update", "add", "update", "add"}},
        {"duplicate whose retry fails", [](auto& b) { b.updates = {-25300, -25308}; b.adds = {-25299}; },
         [] { SecureKeychain::set(QByteArray("v"), "a"); }, "安全存储更新失败（-25308）", {"update", "add", "update"}},
        {"duplicates without end", [](auto& b) { b.updates = {-25300, -25300, -25300}; b.adds = {-25299, -25299, -25299}; },
         [] { SecureKeychain::set(QByteArray("v"), "a"); }, "安全存储写入失败（-25299）",
         {"update", "add", "update", "add", "update", "add"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new backend for each row starts with empty queues and an empty call list.
        auto backend = std::make_shared<ScriptedBackend>();
        c.script(*backend);
        UseBackend use(backend);
        EXPECT_EQ(messageOf(c.call), c.message);
        // The message alone would not show a superfluous call, such as a second update after
        // prepare's first failure; the recorded sequence does.
        EXPECT_EQ(backend->calls, c.calls);
    }
}

// Plain files only when chosen: without a Secret Service every call says what to start or install,
// and nothing lands in the container.
TEST(KeychainChoice, WithoutASessionBusNothingIsStoredUnlessFilesAreChosen)
{
    const QString noKeyring = QStringLiteral(
        "找不到系统密钥环（Secret Service），未保存任何密钥。请启动 gnome-keyring-daemon 或 KWallet；未安装时请先安装 gnome-keyring。");
    const struct {
        const char* name;
        // nullopt leaves the setting out altogether. That row and the one with an unknown name
        // must end like the row that names the service, not fall back to files.
        std::optional<QByteArray> setting;
        bool stored;
    } cases[] = {
        {"nothing chosen", std::nullopt, false},
        {"the service chosen", QByteArray("secret-service"), false},
        {"an unknown choice", QByteArray("kwallet"), false},
        {"files chosen", QByteArray("file"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryHome home;
        test::ScopedEnvironment setting("TAVRIN_INFO_TavrinKeychainBackend", c.setting);
        test::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        // Clearing the slot comes after both variables are set, so that the backend is chosen
        // under this row's environment and not carried over from earlier.
        KeychainBackend::setSystem(nullptr);
        const std::string expected = c.stored ? "<no ClipboardFailure>" : noKeyring.toStdString();
        EXPECT_EQ(messageOf([] { SecureKeychain::set(QByteArray("key"), "history-key", true); }), expected);
        EXPECT_EQ(messageOf([] { SecureKeychain::get("history-key", true); }), expected);
        // Nothing was ever stored under this account, so with files chosen the delete passes
        // quietly, while without a keychain even this delete has to report the failure.
        EXPECT_EQ(messageOf([] { SecureKeychain::set(std::nullopt, "cloud-session", false); }), expected);
        EXPECT_EQ(messageOf([] { SecureKeychain::prepareBackgroundCloudSession(); }), expected);
        // The folder's existence is tested in both directions: it must appear when files are
        // chosen and must not appear otherwise, not even empty.
        EXPECT_EQ(QFileInfo::exists(home.path() + "/Keychain"), c.stored);
        if (c.stored) {
            EXPECT_EQ(SecureKeychain::get("history-key", true), "key");
        }
    }
    // The last row left a file backend chosen for a home that is now gone, so the slot is cleared
    // once more for the tests that follow.
    KeychainBackend::setSystem(nullptr);
}
