// One pass of the code exchange against a scripted endpoint, for the answers a real server never
// gives: the requests of a pass per kind of session, each way a publish can end, each kind of
// read entry, when the cursor moves, the status a pass leaves, a clear without its receipt, the
// device identifier of a pass, the re-seal of mailbox logins, the mailbox list's writes and reads,
// and how a run's wake-ups collapse.
#include "ExchangeTestSupport.h"

#include "Platform/Core/Base64.h"
#include "support/Doubles/ManualClock.h"
#include "Platform/System/NotificationCenter.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Mail/MailCollectionAuthorization.h"
#include "Shared/Mail/MailCollectorStorage.h"
#include "Shared/Mail/MobileMailCollector.h"
#include "Shared/Mail/MobileMailConfigurations.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/CodeExchange/VerificationCloudService.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/CloudClientFixture.h"
#include "support/InboxSession.h"
#include "support/ScriptedHttpsServer.h"

#include <QFile>

using namespace tavrin;
using namespace tavrin::test;
using namespace std::chrono_literals;

namespace {

using Store = VerificationInboxStore;
using Request = ScriptedHttpsServer::Request;
using Answer = ScriptedHttpsServer::Answer;

const QString ownerName = QStringLiteral("owner-1");

QString jwt(const QString& subject)
{
    const json claims{{"sub", Json::toStd(subject)}, {"exp", Date::now().unixSeconds() + 3600}};
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + PairingWire::encode(Json::dump(claims)) + QStringLiteral(".c2ln");
}

// What the scripted verification procedure answers one request with.
struct Reply {
    int status = 200;
    json body = json::object();
    bool drop = false;

    static Reply refusal(int status, const char* code) { return Reply{status, json{{"error", code}}, false}; }
};

class ScriptedExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        caFile = std::make_unique<ScopedEnvironment>("TAVRIN_CA_FILE", QFile::encodeName(server.caFile()));
        server.setScript([this](const Request& request) { return serve(request); });
        prepare(accountSession(ownerName));
    }

    // A fresh container signed in with `credentials`, and a service for it.
    void prepare(const CloudCredentials& credentials, std::optional<QString> fixedDevice = std::nullopt)
    {
        service.reset();
        collector.reset();
        // The old container's environment goes before the new one is set.
        home.reset();
        home = std::make_unique<TemporaryHome>();
        session = credentials;
        storeSession(session);
        SecureKeychain::set(device.toUtf8(), VerificationCloudService::deviceAccount, false);
        Store::read(); // binds the inbox to the session
        sent.clear();
        MobileMailCollector::Options options;
        options.clock = &clock;
        // Workers never reach a real provider: nothing listens on this port.
        options.server = [](const QString&) {
            return std::optional(MailIMAPConnection::Server{QStringLiteral("127.0.0.1"), 1, {}});
        };
        collector = std::make_unique<MobileMailCollector>(options);
        VerificationCloudService::Options serviceOptions;
        serviceOptions.endpoints = CloudEndpoints::at(server.base(), server.base());
        serviceOptions.clock = &clock;
        serviceOptions.collector = collector.get();
        service = std::make_unique<VerificationCloudService>(std::move(fixedDevice), serviceOptions);
    }

    Answer serve(const Request& request)
    {
        Answer answer;
        if (request.path.endsWith("/token") || request.path.endsWith("/token/anonymous")) {
            answer.body = Json::dump(json{{"token", Json::toStd(jwt(ownerName))}});
            return answer;
        }
        if (request.path.endsWith("/v1/session")) {
            answer.body = R"({"ticket":"ticket-1"})";
            return answer;
        }
        const json body = Json::parse(request.body);
        if (body.value("action", "") == "lease") {
            answer.status = 409;
            answer.body = R"({"error":"LEASE_HELD"})";
            return answer;
        }
        sent.push_back(body);
        headers.push_back(request.header("x-tv-device"));
        std::optional<Reply> reply = script ? script(body) : std::nullopt;
        const Reply r = reply ? *reply : standard(body);
        answer.status = r.status;
        answer.body = Json::dump(r.body);
        answer.drop = r.drop;
        return answer;
    }

    Reply standard(const json& body)
    {
        const std::string action = body.at("action").get<std::string>();
        if (action == "clear")
            return Reply{200, json{{"clearedBefore", body.at("before")}}};
        if (action == "publish")
            return Reply{200, json{{"accepted", body.at("record").at("id")}}};
        if (action == "read")
            return Reply{200, readAnswer};
        if (action == "mail-write")
            return Reply{200, json{{"mailRevision", 1}}};
        return Reply{};
    }

    bool pass(bool includeMail = false, bool collectMail = false)
    {
        return settle(service->synchronize(includeMail, collectMail), 30s);
    }

    std::vector<std::string> actions() const
    {
        std::vector<std::string> out;
        for (const json& body : sent)
            out.push_back(body.at("action").get<std::string>());
        return out;
    }

    std::vector<json> sentOf(const char* action) const
    {
        std::vector<json> out;
        for (const json& body : sent) {
            if (body.at("action") == action)
                out.push_back(body);
        }
        return out;
    }

    QString owner() const { return session.scopedOwner(); }
    QByteArray key() const { return CloudProtocol::key(*session.recoveryKey); }
    Store::State inbox() const { return Store::read(); }
    bool pending(const VerificationCode& code) const { return inbox().pendingIDs.contains(code.id); }
    bool holds(const VerificationCode& code) const
    {
        const auto records = inbox().records;
        return std::any_of(records.begin(), records.end(), [&](const VerificationCode& r) { return r.id == code.id; });
    }

    ManualClock clock{Date::now()};
    ScriptedHttpsServer server;
    std::unique_ptr<ScopedEnvironment> caFile;
    std::unique_ptr<TemporaryHome> home;
    ScopedEnvironment group{"TAVRIN_INFO_SharedKeychainAccessGroup", QByteArray("group.app.tavrin.tests")};
    CloudCredentials session;
    const QString device = Uuid::upperText(Uuid::random());
    std::unique_ptr<MobileMailCollector> collector;
    std::unique_ptr<VerificationCloudService> service;

    json readAnswer{{"clearedBefore", 0}, {"records", json::array()}, {"deletedIDs", json::array()}, {"sequence", 7},
                    {"mailRevision", 0}, {"devices", json::array()}, {"mailboxes", json::array()}};
    std::function<std::optional<Reply>(const json&)> script;
    std::vector<json> sent;
    std::vector<QByteArray> headers;
};

// A pending deletion, a pending clear and a pending code, as a user leaves them.
VerificationCode leavePendingWork()
{
    const VerificationCode deleted = smsCode(QStringLiteral("111111"), 10);
    Store::capture(deleted);
    Store::remove(deleted.id);
    Store::clear();
    // Received after the clear's boundary, so the clear keeps it.
    const VerificationCode fresh = smsCode(QStringLiteral("222222"), -2);
    Store::capture(fresh);
    return fresh;
}

TEST_F(ScriptedExchange, APassSendsItsRequestsInOrderForEachKindOfSession)
{
    TemporaryCloudGrant grant(QStringLiteral("grant-1"), QStringLiteral("grant-token"),
                              PairingWire::encode(Crypto::randomBytes(32)),
                              Date::now().truncatedUnixMilliseconds() + 3'600'000, 2);
    CloudCredentials temporary = accountSession(ownerName);
    temporary.temporary = grant;

    struct Case {
        const char* name;
        CloudCredentials credentials;
        bool includeMail;
        bool collectMail;
        std::vector<std::string> first;
        std::vector<std::string> second;
    } cases[] = {
        {"the app's run", accountSession(ownerName), true, true,
         {"register", "delete", "clear", "publish", "read"}, {"read"}},
        {"the keyboard's run", accountSession(ownerName), false, true,
         {"register", "delete", "clear", "publish", "read"}, {"read"}},
        {"the SMS intent's pass registers nothing", accountSession(ownerName), false, false,
         {"delete", "clear", "publish", "read"}, {"read"}},
        {"a temporary grant only reads", temporary, true, true, {"read"}, {"read"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(c.credentials);
        // A grant's inbox takes no codes of its own, so it has nothing to send.
        const std::optional<VerificationCode> fresh =
            c.credentials.temporary ? std::nullopt : std::optional(leavePendingWork());
        pass(c.includeMail, c.collectMail);
        EXPECT_EQ(actions(), c.first);
        for (const QByteArray& header : headers)
            EXPECT_EQ(header, device.toUtf8());
        sent.clear();
        pass(c.includeMail, c.collectMail);
        EXPECT_EQ(actions(), c.second);
        if (fresh) {
            EXPECT_FALSE(pending(*fresh));
        }
        EXPECT_FALSE(inbox().clear.has_value());
        EXPECT_TRUE(inbox().pendingDeletes.empty());
        EXPECT_EQ(inbox().cloudState, QStringLiteral("云同步已连接"));
    }
}

TEST_F(ScriptedExchange, EachPublishOutcomeDecidesThePendingMarkTheNextUploadTheCursorAndTheStatus)
{
    struct Case {
        const char* name;
        Reply first;
        bool firstPending;
        bool secondTried;
        const char* status;
    } cases[] = {
        {"accepted", Reply{}, false, true, "云同步已连接"},
        {"receipt without an id", Reply{200, json::object()}, true, false, "验证码等待同步"},
        {"receipt of another id", Reply{200, json{{"accepted", "00000000-0000-4000-8000-000000000000"}}}, true, false,
         "验证码等待同步"},
        {"400", Reply::refusal(400, "INVALID_REQUEST"), true, true, "验证码等待同步"},
        {"409", Reply::refusal(409, "LEASE_FENCE_STALE"), true, true, "验证码等待同步"},
        {"410", Reply::refusal(410, "VERIFICATION_EXPIRED"), false, true, "部分验证码处理失败"},
        {"another status", Reply::refusal(503, "UNAVAILABLE"), true, false, "验证码等待同步"},
        {"transport error", Reply{200, json::object(), true}, true, false, "验证码等待同步"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(accountSession(ownerName));
        const VerificationCode first = smsCode(QStringLiteral("300001"), 20);
        const VerificationCode second = smsCode(QStringLiteral("300002"), 10);
        Store::capture(first);
        Store::capture(second);
        const bool accepted = std::string(c.name) == "accepted";
        script = [&](const json& body) -> std::optional<Reply> {
            if (!accepted && body.at("action") == "publish" && body.at("record").at("id") == Json::toStd(first.id))
                return c.first;
            return std::nullopt;
        };
        EXPECT_EQ(pass(), !c.firstPending);
        EXPECT_EQ(pending(first), c.firstPending);
        // (A dropped connection is sent once more by the network layer itself, so count the second code.)
        const std::vector<json> publishes = sentOf("publish");
        EXPECT_EQ(std::any_of(publishes.begin(), publishes.end(),
                              [&](const json& p) { return p.at("record").at("id") == Json::toStd(second.id); }),
                  c.secondTried);
        EXPECT_EQ(pending(second), !c.secondTried);
        // The read is sent whatever the uploads did; the cursor moves only when none failed.
        ASSERT_EQ(sentOf("read").size(), 1u);
        EXPECT_EQ(service->cursor(), accepted ? 7u : 0u);
        EXPECT_EQ(inbox().cloudState, QString::fromUtf8(c.status));
    }
}

TEST_F(ScriptedExchange, ReadEntriesAreAppliedSkippedOrCountedAsFailures)
{
    const auto entryFor = [this](const VerificationCode& code) { return readEntry(code, session.owner, key()); };
    const VerificationCode good = smsCode(QStringLiteral("400001"), 5);
    struct Case {
        const char* name;
        std::function<json()> entry;
        bool failed;
    } cases[] = {
        {"a good record", [&] { return entryFor(smsCode(QStringLiteral("400002"), 5)); }, false},
        {"no id", [&] { json e = entryFor(smsCode(QStringLiteral("400003"))); e.erase("id"); return e; }, true},
        {"an envelope that is no text", [&] { json e = entryFor(smsCode(QStringLiteral("400004"))); e["envelope"] = 7; return e; }, true},
        {"a float time", [&] { json e = entryFor(smsCode(QStringLiteral("400005"))); e["receivedAt"] = 1.5; return e; }, true},
        {"already expired", [&] {
             json e = entryFor(smsCode(QStringLiteral("400006"), 300));
             e["expiresAt"] = clock.now().truncatedUnixMilliseconds();
             return e;
         }, false},
        {"sealed under another key", [&] {
             return readEntry(smsCode(QStringLiteral("400007")), session.owner, Crypto::randomBytes(32));
         }, true},
        {"sealed for another id", [&] {
             json e = entryFor(smsCode(QStringLiteral("400008")));
             e["id"] = Json::toStd(Uuid::lowerText(Uuid::random()));
             return e;
         }, true},
        {"a listed time 1 ms off", [&] {
             json e = entryFor(smsCode(QStringLiteral("400009")));
             e["receivedAt"] = e["receivedAt"].get<std::int64_t>() + 1;
             return e;
         }, true},
        {"a listed expiry 1 ms off", [&] {
             json e = entryFor(smsCode(QStringLiteral("400010")));
             e["expiresAt"] = e["expiresAt"].get<std::int64_t>() - 1;
             return e;
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(accountSession(ownerName));
        readAnswer["records"] = json::array({entryFor(good), c.entry()});
        pass();
        EXPECT_TRUE(holds(good)) << "the other records are applied";
        EXPECT_EQ(service->cursor(), c.failed ? 0u : 7u);
        EXPECT_EQ(inbox().cloudState, c.failed ? QStringLiteral("部分验证码处理失败") : QStringLiteral("云同步已连接"));
        // The next pass reads from where the cursor stands.
        sent.clear();
        pass();
        EXPECT_EQ(sentOf("read").at(0).at("since"), c.failed ? 0 : 7);
    }
}

TEST_F(ScriptedExchange, MalformedAnswersEndThePassAndTheNextPassStartsAfresh)
{
    struct Case {
        const char* name;
        std::function<void(json& read, json& clear)> spoil;
        bool recordApplied;
        bool clearResent;
    } cases[] = {
        {"read without clearedBefore", [](json& read, json&) { read.erase("clearedBefore"); }, false, false},
        {"read with records that are no objects", [](json& read, json&) { read["records"] = json::array({1}); }, false, false},
        {"read without a sequence", [](json& read, json&) { read.erase("sequence"); }, true, false},
        {"read with a negative sequence", [](json& read, json&) { read["sequence"] = -1; }, true, false},
        {"clear without clearedBefore", [](json&, json& clear) { clear = json::object(); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(accountSession(ownerName));
        // Received after the clear below, so the clear does not hide it.
        const VerificationCode other = smsCode(QStringLiteral("500001"), -2);
        json read = readAnswer;
        read["records"] = json::array({readEntry(other, session.owner, key())});
        read["sequence"] = 3;
        json clear{{"clearedBefore", 1}};
        c.spoil(read, clear);
        Store::clear();
        script = [&](const json& body) -> std::optional<Reply> {
            if (body.at("action") == "read")
                return Reply{200, read};
            if (body.at("action") == "clear")
                return Reply{200, clear};
            return std::nullopt;
        };
        EXPECT_FALSE(pass());
        EXPECT_EQ(inbox().cloudState, QStringLiteral("云端连接待恢复"));
        EXPECT_EQ(holds(other), c.recordApplied);
        EXPECT_EQ(service->api(), nullptr) << "a failed pass drops its client";
        EXPECT_EQ(service->cursor(), 0u);
        // A clear ends only with its receipt: without one it is sent again.
        script = nullptr;
        sent.clear();
        pass();
        EXPECT_EQ(sentOf("clear").size(), c.clearResent ? 1u : 0u);
        EXPECT_FALSE(inbox().clear.has_value());
        EXPECT_EQ(sentOf("read").at(0).at("since"), 0);
    }
}

TEST_F(ScriptedExchange, APassWithoutAUsableDeviceIdentifierSendsNothing)
{
    struct Case {
        const char* name;
        std::optional<QString> given;
        std::optional<QByteArray> stored;
        bool sends;
    } cases[] = {
        {"the stored identifier", std::nullopt, device.toUtf8(), true},
        {"no stored identifier", std::nullopt, std::nullopt, false},
        {"a stored identifier that is no UUID", std::nullopt, QByteArray("device-1"), false},
        {"stored bytes that are no UTF-8", std::nullopt, QByteArray("\xff\xfe"), false},
        {"a given identifier", device, std::nullopt, true},
        // The keyboard hands over its controller's identifier, empty when the history was unreadable.
        {"an empty given identifier", QString(), device.toUtf8(), false},
        {"a given identifier that is no UUID", QStringLiteral("keyboard"), device.toUtf8(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(accountSession(ownerName), c.given);
        SecureKeychain::set(c.stored, VerificationCloudService::deviceAccount, false);
        EXPECT_EQ(pass(false, true), c.sends);
        EXPECT_EQ(sent.empty(), !c.sends);
        EXPECT_EQ(inbox().cloudState, c.sends ? QStringLiteral("云同步已连接") : QStringLiteral("云端连接待恢复"));
        for (const QByteArray& header : headers)
            EXPECT_EQ(header, device.toUtf8());
    }
}

TEST_F(ScriptedExchange, NothingIsSentWhileSignedOutOffSuspendedOrWithoutAKey)
{
    CloudCredentials off = accountSession(ownerName);
    off.enabled = false;
    CloudCredentials keyless = accountSession(ownerName);
    keyless.recoveryKey.reset();
    struct Case {
        const char* name;
        std::optional<CloudCredentials> credentials;
        bool suspended;
    } cases[] = {
        {"signed out", std::nullopt, false},
        {"sync off", off, false},
        {"suspended", accountSession(ownerName), true},
        {"no recovery key", keyless, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(accountSession(ownerName));
        storeSession(c.credentials);
        CloudPreferences::set(c.suspended, QString::fromLatin1(CloudPreferences::cloudSuspendedKey));
        EXPECT_FALSE(pass(true, true));
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ(service->api(), nullptr);
        CloudPreferences::set(false, QString::fromLatin1(CloudPreferences::cloudSuspendedKey));
    }
}

TEST_F(ScriptedExchange, ANewCookieIsANewScopeWithANewClientRegisteredAgainFromCursorZero)
{
    pass(false, true);
    EXPECT_EQ(actions(), (std::vector<std::string>{"register", "read"}));
    EXPECT_EQ(service->cursor(), 7u);
    const std::shared_ptr<CloudAPI> first = service->api();
    CloudCredentials renewed = session;
    renewed.cookie = QStringLiteral("tavrin.session_token=two");
    storeSession(renewed);
    sent.clear();
    readAnswer["sequence"] = 9;
    pass(false, true);
    EXPECT_EQ(actions(), (std::vector<std::string>{"register", "read"}));
    EXPECT_EQ(sentOf("read").at(0).at("since"), 0);
    EXPECT_NE(service->api(), first);
}

TEST_F(ScriptedExchange, ACollectorConfigurationFailureOnlyMarksThePassPartlyFailed)
{
    readAnswer.erase("devices");
    EXPECT_TRUE(pass(false, true));
    EXPECT_EQ(inbox().cloudState, QStringLiteral("部分验证码处理失败"));
    EXPECT_EQ(service->cursor(), 7u);
}

// --- Mailbox logins --------------------------------------------------------------------------

class ScriptedCollectors : public ScriptedExchange {
protected:
    // Without `kind` the entry has none.
    json collectorDevice(const QString& id, const char* kind, std::optional<QString> publicKey) const
    {
        json d{{"id", Json::toStd(id)}};
        if (kind)
            d["kind"] = kind;
        if (publicKey)
            d["publicKey"] = Json::toStd(*publicKey);
        return d;
    }
    json thisDevice() const
    {
        return collectorDevice(device, "mobile", Base64::encode(MailCollectorStorage::key(owner()).publicKeyX963()));
    }
    static QString someKey() { return Base64::encode(P256PrivateKey::generate().publicKeyX963()); }

    // A mailbox as the server lists it to this device, sealed to this device's collector key.
    json mailbox(const QString& id, std::vector<QString> recipients, bool metadata = true) const
    {
        const MailCollectionAuthorization login(id, id.left(8) + QStringLiteral("@qq.com"), QStringLiteral("secret"));
        json box{{"id", Json::toStd(id)},
                 {"envelope", Json::toStd(VerificationCloudCipher::mailEnvelope(
                                  Json::dump(login.toJson()), Base64::encode(MailCollectorStorage::key(owner()).publicKeyX963()),
                                  VerificationExchangeWire::mailboxSecretAad(session.owner, id, device)))},
                 {"recipients", json::array()}};
        for (const QString& r : recipients)
            box["recipients"].push_back(Json::toStd(r));
        if (metadata)
            box["metadata"] = "sealed-metadata";
        return box;
    }
};

TEST_F(ScriptedCollectors, OnlyCollectorsThatCanBeSealedToAskForAReSealAndReceiveOne)
{
    const QString desktop = Uuid::lowerText(Uuid::random());
    const QString keyless = Uuid::lowerText(Uuid::random());
    const QString browser = Uuid::lowerText(Uuid::random());
    const QString first = Uuid::upperText(Uuid::random());
    const QString second = Uuid::upperText(Uuid::random());
    const QString desktopKey = someKey();
    struct Case {
        const char* name;
        // Made after the container is: the logins are sealed to its collector key.
        std::function<json()> devices;
        std::function<json()> mailboxes;
        // Mailbox re-sealed on each of two passes ("" for none), and the devices of the map.
        std::vector<QString> resealed;
        std::set<QString> map;
    } cases[] = {
        {"every collector is a recipient", [&] { return json::array({thisDevice(), collectorDevice(desktop, "desktop", desktopKey)}); },
         [&] { return json::array({mailbox(first, {device, desktop})}); }, {QString(), QString()}, {}},
        {"a listed device without a key never asks for a re-seal",
         [&] { return json::array({thisDevice(), collectorDevice(keyless, "mobile", std::nullopt)}); },
         [&] { return json::array({mailbox(first, {device})}); }, {QString(), QString()}, {}},
        {"a device without a key does not hide a later mailbox that misses a collector",
         [&] { return json::array({thisDevice(), collectorDevice(keyless, "desktop", std::nullopt), collectorDevice(desktop, "desktop", desktopKey)}); },
         [&] { return json::array({mailbox(first, {device, desktop}), mailbox(second, {device})}); }, {second, QString()}, {device, desktop}},
        {"a device of another kind is sealed to",
         [&] { return json::array({thisDevice(), collectorDevice(browser, "browser", someKey())}); },
         [&] { return json::array({mailbox(first, {device})}); }, {first, QString()}, {device, browser}},
        {"a device without a kind is sealed to",
         [&] { return json::array({thisDevice(), collectorDevice(browser, nullptr, someKey())}); },
         [&] { return json::array({mailbox(first, {device})}); }, {first, QString()}, {device, browser}},
        {"the map holds every kind",
         [&] { return json::array({thisDevice(), collectorDevice(browser, "browser", someKey()), collectorDevice(desktop, "desktop", desktopKey)}); },
         [&] { return json::array({mailbox(first, {device})}); }, {first, QString()}, {device, browser, desktop}},
        {"one mailbox per pass",
         [&] { return json::array({thisDevice(), collectorDevice(desktop, "desktop", desktopKey)}); },
         [&] { return json::array({mailbox(first, {device}), mailbox(second, {device})}); }, {first, second}, {device, desktop}},
        {"a mailbox without metadata is passed over in the same pass",
         [&] { return json::array({thisDevice(), collectorDevice(desktop, "desktop", desktopKey)}); },
         [&] { return json::array({mailbox(first, {device}, false), mailbox(second, {device})}); }, {second, QString()}, {device, desktop}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(accountSession(ownerName));
        readAnswer["devices"] = c.devices();
        readAnswer["mailboxes"] = c.mailboxes();
        // The server takes a re-seal: the mailbox then lists the map's devices.
        script = [&](const json& body) -> std::optional<Reply> {
            if (body.at("action") != "mail-write")
                return std::nullopt;
            for (json& box : readAnswer["mailboxes"]) {
                if (box.at("id") == body.at("id")) {
                    box["recipients"] = json::array();
                    for (auto it = body.at("recipients").begin(); it != body.at("recipients").end(); ++it)
                        box["recipients"].push_back(it.key());
                }
            }
            return Reply{200, json{{"mailRevision", 1}}};
        };
        for (const QString& expected : c.resealed) {
            sent.clear();
            pass(false, true);
            const std::vector<json> writes = sentOf("mail-write");
            if (expected.isEmpty()) {
                EXPECT_TRUE(writes.empty());
                continue;
            }
            ASSERT_EQ(writes.size(), 1u);
            const json& write = writes[0];
            EXPECT_EQ(write.at("id"), Json::toStd(expected));
            EXPECT_EQ(write.at("recipientVersion"), 2);
            EXPECT_EQ(write.at("revision"), 0);
            EXPECT_EQ(write.at("metadata"), "sealed-metadata");
            std::set<QString> map;
            for (auto it = write.at("recipients").begin(); it != write.at("recipients").end(); ++it)
                map.insert(Json::fromStd(it.key()));
            EXPECT_EQ(map, c.map);
            // This device's own copy opens again with its key.
            const auto own = write.at("recipients").find(Json::toStd(device));
            ASSERT_NE(own, write.at("recipients").end());
            EXPECT_EQ(MailCollectionAuthorization::openEnvelope(Json::fromStd(own->get<std::string>()), MailCollectorStorage::key(owner()),
                                                                 VerificationExchangeWire::mailboxSecretAad(session.owner, expected, device))
                          .id,
                      expected);
        }
        EXPECT_EQ(inbox().cloudState, QStringLiteral("云同步已连接"));
        // Every mailbox addressed to this device has a worker.
        EXPECT_EQ(collector->mailboxes().size(), readAnswer["mailboxes"].size());
        EXPECT_EQ(collector->currentRunID(), service->collectionRunID());
    }
}

TEST_F(ScriptedCollectors, AnswersTheCollectorCannotUseLeaveTheWorkersAsTheyWere)
{
    const QString kept = Uuid::upperText(Uuid::random());
    readAnswer["devices"] = json::array({thisDevice()});
    readAnswer["mailboxes"] = json::array({mailbox(kept, {device})});
    pass(false, true);
    ASSERT_EQ(collector->mailboxes(), std::vector<QString>{kept});
    const auto generation = collector->workerGeneration(kept);

    const QString other = Uuid::upperText(Uuid::random());
    json foreign = mailbox(other, {device});
    foreign["envelope"] = mailbox(kept, {device}).at("envelope"); // another mailbox's login
    json unopenable = mailbox(other, {device});
    unopenable["envelope"] = "{}";
    struct Case {
        const char* name;
        std::function<void(json&)> spoil;
    } cases[] = {
        {"no devices", [](json& a) { a.erase("devices"); }},
        {"mailboxes that are no array", [](json& a) { a["mailboxes"] = json::object(); }},
        {"an envelope this device cannot open", [&](json& a) { a["mailboxes"].push_back(unopenable); }},
        {"a login of another mailbox", [&](json& a) { a["mailboxes"].push_back(foreign); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json spoiled = readAnswer;
        c.spoil(spoiled);
        script = [&](const json& body) -> std::optional<Reply> {
            return body.at("action") == "read" ? std::optional(Reply{200, spoiled}) : std::nullopt;
        };
        pass(false, true);
        EXPECT_EQ(inbox().cloudState, QStringLiteral("部分验证码处理失败"));
        EXPECT_EQ(collector->mailboxes(), std::vector<QString>{kept});
        EXPECT_EQ(collector->workerGeneration(kept), generation);
    }

    // A mailbox without an envelope is skipped; an empty list stops every worker.
    script = nullptr;
    json bare = mailbox(other, {});
    bare.erase("envelope");
    readAnswer["mailboxes"] = json::array({bare, mailbox(kept, {device})});
    pass(false, true);
    EXPECT_EQ(collector->mailboxes(), std::vector<QString>{kept});
    readAnswer["mailboxes"] = json::array();
    pass(false, true);
    EXPECT_TRUE(collector->mailboxes().empty());
}

// --- The mailbox list (the app only) --------------------------------------------------------------

class ScriptedMailboxes : public ScriptedCollectors {
protected:
    void SetUp() override
    {
        ScriptedCollectors::SetUp();
        serveMailWrites();
    }

    // The server keeps the list and its revision; a write carrying another revision is refused.
    void serveMailWrites()
    {
        script = [this](const json& body) -> std::optional<Reply> {
            if (body.at("action") != "mail-write")
                return std::nullopt;
            if (body.at("revision") != readAnswer.at("mailRevision"))
                return Reply::refusal(409, "MAIL_REVISION_CONFLICT");
            json& boxes = readAnswer["mailboxes"];
            boxes.erase(std::remove_if(boxes.begin(), boxes.end(), [&](const json& b) { return b.at("id") == body.at("id"); }),
                        boxes.end());
            if (!body.contains("remove")) {
                json box{{"id", body.at("id")}, {"metadata", body.at("metadata")}, {"recipients", json::array()}};
                for (auto it = body.at("recipients").begin(); it != body.at("recipients").end(); ++it)
                    box["recipients"].push_back(it.key());
                boxes.push_back(std::move(box));
            }
            readAnswer["mailRevision"] = readAnswer.at("mailRevision").get<int>() + 1;
            return Reply{200, json{{"mailRevision", readAnswer.at("mailRevision")}}};
        };
    }

    // A fresh container whose first pass finds this device as the only collector and the
    // mailbox as the account's only one.
    void startListing(const QString& id, const QString& email)
    {
        prepare(accountSession(ownerName));
        serveMailWrites();
        readAnswer["devices"] = json::array({thisDevice()});
        readAnswer["mailboxes"] = json::array({listed(id, email)});
        ASSERT_TRUE(pass(true, false));
    }

    // A mailbox as the server lists it, with its address sealed under the account's key.
    json listed(const QString& id, const QString& email, std::optional<bool> collecting = std::nullopt) const
    {
        json box{{"id", Json::toStd(id)}, {"metadata", Json::toStd(metadataFor(id, json{{"id", Json::toStd(id)}, {"email", Json::toStd(email)}}))},
                 {"recipients", json::array({Json::toStd(device)})}};
        if (collecting)
            box["collecting"] = *collecting;
        return box;
    }
    QString metadataFor(const QString& id, const json& plain) const
    {
        return VerificationCloudCipher::seal(Json::dump(plain), key(), VerificationExchangeWire::mailboxMetadataAad(session.owner, id));
    }

    // The actions of the pass without the code steps around them.
    std::vector<std::string> mailActions() const
    {
        std::vector<std::string> out;
        for (const std::string& a : actions()) {
            if (a == "read" || a == "mail-write")
                out.push_back(a);
        }
        return out;
    }
    std::vector<std::pair<QString, QString>> summaries() const
    {
        std::vector<std::pair<QString, QString>> out;
        for (const MailConfigurationSummary& s : MobileMailConfigurations::list(owner()))
            out.emplace_back(s.id, s.email);
        return out;
    }
};

TEST_F(ScriptedMailboxes, AnEditSendsItsRemovalAndItsAdditionEachWithTheRevisionOfTheReadBeforeIt)
{
    const P256PrivateKey desktopKey = P256PrivateKey::generate();
    const QString desktop = Uuid::lowerText(Uuid::random());
    const QString browser = Uuid::lowerText(Uuid::random());
    readAnswer["devices"] = json::array({thisDevice(), collectorDevice(desktop, "desktop", Base64::encode(desktopKey.publicKeyX963())),
                                         collectorDevice(browser, "browser", someKey()),
                                         collectorDevice(Uuid::lowerText(Uuid::random()), nullptr, someKey())});
    const QString old = Uuid::upperText(Uuid::random());
    readAnswer["mailboxes"] = json::array({listed(old, QStringLiteral("old@qq.com"), true)});
    readAnswer["mailRevision"] = 3;
    ASSERT_TRUE(pass(true, false));
    EXPECT_EQ(mailActions(), std::vector<std::string>{"read"}) << "an empty outbox costs no request";
    ASSERT_EQ(summaries(), (std::vector<std::pair<QString, QString>>{{old, QStringLiteral("old@qq.com")}}));
    EXPECT_TRUE(MobileMailConfigurations::list(owner()).at(0).connected);

    // An edit re-keys the mailbox: the outbox holds the old one's removal, then the new one.
    MobileMailConfigurations::save(owner(), old, QStringLiteral("new@qq.com"), QStringLiteral("secret-2"));
    const QList<MobileMailMutation> outbox = MobileMailConfigurations::pending(owner());
    ASSERT_EQ(outbox.size(), 2);
    ASSERT_FALSE(outbox[0].value.has_value());
    ASSERT_TRUE(outbox[1].value.has_value());
    const QString fresh = outbox[1].mailbox;
    sent.clear();
    ASSERT_TRUE(pass(true, false));
    EXPECT_EQ(mailActions(), (std::vector<std::string>{"read", "mail-write", "read", "mail-write", "read"}));
    const std::vector<json> writes = sentOf("mail-write");
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], (json{{"action", "mail-write"}, {"recipientVersion", 2}, {"revision", 3}, {"id", Json::toStd(old)},
                               {"remove", true}}));
    const json& addition = writes[1];
    EXPECT_EQ(addition.at("revision"), 4) << "the revision of the read after the removal";
    EXPECT_EQ(addition.at("id"), Json::toStd(fresh));
    EXPECT_FALSE(addition.contains("remove"));
    EXPECT_EQ(addition.at("addressDigest"), Json::toStd(VerificationExchangeWire::addressDigest(key(), QStringLiteral("new@qq.com"))));
    EXPECT_EQ(Json::parse(VerificationCloudCipher::open(Json::fromStd(addition.at("metadata").get<std::string>()), key(),
                                                        VerificationExchangeWire::mailboxMetadataAad(session.owner, fresh))),
              (json{{"id", Json::toStd(fresh)}, {"email", "new@qq.com"}}));
    // Sealed to the desktop and the mobile device only, each with its own identifier bound in.
    std::set<QString> sealedTo;
    for (auto it = addition.at("recipients").begin(); it != addition.at("recipients").end(); ++it)
        sealedTo.insert(Json::fromStd(it.key()));
    EXPECT_EQ(sealedTo, (std::set<QString>{device, desktop}));
    const MailCollectionAuthorization login(fresh, QStringLiteral("new@qq.com"), QStringLiteral("secret-2"));
    for (const auto& [id, privateKey] : {std::pair(device, MailCollectorStorage::key(owner())), std::pair(desktop, desktopKey)}) {
        EXPECT_EQ(MailCollectionAuthorization::openEnvelope(Json::fromStd(addition.at("recipients").at(Json::toStd(id)).get<std::string>()),
                                                            privateKey, VerificationExchangeWire::mailboxSecretAad(session.owner, fresh, id)),
                  login);
    }
    EXPECT_TRUE(MobileMailConfigurations::pending(owner()).empty());
    EXPECT_EQ(MobileMailConfigurations::error(owner()), std::nullopt);
    EXPECT_EQ(summaries(), (std::vector<std::pair<QString, QString>>{{fresh, QStringLiteral("new@qq.com")}}));
    EXPECT_FALSE(MobileMailConfigurations::list(owner()).at(0).connected) << "no \"collecting\" is not connected";
}

TEST_F(ScriptedMailboxes, AFailedWriteKeepsItsEntryAndTheLaterOnesSaysWhyAndGoesOutOnTheNextPass)
{
    const QString desktop = Uuid::lowerText(Uuid::random());
    const QString first = Uuid::upperText(Uuid::random());
    struct Case {
        const char* name;
        // Applied once the removal is written: to the answer of the read after it, or (`meanwhile`)
        // to the server just after that answer went out.
        std::function<void()> change;
        bool meanwhile;
        const char* error;
        std::size_t writes;
    } cases[] = {
        {"no device list", [&] { readAnswer.erase("devices"); }, false, "桌面公钥列表无效", 1},
        {"a device list with an entry that is no object", [&] { readAnswer["devices"].push_back(7); }, false, "桌面公钥列表无效", 1},
        {"no desktop or mobile device", [&] { readAnswer["devices"] = json::array({collectorDevice(desktop, "browser", someKey())}); },
         false, "请先连接正式采集设备，再交付邮箱授权", 1},
        {"a collector without a key", [&] { readAnswer["devices"].push_back(collectorDevice(desktop, "desktop", std::nullopt)); }, false,
         "桌面公钥无效", 1},
        // Another device wrote between this pass's read and its second write.
        {"a revision conflict", [&] { readAnswer["mailRevision"] = 40; }, true, "邮箱已在其他设备更新，正在重新同步", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startListing(first, QStringLiteral("first@qq.com")));
        MobileMailConfigurations::remove(owner(), first);
        MobileMailConfigurations::save(owner(), std::nullopt, QStringLiteral("second@qq.com"), QStringLiteral("auth-code-2"));
        MobileMailConfigurations::save(owner(), std::nullopt, QStringLiteral("third@qq.com"), QStringLiteral("auth-code-3"));
        const QList<MobileMailMutation> outbox = MobileMailConfigurations::pending(owner());
        ASSERT_EQ(outbox.size(), 3);
        bool written = false;
        bool changed = false;
        const auto server = script;
        script = [&](const json& body) -> std::optional<Reply> {
            if (body.at("action") == "read" && written && !changed) {
                changed = true;
                if (!c.meanwhile) {
                    c.change();
                    return std::nullopt;
                }
                const Reply answer{200, readAnswer};
                c.change();
                return answer;
            }
            written = written || body.at("action") == "mail-write";
            return server(body);
        };
        sent.clear();
        EXPECT_TRUE(pass(true, false)) << "a failed write is no failed pass";
        EXPECT_EQ(sentOf("mail-write").size(), c.writes);
        EXPECT_EQ(MobileMailConfigurations::error(owner()), QString::fromUtf8(c.error));
        const QList<MobileMailMutation> left = MobileMailConfigurations::pending(owner());
        ASSERT_EQ(left.size(), 2) << "the failed entry and the one after it stay";
        EXPECT_EQ(left[0].id, outbox[1].id);
        EXPECT_EQ(left[1].id, outbox[2].id);
        // The list comes from a read after the failure: the removed mailbox is gone from it, and
        // the screen shows the two that wait.
        EXPECT_EQ(actions().back(), "read");
        const std::vector<std::pair<QString, QString>> waiting{{outbox[1].mailbox, QStringLiteral("second@qq.com")},
                                                               {outbox[2].mailbox, QStringLiteral("third@qq.com")}};
        EXPECT_EQ(summaries(), waiting);
        EXPECT_EQ(inbox().cloudState, QStringLiteral("云同步已连接"));

        // Once the answer is usable again both go out, each with the revision read just before it.
        script = server;
        readAnswer["devices"] = json::array({thisDevice()});
        const int revision = readAnswer.at("mailRevision").get<int>();
        sent.clear();
        EXPECT_TRUE(pass(true, false));
        const std::vector<json> writes = sentOf("mail-write");
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0].at("revision"), revision);
        EXPECT_EQ(writes[1].at("revision"), revision + 1);
        EXPECT_TRUE(MobileMailConfigurations::pending(owner()).empty());
        EXPECT_EQ(MobileMailConfigurations::error(owner()), std::nullopt);
        EXPECT_EQ(summaries(), waiting);
        for (const MailConfigurationSummary& s : MobileMailConfigurations::list(owner()))
            EXPECT_TRUE(std::any_of(readAnswer["mailboxes"].begin(), readAnswer["mailboxes"].end(),
                                    [&](const json& b) { return b.at("id") == Json::toStd(s.id); }))
                << "listed by the server now";
    }
}

TEST_F(ScriptedMailboxes, AServerListThatCannotBeReadEndsThePassAndKeepsTheSummaries)
{
    const QString kept = Uuid::upperText(Uuid::random());
    const QString other = Uuid::upperText(Uuid::random());
    const auto entry = [&](json plain) {
        json box = listed(other, QStringLiteral("other@qq.com"));
        box["metadata"] = Json::toStd(metadataFor(other, plain));
        return box;
    };
    struct Case {
        const char* name;
        std::function<void(json& mailboxes)> spoil;
        // The failure the pass ends with; empty: the opening's own.
        const char* reason;
    } cases[] = {
        {"no mailbox list", [&](json&) { readAnswer.erase("mailboxes"); }, "邮箱云端列表无效"},
        {"a list that is no array", [&](json& boxes) { boxes = json::object(); }, "邮箱云端列表无效"},
        {"an entry that is no object", [&](json& boxes) { boxes.push_back("box"); }, "邮箱云端列表无效"},
        {"an entry without metadata", [&](json& boxes) { json b = listed(other, QStringLiteral("o@qq.com")); b.erase("metadata"); boxes.push_back(b); },
         "邮箱元数据缺失"},
        {"metadata that is no text", [&](json& boxes) { json b = listed(other, QStringLiteral("o@qq.com")); b["metadata"] = json::object(); boxes.push_back(b); },
         "邮箱元数据缺失"},
        {"an id that is no text", [&](json& boxes) { json b = listed(other, QStringLiteral("o@qq.com")); b["id"] = 5; boxes.push_back(b); },
         "邮箱元数据缺失"},
        {"metadata naming another mailbox", [&](json& boxes) { boxes.push_back(entry({{"id", Json::toStd(kept)}, {"email", "o@qq.com"}})); },
         "邮箱元数据无效"},
        {"metadata without an email", [&](json& boxes) { boxes.push_back(entry({{"id", Json::toStd(other)}})); }, "邮箱元数据无效"},
        {"metadata with an email that is no text", [&](json& boxes) { boxes.push_back(entry({{"id", Json::toStd(other)}, {"email", 1}})); },
         "邮箱元数据无效"},
        {"metadata that is no object", [&](json& boxes) { boxes.push_back(entry(json::array({Json::toStd(other)}))); }, "邮箱元数据无效"},
        {"metadata sealed for another mailbox", [&](json& boxes) {
             json b = listed(other, QStringLiteral("o@qq.com"));
             b["metadata"] = listed(kept, QStringLiteral("o@qq.com")).at("metadata");
             boxes.push_back(b);
         }, ""},
    };
    // What a failed pass gives as its reason, from its log line.
    static QStringList* reasons = nullptr;
    QStringList logged;
    reasons = &logged;
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        if (message.contains(QStringLiteral("verification_pass result=failed")))
            reasons->append(message);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(startListing(kept, QStringLiteral("kept@qq.com")));
        ASSERT_EQ(summaries().size(), 1u);
        c.spoil(readAnswer["mailboxes"]);
        logged.clear();
        EXPECT_FALSE(pass(true, false));
        EXPECT_EQ(inbox().cloudState, QStringLiteral("云端连接待恢复"));
        EXPECT_EQ(summaries(), (std::vector<std::pair<QString, QString>>{{kept, QStringLiteral("kept@qq.com")}}));
        ASSERT_EQ(logged.size(), 1);
        if (*c.reason) {
            EXPECT_TRUE(logged[0].contains(QString::fromUtf8(c.reason))) << logged[0].toStdString();
        }
    }
    qInstallMessageHandler(previous);
}

// --- The run loop ------------------------------------------------------------------------------

TEST_F(ScriptedExchange, ARunsWakeUpsCollapseIntoOnePendingPass)
{
    // Ten change notifications while the first read is in flight.
    int reads = 0;
    script = [&](const json& body) -> std::optional<Reply> {
        if (body.at("action") == "read" && ++reads == 1) {
            for (int i = 0; i < 10; ++i)
                NotificationCenter::defaultCenter().post(NotificationName::verificationCloudChanged);
        }
        return std::nullopt;
    };
    std::stop_source stop;
    auto run = watch(service->run(false, stop.get_token()));
    ASSERT_TRUE(runUntil([&] { return reads == 2 && !service->busy(); }, 30s)) << "the first pass and one more";
    QCoreApplication::processEvents();
    EXPECT_EQ(reads, 2);

    // Calls while a pass runs return at once and ask for one more pass, however many they are.
    script = [&](const json& body) -> std::optional<Reply> {
        if (body.at("action") == "read" && ++reads == 3) {
            for (int i = 0; i < 3; ++i) {
                auto busy = runUntilFinished(service->synchronize(false, false), 1s);
                EXPECT_EQ(busy.value, std::optional(false));
            }
        }
        return std::nullopt;
    };
    clock.advance(VerificationCloudService::tick);
    ASSERT_TRUE(runUntil([&] { return reads == 4 && !service->busy(); }, 30s));
    QCoreApplication::processEvents();
    EXPECT_EQ(reads, 4);

    // Nothing more until the next tick.
    clock.advance(VerificationCloudService::tick - 1s);
    QCoreApplication::processEvents();
    EXPECT_EQ(reads, 4);
    clock.advance(1s);
    ASSERT_TRUE(runUntil([&] { return reads == 5 && !service->busy(); }, 30s));

    stop.request_stop();
    EXPECT_TRUE(runUntilFinished(run, 5s).finished());
    clock.advance(VerificationCloudService::tick * 3);
    NotificationCenter::defaultCenter().post(NotificationName::verificationCloudChanged);
    QCoreApplication::processEvents();
    EXPECT_EQ(reads, 5) << "no pass after the run ended";
}

TEST_F(ScriptedCollectors, TheEndOfARunStopsItsWorkersUnlessANewerRunTookThemOver)
{
    const QString mailboxID = Uuid::upperText(Uuid::random());
    readAnswer["devices"] = json::array({thisDevice()});
    readAnswer["mailboxes"] = json::array({mailbox(mailboxID, {device})});

    std::stop_source first;
    auto firstRun = watch(service->run(false, first.get_token()));
    ASSERT_TRUE(runUntil([&] { return !collector->mailboxes().empty() && !service->busy(); }, 30s));
    std::stop_source second;
    auto secondRun = watch(service->run(false, second.get_token()));
    ASSERT_TRUE(runUntil([&] { return collector->currentRunID() == service->collectionRunID() && !service->busy(); }, 30s));
    first.request_stop();
    ASSERT_TRUE(runUntilFinished(firstRun, 5s).finished());
    EXPECT_EQ(collector->mailboxes(), std::vector<QString>{mailboxID}) << "the newer run keeps its workers";
    second.request_stop();
    ASSERT_TRUE(runUntilFinished(secondRun, 5s).finished());
    EXPECT_TRUE(collector->mailboxes().empty());

    // A run asked to stop before it began changes nothing.
    std::stop_source stopped;
    stopped.request_stop();
    sent.clear();
    EXPECT_TRUE(runUntilFinished(service->run(false, stopped.get_token()), 1s).finished());
    EXPECT_TRUE(sent.empty());
}

} // namespace
