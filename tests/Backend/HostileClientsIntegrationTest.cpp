// tavrin-cloud against clients that attack it: deeply nested values on every route, forged or
// half-finished websocket upgrades, and the server's answers staying JSON while it keeps serving.
#include "support/CloudBackendFixture.h"
#include "support/PairingTestPeer.h"
#include "support/RawTlsConnection.h"
#include "support/RelayTestClient.h"

#include <QSslSocket>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QThread>

namespace tavrin::test {
namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// `levels` nested arrays: far deeper than any record, small enough to send.
QByteArray nested(int levels)
{
    return QByteArray(levels, '[') + QByteArray(levels, ']');
}

class HostileClientsIntegrationTest : public CloudBackendTest {
protected:
    void SetUp() override
    {
        CloudBackendTest::SetUp();
        if (!cloud)
            return;
        http = client();
    }

    QUrl relayUrl(const QString& path) const
    {
        QUrl url = cloud->relayBase();
        url.setPath(path);
        return url;
    }

    // A finished temporary pairing of `owner`: the returned phone peer holds the grant.
    std::unique_ptr<PairingTestPeer> grantHolder(CloudTestClient& owner, QString& anonymous)
    {
        EXPECT_EQ(owner.sync("vault", json{{"check", envelope()}}).status, 200);
        anonymous = QString::fromStdString(http->fetchAnonymousToken().object.value("token", ""));
        desktop = std::make_unique<PairingTestPeer>(owner, "desktop", owner.bearer());
        auto holder = std::make_unique<PairingTestPeer>(*http, "phone", anonymous);
        EXPECT_EQ(desktop->create(true).status, 200);
        EXPECT_EQ(holder->join(desktop->qr(), false).object["decision"]["kind"], "temporary");
        EXPECT_EQ(holder->step("/pair/confirm", {{"hello", Base64::encodeUrl(Crypto::randomBytes(32)).toStdString()}}).status, 200);
        EXPECT_EQ(desktop->step("/pair/confirm").status, 200);
        const json sealedKey{{"v", 1},
                             {"nonce", Base64::encodeUrl(Crypto::randomBytes(12)).toStdString()},
                             {"ciphertext", Base64::encodeUrl(Crypto::randomBytes(48)).toStdString()}};
        EXPECT_EQ(desktop->step("/pair/key", {{"envelope", sealedKey}}).status, 200);
        EXPECT_EQ(holder->step("/pair/finish").object["state"], "consumed");
        holder->holdGrant(desktop->pairId);
        return holder;
    }

    // A correctly signed outer body whose inner text has `deep` where `value` of `inner` was.
    static QByteArray signedWithDeepValue(const PairingTestPeer& peer, const QString& path, json inner, const char* key,
                                          const QByteArray& deep)
    {
        inner[key] = "@DEEP@";
        const QByteArray raw = PairingTestPeer::canonical(inner).replace("\"@DEEP@\"", deep);
        const qint64 time = PairingTestPeer::nowMs();
        const QString nonce = PairingTestPeer::freshNonce();
        const json outer{{"p_path", path.toStdString()},
                         {"p_raw", raw.toStdString()},
                         {"p_time", time},
                         {"p_nonce", nonce.toStdString()},
                         {"p_mac", PairingTestPeer::mac(peer.requestKey, path, time, nonce, raw).toStdString()},
                         {"p_key", nullptr}};
        return Json::dump(outer);
    }

    void expectServing()
    {
        ASSERT_TRUE(cloud->running()) << cloud->logText().toStdString();
        EXPECT_EQ(http->fetchAnonymousToken().status, 200) << "the server goes on serving";
    }

    std::unique_ptr<CloudTestClient> http;
    std::unique_ptr<PairingTestPeer> desktop;
};

TEST_P(HostileClientsIntegrationTest, DeepNestingIsRefusedOnEveryRoute)
{
    auto a = account();
    QString anonymous;
    const auto holder = grantHolder(*a, anonymous);
    const QByteArray deep = nested(400'000);
    const QByteArray device = QByteArray::fromStdString(upperUuid());
    const Headers bearer{{"Authorization", "Bearer " + a->bearer().toLatin1()}};
    const Headers relayed{{"Authorization", "Bearer " + a->bearer().toLatin1()}, {"x-tv-device", device}};
    const Headers anonymousBearer{{"Authorization", "Bearer " + anonymous.toLatin1()}};
    QUrl authSend = cloud->restBase();
    authSend.setPath(QStringLiteral("/auth/email-otp/send-verification-otp"));
    const QByteArray proofOfDeep = Base64::encodeUrl("{\"p_raw\":" + nested(5'000) + "}").toLatin1();

    struct Case {
        const char* route;
        QUrl url;
        QByteArray body;
        Headers headers;
    };
    const std::vector<Case> cases{
        {"auth code request", authSend, "{\"email\":" + deep + ",\"type\":\"sign-in\"}", {{"Origin", "https://127.0.0.1"}}},
        {"sync procedure", a->procedureUrl("clipboard_sync_v3"), "{\"p_action\":\"head\",\"p_data\":{\"x\":" + deep + "}}", bearer},
        {"metadata put", a->procedureUrl("clipboard_metadata_v1"), "{\"p_action\":\"put\",\"p_data\":{\"groupIds\":" + deep + "}}", bearer},
        {"devices profile", a->procedureUrl("clipboard_devices_v2"), "{\"p_profile\":" + deep + "}", bearer},
        {"relayed sync", relayUrl("/v1/rpc/clipboard_sync_v3"), "{\"p_action\":\"head\",\"p_data\":" + deep + "}", relayed},
        {"verification lease", relayUrl("/v1/rpc/clipboard_verification_v1"),
         "{\"action\":\"lease\",\"ids\":[],\"eligible\":true,\"connected\":" + deep + "}", relayed},
        {"pairing outer body", holder->pairingUrl(), "{\"p_path\":\"/pair/state\",\"p_raw\":" + deep + "}", anonymousBearer},
        {"signed grant data", holder->pairingUrl(),
         signedWithDeepValue(*holder, "/grant/data", holder->grantInner("sync", "head", nullptr), "data", deep), anonymousBearer},
        {"relayed grant data", relayUrl("/v1/rpc/clipboard_pairing_v2"),
         signedWithDeepValue(*holder, "/grant/data", holder->grantInner("devices", "heartbeat", nullptr), "data", deep),
         anonymousBearer + Headers{{"x-tv-temporary-proof", holder->proof()}}},
        {"ticket proof", relayUrl("/v1/session"), "{}", anonymousBearer + Headers{{"x-tv-temporary-proof", proofOfDeep}}},
    };
    for (const Case& k : cases) {
        const auto answer = http->send(k.url, k.body, k.headers);
        EXPECT_EQ(answer.status, 400) << k.route << ": " << answer.body.left(200).toStdString();
        EXPECT_EQ(answer.error(), "INVALID_REQUEST") << k.route;
        ASSERT_TRUE(cloud->running()) << k.route << " ended the server:\n" << cloud->logText().toStdString();
    }

    // A relay frame that deep is ignored like any frame the relay does not know.
    RelayTestClient relay(cloud->relayBase(), http->sslConfiguration());
    ASSERT_TRUE(relay.openAccount(a->bearer(), QString::fromLatin1(device))) << relay.errorText().toStdString();
    relay.sendText(QString::fromLatin1("{\"type\":\"profile\",\"envelope\":" + nested(10'000) + "}"));
    relay.sendText(QStringLiteral("ping"));
    bool pong = false;
    for (int i = 0; i < 10 && !pong; ++i) {
        const auto frame = relay.next();
        pong = frame && *frame == QLatin1String("pong");
    }
    EXPECT_TRUE(pong) << relay.history().join('\n').toStdString();

    // Values within the limit still go through.
    const QByteArray shallow = "{\"p_action\":\"head\",\"p_data\":{\"x\":" + nested(Json::maxDepth - 2) + "}}";
    EXPECT_EQ(http->send(a->procedureUrl("clipboard_sync_v3"), shallow, bearer).status, 200);
    expectServing();
}

TEST_P(HostileClientsIntegrationTest, RefusedUpgradesNeverBecomeSockets)
{
    auto a = account();
    const QByteArray device = QByteArray::fromStdString(upperUuid());
    const Headers credentials{{"Authorization", "Bearer " + a->bearer().toLatin1()}, {"x-tv-device", device}};
    struct Case {
        const char* what;
        QByteArray request;
    };
    const std::vector<Case> cases{
        {"no credentials", upgradeRequest({})},
        {"forged bearer", upgradeRequest({{"Authorization", "Bearer a.b.c"}, {"x-tv-device", device}})},
        {"both identities", upgradeRequest(credentials + Headers{{"x-tv-notification-session", "x"}})},
        {"keep-alive instead of upgrade", upgradeRequest(credentials, "13", "keep-alive")},
        {"unsupported websocket version", upgradeRequest(credentials, "8")},
    };
    for (const Case& k : cases) {
        RawTlsConnection raw(cloud->relayBase(), http->sslConfiguration());
        ASSERT_TRUE(raw.encrypted) << k.what;
        raw.write(k.request);
        const QByteArray answer = raw.readUntil("\r\n\r\n");
        EXPECT_FALSE(answer.startsWith("HTTP/1.1 101")) << k.what;
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 4")) << k.what << ": " << answer.left(200).toStdString();
        EXPECT_TRUE(answer.contains("application/json")) << k.what;
        // Nothing may follow the refusal: no second answer, no switch of protocols.
        const QByteArray rest = raw.readUntilClosed(1'500);
        EXPECT_FALSE((answer + rest).contains(" 101 ")) << k.what << ": " << (answer + rest).toStdString();
    }
}

TEST_P(HostileClientsIntegrationTest, AnUnfinishedUpgradeLendsNoIdentityToTheNextConnection)
{
    auto a = account();
    const QByteArray device = QByteArray::fromStdString(upperUuid());
    const Headers credentials{{"Authorization", "Bearer " + a->bearer().toLatin1()}, {"x-tv-device", device}};
    // Free a local port, then open both connections from it: the victim's authenticated request
    // that never upgrades, then the attacker's request without credentials.
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    for (const QByteArray& unfinished : {upgradeRequest(credentials, "13", "keep-alive"), upgradeRequest(credentials, "8")}) {
        RawTlsConnection victim(cloud->relayBase(), http->sslConfiguration(), port);
        ASSERT_TRUE(victim.encrypted) << victim.socket.errorString().toStdString();
        ASSERT_EQ(victim.socket.localPort(), port);
        victim.write(unfinished);
        victim.readUntil("\r\n\r\n", 2'000);
        victim.reset();

        RawTlsConnection attacker(cloud->relayBase(), http->sslConfiguration(), port);
        ASSERT_TRUE(attacker.encrypted) << attacker.socket.errorString().toStdString();
        ASSERT_EQ(attacker.socket.localPort(), port);
        attacker.write(upgradeRequest({}));
        const QByteArray answer = attacker.readUntilClosed(2'000);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 401")) << answer.left(300).toStdString();
        EXPECT_FALSE(answer.contains("101 Switching Protocols")) << answer.toStdString();
        EXPECT_FALSE(answer.contains("ready"));
        attacker.reset();
    }
}

TEST_P(HostileClientsIntegrationTest, AGrantNeverTakesOverAnAccountDevice)
{
    auto a = account();
    const QString permanent = QString::fromStdString(upperUuid());
    ASSERT_EQ(a->devices(json{{"id", permanent.toStdString()}, {"envelope", envelope()}}).status, 200);
    ASSERT_EQ(a->sync("vault", json{{"check", envelope()}}).status, 200);
    const QString anonymous = QString::fromStdString(http->fetchAnonymousToken().object.value("token", ""));
    const auto directory = [&] {
        std::vector<std::string> ids;
        const auto listed = a->devices(nullptr);
        for (const json& entry : listed.object.value("devices", json::array()))
            ids.push_back(entry["id"]);
        return ids;
    };
    const auto join = [&](PairingTestPeer& desk, const QString& phoneDevice) {
        PairingTestPeer phone(*http, "phone", anonymous);
        phone.deviceId = phoneDevice;
        return phone.join(desk.qr(), false);
    };

    desktop = std::make_unique<PairingTestPeer>(*a, "desktop", a->bearer());
    ASSERT_EQ(desktop->create(true).status, 200);
    for (const QString& claimed : {permanent, desktop->deviceId}) {
        const auto refused = join(*desktop, claimed);
        EXPECT_EQ(refused.status, 400) << claimed.toStdString() << ": " << refused.body.toStdString();
        EXPECT_EQ(refused.error(), "INVALID_REQUEST");
    }

    // An id that becomes an account device's between join and finish gets no grant either.
    const QString late = QString::fromStdString(upperUuid());
    PairingTestPeer phone(*http, "phone", anonymous);
    phone.deviceId = late;
    ASSERT_EQ(phone.join(desktop->qr(), false).object["decision"]["kind"], "temporary");
    ASSERT_EQ(phone.step("/pair/confirm", {{"hello", Base64::encodeUrl(Crypto::randomBytes(32)).toStdString()}}).status, 200);
    ASSERT_EQ(desktop->step("/pair/confirm").status, 200);
    const json sealedKey{{"v", 1},
                         {"nonce", Base64::encodeUrl(Crypto::randomBytes(12)).toStdString()},
                         {"ciphertext", Base64::encodeUrl(Crypto::randomBytes(48)).toStdString()}};
    ASSERT_EQ(desktop->step("/pair/key", {{"envelope", sealedKey}}).status, 200);
    ASSERT_EQ(a->devices(json{{"id", late.toStdString()}, {"envelope", envelope()}}).status, 200);
    EXPECT_EQ(phone.step("/pair/finish").error(), "INVALID_REQUEST");

    // A proper grant keeps to its own entry, and ending it removes that entry only.
    QString ignored;
    const auto holder = grantHolder(*a, ignored);
    ASSERT_EQ(holder->grantData("devices", "heartbeat", json{{"id", holder->deviceId.toStdString()}, {"envelope", envelope()}}).status, 200);
    EXPECT_EQ(holder->grantData("devices", "heartbeat", json{{"id", permanent.toStdString()}, {"envelope", envelope()}}).status, 403);
    EXPECT_EQ(directory().size(), 3u);
    EXPECT_EQ(desktop->step("/pair/revoke").object, (json{{"revoked", true}}));
    EXPECT_EQ(desktop->step("/pair/revoke").object, (json{{"revoked", false}})) << "nothing was left to revoke";
    QElapsedTimer timer;
    timer.start();
    while (directory().size() != 2 && timer.elapsed() < 10'000)
        QThread::msleep(100);
    const auto left = directory();
    EXPECT_EQ(left, (std::vector<std::string>{permanent.toStdString(), late.toStdString()}))
        << "the account devices stay when the grant ends";
}

TAVRIN_CLOUD_BACKENDS(HostileClientsIntegrationTest);

} // namespace
} // namespace tavrin::test
