// The relay connection over real WSS: against tavrin-cloud (account and grant devices, ready,
// presence, profiles, change channels, reconnects, lifecycle grace) and against a scripted relay
// that misbehaves (bad frames, no pongs), with pings, the watchdog and reconnects in virtual time.
#include "Backend/Certificates.h"
#include "BuildConstants.h"
#include "support/Doubles/ManualClock.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Cloud/Relay/RelayClient.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "support/CloudBackendFixture.h"
#include "support/EventLoopWait.h"
#include "support/PairingTestPeer.h"
#include "support/RelayTestClient.h"
#include "support/ScopedEnvironment.h"

#include <QCoro/QCoroTimer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocketServer>

#include <optional>
#include <vector>

using namespace std::chrono_literals;

namespace tavrin::test {
namespace {

// Waits in real time and returns false on timeout, so callers wrap it in an assertion. The relay
// client's timers follow the ManualClock instead and do not move while this waits.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10'000)
{
    return runEventLoopUntil(done, std::chrono::milliseconds(timeoutMs));
}

// Runs the event loop for a while, for "nothing happens" checks.
void settle(int ms)
{
    // Real milliseconds: sockets get time to deliver, but virtual time stands still, so a
    // reconnect or ping that is not yet due stays that way.
    runEventLoopFor(std::chrono::milliseconds(ms));
}

// The cloud client's part as the relay sees it, over the test's own HTTPS client.
class TestRelayHost final : public RelayHost {
public:
    // Keeps a reference, so the HTTP client has to outlive the host; the fixtures declare it first
    // for that reason.
    explicit TestRelayHost(CloudTestClient& http) : http(http) {}

    // Joins owner, epoch and the enabled flag, with the tail ":0:true" for a fresh host with sync
    // on. A change to one of the three parts gives another scope.
    QString currentNotificationScope() const override
    {
        return credentials.scopedOwner() + u':' + QString::number(epoch) + u':'
             + (credentials.enabled ? QStringLiteral("true") : QStringLiteral("false"));
    }
    CloudCredentials relayCredentials() const override { return credentials; }
    QCoro::Task<QString> token() override { co_return http.bearer(); }
    // The fetch blocks inside the coroutine; a refused request throws, and the exception reaches
    // whoever awaits the task.
    QCoro::Task<QString> anonymousToken() override
    {
        const auto r = http.fetchAnonymousToken();
        if (!r.ok())
            throw ClipboardFailure(QStringLiteral("无法获取扫码连接凭证"));
        co_return Json::fromStd(r.object.at("token").get<std::string>());
    }
    // Serves ticket requests. The count goes up before sending, so a failed attempt counts as
    // well; the tests use it to show that an account device asks for none and a grant device for
    // one per connection.
    QCoro::Task<json> relayRequest(QUrl url, json body, QString bearer, QMap<QString, QString> headers) override
    {
        ++ticketRequests;
        QList<QPair<QByteArray, QByteArray>> h{{"Authorization", "Bearer " + bearer.toUtf8()}};
        for (auto it = headers.begin(); it != headers.end(); ++it)
            h.append({it.key().toUtf8(), it.value().toUtf8()});
        const auto r = http.send(url, Json::dump(body), h);
        if (!r.ok())
            throw ClipboardFailure(QStringLiteral("云端请求失败（HTTP %1）").arg(r.status));
        co_return r.object;
    }
    // One entry without a string id fails the whole list. The "bad profile" case relies on this:
    // its `[{"name":"no id"}]` throws here, and the text comes back as the connection's failure.
    // Name, platform and model are fixed, as the tests look only at ids.
    QList<CloudDevice> decodeDeviceProfiles(const json& profiles, const QString&) override
    {
        QList<CloudDevice> out;
        for (const json& p : profiles) {
            if (!p.contains("id") || !p["id"].is_string())
                throw ClipboardFailure(QStringLiteral("设备资料无效"));
            out.append(CloudDevice(Json::fromStd(p["id"]), QStringLiteral("device"), QStringLiteral("iOS"),
                                   QStringLiteral("iphone")));
        }
        return out;
    }
    // The additional data ties the envelope to the owner and to "profile:" plus the device, so it
    // opens only for that pair. `recoveryKey` must hold a value when this is called.
    CipherEnvelope deviceEnvelope(const QString& device) override
    {
        return CipherEnvelope::seal(R"({"name":"test phone"})", CloudProtocol::key(*credentials.recoveryKey),
                                    CloudProtocol::aad(credentials.owner, QStringLiteral("profile:") + device));
    }
    void resetHeartbeat() override { ++heartbeats; }

    CloudTestClient& http;
    // Handed to the RelayClient together with the host. In the fixtures the host is declared
    // before the client, so the state outlives it.
    RelayState state;
    CloudCredentials credentials;
    int epoch = 0;
    int ticketRequests = 0;
    int heartbeats = 0;
};

// Counts what the relay tells the client.
struct Observed {
    int changes = 0;
    int verification = 0;
    // Wakes in order of arrival, so a test can compare the whole sequence and notice an extra one.
    std::vector<RelayWake> kinds;
    RelayClient::OnChange onChange()
    {
        // The callback writes through `this`, so an Observed must stay alive until the session
        // using it has been stopped.
        return [this](RelayWake kind) -> QCoro::Task<void> {
            ++changes;
            kinds.push_back(kind);
            co_return;
        };
    }
};

// Reduces the address to scheme, host and port. The configured address has to match this text to
// the character; a slash at the end already leaves the relay unconfigured.
QString relayOrigin(const QUrl& relay)
{
    return relay.toString(QUrl::RemovePath | QUrl::StripTrailingSlash);
}

// Port 0 lets the system choose. The probe closes on return, which frees the port for the process
// started next.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// ---------------------------------------------------------------------------------------------
// Against tavrin-cloud.

class RelayClientIntegrationTest : public ::testing::Test {
protected:
    // The order matters: the process has to run before its relay address is known, the address has
    // to be in the environment before a session starts, and the account has to exist before the
    // host gets its credentials.
    void SetUp() override
    {
        CloudProcess::Options options;
        options.dataDirectory = data.path();
        // Both ports are fixed up front, so a process that is stopped and started again comes back
        // at the same addresses and the client can reconnect.
        options.extraArguments = {QStringLiteral("--port"), QString::number(freePort()), QStringLiteral("--relay-port"),
                                  QString::number(freePort())};
        cloud = std::make_unique<CloudProcess>(options);
        ASSERT_TRUE(cloud->start()) << cloud->errorText().toStdString();
        origin = relayOrigin(cloud->relayBase());
        info.emplace("TAVRIN_INFO_TavrinNotificationsURL", origin.toUtf8());
        http = std::make_unique<CloudTestClient>(*cloud);
        const QString email = QStringLiteral("relay-%1@example.test").arg(Uuid::lowerText(Uuid::random()));
        owner = http->signInNewAccount(*cloud, email);
        ASSERT_FALSE(owner.isEmpty());
        host = std::make_unique<TestRelayHost>(*http);
        host->credentials.owner = owner;
        host->credentials.email = email;
        // A session needs both this key and the enabled flag; without either one, `start` leaves
        // the state without a scope.
        host->credentials.recoveryKey = CloudProtocol::newKey();
        host->credentials.enabled = true;
        relay = makeRelay(*host);
        relay->setVerificationObserver([this] { ++seen.verification; });
    }

    void TearDown() override
    {
        // `seen` is declared after `relay` and would be destroyed before it. Resetting here ends
        // the client while the counters its callbacks write to still exist.
        relay.reset();
        if (cloud && HasFailure())
            std::cerr << "tavrin-cloud log:\n" << cloud->logText().toStdString() << std::endl;
    }

    // Builds a client on the given host with the shared virtual clock, so advancing it moves
    // several clients together. The TLS configuration is copied into the lambda, which therefore
    // does not depend on `http` later.
    std::unique_ptr<RelayClient> makeRelay(TestRelayHost& h)
    {
        QUrl sync = cloud->restBase();
        sync.setPath(QStringLiteral("/rest/v1/rpc/clipboard_sync_v3"));
        return std::make_unique<RelayClient>(h, h.state, RelayEndpoints{origin, sync},
                                             [ssl = http->sslConfiguration()] { return ssl; }, clock);
    }

    // An empty optional compares unequal to true, so an unconfigured relay counts as not ready.
    bool ready(RelayClient& r, int timeoutMs = 10'000)
    {
        return waitUntil([&] { return r.connectionState() == true; }, timeoutMs);
    }

    // Moves virtual time in steps until `done`, letting the real socket work in between.
    bool advanceUntil(const std::function<bool()>& done, Clock::Duration step, int steps)
    {
        // `done` is tested before each step, so no time passes once it holds. With a step of 2 s
        // and 20 steps this covers at most 40 s of virtual time and about 10 s of real waiting.
        for (int i = 0; i < steps && !done(); ++i) {
            clock.advance(step);
            waitUntil(done, 500);
        }
        return done();
    }

    QTemporaryDir data;
    std::unique_ptr<CloudProcess> cloud;
    QString origin;
    std::optional<ScopedEnvironment> info;
    std::unique_ptr<CloudTestClient> http;
    QString owner;
    ManualClock clock;
    std::unique_ptr<TestRelayHost> host;
    std::unique_ptr<RelayClient> relay;
    Observed seen;
};

// Uses one live connection to show what each change channel does: "sync" wakes the loop,
// "verification" reaches only the observer, and "devices" marks the directory. Counters are read
// before each action, so earlier traffic is not mistaken for its effect.
TEST_F(RelayClientIntegrationTest, AccountDeviceGetsReadyPresenceProfilesAndChangesPerChannel)
{
    const QString device = Uuid::upperText(Uuid::random());
    relay->start(device, 1, seen.onChange());
    ASSERT_TRUE(ready(*relay)) << relay->lastFailure().toStdString();
    EXPECT_EQ(host->ticketRequests, 0) << "an account device asks for no ticket";
    EXPECT_GE(seen.verification, 1) << "ready announces the verification codes";
    EXPECT_GE(seen.changes, 1);
    EXPECT_EQ(host->heartbeats, 1);
    EXPECT_TRUE(relay->usesCloudPresence());
    EXPECT_TRUE(relay->usesEventOnly());
    // The member list comes in a presence message of its own, so it may still be missing when the
    // relay is ready.
    ASSERT_TRUE(waitUntil([&] { return relay->state().members && relay->state().members->contains(device); }));
    EXPECT_TRUE(relay->hasPushDirectory());
    // Our profile reply went into the account's directory.
    ASSERT_TRUE(waitUntil([&] {
        // Asks the server over HTTPS until the device is listed, which takes the relay's profile
        // request, the envelope from the host and its storage on the server.
        const auto listed = http->devices(nullptr);
        return listed.ok() && listed.object.contains("devices")
            && std::any_of(listed.object["devices"].begin(), listed.object["devices"].end(),
                           [&](const json& d) { return d.value("id", "") == Json::toStd(device); });
    })) << relay->lastFailure().toStdString();

    // A second start with the same identity is a no-op; the socket stays.
    const RelaySocket* socket = nullptr;
    relay->start(device, 1, seen.onChange());
    EXPECT_TRUE(relay->connectionState() == true);
    (void)socket;

    // Another device of the account publishes: the change wakes the loop.
    relay->takeDirectoryChange();
    // The call just before has cleared any mark left from connecting, so the directory check after
    // the publish speaks for the sync change alone.
    const int before = seen.changes;
    auto other = std::make_unique<CloudTestClient>(*cloud);
    other->setBearer(http->bearer());
    const std::string otherDevice = CloudBackendTest::uuid();
    const auto published = other->sync("publish", CloudBackendTest::publishBody(CloudBackendTest::uuid(), otherDevice,
                                                                                CloudBackendTest::sealed(64),
                                                                                CloudBackendTest::digestOf("relay")));
    ASSERT_TRUE(published.ok()) << published.body.toStdString();
    ASSERT_TRUE(waitUntil([&] { return seen.changes > before; }));
    EXPECT_FALSE(relay->takeDirectoryChange()) << "a sync change leaves the directory alone";

    // A verification change announces the codes and does not wake the loop.
    const int verificationsBefore = seen.verification;
    const int changesBefore = seen.changes;
    other->setDevice(QString::fromStdString(otherDevice));
    const auto deleted = other->verification("delete", json{{"id", CloudBackendTest::uuid()}});
    ASSERT_TRUE(deleted.ok()) << deleted.body.toStdString();
    ASSERT_TRUE(waitUntil([&] { return seen.verification > verificationsBefore; }));
    // Leaves time for a wrong wake-up to arrive; without the pause the equality below could pass
    // too early.
    settle(300);
    EXPECT_EQ(seen.changes, changesBefore);

    // A new device profile: change on the devices channel marks the directory.
    const auto profiled = other->devices(json{{"id", otherDevice}, {"envelope", CloudBackendTest::envelope()}});
    ASSERT_TRUE(profiled.ok()) << profiled.body.toStdString();
    // Reading the flag leaves it set, while `takeDirectoryChange` returns it and clears it: hence
    // true once and then false below.
    ASSERT_TRUE(waitUntil([&] { return relay->state().directoryDirty; }));
    EXPECT_TRUE(relay->takeDirectoryChange());
    EXPECT_FALSE(relay->takeDirectoryChange());
}

// Breaks one condition at a time and repairs it before the next, so each refused start has a
// single cause. A missing scope is the sign that no session was created.
TEST_F(RelayClientIntegrationTest, NothingStartsWithoutConfigurationSyncKeyOrForeground)
{
    const QString device = Uuid::upperText(Uuid::random());
    {
        // Limited to this block, so the cases below fail for their own reason and not for the
        // address.
        ScopedEnvironment wrong("TAVRIN_INFO_TavrinNotificationsURL", (origin + u'/').toUtf8());
        relay->start(device, 1, seen.onChange());
        EXPECT_FALSE(relay->state().scope) << "one character off and the relay is not configured";
        EXPECT_EQ(relay->connectionState(), std::nullopt);
    }
    host->credentials.enabled = false;
    relay->start(device, 1, seen.onChange());
    EXPECT_FALSE(relay->state().scope);
    host->credentials.enabled = true;
    host->credentials.recoveryKey.reset();
    relay->start(device, 1, seen.onChange());
    EXPECT_FALSE(relay->state().scope);
    host->credentials.recoveryKey = CloudProtocol::newKey();

    relay->setLifecycle(false, true);
    // Exactly 30 s lands on the deadline, and the deadline itself already counts as past.
    clock.advance(30s);
    relay->start(device, 1, seen.onChange());
    EXPECT_FALSE(relay->state().scope) << "after the grace deadline a start does nothing";
    settle(200);
    EXPECT_EQ(seen.changes, 0);
}

TEST_F(RelayClientIntegrationTest, ReconnectsAfterTheServerDropsTheSocketAndAfterItRestarts)
{
    const QString device = Uuid::upperText(Uuid::random());
    relay->start(device, 1, seen.onChange());
    ASSERT_TRUE(ready(*relay)) << relay->lastFailure().toStdString();

    // The relay refuses a relayed call: the socket is dropped and, 2 s later, opened again.
    const int before = seen.changes;
    relay->refuseRelayedCall();
    // Waits for both effects, as the wake-up and the loss of the socket need not show at the same
    // moment.
    ASSERT_TRUE(waitUntil([&] { return seen.changes > before && !relay->hasSocket(); }));
    EXPECT_TRUE(relay->state().directoryDirty);
    // 1999 ms and then 1 ms pin the delay to exactly 2000 ms. The real pause between them gives a
    // socket opened too early the chance to show.
    clock.advance(1999ms);
    settle(200);
    EXPECT_FALSE(relay->hasSocket()) << "no reconnection before 2 s";
    clock.advance(1ms);
    ASSERT_TRUE(ready(*relay)) << relay->lastFailure().toStdString();

    cloud->stop();
    ASSERT_TRUE(waitUntil([&] { return relay->connectionState() != true; }));
    ASSERT_TRUE(cloud->start()) << cloud->errorText().toStdString();
    // Attempts made before the restarted process listens fail, and each new one needs another 2 s
    // of virtual time, so the clock moves in steps of that size.
    ASSERT_TRUE(advanceUntil([&] { return relay->connectionState() == true; }, 2s, 20))
        << relay->lastFailure().toStdString();
}

// A change callback that takes a while and stops the session (or replaces it with one of the same
// scope and run) before it returns: the old connection must touch neither its freed socket nor
// the new session.
TEST_F(RelayClientIntegrationTest, ASessionStoppedInsideItsChangeCallbackLeavesTheSocketAndItsSuccessorAlone)
{
    auto other = std::make_unique<CloudTestClient>(*cloud);
    other->setBearer(http->bearer());
    // Each call uses fresh ids and a fresh digest, so a second publish is a new change and not a
    // repeat. An ASSERT inside the lambda leaves the lambda only, not the test.
    const auto publish = [&] {
        const auto published = other->sync("publish", CloudBackendTest::publishBody(
                                                          CloudBackendTest::uuid(), CloudBackendTest::uuid(),
                                                          CloudBackendTest::sealed(64),
                                                          CloudBackendTest::digestOf(CloudBackendTest::uuid())));
        ASSERT_TRUE(published.ok()) << published.body.toStdString();
    };

    // Shared between the test and the callback: the test sets `armed` to make the next call slow,
    // the callback sets `returned` when it is through, and `then` holds what happens to the
    // session in the middle of it.
    struct SlowCallback {
        int calls = 0;
        bool armed = false;
        bool returned = false;
        std::function<void()> then;
    };
    const auto slow = [](SlowCallback& c) -> RelayClient::OnChange {
        return [&c](RelayWake) -> QCoro::Task<void> {
            ++c.calls;
            // The exchange disarms at once, so a single call takes the slow path; others that
            // arrive during the sleep or after it just count and return.
            if (!std::exchange(c.armed, false))
                co_return;
            // A real pause during which the connection is still waiting for its callback; `then`
            // stops the session underneath it.
            co_await QCoro::sleepFor(300ms);
            c.then();
            c.returned = true;
        };
    };

    struct Case {
        const char* name;
        bool replace;
    };
    for (const Case& c : {Case{"stopped", false}, Case{"replaced by the same scope and run", true}}) {
        SCOPED_TRACE(c.name);
        const QString device = Uuid::upperText(Uuid::random());
        SlowCallback first;
        Observed successor;
        // The two cases run on the same relay and use different runs. Within the second case the
        // successor gets the same device and run as the session it replaces, so those two values
        // cannot tell old from new.
        const std::int64_t run = c.replace ? 2 : 1;
        first.then = [&] {
            relay->stop();
            if (c.replace)
                relay->start(device, run, successor.onChange());
        };
        relay->start(device, run, slow(first));
        ASSERT_TRUE(ready(*relay)) << relay->lastFailure().toStdString();
        ASSERT_TRUE(waitUntil([&] { return relay->state().members && relay->state().members->contains(device); }));
        // Its one call after this is the slow one; a stopped session calls no one after it.
        const int callsAfter = first.calls + 1;
        // Armed only after ready and presence have been seen, so that the publish, and not a
        // wake-up from connecting, takes the slow path.
        first.armed = true;
        publish();
        ASSERT_TRUE(waitUntil([&] { return first.returned; }));
        // Gives the old connection time to go on after its callback returned, which is when it
        // could touch a socket that is no longer its own.
        settle(300);
        if (c.replace) {
            ASSERT_TRUE(ready(*relay)) << relay->lastFailure().toStdString();
            ASSERT_TRUE(waitUntil([&] { return relay->state().members && relay->state().members->contains(device); }));
            settle(300);
            EXPECT_EQ(relay->connectionState(), true) << "the old connection dropped its successor's socket";
            const int before = successor.changes;
            // A state of true could be a leftover, so a second publish checks that the successor
            // still receives changes.
            publish();
            EXPECT_TRUE(waitUntil([&] { return successor.changes > before; }));
            // `successor` ends with this round of the loop, so the session that writes to it has
            // to end first.
            relay->stop();
        } else {
            EXPECT_FALSE(relay->state().scope);
            EXPECT_FALSE(relay->hasSocket());
        }
        settle(300);
        EXPECT_EQ(first.calls, callsAfter) << "the stopped session's callback ran again";
        EXPECT_FALSE(first.armed);
    }
}

// Virtual time makes the 30 s limit exact. The observer connects first, so it sees the device both
// arrive and leave.
TEST_F(RelayClientIntegrationTest, LifecycleGraceKeepsTheSessionThirtySecondsAndSuspendedStopsAtOnce)
{
    const QString device = Uuid::upperText(Uuid::random());
    RelayTestClient observer(cloud->relayBase(), http->sslConfiguration());
    ASSERT_TRUE(observer.openAccount(http->bearer(), Uuid::upperText(Uuid::random())));
    relay->start(device, 1, seen.onChange());
    ASSERT_TRUE(ready(*relay)) << relay->lastFailure().toStdString();

    // Away and back within the grace time: the same socket stays.
    relay->setLifecycle(false, true);
    clock.advance(29s);
    relay->setLifecycle(true, true);
    // 29 s away plus 5 s is 34 s, past the original deadline; a deadline that coming back had not
    // cancelled would end the session here.
    clock.advance(5s);
    settle(200);
    EXPECT_EQ(relay->connectionState(), true);
    EXPECT_TRUE(relay->state().scope);

    // Away for good: 30 s later the session ends without waking anyone.
    relay->setLifecycle(false, true);
    clock.advance(29s);
    EXPECT_TRUE(relay->state().scope);
    const int changes = seen.changes;
    // The 30th second. The session ends inside `advance` itself, since the checks follow without
    // running the event loop.
    clock.advance(1s);
    EXPECT_FALSE(relay->state().scope);
    EXPECT_FALSE(relay->hasSocket());
    settle(200);
    EXPECT_EQ(seen.changes, changes) << "a stopped session calls no one";

    // Back in the foreground, started again; then a keyboard-style suspend ends it at once and the
    // relay tells the other devices this one left.
    relay->setLifecycle(true, false);
    relay->start(device, 2, seen.onChange());
    ASSERT_TRUE(ready(*relay));
    // The arrival has to be seen first; otherwise an older list without the device could pass for
    // its departure below.
    ASSERT_TRUE(observer.waitFor([&](const json& m) {
        return m.value("type", "") == "presence" && m.contains("devices")
            && std::find(m["devices"].begin(), m["devices"].end(), Json::toStd(device)) != m["devices"].end();
    }));
    relay->setLifecycle(false, false);
    EXPECT_FALSE(relay->state().scope);
    EXPECT_TRUE(observer.waitFor([&](const json& m) {
        return m.value("type", "") == "presence" && m.contains("devices")
            && std::find(m["devices"].begin(), m["devices"].end(), Json::toStd(device)) == m["devices"].end();
    }));
}

TEST_F(RelayClientIntegrationTest, GrantDeviceConnectsWithAFreshTicketEveryTime)
{
    // A signed-in desktop with a vault gives a signed-out phone a 24 h grant.
    const QString key = host->credentials.recoveryKey.value();
    // The vault check has to be stored before pairing starts. It seals a fixed proof under the
    // account key and ties it to the owner; the lengths, 24 and 11, are passed explicitly.
    const CipherEnvelope check = CipherEnvelope::seal(
        QByteArray(BuildConstants::vaultProof.data(), 24), CloudProtocol::key(key),
        CloudProtocol::aad(owner, QString::fromLatin1(BuildConstants::vaultEventLabel.data(), 11)));
    ASSERT_TRUE(http->sync("vault", json{{"check", check.toJson()}}).ok());
    // A separate HTTP client without the account's bearer, so the phone really acts as a
    // signed-out device with just an anonymous token.
    CloudTestClient anonymousHttp(*cloud);
    PairingTestPeer desktop(*http, "desktop", http->bearer());
    PairingTestPeer phone(anonymousHttp, "phone",
                          Json::fromStd(anonymousHttp.fetchAnonymousToken().object.at("token").get<std::string>()));
    // The steps build on each other: the desktop creates the exchange, the phone joins and sends
    // its hello, the desktop confirms, seals the key for the confirmed record, and the phone
    // finishes. Each record returned is input to a later step, so they cannot be reordered.
    ASSERT_TRUE(desktop.create(true).ok());
    const auto joined = PairingRecord::fromJson(phone.join(desktop.qr(), false).object);
    ASSERT_TRUE(phone.step("/pair/confirm", {{"hello", PairingWire::hello(desktop.qr(), joined).toStdString()}}).ok());
    const auto confirmed = PairingRecord::fromJson(desktop.step("/pair/confirm").object);
    ASSERT_TRUE(desktop.step("/pair/key", {{"envelope", PairingWire::seal(key, desktop.exchange, desktop.qr(), confirmed,
                                                                          PairingWire::Side::desktop)
                                                              .toJson()}})
                    .ok());
    const auto finished = PairingRecord::fromJson(phone.step("/pair/finish").object);
    // The grant below takes its expiry from this record's receipt, so the exchange has to be
    // finished before going on.
    ASSERT_EQ(finished.state, "consumed");

    TestRelayHost grantHost(anonymousHttp);
    grantHost.credentials.owner = owner;
    grantHost.credentials.email = QStringLiteral("临时授权连接");
    grantHost.credentials.recoveryKey = key;
    grantHost.credentials.enabled = true;
    // The temporary grant is what sets this host apart from an account device and makes its client
    // ask for tickets. The last argument is the transport version, which a case below changes to
    // 1.
    grantHost.credentials.temporary = TemporaryCloudGrant(desktop.pairId, phone.token,
                                                          PairingWire::encode(phone.signing.rawRepresentation()),
                                                          *finished.receipt->expiresAt, 2);
    auto grantRelay = makeRelay(grantHost);
    grantRelay->start(phone.deviceId, 1, seen.onChange());
    ASSERT_TRUE(ready(*grantRelay)) << grantRelay->lastFailure().toStdString();
    EXPECT_EQ(grantHost.ticketRequests, 1);
    ASSERT_TRUE(grantRelay->state().ticket) << "the ready message keeps the connection's ticket";

    grantRelay->refuseRelayedCall();
    ASSERT_TRUE(waitUntil([&] { return !grantRelay->hasSocket(); }));
    EXPECT_FALSE(grantRelay->state().ticket) << "a connection's end drops its ticket";
    clock.advance(2s);
    ASSERT_TRUE(ready(*grantRelay)) << grantRelay->lastFailure().toStdString();
    EXPECT_EQ(grantHost.ticketRequests, 2) << "every connection asks for a ticket of its own";

    // A grant past its expiry, or of another transport version, never connects.
    for (auto spoil : std::vector<std::function<void(TemporaryCloudGrant&)>>{
             [&](TemporaryCloudGrant& g) { g.expiresAt = clock.now().truncatedUnixMilliseconds(); },
             [](TemporaryCloudGrant& g) { g.transportVersion = 1; }}) {
        // A copy of working credentials with one field changed, so that field alone explains the
        // refusal. The first case sets the expiry to the clock's present moment, so an expiry
        // equal to now already counts as past.
        TestRelayHost spoiled(anonymousHttp);
        spoiled.credentials = grantHost.credentials;
        spoil(*spoiled.credentials.temporary);
        auto r = makeRelay(spoiled);
        r->start(phone.deviceId, 1, seen.onChange());
        settle(100);
        EXPECT_FALSE(r->hasSocket());
        // The grant is checked before the ticket request, so a spoiled one causes no traffic to
        // the server.
        EXPECT_EQ(spoiled.ticketRequests, 0);
        EXPECT_EQ(r->lastFailure(), "cancelled");
        clock.advance(2s);
        settle(50);
        EXPECT_FALSE(r->hasSocket()) << "it keeps trying every 2 s, never connecting";
    }
}

// One device publishes over HTTPS; the change callback of another device's relay session fires.
// Printed next to the bare websocket echo of the same server, measured in the same run.
TEST_F(RelayClientIntegrationTest, ChangeCallbackDelayNextToTheBareEchoOfTheSameServer)
{
    relay->start(Uuid::upperText(Uuid::random()), 1, seen.onChange());
    ASSERT_TRUE(ready(*relay)) << relay->lastFailure().toStdString();
    // Lets the wake-ups that follow connecting pass, so the first round does not take one of them
    // for its change.
    settle(200);

    CloudTestClient publisher(*cloud);
    publisher.setBearer(http->bearer());
    const std::string device = CloudBackendTest::uuid();
    constexpr int rounds = 100;
    std::vector<double> change;
    for (int i = 0; i < rounds; ++i) {
        const int before = seen.changes;
        QElapsedTimer timer;
        timer.start();
        // Sends the request without waiting for the answer, so the timer stops at the callback
        // even if that comes before the HTTP response. `finish` then collects the response, which
        // keeps rounds from overlapping.
        auto pending = publisher.beginSync(
            "publish", CloudBackendTest::publishBody(CloudBackendTest::uuid(), device, CloudBackendTest::sealed(256),
                                                     CloudBackendTest::digestOf("latency-" + std::to_string(i))));
        ASSERT_TRUE(waitUntil([&] { return seen.changes > before; }, 10'000)) << i;
        change.push_back(double(timer.nsecsElapsed()) / 1e6);
        ASSERT_TRUE(publisher.finish(pending).ok());
    }

    RelayTestClient echo(cloud->relayBase(), http->sslConfiguration());
    ASSERT_TRUE(echo.openAccount(http->bearer(), Uuid::upperText(Uuid::random())));
    // Ready is awaited and the queue cleared, so the timed part starts with no messages from
    // connecting.
    ASSERT_TRUE(echo.waitFor([](const json& m) { return m.value("type", "") == "ready"; }));
    echo.clear();
    std::vector<double> bare;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        echo.sendText(QStringLiteral("ping"));
        std::optional<QString> answer;
        // Skips other messages, such as presence, until the pong arrives; an empty answer after 5
        // s ends the loop and fails the assertion.
        do
            answer = echo.next(5'000);
        while (answer && *answer != QLatin1String("pong"));
        ASSERT_TRUE(answer) << i;
        bare.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    // Sorts its own copy and takes the element at p times the size, cut to a whole number and held
    // to the last index. With 100 values 0.5 reads index 50 and 0.99 reads index 99, the largest.
    // The list must not be empty, since size minus one would wrap.
    const auto percentile = [](std::vector<double> v, double p) {
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
    };
    const double changeMedian = percentile(change, 0.5);
    const double changeP99 = percentile(change, 0.99);
    const double echoMedian = percentile(bare, 0.5);
    const double echoP99 = percentile(bare, 0.99);
    std::printf("relay change publish->callback over %d changes: median %.2f ms, p99 %.2f ms; "
                "bare websocket echo: median %.2f ms, p99 %.2f ms\n",
                rounds, changeMedian, changeP99, echoMedian, echoP99);
    RecordProperty("change_median_ms", std::to_string(changeMedian));
    RecordProperty("change_p99_ms", std::to_string(changeP99));
    RecordProperty("echo_median_ms", std::to_string(echoMedian));
    RecordProperty("echo_p99_ms", std::to_string(echoP99));
    // The only limit on time in this test; the other figures are printed and recorded for
    // comparison.
    EXPECT_LT(changeMedian, 2'000.0) << "generous: the machine may be loaded";
}

// ---------------------------------------------------------------------------------------------
// Against a relay scripted by the test: what tavrin-cloud never sends.

class ScriptedRelay {
public:
    // Listens on a port the system picks, which `origin` reads back. It accepts connections and
    // records what arrives but sends no ready by itself: each test plays the relay through
    // `latest`. The certificates are declared before the server, so they exist when it is
    // configured.
    explicit ScriptedRelay(const QString& dataDirectory)
        : certificates(Certificates::loadOrCreate(dataDirectory)),
          server(QStringLiteral("scripted"), QWebSocketServer::SecureMode)
    {
        server.setSslConfiguration(certificates.serverConfiguration());
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied.
            // Socket and request are added together and share an index.
            while (QWebSocket* s = server.nextPendingConnection()) {
                sockets.push_back(s);
                requests.push_back(s->request());
                QObject::connect(s, &QWebSocket::textMessageReceived, [this](const QString& t) {
                    // Texts from all connections go into one list, so a test that counts messages
                    // after a reconnect clears it first or notes its size.
                    received.append(t);
                    // Read at each message, so a test can let the relay go silent first and answer
                    // later.
                    if (answerPings && t == QLatin1String("ping"))
                        sockets.back()->sendTextMessage(QStringLiteral("pong"));
                });
            }
        });
    }
    // The sockets are children of the server in Qt's sense. They are aborted and deleted here, in
    // the destructor's body, while the server and the lists their handlers use still exist.
    ~ScriptedRelay()
    {
        for (QWebSocket* s : sockets)
            s->abort();
        qDeleteAll(sockets);
    }

    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort()); }
    // Trusts this relay's own authority in place of the system's list, so the client can check the
    // server's certificate as usual.
    QSslConfiguration clientSsl() const
    {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates({certificates.caCertificate()});
        return ssl;
    }
    // Needs at least one connection so far; callers wait for `latestOpen` or a received message
    // first.
    QWebSocket& latest() { return *sockets.back(); }
    bool latestOpen() const { return !sockets.empty() && sockets.back()->state() == QAbstractSocket::ConnectedState; }

    Certificates certificates;
    QWebSocketServer server;
    // Closed sockets stay in the list, so its size is the number of connections made during the
    // test and a reconnect shows as one more.
    std::vector<QWebSocket*> sockets;
    std::vector<QNetworkRequest> requests;
    QStringList received;
    bool answerPings = false;
};

// Works without a backend: the host describes an account device with no temporary grant, which
// needs a bearer but no ticket, so its HTTP client is never asked to send anything.
class ScriptedRelayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        info.emplace("TAVRIN_INFO_TavrinNotificationsURL", scripted.origin().toUtf8());
        host.credentials.owner = QStringLiteral("owner-1");
        host.credentials.recoveryKey = CloudProtocol::newKey();
        host.credentials.enabled = true;
        relay = std::make_unique<RelayClient>(host, host.state, RelayEndpoints{scripted.origin(), sync},
                                              [ssl = scripted.clientSsl()] { return ssl; }, clock);
    }

    // The handshake the client accepts: its own environment, and as procedure base the sync
    // address without the last path part. `recovering` is true, which makes the client add a
    // "state" request to its ping.
    static QString readyText(const QString& rpcBase = QStringLiteral("https://127.0.0.1:8443/rest/v1/rpc"))
    {
        return QString::fromUtf8(Json::dump(json{{"version", 1},
                                                 {"type", "ready"},
                                                 {"environment", Json::toStd(CloudProtocol::environment())},
                                                 {"rpcBase", Json::toStd(rpcBase)},
                                                 {"recovering", true}}));
    }

    // Starts the session and waits for the relay's ready to be accepted.
    void connectReady()
    {
        // Earlier sockets stay in the list, so only growth beyond this count shows a new
        // connection.
        const std::size_t before = scripted.sockets.size();
        relay->start(QStringLiteral("DEVICE-1"), 1, seen.onChange());
        ASSERT_TRUE(waitUntil([&] { return scripted.sockets.size() > before && scripted.latestOpen(); }))
            << relay->lastFailure().toStdString();
        scripted.latest().sendTextMessage(readyText());
        ASSERT_TRUE(waitUntil([&] { return relay->connectionState() == true; })) << relay->lastFailure().toStdString();
    }

    QTemporaryDir data;
    ScriptedRelay scripted{data.path()};
    QUrl sync{QStringLiteral("https://127.0.0.1:8443/rest/v1/rpc/clipboard_sync_v3")};
    std::optional<ScopedEnvironment> info;
    CloudTestClient unused{QUrl(QStringLiteral("https://127.0.0.1:1")), QString()};
    // The lambda gives the HTTP client its bearer before the host is built on it, which a plain
    // member initializer could not do in one step.
    TestRelayHost host{[this]() -> CloudTestClient& {
        unused.setBearer(QStringLiteral("scripted-session-token"));
        return unused;
    }()};
    ManualClock clock;
    std::unique_ptr<RelayClient> relay;
    Observed seen;
};

TEST_F(ScriptedRelayTest, EveryBadFrameEndsTheConnectionWithItsMessageAndItReconnects)
{
    struct Case {
        // A null `failure` stands for the JSON parser's own text, of which only the beginning
        // "invalid JSON" is compared.
        const char* name;
        std::function<void(QWebSocket&)> send;
        const char* failure;
    };
    // Head and tail take 35 and 2 characters, so the padding is 32,731. Everything is ASCII, so
    // characters and bytes on the wire agree.
    const QString padded = [] {
        // A valid message of exactly 32,768 bytes.
        const QString head = QStringLiteral(R"({"version":1,"type":"state","pad":")");
        const QString tail = QStringLiteral(R"("})");
        return head + QString(32'768 - head.size() - tail.size(), u'x') + tail;
    }();
    // Each case breaks one rule. Adding a space to the padded message keeps it valid JSON, so only
    // its size, 32,769 bytes, can get it refused.
    const Case cases[] = {
        {"binary frame", [](QWebSocket& s) { s.sendBinaryMessage("{}"); }, "通知消息无效"},
        {"32,769 bytes", [&](QWebSocket& s) { s.sendTextMessage(padded + u' '); }, "通知消息无效"},
        {"not JSON", [](QWebSocket& s) { s.sendTextMessage(QStringLiteral("ping")); }, nullptr},
        {"truncated JSON", [](QWebSocket& s) { s.sendTextMessage(QStringLiteral(R"({"version":1,"type":)")); }, nullptr},
        {"version 2", [](QWebSocket& s) { s.sendTextMessage(QStringLiteral(R"({"version":2,"type":"state"})")); },
         "通知协议无效"},
        {"unknown type", [](QWebSocket& s) { s.sendTextMessage(QStringLiteral(R"({"version":1,"type":"shout"})")); },
         "通知握手缺失"},
        {"second ready of another deployment",
         [](QWebSocket& s) {
             s.sendTextMessage(QString::fromUtf8(Json::dump(json{{"version", 1}, {"type", "ready"}, {"environment", "x"},
                                                                 {"rpcBase", "https://127.0.0.1:8443/rest/v1/rpc"}})));
         },
         "通知数据环境不匹配"},
        {"bad profile",
         [](QWebSocket& s) {
             s.sendTextMessage(QStringLiteral(R"({"version":1,"type":"presence","profiles":[{"name":"no id"}]})"));
         },
         "设备资料无效"},
    };
    for (const Case& c : cases) {
        // Starting again with the same device and run would be a no-op while a session exists, so
        // the old one has to be stopped before each case.
        relay->stop();
        connectReady();
        const int changes = seen.changes;
        const std::size_t connections = scripted.sockets.size();
        c.send(scripted.latest());
        ASSERT_TRUE(waitUntil([&] { return !relay->hasSocket(); })) << c.name;
        if (c.failure)
            EXPECT_EQ(relay->lastFailure(), QString::fromUtf8(c.failure)) << c.name;
        else
            EXPECT_TRUE(relay->lastFailure().startsWith("invalid JSON")) << c.name << relay->lastFailure().toStdString();
        // Exactly one more: the refused frame itself wakes no one, and the end of the connection
        // does so once.
        EXPECT_EQ(seen.changes, changes + 1) << c.name << ": the end of a connection wakes the loop";
        EXPECT_FALSE(relay->state().ready) << c.name;
        clock.advance(2s);
        EXPECT_TRUE(waitUntil([&] { return scripted.sockets.size() == connections + 1; })) << c.name << ": reconnected";
    }

    relay->stop();
    connectReady();
    scripted.latest().sendTextMessage(padded);
    // A refusal would arrive with a delay, so the connection gets time to end before it is found
    // still up.
    settle(300);
    EXPECT_EQ(relay->connectionState(), true) << "exactly 32,768 bytes is read";
}

// The first message has to be a ready that matches the client's own setup. The bases are compared
// as text, so ".../rpc/" is refused where ".../rpc" is accepted.
TEST_F(ScriptedRelayTest, MessagesBeforeTheHandshakeAndAWrongProcedureBaseAreRefused)
{
    struct Case {
        const char* name;
        QString first;
        const char* failure;
    };
    const Case cases[] = {
        {"state first", QStringLiteral(R"({"version":1,"type":"state"})"), "通知握手缺失"},
        {"ready with a trailing slash", readyText(QStringLiteral("https://127.0.0.1:8443/rest/v1/rpc/")), "通知数据环境不匹配"},
    };
    for (const Case& c : cases) {
        relay->stop();
        const std::size_t before = scripted.sockets.size();
        relay->start(QStringLiteral("DEVICE-1"), 1, seen.onChange());
        ASSERT_TRUE(waitUntil([&] { return scripted.sockets.size() > before && scripted.latestOpen(); }));
        scripted.latest().sendTextMessage(c.first);
        ASSERT_TRUE(waitUntil([&] { return !relay->hasSocket(); })) << c.name;
        EXPECT_EQ(relay->lastFailure(), QString::fromUtf8(c.failure)) << c.name;
    }
    EXPECT_EQ(seen.verification, 0);
}

// Timeline after ready: first ping at 25 s, relay counted as gone at 45 s of silence, socket
// dropped at 50 s in place of the second ping, new connection 2 s later.
TEST_F(ScriptedRelayTest, SilentRelayIsDroppedAtTheSecondPingAndAnAnsweringOneIsKept)
{
    connectReady();
    // A reference into a growing list, valid only until the next connection is added, so it is
    // used right here.
    const auto& request = scripted.requests.back();
    EXPECT_EQ(request.rawHeader("x-tv-device"), "DEVICE-1");
    EXPECT_FALSE(request.hasRawHeader("x-tv-notification-session"));
    EXPECT_TRUE(request.rawHeader("Authorization").startsWith("Bearer "));

    clock.advance(24s);
    settle(100);
    EXPECT_TRUE(scripted.received.isEmpty()) << "no ping before 25 s";
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return scripted.received.size() >= 2; }));
    EXPECT_EQ(scripted.received, (QStringList{"ping", "state"})) << "while recovering, each ping asks for the state";
    EXPECT_EQ(relay->connectionState(), true);

    // 25 s plus 20 s is 45 s since ready. The state turns false while the socket is still there;
    // the drop itself waits for the ping due at 50 s.
    clock.advance(20s);
    EXPECT_EQ(relay->connectionState(), false) << "45 s of silence: the relay counts as gone before the next ping";
    const int changes = seen.changes;
    clock.advance(5s);
    ASSERT_TRUE(waitUntil([&] { return !relay->hasSocket(); }));
    EXPECT_EQ(scripted.received.size(), 2) << "the second ping is never sent";
    EXPECT_EQ(seen.changes, changes + 1);
    const std::size_t connections = scripted.sockets.size();
    clock.advance(2s);
    ASSERT_TRUE(waitUntil([&] { return scripted.sockets.size() == connections + 1; }));

    scripted.answerPings = true;
    // Cleared so that the pings of the new connection are counted from zero.
    scripted.received.clear();
    scripted.latest().sendTextMessage(readyText());
    ASSERT_TRUE(waitUntil([&] { return relay->connectionState() == true; }));
    // Four pings cover 100 s of virtual time, more than twice the 45 s limit, so the pongs are
    // what keeps the connection up.
    for (int i = 0; i < 4; ++i) {
        clock.advance(25s);
        ASSERT_TRUE(waitUntil([&] { return scripted.received.count("ping") == i + 1; }));
        // The pong has to be read before the clock moves on; otherwise the next 25 s would add to
        // the silence.
        settle(50);
    }
    EXPECT_EQ(relay->connectionState(), true) << "a relay that answers pings stays";
}

TEST_F(ScriptedRelayTest, EachWakeSaysWhetherAChangeCameInOrOnlyTheRelaysState)
{
    int verification = 0;
    // Installed before connecting, so the ready counts as the first announcement and the change on
    // the verification channel as the second. That is why the wait below asks for two.
    relay->setVerificationObserver([&] { ++verification; });
    connectReady();
    struct Case {
        const char* message;
        std::optional<RelayWake> kind; // none: no wake-up
    };
    // A change without a channel counts as a change of content, like "sync", while one on
    // "devices" is reported as mere status.
    const Case cases[] = {
        {R"({"version":1,"type":"state"})", RelayWake::status},
        {R"({"version":1,"type":"presence","devices":["DEVICE-1"]})", RelayWake::status},
        {R"({"version":1,"type":"recovery","recovering":false})", RelayWake::status},
        {R"({"version":1,"type":"change","channel":"sync"})", RelayWake::change},
        {R"({"version":1,"type":"change","channel":"verification"})", std::nullopt},
        {R"({"version":1,"type":"change","channel":"devices"})", RelayWake::status},
        {R"({"version":1,"type":"change"})", RelayWake::change},
    };
    std::vector<RelayWake> expected{RelayWake::status}; // the ready
    for (const Case& c : cases) {
        // Sent back to back without waiting; the socket keeps the order, so the recorded kinds can
        // be compared as a sequence of seven: the ready and six of the seven messages.
        scripted.latest().sendTextMessage(QString::fromUtf8(c.message));
        if (c.kind)
            expected.push_back(*c.kind);
    }
    // Handled in order; a verification change posts its notification and wakes no one.
    ASSERT_TRUE(waitUntil([&] { return seen.kinds.size() >= expected.size() && verification >= 2; }))
        << relay->lastFailure().toStdString();
    EXPECT_EQ(seen.kinds, expected);

    // An orderly close from the relay's side, in contrast to the refused frames of the other
    // tests; it still wakes the loop.
    scripted.latest().close();
    ASSERT_TRUE(waitUntil([&] { return !relay->hasSocket() && seen.kinds.size() > expected.size(); }));
    EXPECT_EQ(seen.kinds.back(), RelayWake::status) << "the end of a connection";
}

TEST_F(ScriptedRelayTest, ConnectionOpenedDuringTheGraceTimeSaysInactiveFirst)
{
    // The grace time starts before there is a session. The clock does not move, so the start below
    // falls inside the 30 s and is allowed.
    relay->setLifecycle(false, true);
    relay->start(QStringLiteral("DEVICE-1"), 1, seen.onChange());
    ASSERT_TRUE(waitUntil([&] { return !scripted.received.isEmpty(); }));
    // Arrives before the test has sent any ready, so the client reports its lifecycle without
    // waiting for the handshake.
    EXPECT_EQ(scripted.received.first(), R"({"type":"lifecycle","state":"inactive"})");
    scripted.latest().sendTextMessage(readyText());
    ASSERT_TRUE(waitUntil([&] { return relay->state().ready; }));
    relay->setLifecycle(true, true);
    ASSERT_TRUE(waitUntil([&] { return scripted.received.size() >= 2; }));
    EXPECT_EQ(scripted.received[1], R"({"type":"lifecycle","state":"active"})");

    // Becoming active on a connection without a handshake stops the session before any message.
    relay->stop();
    const std::size_t before = scripted.sockets.size();
    relay->start(QStringLiteral("DEVICE-1"), 2, seen.onChange());
    ASSERT_TRUE(waitUntil([&] { return scripted.sockets.size() > before && scripted.latestOpen(); }));
    // The ready is withheld on this connection. The count is taken before the change to active, so
    // an "active" message sent by mistake would show as one more.
    const qsizetype sent = scripted.received.size();
    relay->setLifecycle(true, true);
    EXPECT_FALSE(relay->state().scope);
    settle(200);
    EXPECT_EQ(scripted.received.size(), sent);
}

TEST_F(ScriptedRelayTest, StartWithAnotherRunOrDeviceReplacesTheSession)
{
    connectReady();
    const std::size_t connections = scripted.sockets.size();
    // Device and run together identify a session: the same pair opens nothing, while another run
    // or another device each opens one new connection.
    relay->start(QStringLiteral("DEVICE-1"), 1, seen.onChange());
    settle(200);
    EXPECT_EQ(scripted.sockets.size(), connections);
    relay->start(QStringLiteral("DEVICE-1"), 2, seen.onChange());
    ASSERT_TRUE(waitUntil([&] { return scripted.sockets.size() == connections + 1; }));
    relay->start(QStringLiteral("DEVICE-2"), 2, seen.onChange());
    ASSERT_TRUE(waitUntil([&] { return scripted.sockets.size() == connections + 2; }));
    EXPECT_EQ(scripted.requests.back().rawHeader("x-tv-device"), "DEVICE-2");

    // The argument is an upper bound that is itself excluded: `stop(2)` leaves run 2 alone, and
    // `stop(3)` ends it because 2 is below 3.
    relay->stop(2);
    EXPECT_TRUE(relay->state().scope) << "a bound at the running run leaves it up";
    relay->stop(3);
    EXPECT_FALSE(relay->state().scope);
}

} // namespace
} // namespace tavrin::test
