// The Secret Service keychain against a real gnome-keyring-daemon in a private D-Bus session:
// a locked collection, prompts nobody accepts, two processes adding at once, moving file items
// in, and the choice of keychain at start-up with its log line.
#include "Platform/Keychain/FileKeychainBackend.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/System/Info.h"
#include "Platform/Keychain/SecretServiceKeychainBackend.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "support/Probes.h"
#include "support/ScopedEnvironment.h"
#include "support/SecretServiceSession.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace tavrin;
using test::messageOf;

namespace {

// Exercises SecretServiceKeychainBackend directly and through SecureKeychain, which reaches it as
// the system keychain that the fixture installs. Each test starts with an unlocked, emptied
// session and a temporary home, and ends with the installed keychain dropped and the session
// unlocked again, because the session can outlive a test. Where a second program matters, the
// tests start tavrin_model_helper and hand it its settings through the environment. Items to be
// moved are first written with FileKeychainBackend and then looked for on both sides, in the
// service and as files under the home.
constexpr auto whenUnlocked = KeychainAccessibility::whenUnlockedThisDeviceOnly;
constexpr auto afterFirstUnlock = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
const QString sharedGroup = QStringLiteral("group.app.tavrin.shared");

class SecretServiceKeychain : public ::testing::Test {
protected:
    test::TemporaryHome home;
    // Must name the same group as query(), because tests look up through the service what
    // SecureKeychain wrote to the shared place.
    test::ScopedEnvironment group{"TAVRIN_INFO_SharedKeychainAccessGroup", sharedGroup.toUtf8()};
    test::SecretServiceSession* session = nullptr;
    std::shared_ptr<SecretServiceKeychainBackend> service;

    void SetUp() override
    {
        QString why;
        session = test::SecretServiceSession::get(why);
        // A failure already recorded while getting the session fails the test. Without one, a null
        // session only means that the service cannot be run here, and the test is skipped.
        if (!session && HasFailure())
            GTEST_FAIL() << why.toStdString();
        if (!session)
            GTEST_SKIP() << why.toStdString();
        // Unlocking comes before clear() and is checked, so no test begins with a locked
        // collection or with items of the test before it.
        ASSERT_TRUE(session->unlock());
        session->clear();
        service = std::make_shared<SecretServiceKeychainBackend>();
        // From here on SecureKeychain and service work on the same backend object.
        KeychainBackend::setSystem(service);
    }
    void TearDown() override
    {
        // Null drops the installed keychain, so the next system() call chooses again. TearDown
        // also runs after a skipped or failed SetUp, which is why session is tested below.
        KeychainBackend::setSystem(nullptr);
        if (session)
            session->unlock();
    }

    static KeychainQuery query(const QString& account, bool shared)
    {
        // Without a group the query means the program's private place. The service name has to
        // match the one SecureKeychain uses, or items would not be found across the two.
        return {QStringLiteral("Tavrin.iOS.v1"), account, shared ? std::optional(sharedGroup) : std::nullopt};
    }
    // Runs tavrin_model_helper on `environment` with the Secret Service chosen.
    struct Run {
        int exitCode = -1;
        QString out, err;
        qint64 elapsed = 0;
    };
    // The environment is taken by value, so the setting added here reaches the helper but neither
    // the caller's copy nor this process.
    static Run helper(QProcessEnvironment environment, const QStringList& arguments)
    {
        environment.insert(QStringLiteral("TAVRIN_INFO_TavrinKeychainBackend"), QStringLiteral("secret-service"));
        QProcess p;
        p.setProcessEnvironment(environment);
        QElapsedTimer timer;
        // Started before the process, so elapsed includes the helper's launch as well as its
        // keychain call.
        timer.start();
        p.start(QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin_model_helper"), arguments);
        EXPECT_TRUE(p.waitForFinished(120'000)) << "the helper hangs";
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
                QString::fromUtf8(p.readAllStandardError()).trimmed(), timer.elapsed()};
    }

    // Item files left in the container's keychain folder.
    QStringList itemFiles() const
    {
        // Searches below every place folder, so files of other programs are listed too.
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
    // Written while unlocked, to give the locked calls an item to read, overwrite and delete.
    SecureKeychain::set(QByteArray("before"), "history-key", true);
    ASSERT_EQ(session->count(), 1);
    ASSERT_TRUE(session->lock());

    // Both reads expect this same text. A missing item must not be reported as missing while
    // locked, since a caller could then create a new one over an item it merely cannot see.
    const char* const locked = "无法读取安全存储（-25308），请解锁设备或检查签名。";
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

    // Locked calls must leave no trace: after unlocking, the value and the class are those from
    // before the overwrite and the delete.
    ASSERT_TRUE(session->unlock());
    EXPECT_EQ(SecureKeychain::get("history-key", true), "before");
    EXPECT_EQ(service->find(query("history-key", true)).item->accessibility, whenUnlocked);
}

// A service with no keyring yet asks for one when the first item is written; nobody says yes.
TEST_F(SecretServiceKeychain, AKeyringPromptDismissedOrLeftOpenIsARefusalThatWritesNothing)
{
    // A dismissed prompt must end the call quickly. A silent one ends only at the backend's own
    // callLimit, so that row allows the limit plus 30 seconds.
    const struct {
        const char* prompter;
        qint64 within;
    } cases[] = {
        {"dismiss", 10'000},
        {"silent", std::chrono::milliseconds(SecretServiceKeychainBackend::callLimit).count() + 30'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompter);
        QString why;
        // Each case gets its own session without a keyring, so the fixture's session and the other
        // case cannot provide one.
        const auto bare = test::SecretServiceSession::withoutKeyring(QString::fromLatin1(c.prompter), why);
        ASSERT_TRUE(bare) << why.toStdString();
        // libsecret loses a few bytes of each prompt's D-Bus proxy; the sanitizer pass would report them.
        QProcessEnvironment prompted = bare->environment();
        prompted.insert(QStringLiteral("ASAN_OPTIONS"), prompted.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        // Asks for one item under the prefix "prompted", which the read below looks up as
        // "prompted-0".
        const Run written = helper(prompted, {"keychain-add", "prompted", "1", "0"});
        EXPECT_EQ(written.exitCode, 1);
        // Only the last line is compared, since log lines may come before it. The code differs
        // from the -25308 of a locked collection.
        EXPECT_EQ(written.err.split(QLatin1Char('\n')).last(), "安全存储写入失败（-25293）") << "a refusal, not a missing or locked keychain: " << written.err.toStdString();
        EXPECT_LT(written.elapsed, c.within);
        // Reading back succeeds with "absent": nothing was stored, and a service without a keyring
        // counts as having no item, not as a failure.
        const Run read = helper(bare->environment(), {"keychain-get", "prompted-0", "shared"});
        EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
        EXPECT_EQ(read.out, "absent");
    }
}

TEST_F(SecretServiceKeychain, TwoProcessesAddingTheSameItemsAtOnceBothSucceedWithOneItemEach)
{
    // Set in this process, because the helpers below are given a copy of its environment.
    test::ScopedEnvironment choice("TAVRIN_INFO_TavrinKeychainBackend", "secret-service");
    constexpr int items = 40;
    // A common start time 1.5 seconds ahead lets both processes finish launching first, so that
    // their adds really overlap.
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
    for (auto& p : racers) {
        ASSERT_TRUE(p->waitForFinished(120'000));
        EXPECT_EQ(p->exitCode(), 0) << "a racing writer saw a failure: " << p->readAllStandardError().toStdString();
        // Only the prefix is checked, because how many duplicates each writer meets depends on
        // timing.
        EXPECT_TRUE(p->readAllStandardOutput().startsWith("duplicates="));
    }
    for (int i = 0; i < items; ++i) {
        const QString account = QStringLiteral("race-%1").arg(i);
        EXPECT_EQ(session->count({{"account", account}}), 1) << account.toStdString() << ": one item, not one per writer";
        // Either writer may have won, so the test asks for a value without saying whose.
        const auto value = SecureKeychain::get(account, true);
        ASSERT_TRUE(value) << account.toStdString();
    }
}

TEST_F(SecretServiceKeychain, AnotherProgramSeesTheSharedPlaceButNotOurOwn)
{
    test::ScopedEnvironment choice("TAVRIN_INFO_TavrinKeychainBackend", "secret-service");
    SecureKeychain::set(QByteArray("ours"), "cloud-session", true);
    SecureKeychain::set(QByteArray("mine"), "verification-device-id-v1", false, true);
    // Runs the helper as a separate program with this process's environment. An item that is not
    // there is printed as "absent" with exit code 0, so every call must succeed.
    auto get = [](const QString& account, const QString& place) {
        QProcess p;
        p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        p.start(QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin_model_helper"), {QStringLiteral("keychain-get"), account, place});
        EXPECT_TRUE(p.waitForFinished(30'000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    EXPECT_EQ(get("cloud-session", "shared"), "ours");
    // The private place belongs to one program, so the helper's own place is empty even for the
    // same account name.
    EXPECT_EQ(get("verification-device-id-v1", "private"), "absent");
    // The private item must not have ended up in the shared place either.
    EXPECT_EQ(get("verification-device-id-v1", "shared"), "absent");
}

TEST_F(SecretServiceKeychain, FileItemsMoveInWithEveryValueAndLeaveNoFile)
{
    FileKeychainBackend files;
    // The explicit length keeps the zero bytes: 3 bytes, 13 characters of text and a final zero
    // make 17. Read as a C string it would be empty.
    const QByteArray binary("\x00\x01\xff history key \x00", 17);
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
        // While this identifier is set, the same query leads to another program's private folder,
        // so the add does not meet our item of that name.
        test::ScopedEnvironment other("TAVRIN_INFO_BundleIdentifier", "app.tavrin.other");
        ASSERT_EQ(files.add(query("verification-device-id-v1", false), {"theirs", whenUnlocked}), 0);
    }
    const QStringList before = itemFiles();
    // Five of our own and one of the other program.
    ASSERT_EQ(before.size(), 6);

    // While the collection is locked nothing moves and nothing is lost.
    ASSERT_TRUE(session->lock());
    const auto refused = service->moveIn();
    EXPECT_EQ(refused.moved, 0);
    // The sixth file, the other program's, is not counted as kept.
    EXPECT_EQ(refused.kept, 5);
    EXPECT_EQ(itemFiles(), before);
    ASSERT_TRUE(session->unlock());

    // The real start-up: nothing chosen yet, a Secret Service answers.
    test::ScopedEnvironment automatic("TAVRIN_INFO_TavrinKeychainBackend", std::nullopt);
    // Drops the fixture's backend so that system() has to choose by itself, and that choice also
    // moves the file items in.
    KeychainBackend::setSystem(nullptr);
    EXPECT_NE(dynamic_cast<SecretServiceKeychainBackend*>(KeychainBackend::system().get()), nullptr);
    for (const auto& i : items) {
        SCOPED_TRACE(i.query.account.toStdString());
        // Asked of the fixture's backend, not the one just chosen, so the items must be in the
        // service itself and not in one object's memory.
        const KeychainLookup found = service->find(i.query);
        ASSERT_EQ(found.status, 0);
        EXPECT_EQ(found.item->value, i.item.value);
        EXPECT_EQ(found.item->accessibility, i.item.accessibility);
    }
    EXPECT_EQ(SecureKeychain::get("history-key", true), binary);
    const QStringList left = itemFiles();
    // Our five files are gone and the sixth is untouched.
    ASSERT_EQ(left.size(), 1) << left.join(", ").toStdString();
    EXPECT_TRUE(left.first().contains("/private/app.tavrin.other/"));
    EXPECT_EQ(session->count(), 5);

    // A second start finds nothing more to move.
    const auto again = service->moveIn();
    EXPECT_EQ(again.moved, 0);
    EXPECT_EQ(again.kept, 0);
}

TEST_F(SecretServiceKeychain, TwoProgramsStartingAtOnceMoveEveryFileItemInOnce)
{
    constexpr int count = 30;
    FileKeychainBackend files;
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(files.add(query(QStringLiteral("item-%1").arg(i), true), {QByteArray("value-") + QByteArray::number(i), whenUnlocked}), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TAVRIN_INFO_TavrinKeychainBackend"), QStringLiteral("secret-service"));
    std::vector<std::unique_ptr<QProcess>> programs;
    for (int i = 0; i < 2; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment);
        // Each program asks only for the last item, item-29. The other 29 have to move as part of
        // its start-up.
        p->start(QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin_model_helper"), {"keychain-get", QStringLiteral("item-%1").arg(count - 1), "shared"});
        programs.push_back(std::move(p));
    }
    for (auto& p : programs) {
        ASSERT_TRUE(p->waitForFinished(120'000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        // Both must read the value even while the other program is moving the same item, so there
        // may be no moment when it is in neither place.
        EXPECT_EQ(p->readAllStandardOutput().trimmed(), QByteArray("value-") + QByteArray::number(count - 1));
    }
    for (int i = 0; i < count; ++i) {
        const KeychainLookup found = service->find(query(QStringLiteral("item-%1").arg(i), true));
        ASSERT_EQ(found.status, 0) << i;
        EXPECT_EQ(found.item->value, QByteArray("value-") + QByteArray::number(i));
    }
    EXPECT_EQ(session->count(), count) << "one item each, not one per program";
    EXPECT_TRUE(itemFiles().isEmpty()) << itemFiles().join(", ").toStdString();
}

TEST_F(SecretServiceKeychain, AnItemTheServiceRefusedAtStartUpIsStillFoundAndMovesInWhenUsed)
{
    FileKeychainBackend files;
    ASSERT_EQ(files.add(query("history-key", true), {"key", whenUnlocked}), 0);
    ASSERT_EQ(files.add(query("cloud-session", true), {"session", afterFirstUnlock}), 0);
    ASSERT_EQ(files.add(query("verification-device-id-v1", false), {"device", afterFirstUnlock}), 0);
    ASSERT_TRUE(session->lock());
    // Locked, the service takes none of the three, and the files stay as the only copies.
    EXPECT_EQ(service->moveIn().kept, 3);
    EXPECT_EQ(messageOf([] { SecureKeychain::get("history-key", true); }), "无法读取安全存储（-25308），请解锁设备或检查签名。")
        << "locked, never missing: a missing history key would be made anew";
    ASSERT_TRUE(session->unlock());

    // From here each item is used in a different way while its only copy is still a file: read,
    // overwritten and deleted.
    EXPECT_EQ(SecureKeychain::get("history-key", true), "key");
    SecureKeychain::set(QByteArray("session 2"), "cloud-session", true);
    // The file copy has to go with the item, or a later lookup would find it and move it in again.
    SecureKeychain::set(std::nullopt, "verification-device-id-v1", false);
    EXPECT_EQ(service->find(query("history-key", true)).item->value, "key");
    EXPECT_EQ(service->find(query("cloud-session", true)).item->value, "session 2");
    EXPECT_EQ(service->find(query("cloud-session", true)).item->accessibility, afterFirstUnlock);
    EXPECT_EQ(SecureKeychain::get("verification-device-id-v1", false), std::nullopt) << "the deleted item does not come back";
    // The read and the overwritten item; the deleted one never reaches the service.
    EXPECT_EQ(session->count(), 2);
    EXPECT_TRUE(itemFiles().isEmpty()) << itemFiles().join(", ").toStdString();
}

TEST_F(SecretServiceKeychain, AnItemAlreadyInTheServiceWithAnotherValueKeepsItsFile)
{
    // Files a program on the file keychain wrote after the service had the items.
    FileKeychainBackend files;
    // Added to the service directly, before any file exists, so that the files below are the later
    // copies.
    ASSERT_EQ(service->add(query("history-key", true), {"in the service", whenUnlocked}), 0);
    ASSERT_EQ(service->add(query("cloud-session", true), {"same", afterFirstUnlock}), 0);
    ASSERT_EQ(files.add(query("history-key", true), {"from the file", whenUnlocked}), 0);
    ASSERT_EQ(files.add(query("cloud-session", true), {"same", afterFirstUnlock}), 0);
    // JSON cut off in the middle, which cannot be read as an item.
    FileProtection::writeAtomically(files.itemPath(query("damaged", true)), "{\"service\":");

    // Three files but only two counted: the damaged one is neither moved nor kept, and stays on
    // disk.
    const auto moved = service->moveIn();
    EXPECT_EQ(moved.moved, 1) << "the copy already there with the same value";
    EXPECT_EQ(moved.kept, 1) << "the value that differs stays in its file";
    // When both places hold the item, the service's value is the one read, while the file keeps
    // the other so that no value is lost.
    EXPECT_EQ(SecureKeychain::get("history-key", true), "in the service");
    EXPECT_EQ(files.find(query("history-key", true)).item->value, "from the file");
    EXPECT_EQ(files.find(query("cloud-session", true)).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(itemFiles().size(), 2) << "the differing item and the damaged file";

    // Once the item is written again the old file has nothing left to keep.
    SecureKeychain::set(QByteArray("written since"), "history-key", true);
    EXPECT_EQ(files.find(query("history-key", true)).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(SecureKeychain::get("history-key", true), "written since");
}

TEST_F(SecretServiceKeychain, OneChoiceAtStartUpThatASettingOverrides)
{
    enum class Chosen { service, files, none };
    // A setting of nullopt leaves the variable unset, and busAddress false takes the session bus
    // address away, so no service can be reached.
    const struct {
        const char* name;
        std::optional<QByteArray> setting;
        bool busAddress;
        Chosen chosen;
    } cases[] = {
        {"a service answers", std::nullopt, true, Chosen::service},
        {"no session bus: no keychain, never plain files", std::nullopt, false, Chosen::none},
        {"no session bus, files chosen", QByteArray("file"), false, Chosen::files},
        {"set to file", QByteArray("file"), true, Chosen::files},
        {"set to the service", QByteArray("secret-service"), true, Chosen::service},
        {"set to the service, no session bus", QByteArray("secret-service"), false, Chosen::none},
        {"an unknown setting is ignored", QByteArray("kwallet"), true, Chosen::service},
    };
    // Read once before the loop, because each pass overrides or removes the variable.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedEnvironment setting("TAVRIN_INFO_TavrinKeychainBackend", c.setting);
        test::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", c.busAddress ? std::optional(address) : std::nullopt);
        // Without this reset the choice of the previous case would be returned again.
        KeychainBackend::setSystem(nullptr);
        const auto chosen = KeychainBackend::system();
        // Together the two casts tell the three outcomes apart: for none, both must be null.
        EXPECT_EQ(dynamic_cast<SecretServiceKeychainBackend*>(chosen.get()) != nullptr, c.chosen == Chosen::service);
        EXPECT_EQ(dynamic_cast<FileKeychainBackend*>(chosen.get()) != nullptr, c.chosen == Chosen::files);
        if (c.chosen == Chosen::none) {
            // Even with no keychain system() returns an object, and its operations answer
            // notAvailable.
            EXPECT_EQ(chosen->find(query("history-key", true)).status, KeychainStatus::notAvailable);
            EXPECT_EQ(chosen->add(query("history-key", true), {"key", whenUnlocked}), KeychainStatus::notAvailable);
            // The refused add must not have fallen back to files; not even the folder was made.
            EXPECT_FALSE(QFileInfo::exists(FileKeychainBackend().rootPath()));
        } else {
            EXPECT_EQ(KeychainBackend::system(), chosen) << "decided once";
        }
    }
    // Once the service answers, the next call makes the choice.
    test::ScopedEnvironment automatic("TAVRIN_INFO_TavrinKeychainBackend", std::nullopt);
    {
        test::ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        KeychainBackend::setSystem(nullptr);
        EXPECT_EQ(dynamic_cast<SecretServiceKeychainBackend*>(KeychainBackend::system().get()), nullptr);
    }
    // No reset in between: the answer of "no keychain" is not held on to, unlike the settled
    // choices above that are decided once.
    EXPECT_NE(dynamic_cast<SecretServiceKeychainBackend*>(KeychainBackend::system().get()), nullptr);
}

TEST_F(SecretServiceKeychain, TheChoiceIsLoggedOnceAndNoLogLineHoldsASecret)
{
    const QByteArray secret("s3cr3t-value-that-must-not-leak");
    FileKeychainBackend files;
    ASSERT_EQ(files.add(query("history-key", true), {secret, whenUnlocked}), 0);
    ASSERT_EQ(files.add(query("cloud-session", true), {secret + "-session", afterFirstUnlock}), 0);
    // The closing brace is missing, so the file is unreadable as JSON but still holds the secret,
    // which an error message quoting the content would reveal.
    FileProtection::writeAtomically(files.itemPath(query("damaged", true)), "{\"data\":\"" + secret.toBase64() + "\"");

    // Qt takes a plain function pointer as its handler, so the lambda cannot capture; it reaches
    // the list through this static pointer, which must be set before the handler is installed.
    static QStringList* lines = nullptr;
    QStringList captured;
    lines = &captured;
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
        lines->append(QString::fromUtf8(context.category ? context.category : "") + QLatin1Char(' ') + message);
    });
    {
        test::ScopedEnvironment automatic("TAVRIN_INFO_TavrinKeychainBackend", std::nullopt);
        KeychainBackend::setSystem(nullptr);
        // Makes the choice and moves the two good items in; the second call must neither choose
        // nor log again.
        const auto chosen = KeychainBackend::system();
        EXPECT_EQ(KeychainBackend::system(), chosen);
        EXPECT_EQ(SecureKeychain::get("history-key", true), secret);
        SecureKeychain::set(secret, "verification-device-id-v1", false, true);
        // The damaged file is reported when its item is asked for, although the service is the
        // chosen keychain.
        EXPECT_EQ(messageOf([] { SecureKeychain::get("damaged", true); }), "无法读取安全存储（-26275），请解锁设备或检查签名。");
        ASSERT_TRUE(session->lock());
        // A failing write with the secret in hand, so that whatever is logged on the error path is
        // captured too.
        EXPECT_NE(messageOf([&] { SecureKeychain::set(secret, "history-key", true); }), "");
        ASSERT_TRUE(session->unlock());
    }
    // The earlier handler is back before the checks, so their own messages are not captured.
    qInstallMessageHandler(previous);

    const QStringList decisions = captured.filter(QStringLiteral("keychain_backend"));
    ASSERT_EQ(decisions.size(), 1) << captured.join("\n").toStdString();
    // The first word is the logging category, put there by the handler above. The damaged file
    // appears in neither count.
    EXPECT_EQ(decisions.first(), "Keychain keychain_backend chosen=secret-service reason=answered moved=2 kept=0");
    for (const QString& line : captured) {
        // The secret is looked for as plain text, as Base64 and in hexadecimal, since an encoded
        // copy would reveal it just as well.
        for (const QByteArray& form : {secret, secret.toBase64(), secret.toHex()})
            EXPECT_FALSE(line.contains(QString::fromLatin1(form))) << line.toStdString();
    }
}

TEST_F(SecretServiceKeychain, NoSecretValueInALabelOrAnAttribute)
{
    const QByteArray secret("s3cr3t-value-that-must-not-leak");
    SecureKeychain::set(secret, "cloud-session", true);
    SecureKeychain::set(secret, "verification-device-id-v1", false, true);
    EXPECT_FALSE(session->itemText().contains(QString::fromUtf8(secret)));
    // Guards the check above, which an empty dump would also pass.
    EXPECT_TRUE(session->itemText().contains(QStringLiteral("cloud-session"))) << "the dump holds the items";
}
