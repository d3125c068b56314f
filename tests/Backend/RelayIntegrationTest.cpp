// The relay over HTTPS and WSS: tickets, relayed procedures, the websocket handshake and its
// pushed messages, presence, bad frames, and grant devices until their grant is revoked.
#include "support/CloudBackendFixture.h"
#include "support/PairingTestPeer.h"
#include "support/RelayTestClient.h"

#include "BuildConstants.h"
#include "Platform/Crypto/P256.h"

namespace tavrin::test {
namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

class RelayIntegrationTest : public CloudBackendTest {
protected:
    // The base fixture can return without a server, so the check comes before anything here
    // dereferences `cloud`.
    void SetUp() override
    {
        CloudBackendTest::SetUp();
        if (!cloud)
            return;
        ASSERT_TRUE(cloud->relayBase().isValid()) << "tavrin-cloud announces its relay";
        // Signed in to no account. It carries requests whose credentials the tests spell out
        // themselves, and lends its TLS settings to the sockets.
        http = client();
    }

    // The socket is not open yet. The caller chooses between account credentials, a grant's ticket
    // and a set of raw headers.
    std::unique_ptr<RelayTestClient> socket()
    {
        return std::make_unique<RelayTestClient>(cloud->relayBase(), http->sslConfiguration());
    }

    // An account device's socket, with its "ready" (and any presence pushed right after) taken.
    std::unique_ptr<RelayTestClient> accountSocket(CloudTestClient& account, const QString& device, json* ready = nullptr)
    {
        // Problems here are expectations and not assertions, because a function that returns a
        // value cannot use the asserting macros. The socket is therefore returned even after a
        // failed handshake, and `ready` is then left as it was.
        auto s = socket();
        EXPECT_TRUE(s->openAccount(account.bearer(), device)) << s->errorText().toStdString();
        const auto first = s->nextJson();
        EXPECT_TRUE(first && (*first)["type"] == "ready") << s->history().join('\n').toStdString();
        if (ready && first)
            *ready = *first;
        return s;
    }

    QUrl relayUrl(const QString& path) const
    {
        // Works on a copy of the relay's base address: scheme, host and port stay and only the
        // path changes.
        QUrl url = cloud->relayBase();
        url.setPath(path);
        return url;
    }

    // Credentials come entirely from the caller, so a case can leave one out or forge it.
    CloudTestClient::Response relayCall(const QString& procedure, const QByteArray& body, const Headers& headers)
    {
        return http->send(relayUrl(QStringLiteral("/v1/rpc/") + procedure), body, headers);
    }

    // An account call to the relay needs both the bearer and the device header; the tests below
    // expect a refusal when the device is missing.
    static Headers accountHeaders(const CloudTestClient& c, const QString& device)
    {
        return {{"Authorization", "Bearer " + c.bearer().toLatin1()}, {"x-tv-device", device.toUtf8()}};
    }

    static QString up(const std::string& s) { return QString::fromStdString(s); }

    static bool lists(const json& frame, const QString& device)
    {
        // `value` returns a new object, which the const reference keeps alive for the search. A
        // frame without "devices" counts as an empty list, so the answer is false and nothing is
        // thrown.
        const auto& devices = frame.value("devices", json::array());
        return std::find(devices.begin(), devices.end(), device.toStdString()) != devices.end();
    }

    std::unique_ptr<CloudTestClient> http;
};

TEST_P(RelayIntegrationTest, ReadyComesFirstThenPingStateAndProfileFrames)
{
    auto a = account();
    const QString device = up(upperUuid());
    json ready;
    auto s = accountSocket(*a, device, &ready);
    EXPECT_EQ(ready["version"], 1);
    EXPECT_EQ(ready["environment"], std::string(BuildConstants::environment));
    // The procedure address in "ready" is built on the REST base, not on the relay's own address.
    EXPECT_EQ(ready["rpcBase"], (cloud->restBase().toString() + "/rest/v1/rpc").toStdString());
    EXPECT_EQ(ready["presenceMode"], "cloudflare");
    EXPECT_EQ(ready["eventOnly"], true);
    EXPECT_EQ(ready["recovering"], false);
    EXPECT_TRUE(lists(ready, device)) << ready.dump();
    EXPECT_TRUE(ready["profiles"].is_array());

    // "ping" and "pong" are bare words and not JSON, so the answer is read with `next` and not
    // with `nextJson`.
    s->sendText("ping");
    EXPECT_EQ(s->next(), "pong");
    s->sendText("state");
    const auto state = s->nextJson();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["type"], "state");
    EXPECT_EQ((*state)["version"], 1);
    EXPECT_TRUE(lists(*state, device));

    // The reply to "ready" stores this device's profile, as a directory call would.
    const json profile = envelope();
    s->sendJson({{"type", "profile"}, {"envelope", profile}});
    // A profile frame gets no reply of its own. The ping sent after it on the same socket does, so
    // its pong shows that the relay has got past the profile before the directory is read.
    s->sendText("ping");
    EXPECT_EQ(s->next(), "pong");
    // The call passes null in place of an id and envelope and so adds no entry itself; the one
    // device listed must have come from the socket.
    const auto directory = a->devices(nullptr);
    ASSERT_EQ(directory.object["devices"].size(), 1u) << directory.body.toStdString();
    EXPECT_EQ(directory.object["devices"][0]["id"], device.toStdString());
    EXPECT_EQ(directory.object["devices"][0]["profile"], profile);
    EXPECT_TRUE(directory.object["devices"][0].contains("lastSeen"));
}

TEST_P(RelayIntegrationTest, ChangesReachTheOwnersOtherDevicesOnEveryChannel)
{
    auto a = account();
    auto b = account();
    const QString d1 = up(upperUuid()), d2 = up(upperUuid()), other = up(upperUuid());
    auto s1 = accountSocket(*a, d1);
    auto s2 = accountSocket(*a, d2);
    auto sb = accountSocket(*b, other);
    // s1 was connected before s2, so it is told when the second device of its account arrives.
    const auto presence = s1->waitFor([](const json& f) { return f["type"] == "presence"; });
    ASSERT_TRUE(presence);
    EXPECT_TRUE(lists(*presence, d1) && lists(*presence, d2)) << presence->dump();
    EXPECT_FALSE(lists(*presence, other)) << "presence stays inside the account";
    // Drops what the handshakes left behind, so that the checks for silence below judge only what
    // the changes cause.
    s1->clear();
    s2->clear();

    // `channel` is the name that the change frame must carry, and `change` is the call expected to
    // cause it.
    struct Case {
        const char* channel;
        std::function<CloudTestClient::Response()> change;
    };
    // Shared on purpose. The first case publishes this digest, the metadata case names it as its
    // entity, and the last publish of the test repeats it as a duplicate, so the order of the
    // cases matters.
    const std::string digest = digestOf("relay-change");
    const Case cases[] = {
        {"sync", [&] { a->setDevice(d2); return a->sync("publish", publishBody(uuid(), d2.toStdString(), sealed(80), digest)); }},
        {"metadata", [&] {
             // The call is made in the name of d2. That is how the relay can tell which device not
             // to notify.
             a->setDevice(d2);
             return a->metadata("put", json{{"entity", digest}, {"operation", uuid()}, {"base", "0"}, {"device", d2.toStdString()},
                                            {"envelope", envelope()}, {"favorite", true}, {"deleted", false},
                                            {"groupIds", json::array()}, {"reason", ""}});
         }},
        {"devices", [&] { a->setDevice(d2); return a->devices(json{{"id", d2.toStdString()}, {"envelope", envelope()}}); }},
        {"verification", [&] {
             // This change goes through the relay itself, with the device named in a header, while
             // the cases before it use the account client's direct calls.
             return relayCall("clipboard_verification_v1",
                              Json::dump(json{{"action", "register"}, {"kind", "mobile"}, {"collectorVersion", 2}, {"platform", "ios"},
                                              {"publicKey", Base64::encode(P256PrivateKey::generate().publicKeyX963()).toStdString()}}),
                              accountHeaders(*a, d2));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        const auto r = c.change();
        // Stops before the wait when the call itself failed, so a refused request is not mistaken
        // for a missing announcement.
        ASSERT_TRUE(r.ok()) << r.body.toStdString();
        const auto change = s1->waitForChange(c.channel);
        ASSERT_TRUE(change) << s1->history().join('\n').toStdString();
        EXPECT_EQ((*change)["version"], 1);
        // A change on this channel also brings the present devices and the stored profiles. Only
        // d2 has stored a profile by now, so there is exactly one.
        if (std::string(c.channel) == "devices") {
            EXPECT_TRUE(lists(*change, d2));
            ASSERT_TRUE((*change)["profiles"].is_array());
            EXPECT_EQ((*change)["profiles"].size(), 1u);
        }
        EXPECT_TRUE(s2->quietFor(200)) << "the device that made the change is not told: " << s2->history().join('\n').toStdString();
        // Clears the frames of this case, so the next wait cannot be satisfied by an old one.
        s1->clear();
    }
    EXPECT_TRUE(sb->quietFor(200)) << "another account hears nothing: " << sb->history().join('\n').toStdString();

    // A duplicate publish creates nothing and announces nothing.
    a->setDevice(d2);
    // A new event id with the digest already published is a duplicate. The default of false makes
    // an answer without the field fail too.
    EXPECT_TRUE(a->sync("publish", publishBody(uuid(), d2.toStdString(), sealed(80), digest)).object.value("duplicate", false));
    EXPECT_TRUE(s1->quietFor(300));
}

TEST_P(RelayIntegrationTest, PresenceFollowsLifecycleAndClose)
{
    auto a = account();
    const QString d1 = up(upperUuid()), d2 = up(upperUuid());
    auto s1 = accountSocket(*a, d1);
    auto s2 = accountSocket(*a, d2);
    // Waits until d2 is known to be present. Otherwise the next presence frame could still be the
    // one for its arrival and not the one for its suspension.
    ASSERT_TRUE(s1->waitFor([&](const json& f) { return f["type"] == "presence" && lists(f, d2); }));

    s2->sendJson({{"type", "lifecycle"}, {"state", "suspended"}});
    auto gone = s1->waitFor([](const json& f) { return f["type"] == "presence"; });
    ASSERT_TRUE(gone);
    EXPECT_FALSE(lists(*gone, d2)) << "a suspended device is not present";
    EXPECT_TRUE(lists(*gone, d1));
    ASSERT_TRUE(gone->contains("profiles"));

    // An inactive device counts as present again: the step from suspended to inactive is enough to
    // bring d2 back into the list.
    s2->sendJson({{"type", "lifecycle"}, {"state", "inactive"}});
    const auto back = s1->waitFor([](const json& f) { return f["type"] == "presence"; });
    ASSERT_TRUE(back);
    EXPECT_TRUE(lists(*back, d2));
    s2->sendJson({{"type", "lifecycle"}, {"state", "active"}});
    EXPECT_TRUE(s1->quietFor(300)) << "inactive to active changes no presence";

    // A second socket of the same device (the keyboard beside the app) keeps it present.
    auto s2b = accountSocket(*a, d2);
    // A further socket of a present device also pushes a presence frame, though the list of
    // devices stays the same. It has to be taken here, or the wait after the close would pick it
    // up instead.
    ASSERT_TRUE(s1->waitFor([](const json& f) { return f["type"] == "presence"; }));
    // Presence belongs to the device and not to the socket: closing one of two sockets announces a
    // list that still has d2, and only the close of the last one removes it.
    s2b->close();
    const auto stillThere = s1->waitFor([](const json& f) { return f["type"] == "presence"; });
    ASSERT_TRUE(stillThere);
    EXPECT_TRUE(lists(*stillThere, d2));
    s2->close();
    const auto closed = s1->waitFor([](const json& f) { return f["type"] == "presence"; });
    ASSERT_TRUE(closed);
    EXPECT_FALSE(lists(*closed, d2));
}

TEST_P(RelayIntegrationTest, BadFramesAreIgnoredAndTheRelayOnlyEverSendsJsonOrPong)
{
    auto a = account();
    const QString device = up(upperUuid());
    auto s = accountSocket(*a, device);
    // The frames go wrong at different depths: no JSON at all, a root that is not an object, a
    // missing or mistyped type, an unknown state, a missing or malformed envelope, "ping" in
    // capitals, JSON cut short, and an empty frame.
    const QString frames[] = {
        QStringLiteral("not json"),
        QStringLiteral("[]"),
        QStringLiteral("{}"),
        QStringLiteral("{\"type\":5}"),
        QStringLiteral("{\"type\":\"unknown\"}"),
        QStringLiteral("{\"type\":\"lifecycle\",\"state\":\"asleep\"}"),
        QStringLiteral("{\"type\":\"lifecycle\"}"),
        QStringLiteral("{\"type\":\"profile\"}"),
        QStringLiteral("{\"type\":\"profile\",\"envelope\":\"text\"}"),
        QStringLiteral("{\"type\":\"profile\",\"envelope\":{\"v\":\"1\"}}"),
        QStringLiteral("PING"),
        QStringLiteral("{\"type\":\"lifecycle\",\"state\":\"active\""),
        QString(),
    };
    for (const QString& frame : frames) {
        SCOPED_TRACE(frame.toStdString());
        s->sendText(frame);
        // The next frame after a bad one must be this pong. An error message sent in reply to the
        // bad frame would arrive first and fail the check, so this shows silence as well as a live
        // connection.
        s->sendText("ping");
        EXPECT_EQ(s->next(), "pong");
        ASSERT_TRUE(s->connected());
    }
    // The length is given because the data begins with a zero byte; read as a C string it would be
    // empty.
    s->sendBinary(QByteArray("\x00\x01", 2));
    s->sendText("ping");
    EXPECT_EQ(s->next(), "pong");
    // Three of the frames above tried to store a profile. None may have left an entry in the
    // directory.
    EXPECT_EQ(a->devices(nullptr).object["devices"].size(), 0u) << "no bad profile was stored";

    // A frame over the relay's message limit ends that connection, not the relay.
    s->sendText(QString(40'000, QLatin1Char('x')));
    EXPECT_TRUE(s->waitClosed());
    EXPECT_EQ(s->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    // The same device can connect again at once, and the new socket and the REST side both answer,
    // so the oversized frame cost only its own connection.
    auto again = accountSocket(*a, device);
    again->sendText("ping");
    EXPECT_EQ(again->next(), "pong");
    EXPECT_EQ(a->sync("head").status, 200);

    // Looks back over the frames in both sockets' histories, so the rules hold for the greeting
    // and any pushed frame as well as for the replies.
    for (const QString& text : s->history() + again->history()) {
        if (text == QLatin1String("pong"))
            continue;
        const json frame = Json::parse(text.toUtf8());
        EXPECT_TRUE(frame.is_object());
        EXPECT_EQ(frame["version"], 1);
        EXPECT_TRUE(frame["type"].is_string());
        // Measured in UTF-8 bytes, as sent on the wire; the length of a QString counts UTF-16
        // units and can be smaller.
        EXPECT_LE(text.toUtf8().size(), 32'768);
    }
    EXPECT_EQ(s->binaryFrames() + again->binaryFrames(), 0);
}

TEST_P(RelayIntegrationTest, UpgradesWithoutValidCredentialsAreRefused)
{
    auto a = account();
    // A token that the server really issued, but for no account. It shows that a genuine bearer
    // alone does not open an account socket.
    const QString anonymous = up(http->fetchAnonymousToken().object.value("token", ""));
    const QByteArray device = QByteArray::fromStdString(upperUuid());
    // Apart from the first, each case offers something genuine and spoils the rest: a letter added
    // to a real bearer, a real token of the wrong kind, a missing device, a ticket nobody issued.
    // The last names a device and a ticket at once, and mixing the two ways in is refused too.
    const struct {
        const char* name;
        Headers headers;
    } cases[] = {
        {"no credentials", {}},
        {"forged bearer", {{"Authorization", "Bearer " + a->bearer().toLatin1() + "x"}, {"x-tv-device", device}}},
        {"anonymous bearer as account", {{"Authorization", "Bearer " + anonymous.toLatin1()}, {"x-tv-device", device}}},
        {"account without device", {{"Authorization", "Bearer " + a->bearer().toLatin1()}}},
        {"unknown ticket", {{"Authorization", "Bearer " + anonymous.toLatin1()}, {"x-tv-notification-session", "bm90LWEtdGlja2V0"}}},
        {"device and ticket", {{"Authorization", "Bearer " + a->bearer().toLatin1()}, {"x-tv-device", device},
                               {"x-tv-notification-session", "bm90LWEtdGlja2V0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = socket();
        EXPECT_FALSE(s->open(c.headers, 5'000));
    }
    // Plain requests on the relay's paths get JSON answers.
    const auto plain = http->send(relayUrl("/v1/connect"), {}, accountHeaders(*a, QString::fromLatin1(device)));
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(plain.header("Content-Type"), "application/json");
    EXPECT_EQ(http->send(relayUrl("/v1/elsewhere"), "{}").status, 404);
    // The ticket path answers 405 when it is asked without a body; ticket requests elsewhere in
    // these tests send "{}" to the same path.
    EXPECT_EQ(http->send(relayUrl("/v1/session"), {}).status, 405);
}

TEST_P(RelayIntegrationTest, RelayedProceduresAnswerLikeDirectCalls)
{
    auto a = account();
    const QString device = up(upperUuid());
    a->setDevice(device);
    // Gives the account one event, so that the answers compared below are not merely both empty.
    ASSERT_EQ(a->sync("publish", publishBody(uuid(), device.toStdString(), sealed(70), digestOf("relayed"))).status, 200);
    const QByteArray head = Json::dump(json{{"p_action", "head"}, {"p_data", json::object()}});
    const auto relayedHead = relayCall("clipboard_sync_v3", head, accountHeaders(*a, device));
    ASSERT_EQ(relayedHead.status, 200) << relayedHead.body.toStdString();
    // The whole answer must be the same object, so the relay may neither add nor drop a field.
    EXPECT_EQ(relayedHead.object, a->sync("head").object);
    const QByteArray recent = Json::dump(json{{"p_action", "recent"}, {"p_data", {{"after", "0"}}}});
    EXPECT_EQ(relayCall("clipboard_sync_v3", recent, accountHeaders(*a, device)).object["events"],
              a->sync("recent", json{{"after", "0"}}).object["events"]);

    const QString anonymous = up(http->fetchAnonymousToken().object.value("token", ""));
    // `code` is null where only the status is checked. The same good `head` body serves the cases
    // about credentials and the unknown procedure, so the body cannot be the reason for those
    // refusals.
    const struct {
        const char* name;
        QString procedure;
        QByteArray body;
        Headers headers;
        int status;
        const char* code;
    } cases[] = {
        {"no device header", "clipboard_sync_v3", head, {{"Authorization", "Bearer " + a->bearer().toLatin1()}}, 401, "INVALID_LOGIN"},
        {"anonymous bearer", "clipboard_sync_v3", head, {{"Authorization", "Bearer " + anonymous.toLatin1()}, {"x-tv-device", "D"}}, 401,
         "INVALID_LOGIN"},
        {"broken JSON", "clipboard_sync_v3", "{\"p_action\":", accountHeaders(*a, device), 400, "INVALID_REQUEST"},
        {"wrong types", "clipboard_sync_v3", Json::dump(json{{"p_action", 7}, {"p_data", json::object()}}), accountHeaders(*a, device),
         400, "INVALID_REQUEST"},
        {"unknown action", "clipboard_sync_v3", Json::dump(json{{"p_action", "explode"}, {"p_data", json::object()}}),
         accountHeaders(*a, device), 400, "INVALID_REQUEST"},
        {"oversized body", "clipboard_sync_v3", QByteArray(3 * 1024 * 1024, ' '), accountHeaders(*a, device), 413, nullptr},
        {"unknown procedure", "clipboard_nothing_v1", head, accountHeaders(*a, device), 404, nullptr},
        {"bad proof", "clipboard_sync_v3", head, {{"Authorization", "Bearer " + anonymous.toLatin1()}, {"x-tv-temporary-proof", "e30"}},
         400, "BAD_SIGNED_REQUEST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = relayCall(c.procedure, c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << r.body.toStdString();
        // The codes are compared only where a case names one; the status and the JSON content type
        // are required of all, the 404 and 413 answers included.
        if (c.code) {
            EXPECT_EQ(r.error(), c.code);
        }
        EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
}

// A finished temporary pairing whose holder reaches the relay with tickets and proofs.
class RelayGrantIntegrationTest : public RelayIntegrationTest {
protected:
    // Runs a whole temporary pairing before each test, in an order the steps depend on: the
    // desktop creates the pair, the phone joins with its QR text, both confirm, the desktop hands
    // over the key, and the phone finishes. The asserts stop at the first step that fails, so no
    // test begins with half a grant.
    void SetUp() override
    {
        RelayIntegrationTest::SetUp();
        if (!cloud)
            return;
        owner = account();
        ASSERT_EQ(owner->sync("vault", json{{"check", envelope()}}).status, 200);
        anonymous = up(http->fetchAnonymousToken().object.value("token", ""));
        // The two sides differ in their login: the desktop acts with the account's bearer, the
        // phone with an anonymous token. All that the phone may do later comes from the grant.
        desktop = std::make_unique<PairingTestPeer>(*owner, "desktop", owner->bearer());
        holder = std::make_unique<PairingTestPeer>(*http, "phone", anonymous);
        ASSERT_EQ(desktop->create(true).status, 200);
        ASSERT_EQ(holder->join(desktop->qr(), false).object["decision"]["kind"], "temporary");
        const std::string hello = Base64::encodeUrl(Crypto::randomBytes(32)).toStdString();
        ASSERT_EQ(holder->step("/pair/confirm", {{"hello", hello}}).status, 200);
        ASSERT_EQ(desktop->step("/pair/confirm").status, 200);
        // Random bytes in the shape of a sealed key, with a 12-byte nonce and 48 bytes of
        // ciphertext. The pairing steps accept it without its being real, and none of these tests
        // opens it.
        const json sealedKey{{"v", 1},
                             {"nonce", Base64::encodeUrl(Crypto::randomBytes(12)).toStdString()},
                             {"ciphertext", Base64::encodeUrl(Crypto::randomBytes(48)).toStdString()}};
        ASSERT_EQ(desktop->step("/pair/key", {{"envelope", sealedKey}}).status, 200);
        ASSERT_EQ(holder->step("/pair/finish").object["state"], "consumed");
        // The grant goes by the id of the pairing that created it, so the phone takes over the
        // desktop's `pairId`.
        holder->holdGrant(desktop->pairId);
    }

    // Proof and bearer are separate arguments, so that a test can join a good one with a bad one.
    CloudTestClient::Response requestTicket(const QByteArray& proof, const QString& bearer)
    {
        return http->send(relayUrl("/v1/session"), "{}",
                          {{"Authorization", "Bearer " + bearer.toLatin1()}, {"x-tv-temporary-proof", proof}});
    }

    QString ticket()
    {
        // Signs a new proof on every call, because a proof that has been used once is refused the
        // second time. When the request fails, the failure is recorded and the ticket comes back
        // empty.
        const auto r = requestTicket(holder->proof(), anonymous);
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        return up(r.object.value("ticket", ""));
    }

    std::unique_ptr<CloudTestClient> owner;
    QString anonymous;
    // The desktop was built on `*owner` and the holder on `*http`. Members are destroyed in
    // reverse order and those of the base class last, so both peers go before the clients they
    // were built on.
    std::unique_ptr<PairingTestPeer> desktop;
    std::unique_ptr<PairingTestPeer> holder;
};

TEST_P(RelayGrantIntegrationTest, TicketsAreIssuedOnlyForValidFreshProofs)
{
    EXPECT_FALSE(ticket().isEmpty());
    EXPECT_NE(ticket(), ticket()) << "a fresh ticket per request";

    const QByteArray proof = holder->proof();
    // The first use must succeed; it is what turns the same bytes into a replay in the first case
    // below.
    EXPECT_EQ(requestTicket(proof, anonymous).status, 200);
    struct Case {
        const char* name;
        QByteArray proof;
        QString bearer;
        int status;
        const char* code;
    };
    // Three peers that each get part of the holder's identity right. This one knows the grant's id
    // but has a token and a key of its own.
    PairingTestPeer stranger(*http, "phone", anonymous);
    stranger.holdGrant(holder->grantId_);
    // The holder's token and key, used for a grant id that was made up.
    PairingTestPeer unknownGrant(*http, "phone", anonymous);
    unknownGrant.token = holder->token;
    unknownGrant.requestKey = holder->requestKey;
    unknownGrant.holdGrant(Base64::encodeUrl(Crypto::randomBytes(32)));
    // The right grant and token, signed with the peer's own key. It is refused for its signature,
    // while the stranger, whose key is just as wrong, is refused for its grant: the token is
    // judged before the signature.
    PairingTestPeer wrongKey(*http, "phone", anonymous);
    wrongKey.token = holder->token;
    wrongKey.holdGrant(holder->grantId_);
    // The stale proof is dated 400,000 ms back, which is 6 minutes and 40 seconds. The forged
    // bearer comes with a fresh and valid proof, so that only the bearer can be the cause of the
    // 401.
    const Case cases[] = {
        {"replayed proof", proof, anonymous, 400, "BAD_SIGNED_REQUEST"},
        {"stale proof", holder->proof(PairingTestPeer::nowMs() - 400'000), anonymous, 400, "BAD_SIGNED_REQUEST"},
        {"another device's token", stranger.proof(), anonymous, 403, "GRANT_EXPIRED_OR_REVOKED"},
        {"unknown grant", unknownGrant.proof(), anonymous, 403, "GRANT_EXPIRED_OR_REVOKED"},
        {"signed with another key", wrongKey.proof(), anonymous, 400, "BAD_SIGNED_REQUEST"},
        {"not base64url", "%%%", anonymous, 400, "BAD_SIGNED_REQUEST"},
        {"no proof", {}, anonymous, 403, "GRANT_EXPIRED_OR_REVOKED"},
        {"forged bearer", holder->proof(), anonymous + "x", 401, "INVALID_LOGIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = requestTicket(c.proof, c.bearer);
        EXPECT_EQ(r.status, c.status) << r.body.toStdString();
        EXPECT_EQ(r.error(), c.code);
    }
}

TEST_P(RelayGrantIntegrationTest, GrantSocketHearsItsOwnerAndRelayedGrantCallsMatchDirectOnes)
{
    const QString ownerDevice = up(upperUuid());
    // Opened before the grant's socket, so that the owner is there to hear the grant device
    // arrive.
    auto ownerSocket = accountSocket(*owner, ownerDevice);
    auto grantSocket = socket();
    ASSERT_TRUE(grantSocket->openGrant(anonymous, ticket())) << grantSocket->errorText().toStdString();
    const auto ready = grantSocket->nextJson();
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["type"], "ready");
    // The grant joins the presence of the account that gave it: its greeting lists its own device
    // and the owner's.
    EXPECT_TRUE(lists(*ready, holder->deviceId));
    EXPECT_TRUE(lists(*ready, ownerDevice));
    ASSERT_TRUE(ownerSocket->waitFor([&](const json& f) { return f["type"] == "presence" && lists(f, holder->deviceId); }));

    owner->setDevice(ownerDevice);
    ASSERT_EQ(owner->sync("publish", publishBody(uuid(), ownerDevice.toStdString(), sealed(90), digestOf("to-grant"))).status, 200);
    EXPECT_TRUE(grantSocket->waitForChange("sync"));

    // The grant device's profile travels over its socket and shows as temporary in the directory.
    grantSocket->sendJson({{"type", "profile"}, {"envelope", envelope()}});
    const auto devicesChange = ownerSocket->waitForChange("devices");
    ASSERT_TRUE(devicesChange);
    // The owner's device has sent no profile, so the only one listed is the grant device's.
    ASSERT_EQ((*devicesChange)["profiles"].size(), 1u);
    EXPECT_EQ((*devicesChange)["profiles"][0]["id"], holder->deviceId.toStdString());
    EXPECT_TRUE((*devicesChange)["profiles"][0].contains("temporaryExpiresAt"));

    // One ticket serves all the calls below. Unlike a proof, it may be used again.
    const QString ticketText = ticket();
    const QUrl relayedPairing = relayUrl("/v1/rpc/clipboard_pairing_v2");
    // The same request by three ways: directly, through the relay with a ticket, and through the
    // relay with a proof. The direct answer is the measure for the other two.
    const auto direct = holder->grantData("sync", "recent", json{{"after", "0"}});
    const auto withTicket = holder->grantData("sync", "recent", json{{"after", "0"}}, {{"x-tv-notification-session", ticketText.toLatin1()}},
                                              relayedPairing);
    const auto withProof = holder->grantData("sync", "recent", json{{"after", "0"}}, {{"x-tv-temporary-proof", holder->proof()}},
                                             relayedPairing);
    ASSERT_EQ(direct.status, 200) << direct.body.toStdString();
    EXPECT_EQ(withTicket.status, 200) << withTicket.body.toStdString();
    EXPECT_EQ(withProof.status, 200) << withProof.body.toStdString();
    EXPECT_EQ(withTicket.object["events"], direct.object["events"]);
    EXPECT_EQ(withProof.object["events"], direct.object["events"]);
    // The owner itself made this very call in SetUp, so the refusal comes from the limits of the
    // grant and not from the request.
    EXPECT_EQ(holder->grantData("sync", "vault", json{{"check", envelope()}}, {{"x-tv-notification-session", ticketText.toLatin1()}},
                                relayedPairing)
                  .error(),
              "ACTION_NOT_ALLOWED");
    // An unknown ticket is a failed login with 401, where a forbidden action keeps the login and
    // names ACTION_NOT_ALLOWED.
    EXPECT_EQ(holder->grantData("sync", "head", json::object(), {{"x-tv-notification-session", "unknown"}}, relayedPairing).status, 401);

    // The same limits hold when a ticket holder calls a procedure path of the relay.
    const Headers ticketHeaders{{"Authorization", "Bearer " + anonymous.toLatin1()}, {"x-tv-notification-session", ticketText.toLatin1()}};
    // The ticket stands for the owner's account, so the head it reads equals the one the owner
    // reads directly.
    EXPECT_EQ(relayCall("clipboard_sync_v3", Json::dump(json{{"p_action", "head"}, {"p_data", json::object()}}), ticketHeaders).object,
              owner->sync("head").object);
    EXPECT_EQ(relayCall("clipboard_sync_v3", Json::dump(json{{"p_action", "vault"}, {"p_data", {{"check", envelope()}}}}), ticketHeaders)
                  .error(),
              "ACTION_NOT_ALLOWED");
    // The action is refused for what it is: the empty data would not make a valid put for the
    // owner either, yet the answer is ACTION_NOT_ALLOWED.
    EXPECT_EQ(relayCall("clipboard_metadata_v1", Json::dump(json{{"p_action", "put"}, {"p_data", json::object()}}), ticketHeaders).error(),
              "ACTION_NOT_ALLOWED");
    // A copy, so that the plain ticket headers stay free of a device for the spoofed set further
    // down.
    Headers verificationHeaders = ticketHeaders;
    verificationHeaders.append({"x-tv-device", holder->deviceId.toUtf8()});
    const auto read = relayCall("clipboard_verification_v1", Json::dump(json{{"action", "read"}, {"since", 0}}), verificationHeaders);
    EXPECT_EQ(read.status, 200) << read.body.toStdString();
    // The grant may read on this procedure but not delete, so the limit applies to single actions
    // and not to the procedure as a whole.
    EXPECT_EQ(relayCall("clipboard_verification_v1", Json::dump(json{{"action", "delete"}, {"id", uuid()}}), verificationHeaders).error(),
              "ACTION_NOT_ALLOWED");

    // A grant reads as its own device: naming another device in x-tv-device shows that device nothing.
    const QString collector = up(upperUuid());
    const auto verification = [&](const json& body, const Headers& headers) {
        return relayCall("clipboard_verification_v1", Json::dump(body), headers);
    };
    // The collector is registered first, since it is the device that writes the mailbox below.
    ASSERT_TRUE(verification(json{{"action", "register"}, {"kind", "desktop"}, {"collectorVersion", 2}, {"platform", "linux"},
                                  {"publicKey", Base64::encode(P256PrivateKey::generate().publicKeyX963()).toStdString()}},
                             accountHeaders(*owner, collector))
                    .ok());
    // One mailbox with a different envelope for each of two recipients, so the envelope that comes
    // back tells for which device the relay answered.
    const json box{{"action", "mail-write"}, {"recipientVersion", 2}, {"revision", 0}, {"id", "box"},
                   {"addressDigest", Base64::encodeUrl(Crypto::randomBytes(32)).toStdString()}, {"metadata", "m"},
                   {"recipients", json{{collector.toStdString(), "for-collector"}, {holder->deviceId.toStdString(), "for-holder"}}}};
    ASSERT_TRUE(verification(box, accountHeaders(*owner, collector)).ok());
    Headers spoofed = ticketHeaders;
    spoofed.append({"x-tv-device", collector.toUtf8()});
    // The honest and the spoofed header must give the same result. If the header decided who is
    // reading, the second round would return "for-collector".
    for (const Headers& headers : {verificationHeaders, spoofed}) {
        const auto boxes = verification(json{{"action", "read"}, {"since", 0}}, headers);
        ASSERT_EQ(boxes.object["mailboxes"].size(), 1u) << boxes.body.toStdString();
        EXPECT_EQ(boxes.object["mailboxes"][0]["envelope"], "for-holder");
    }
}

TEST_P(RelayGrantIntegrationTest, TicketSurvivesRestartAndRevocationClosesTheGrantSocket)
{
    // Issued before the restart and used after it, so it opens the socket only if the server kept
    // it on disk.
    const QString ticketText = ticket();
    restart();
    // The client is renewed before `socket` is called, since new sockets take their TLS settings
    // from it.
    http = client();
    auto grantSocket = socket();
    ASSERT_TRUE(grantSocket->openGrant(anonymous, ticketText)) << "tickets are kept with the data";
    ASSERT_TRUE(grantSocket->nextJson());
    const QString ownerDevice = up(upperUuid());
    auto ownerSocket = accountSocket(*owner, ownerDevice);

    // The peers from SetUp were built on clients from before the restart. A new one on a new
    // client needs just the request key and the pair id to act as the same desktop.
    CloudTestClient desktopHttp(*cloud);
    PairingTestPeer desktopAgain(desktopHttp, "desktop", desktop->bearer);
    desktopAgain.requestKey = desktop->requestKey;
    desktopAgain.pairId = desktop->pairId;
    // The two sockets are open by now, so both can witness what the revocation sets off.
    ASSERT_EQ(desktopAgain.step("/pair/revoke").object, (json{{"revoked", true}}));
    EXPECT_TRUE(grantSocket->waitClosed(5'000)) << "the relay closes a revoked grant's sockets";
    EXPECT_TRUE(ownerSocket->waitForChange("devices", 5'000)) << "the owner hears the grant device leave";

    // The anonymous bearer is still genuine; it is the ticket that has lost its worth.
    const auto refused = http->send(relayUrl("/v1/rpc/clipboard_sync_v3"), Json::dump(json{{"p_action", "head"}, {"p_data", json::object()}}),
                                    {{"Authorization", "Bearer " + anonymous.toLatin1()}, {"x-tv-notification-session", ticketText.toLatin1()}});
    EXPECT_EQ(refused.status, 401) << "the ended grant's tickets are gone: " << refused.body.toStdString();
    // The holder's key and token sign a fresh proof as before, but the grant is over, so a new
    // ticket cannot be had either.
    PairingTestPeer holderAgain(*http, "phone", anonymous);
    holderAgain.requestKey = holder->requestKey;
    holderAgain.token = holder->token;
    holderAgain.holdGrant(holder->grantId_);
    EXPECT_EQ(requestTicket(holderAgain.proof(), anonymous).error(), "GRANT_EXPIRED_OR_REVOKED");
    // The ticket that opened a socket at the start of this test no longer does.
    auto late = socket();
    EXPECT_FALSE(late->openGrant(anonymous, ticketText, 5'000));
}

// A plain TEST with a server of its own, since the fixture's server is not started with the
// polling argument.
TEST(RelayPollingModeIntegrationTest, ReadyLeavesOutTheEventOnlyFlags)
{
    CloudProcess::Options options;
    options.extraArguments = {QStringLiteral("--relay-polling")};
    CloudProcess cloud(options);
    ASSERT_TRUE(cloud.start()) << cloud.errorText().toStdString();
    CloudTestClient http(cloud);
    // Without the fixture the account has to be made here; an empty result means that the sign-in
    // failed.
    ASSERT_FALSE(http.signInNewAccount(cloud, QStringLiteral("polling@example.test")).isEmpty());
    RelayTestClient s(cloud.relayBase(), http.sslConfiguration());
    ASSERT_TRUE(s.openAccount(http.bearer(), QStringLiteral("6D1B7D55-0D6E-4E55-9A4E-0D55B1C1F00D")));
    const auto ready = s.nextJson();
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["type"], "ready");
    EXPECT_TRUE(ready->contains("environment") && ready->contains("rpcBase"));
    // The greeting is otherwise complete. Both flags are left out altogether and not set to false,
    // so a client has to go by their absence.
    EXPECT_FALSE(ready->contains("presenceMode")) << "clients poll when presence is not authoritative";
    EXPECT_FALSE(ready->contains("eventOnly"));
}

// The grant fixture derives from the relay fixture, but parameterised suites are instantiated by
// name, so each needs its own line. The derived suite does not run the tests of its base again.
TAVRIN_CLOUD_BACKENDS(RelayIntegrationTest);
TAVRIN_CLOUD_BACKENDS(RelayGrantIntegrationTest);

} // namespace
} // namespace tavrin::test
