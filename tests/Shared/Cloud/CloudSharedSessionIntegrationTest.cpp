// The sign-in session shared by real processes through the keychain: a change in one ends the
// other's work with CancellationError and makes it reload; stale work writes nothing; a client
// given a copy of the session never writes it back over a newer one.
#include "support/CloudClientFixture.h"
#include "support/ThrottledLink.h"

#include "Platform/Core/CancellationError.h"
#include "Platform/Keychain/KeychainBackend.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Model/Settings/SecureKeychain.h"

#include <QElapsedTimer>
#include <QProcess>

using namespace tavrin;
using namespace tavrin::test;
using namespace std::chrono_literals;

namespace {

std::optional<QByteArray> storedBytes()
{
    return SecureKeychain::get(QStringLiteral("cloud-session"), true);
}

CloudCredentials stored()
{
    const auto bytes = storedBytes();
    return bytes ? CloudCredentials::fromJson(Json::parse(*bytes)) : CloudCredentials();
}

// tavrin_cloud_helper in its own process, sharing this test's container and keychain.
class Helper {
public:
    Helper(const CloudProcess& cloud, QStringList arguments)
    {
        process_.setProgram(QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin_cloud_helper"));
        process_.setArguments(QStringList{cloud.restBase().toString(), cloud.relayBase().toString()} + arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
    }
    ~Helper()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // The next line it prints (bounded wait).
    QString line(int timeoutMs = 30000)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!process_.canReadLine() && elapsed.elapsed() < timeoutMs) {
            if (!process_.waitForReadyRead(200) && process_.state() == QProcess::NotRunning)
                break;
        }
        return QString::fromUtf8(process_.readLine()).trimmed();
    }
    void tell(const QByteArray& text) { process_.write(text + '\n'); }
    int finish()
    {
        process_.waitForFinished(30000);
        return process_.exitCode();
    }

private:
    QProcess process_;
};

} // namespace

class CloudSharedSessionIntegrationTest : public CloudClientTest {
protected:
    // A sign-in code for `email`, asked for by a client of this process.
    QString codeFor(CloudAPI& api, const QString& email)
    {
        settle(api.sendCode(email));
        return cloud->latestCode(email).value_or(QString());
    }
};

TEST_P(CloudSharedSessionIntegrationTest, ASignInElsewhereEndsTheOtherProcesssWorkAndItReloads)
{
    auto api = makeClient();
    signIn(*api, newEmail());
    Helper watcher(*cloud, {QStringLiteral("watch")});
    ASSERT_EQ(watcher.line(), QStringLiteral("ready"));

    // This process signs in to another account: the other one's calls see each new marker, end
    // with a cancellation and reload, until it holds the new session.
    const CloudCredentials other = signIn(*api, newEmail());
    QString line;
    for (int i = 0; i < 6 && line != QStringLiteral("reloaded ") + other.owner; ++i) {
        line = watcher.line();
        EXPECT_TRUE(line == QLatin1String("cancelled") || line.startsWith(QLatin1String("reloaded "))) << line.toStdString();
    }
    EXPECT_EQ(line, QStringLiteral("reloaded ") + other.owner);
    EXPECT_EQ(stored(), other) << "the stopped work wrote nothing";

    // The other way round: a sign-in in the helper, noticed here.
    const QString email = newEmail();
    const QString code = codeFor(*api, email);
    Helper login(*cloud, {QStringLiteral("login"), email, code});
    const QString owner = login.line();
    ASSERT_TRUE(owner.startsWith(QStringLiteral("owner "))) << owner.toStdString();
    EXPECT_EQ(login.finish(), 0);
    const auto bytes = storedBytes();

    const auto stale = runUntilFinished(api->rpc(QStringLiteral("head")));
    EXPECT_TRUE(stale.threw<CancellationError>());
    EXPECT_EQ(storedBytes(), bytes);
    EXPECT_EQ(api->reloadSharedSession().owner, owner.mid(6));
    EXPECT_TRUE(settle(api->rpc(QStringLiteral("head"))).contains("cursor"));
}

TEST_P(CloudSharedSessionIntegrationTest, EveryMarkerOtherProcessesWriteIsSeenAtTheNextCheck)
{
    auto api = makeClient();
    signIn(*api, newEmail());
    // Three other processes take turns at moving the marker, each right after this one read it: a
    // marker of the same length, most often within the same tick of the file clock, the old file's
    // number free again. However this process keeps its reads cheap, it must see every one.
    constexpr int rounds = 25;
    std::vector<std::unique_ptr<Helper>> others;
    for (int i = 0; i < 3; ++i) {
        others.push_back(std::make_unique<Helper>(*cloud, QStringList{QStringLiteral("rotate"), QString::number(rounds)}));
        ASSERT_EQ(others.back()->line(), QStringLiteral("ready"));
    }
    for (int round = 0; round < rounds; ++round) {
        for (auto& other : others) {
            ASSERT_NO_THROW(api->checkSharedSession());
            ASSERT_NO_THROW(api->checkSharedSession());
            other->tell("next");
            const QString line = other->line();
            ASSERT_TRUE(line.startsWith(QLatin1String("marker "))) << line.toStdString();
            EXPECT_THROW(api->checkSharedSession(), CancellationError) << "round " << round;
            api->reloadSharedSession();
            EXPECT_EQ(api->sharedGeneration(), line.mid(7).toUtf8()) << "round " << round;
        }
    }
    for (auto& other : others)
        EXPECT_EQ(other->finish(), 0);
}

TEST_P(CloudSharedSessionIntegrationTest, AnAnswerArrivingAfterAnotherProcessSignedOutIsDropped)
{
    auto api = makeClient();
    signIn(*api, newEmail());
    // A big answer kept in flight on a slow link while the helper signs out.
    const std::string id = uuid();
    const std::string data(524288, 'Z');
    settle(api->rpc(QStringLiteral("publish"), publishBody(id, uuid(), data, digestOf(data))));

    ThrottledLink link(cloud->restBase());
    CloudAPI::Options options;
    options.endpoints = CloudEndpoints::at(link.base(), cloud->relayBase());
    auto slow = std::make_unique<CloudAPI>(options);
    settle(slow->token());
    const int epoch = slow->epoch();
    link.hold();
    auto part = watch(slow->rpc(QStringLiteral("part"), json{{"id", id}, {"part", 0}}));
    ASSERT_TRUE(runUntil([&] { return link.heldConnections() > 0; }));

    Helper signout(*cloud, {QStringLiteral("signout"), Uuid::upperText(Uuid::random())});
    EXPECT_EQ(signout.line(), QStringLiteral("signed-out"));
    signout.finish();
    const auto bytes = storedBytes();
    EXPECT_EQ(stored(), CloudCredentials());

    link.release();
    runUntilFinished(part);
    EXPECT_TRUE(part->threw<CancellationError>());
    EXPECT_EQ(slow->epoch(), epoch);
    EXPECT_EQ(storedBytes(), bytes) << "nothing of the old session was written back";
    EXPECT_TRUE(slow->reloadSharedSession().owner.isEmpty());
}

TEST_P(CloudSharedSessionIntegrationTest, AClientGivenACopyNeverWritesItBackOverANewerSession)
{
    auto api = makeClient();
    signIn(*api, newEmail());
    settle(api->enable(std::nullopt));
    ASSERT_TRUE(stored().enabled);

    // Nothing changed meanwhile: the copy's token load keeps the session as it is.
    {
        Helper copy(*cloud, {QStringLiteral("copy-token")});
        ASSERT_EQ(copy.line(), QStringLiteral("ready"));
        const auto before = stored();
        copy.tell("go");
        EXPECT_EQ(copy.line(), QStringLiteral("token"));
        copy.finish();
        EXPECT_EQ(stored(), before);
    }

    // Sync switched off here after the copy was made: its token load must not switch it back on.
    {
        Helper copy(*cloud, {QStringLiteral("copy-token")});
        ASSERT_EQ(copy.line(), QStringLiteral("ready"));
        settle(api->disable(Uuid::upperText(Uuid::random()), false));
        const auto bytes = storedBytes();
        ASSERT_FALSE(stored().enabled);
        copy.tell("go");
        EXPECT_EQ(copy.line(), QStringLiteral("cancelled"));
        copy.finish();
        EXPECT_EQ(storedBytes(), bytes);
        EXPECT_FALSE(stored().enabled);
    }

    // Signed out here: the copy does not bring the old account back.
    {
        Helper copy(*cloud, {QStringLiteral("copy-token")});
        ASSERT_EQ(copy.line(), QStringLiteral("ready"));
        settle(api->disable(Uuid::upperText(Uuid::random()), true));
        copy.tell("go");
        const QString outcome = copy.line();
        EXPECT_TRUE(outcome == QLatin1String("cancelled") || outcome.startsWith(QLatin1String("failed ")))
            << outcome.toStdString();
        copy.finish();
        EXPECT_EQ(stored(), CloudCredentials());
    }
}

TEST_P(CloudSharedSessionIntegrationTest, TheSessionLoadsFromTheKeychainAsStored)
{
    CloudCredentials session;
    session.cookie = QStringLiteral("a.session_token=1");
    session.owner = QStringLiteral("owner-1");
    session.email = QStringLiteral("a@example.test");
    session.enabled = true;

    // Only the program's own (older) item: it is copied to the shared one and both stay.
    SecureKeychain::set(Json::dump(session.toJson()), QStringLiteral("cloud-session"), false);
    EXPECT_EQ(makeClient()->snapshot(), session);
    EXPECT_EQ(stored(), session);
    EXPECT_TRUE(SecureKeychain::get(QStringLiteral("cloud-session"), false));

    // Sync switched off by the user: loaded off, stored as it was.
    CloudPreferences::set(true, CloudPreferences::cloudSuspendedKey);
    EXPECT_FALSE(makeClient()->snapshot().enabled);
    EXPECT_TRUE(stored().enabled);
    CloudPreferences::set(false, CloudPreferences::cloudSuspendedKey);

    // Unreadable stored sessions count as signed out.
    for (const QByteArray& bad : {QByteArray("not json"), QByteArray(R"({"owner":"x"})"), QByteArray("\xff")}) {
        SecureKeychain::set(bad, QStringLiteral("cloud-session"), true);
        EXPECT_EQ(makeClient()->snapshot(), CloudCredentials());
    }

    // A client given credentials follows nothing shared.
    CloudAPI::Options options;
    options.initialCredentials = session;
    auto given = makeClient(options);
    SecureKeychain::set(QByteArray("F00D"), QStringLiteral("cloud-session-generation"), true);
    EXPECT_NO_THROW(given->checkSharedSession());
    given->rotateSharedSession();
    EXPECT_EQ(SecureKeychain::get(QStringLiteral("cloud-session-generation"), true), QByteArray("F00D"));
    EXPECT_EQ(given->reloadSharedSession(), session);

    // A marker written after a client started without one is a change.
    SecureKeychain::set(std::nullopt, QStringLiteral("cloud-session-generation"), true);
    auto follower = makeClient();
    EXPECT_NO_THROW(follower->checkSharedSession());
    SecureKeychain::set(QByteArray("BEEF"), QStringLiteral("cloud-session-generation"), true);
    EXPECT_THROW(follower->checkSharedSession(), CancellationError);
}

namespace {

// The process's keychain, with a hook run once right after the next read of one item: what
// another process does between two reads of this one.
class InterleavingKeychain final : public KeychainBackend {
public:
    explicit InterleavingKeychain(std::shared_ptr<KeychainBackend> inner) : inner_(std::move(inner)) {}

    void afterNextRead(QString account, std::function<void()> hook)
    {
        account_ = std::move(account);
        hook_ = std::move(hook);
    }

    KeychainLookup find(const KeychainQuery& query) override
    {
        KeychainLookup found = inner_->find(query);
        if (hook_ && query.account == account_)
            std::exchange(hook_, nullptr)();
        return found;
    }
    int update(const KeychainQuery& query, const KeychainChanges& changes) override { return inner_->update(query, changes); }
    int add(const KeychainQuery& query, const KeychainItem& item) override { return inner_->add(query, item); }
    int remove(const KeychainQuery& query) override { return inner_->remove(query); }

private:
    std::shared_ptr<KeychainBackend> inner_;
    QString account_;
    std::function<void()> hook_;
};

} // namespace

TEST_P(CloudSharedSessionIntegrationTest, AReloadNeverPairsTheOldSessionWithTheNewMarker)
{
    CloudCredentials first;
    first.cookie = QStringLiteral("a.session_token=1");
    first.owner = QStringLiteral("owner-1");
    first.email = QStringLiteral("a@example.test");
    CloudCredentials second = first;
    second.owner = QStringLiteral("owner-2");
    second.email = QStringLiteral("b@example.test");
    SecureKeychain::set(Json::dump(first.toJson()), QStringLiteral("cloud-session"), true);
    SecureKeychain::set(QByteArray("MARKER-1"), QStringLiteral("cloud-session-generation"), true);
    auto api = makeClient();

    const std::shared_ptr<KeychainBackend> system = KeychainBackend::system();
    auto keychain = std::make_shared<InterleavingKeychain>(system);
    KeychainBackend::setSystem(keychain);
    // Another process signs in right after this one read the session: its session, then its marker.
    keychain->afterNextRead(QStringLiteral("cloud-session"), [&] {
        SecureKeychain::set(Json::dump(second.toJson()), QStringLiteral("cloud-session"), true);
        SecureKeychain::set(QByteArray("MARKER-2"), QStringLiteral("cloud-session-generation"), true);
    });
    const CloudCredentials reloaded = api->reloadSharedSession();
    KeychainBackend::setSystem(system);

    // The session and the marker it holds belong together, so its next write keeps the other
    // process's session instead of putting the old one back.
    EXPECT_EQ(reloaded, second);
    EXPECT_EQ(api->credentials(), second);
    EXPECT_NO_THROW(api->checkSharedSession());
}

TAVRIN_CLOUD_CLIENT_SUITE(CloudSharedSessionIntegrationTest);
