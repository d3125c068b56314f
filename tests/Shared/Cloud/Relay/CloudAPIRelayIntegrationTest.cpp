// The relay inside the cloud client against tavrin-cloud: the session of an account device, the
// procedures it carries with the device header, the lifecycle messages, and the verification
// procedure at the relay with and without a live socket, its refusals mapped to their texts.
#include "support/CloudClientFixture.h"
#include "support/RelayTestClient.h"

#include "Platform/System/NotificationCenter.h"

#include <QDateTime>
#include "Platform/Core/Uuid.h"
#include "Shared/Cloud/VerificationAPIError.h"

namespace tavrin::test {
namespace {

// Test fixture for a signed-in CloudAPI whose relay address points at the running backend. SetUp
// leaves `api` null when the base has no `cloud`, so TearDown checks it first.
class CloudAPIRelayIntegrationTest : public CloudClientTest {
protected:
    void SetUp() override
    {
        CloudClientTest::SetUp();
        if (!cloud)
            return;
        // Set before the client is made, so the client cannot start out seeing no configured
        // relay.
        relayInfo = std::make_unique<ScopedEnvironment>("TAVRIN_INFO_TavrinNotificationsURL",
                                                        cloud->relayBase().toString().toUtf8());
        api = makeClient();
        signIn(*api, newEmail());
        key = settle(api->enable(std::nullopt)).value_or(QString());
        // The registration is the last member and so is destroyed first, while the counter its
        // callback raises still exists.
        verificationPosts = NotificationCenter::defaultCenter().observe(NotificationName::verificationCloudChanged,
                                                                        [this](const QString&) { ++verificationChanged; });
    }

    void TearDown() override
    {
        if (api)
            api->stopNotifications();
        CloudClientTest::TearDown();
    }

    // The coroutine has no suspension point, so `changes` is already raised when the callback
    // hands back its task.
    RelayClient::OnChange counter()
    {
        return [this](RelayWake) -> QCoro::Task<void> {
            ++changes;
            co_return;
        };
    }

    // The refusal a verification call ends with: its status, code and text.
    struct Refusal {
        std::int64_t status = 0;
        QString code;
        QString text;
    };
    // Runs the call to its end under `device` and rethrows the stored exception, because only a
    // rethrow lets the catch clauses pick by type. A call that succeeds, or fails with another
    // type, is recorded as a failure and yields status 0 with empty texts, so the caller's own
    // checks fail too.
    Refusal refusalOf(json body)
    {
        const auto settled = runUntilFinished(api->verificationCall(std::move(body), device));
        Refusal r;
        try {
            if (settled.error)
                std::rethrow_exception(settled.error);
            ADD_FAILURE() << "the call succeeded";
        } catch (const VerificationAPIError& e) {
            r = {e.status(), e.code(), e.errorDescription()};
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a VerificationAPIError: " << e.what();
        }
        return r;
    }

    std::unique_ptr<ScopedEnvironment> relayInfo;
    std::unique_ptr<CloudAPI> api;
    QString key;
    QString device = Uuid::upperText(Uuid::random());
    int changes = 0;
    int verificationChanged = 0;
    NotificationCenter::Registration verificationPosts;
};

TEST_P(CloudAPIRelayIntegrationTest, AccountSessionCarriesProceduresWithTheDeviceHeaderAndAnnouncesCodes)
{
    // The state is an optional: no value without a configured relay, false while configured but
    // not ready, true once ready.
    EXPECT_EQ(api->notificationConnectionState(), false) << "configured, not yet connected";
    api->startNotifications(device, 1, counter());
    ASSERT_TRUE(runUntil([&] { return api->notificationConnectionState() == true; }));
    EXPECT_GE(verificationChanged, 1) << "the ready message is posted for the verification exchange";
    EXPECT_TRUE(api->usesCloudPresence());
    EXPECT_TRUE(api->usesEventOnly());
    EXPECT_FALSE(api->notification().ticket) << "an account device holds no ticket";
    const auto snapshot = api->connectionSnapshot();
    EXPECT_EQ(snapshot.connected, true);
    EXPECT_TRUE(snapshot.authoritative);
    ASSERT_TRUE(snapshot.members);
    EXPECT_TRUE(snapshot.members->contains(device));

    // With the session up, data procedures go through the relay (bearer plus x-tv-device).
    LogCapture log;
    // The capture starts after the session is up, so the counts below cover just these two calls.
    EXPECT_TRUE(settle(api->rpc("head")).contains("cursor"));
    json after = json::object();
    after["after"] = "0";
    EXPECT_TRUE(settle(api->metadataRPC("pull", after)).contains("changes"));
    EXPECT_EQ(log.count("operation=head route=cloudflare "), 1) << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.count("operation=pull route=cloudflare "), 1);

    // A verification call from another device wakes no loop here but posts the announcement.
    const int before = verificationChanged;
    const int changesBefore = changes;
    auto other = client();
    other->setBearer(settle(api->token()));
    other->setDevice(Uuid::upperText(Uuid::random()));
    // The id is random and matches no stored record; the call must still succeed and be announced.
    ASSERT_TRUE(other->verification("delete", json{{"id", Json::toStd(Uuid::lowerText(Uuid::random()))}}).ok());
    ASSERT_TRUE(runUntil([&] { return verificationChanged > before; }));
    EXPECT_EQ(changes, changesBefore);

    // Lifecycle: the app going to the background keeps the session through the grace time; the
    // relay hears it, as another device's presence list shows when the keyboard-style suspend comes.
    RelayTestClient observer(cloud->relayBase(), other->sslConfiguration());
    // Opened while the device is still connected, so a later list without it can only mean that it
    // left.
    ASSERT_TRUE(observer.openAccount(other->bearer(), Uuid::upperText(Uuid::random())));
    api->setLifecycle(false, true);
    EXPECT_EQ(api->notificationConnectionState(), true);
    api->setLifecycle(false, false);
    EXPECT_FALSE(api->notification().scope) << "suspended stops the session at once";
    // Presence messages may come without a device list, so `contains` has to be tested before the
    // list is read.
    EXPECT_TRUE(observer.waitFor([&](const json& m) {
        return m.value("type", "") == "presence" && m.contains("devices")
            && std::find(m["devices"].begin(), m["devices"].end(), Json::toStd(device)) == m["devices"].end();
    }));
    EXPECT_TRUE(settle(api->rpc("head")).contains("cursor"));
    // The earlier `head` was logged under the other route, so one entry here belongs to the call
    // just made.
    EXPECT_EQ(log.count("operation=head route=neon "), 1) << "without a session the call goes straight";
}

TEST_P(CloudAPIRelayIntegrationTest, VerificationProcedureAnswersAtTheRelayWithAndWithoutASocket)
{
    LogCapture log;
    // The same read is sent before and after the session starts; both must answer with a sequence.
    const json read{{"action", "read"}, {"since", 0}};
    const json answer = settle(api->verificationCall(read, device));
    EXPECT_TRUE(answer.contains("sequence")) << "the relay serves it with no socket open";
    api->startNotifications(device, 1, counter());
    ASSERT_TRUE(runUntil([&] { return api->notificationConnectionState() == true; }));
    EXPECT_TRUE(settle(api->verificationCall(read, device)).contains("sequence"));
    EXPECT_EQ(log.count("operation=session"), 0) << "an account device asks for no ticket";

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Received 200 s ago and expired 100 s ago: the two times are in a sensible order, so expiry
    // is what gets the record refused.
    const auto expired = refusalOf(json{{"action", "publish"},
                                        {"record", {{"id", Json::toStd(Uuid::lowerText(Uuid::random()))},
                                                    {"digest", "ZGlnZXN0"},
                                                    {"envelope", "{}"},
                                                    {"receivedAt", now - 200'000},
                                                    {"expiresAt", now - 100'000}}}});
    EXPECT_EQ(expired.status, 410);
    EXPECT_EQ(expired.code, "VERIFICATION_EXPIRED");
    EXPECT_EQ(expired.text, "验证码已过期");

    // No mail has been written in this test, so revision 7 has nothing to match and the write
    // conflicts.
    const auto conflict = refusalOf(json{{"action", "mail-write"}, {"recipientVersion", 2}, {"revision", 7},
                                         {"id", Json::toStd(Uuid::lowerText(Uuid::random()))}, {"remove", true}});
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.text, "邮箱已在其他设备更新，正在重新同步");

    // A number in place of the record object gets a status without a text of its own, so the
    // general text carries the number 400.
    const auto malformed = refusalOf(json{{"action", "publish"}, {"record", 5}});
    EXPECT_EQ(malformed.status, 400);
    EXPECT_EQ(malformed.text, "验证码云端请求未完成（HTTP 400），稍后重试");
    EXPECT_EQ(api->notificationConnectionState(), true) << "a refused verification call leaves the relay alone";

    // Sync off: refused before anything is sent.
    settle(api->disable(device, false));
    // Earlier lines do contain "operation=", so only the lines added after this count are
    // searched.
    const int lines = log.lines().size();
    EXPECT_EQ(failureOf(api->verificationCall(read, device)), "请登录并开启云同步");
    for (int i = lines; i < log.lines().size(); ++i)
        EXPECT_FALSE(log.lines()[i].contains("operation=")) << log.lines()[i].toStdString();
}

// TEST_P bodies run only for an instantiated suite, so the tests above depend on this line.
TAVRIN_CLOUD_CLIENT_SUITE(CloudAPIRelayIntegrationTest);

} // namespace
} // namespace tavrin::test
