// The phone's pairing session against a scripted server: the checks of a scanned code and of the
// join answer, the revision rule, each step of the state machine, single-flight polling, close,
// and records that stop naming this phone after the join.
#include "BuildConstants.h"
#include "Platform/Core/Async.h"
#include "support/Doubles/ManualClock.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Cloud/Pairing/PhonePairing.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "support/Probes.h"
#include "support/TaskProbe.h"

#include <gtest/gtest.h>

#include <deque>

using namespace std::chrono_literals;

namespace tavrin {
namespace {

using test::failureOf;
using test::runUntilFinished;
using test::watch;

// Takes exactly 11 bytes, so the source bytes need no terminating null. The label is part of the
// associated data that the scripted vault is sealed with.
const QString vaultLabel = QString::fromLatin1(BuildConstants::vaultEventLabel.data(), 11);

// The desktop and the server in one: it keeps the record, lets each test shape the answer of a
// path, and records every call the phone makes.
class ScriptedServer final : public PairingCalls {
public:
    // Code and record are filled from the same values: id, environment, expiry and desktop key. An
    // untouched join answer therefore passes the phone's comparison with the code it scanned, and
    // a test has to change a field on purpose to make it fail.
    explicit ScriptedServer(ManualClock& clock) : clock(clock)
    {
        qr.v = 2;
        qr.environment = CloudProtocol::environment();
        qr.pairId = PairingWire::encode(PairingWire::random());
        qr.desktopPublicKey = PairingWire::encode(desktopExchange.publicKeyX963());
        qr.bootstrap = PairingWire::encode(PairingWire::random());
        // The code lives 300,000 ms, or five minutes, on the manual clock. Nothing expires until a
        // test advances that clock: 300 s lands exactly on the expiry and 301 s is past it.
        qr.expiresAt = clock.now().truncatedUnixMilliseconds() + 300'000;

        record.version = 2;
        record.revision = 1;
        record.id = qr.pairId;
        record.environment = qr.environment;
        record.state = QStringLiteral("pending");
        record.expiresAt = qr.expiresAt;
        record.desktop.deviceId = QStringLiteral("DESKTOP");
        record.desktop.publicKey = qr.desktopPublicKey;
        record.desktop.signingKey = PairingWire::encode(P256PrivateKey::generate().publicKeyX963());
        record.desktop.tokenHash = PairingWire::tokenHash("desktop-token");
        record.confirmations = {{"desktop", false}, {"phone", false}};
    }

    QString code() const { return QString::fromUtf8(Json::dump(qr.toJson())); }

    // Decides the pairing: `source` hands the key to the other side.
    void decide(const char* kind, const char* source = "desktop")
    {
        PairingDecision d;
        d.kind = QString::fromLatin1(kind);
        d.source = QString::fromLatin1(source);
        d.target = QString::fromLatin1(QByteArray(source) == "phone" ? "desktop" : "phone");
        d.ownerId = owner;
        d.sourceDeviceId = QString::fromLatin1(QByteArray(source) == "phone" ? "PHONE" : "DESKTOP");
        d.targetDeviceId = QString::fromLatin1(QByteArray(source) == "phone" ? "DESKTOP" : "PHONE");
        record.decision = d;
        // The vault holds a known proof sealed with the account key and bound to the owner and
        // label, so only the right key opens it. Changing `owner` or `key` after this call would
        // leave a vault that no longer matches them.
        record.vault = CipherEnvelope::seal(QByteArray(BuildConstants::vaultProof.data(), 24), CloudProtocol::key(key),
                                            CloudProtocol::aad(owner, vaultLabel));
        bump();
    }
    void confirmBoth()
    {
        record.confirmations = {{"desktop", true}, {"phone", true}};
        bump();
    }
    // The desktop seals the account key to the phone that joined.
    void desktopSends()
    {
        // Sealing reads the phone's public key from the record, so this works only after the join
        // has stored the phone.
        record.envelope = PairingWire::seal(key, desktopExchange, qr, record, PairingWire::Side::desktop);
        bump();
    }
    // A missing revision counts as 0, so the first bump of such a record gives 1. From the
    // constructor's 1, a join leads to 2, a decision to 3 and a confirmation to 4.
    void bump() { record.revision = record.revision.value_or(0) + 1; }

    // --- PairingCalls ---
    QCoro::Task<json> pairingPrepare(QString device) override
    {
        json b = json::object();
        b["deviceId"] = Json::toStd(device);
        // Fixed to false whatever `phoneKey` holds, so the join body always reports a phone
        // without a key. Which side is the source is set by decide() and doesn't depend on this
        // answer.
        b["hasKey"] = false;
        co_return b;
    }

    QCoro::Task<PairingRecord> pairingRequest(QString path, json body, P256PrivateKey signing) override
    {
        // Recorded before anything can suspend or throw, so held and failed requests appear in the
        // list as well.
        calls.push_back({path, body});
        // The sleep runs on the manual clock and its stop source is never triggered, so the call
        // stays suspended until the test advances the clock by 1 s. That gives tests a fixed
        // moment in which a request is under way.
        if (hold) {
            std::stop_source never;
            co_await sleepFor(1s, never.get_token(), clock);
        }
        if (path == "/pair/join") {
            // Copies what the phone sent into the record, so the answer echoes this phone. A
            // repeated join overwrites the peer, which lets several sessions use the same server
            // one after another.
            PairingPeer phone;
            phone.deviceId = Json::fromStd(body["deviceId"]);
            phone.publicKey = Json::fromStd(body["publicKey"]);
            phone.signingKey = Json::fromStd(body["signingKey"]);
            phone.tokenHash = Json::fromStd(body["tokenHash"]);
            record.phone = phone;
            bump();
            // The key the phone announces has to be the public half of the key it signs this
            // request with.
            EXPECT_EQ(Json::fromStd(body["signingKey"]), PairingWire::encode(signing.publicKeyX963()));
        }
        if (path == "/pair/key") {
            // Thrown before the envelope is stored, so the record stays as it was and the phone
            // can try the same step again.
            if (failKey)
                throw ClipboardFailure(QStringLiteral("扫码请求未完成，请重试或刷新二维码"));
            record.envelope = PairingEnvelope::fromJson(body["envelope"]);
            bump();
        }
        if (path == "/pair/finish") {
            record.state = QStringLiteral("consumed");
            bump();
        }
        // The revision isn't raised here. That is enough for a phone to see the change, because a
        // record of equal revision still replaces the row.
        if (path == "/pair/cancel")
            record.state = QStringLiteral("cancelled");
        // Tampering works on a copy. The record itself stays honest, so tests can compare it with
        // what the session adopted.
        PairingRecord answer = record;
        if (tamper)
            tamper(answer);
        co_return answer;
    }

    QCoro::Task<std::optional<QString>> pairingRecoveryKey() override
    {
        ++recoveryKeyCalls;
        // Empty unless a test sets it, which stands for a phone that has no proven key to hand
        // over.
        co_return phoneKey;
    }

    QCoro::Task<CloudCredentials> pairingInstall(QString id, QString received, QString token, P256PrivateKey) override
    {
        // Only notes what would have been installed, so tests can count installs and compare the
        // key that reached this point.
        installs.push_back({id, received, token});
        CloudCredentials c;
        c.owner = owner;
        c.recoveryKey = received;
        co_return c;
    }

    QStringList paths() const
    {
        QStringList out;
        for (const auto& c : calls)
            out.append(c.path);
        return out;
    }

    struct Call {
        QString path;
        json body;
    };
    struct Install {
        QString id;
        QString key;
        QString token;
    };

    // Created before the constructor's body runs, which publishes its public half in the code. The
    // private half stays here so the fixture can seal as the desktop and open what the phone
    // sends.
    P256PrivateKey desktopExchange = P256PrivateKey::generate();
    PairingQR qr;
    PairingRecord record;
    QString owner = QStringLiteral("owner-1");
    QString key = CloudProtocol::newKey();
    std::optional<QString> phoneKey;
    std::function<void(PairingRecord&)> tamper;
    bool hold = false;
    bool failKey = false;
    int recoveryKeyCalls = 0;
    std::vector<Call> calls;
    std::vector<Install> installs;
    ManualClock& clock;
};

// The session `s` makes for its code; rethrows how the join failed.
std::unique_ptr<PhonePairing> joinOf(ScriptedServer& s, ManualClock& clock)
{
    auto settled = watch(PhonePairing::join(s.code(), s, QStringLiteral("PHONE"), clock));
    runUntilFinished(settled);
    if (settled->error)
        std::rethrow_exception(settled->error);
    return std::move(*settled->value);
}

class PhonePairingTest : public ::testing::Test {
protected:
    // Declared before the server, whose constructor reads the time from it and keeps a reference
    // to it.
    ManualClock clock;
    ScriptedServer server{clock};

    std::unique_ptr<PhonePairing> joined()
    {
        return joinOf(server, clock);
    }

    // Runs one step to its end and gives its failure as text, or "(no failure)" if nothing was
    // thrown, so each step can be checked in one line.
    static QString run(QCoro::Task<void>&& task)
    {
        const auto settled = runUntilFinished(std::move(task));
        return failureOf([&] {
            if (settled.error)
                std::rethrow_exception(settled.error);
        });
    }
};

TEST_F(PhonePairingTest, ScannedCodeIsCheckedBeforeAnythingIsSent)
{
    const std::int64_t now = clock.now().truncatedUnixMilliseconds();
    // `make` gets a valid code as JSON and returns the text to scan. It may change one field, pad
    // the text or ignore the code entirely, so each case differs from a good scan in one respect.
    struct Case {
        const char* name;
        std::function<QString(json&)> make;
        const char* expected;
    };
    const auto dump = [](const json& qr) { return QString::fromUtf8(Json::dump(qr)); };
    const Case cases[] = {
        {"as shown", [&](json& q) { return dump(q); }, "(no failure)"},
        {"padded to 4096 bytes",
         [&](json& q) {
             // The padding is counted in UTF-8 bytes: a code of 400 bytes gets 3696 spaces to
             // reach 4096. Trailing spaces keep the JSON valid, so size alone decides between this
             // case and the next one, which is a byte longer.
             const QString t = dump(q);
             return t + QString(4096 - t.toUtf8().size(), u' ');
         },
         "(no failure)"},
        {"4097 bytes",
         [&](json& q) {
             const QString t = dump(q);
             return t + QString(4097 - t.toUtf8().size(), u' ');
         },
         "这不是剪贴板连接二维码"},
        {"version 1", [&](json& q) { q["v"] = 1; return dump(q); }, "二维码已过期、版本不兼容或来自其他环境，请更新两端并刷新"},
        {"other deployment", [&](json& q) { q["environment"] = "x"; return dump(q); },
         "二维码已过期、版本不兼容或来自其他环境，请更新两端并刷新"},
        {"expiring this millisecond", [&](json& q) { q["expiresAt"] = now; return dump(q); },
         "二维码已过期、版本不兼容或来自其他环境，请更新两端并刷新"},
        {"pair id of 31 bytes",
         [&](json& q) { q["pairId"] = Json::toStd(PairingWire::encode(QByteArray(31, 'p'))); return dump(q); },
         "扫码数据格式无效"},
        {"desktop key off the curve",
         [&](json& q) {
             // Has the right length of 65 bytes and the leading 4 of an uncompressed point, but
             // its coordinates don't satisfy the curve equation. A check of length and prefix
             // alone would let it through.
             QByteArray point(65, '\x01');
             point[0] = 4;
             q["desktopPublicKey"] = Json::toStd(PairingWire::encode(point));
             return dump(q);
         },
         "扫码数据格式无效"},
        {"bootstrap of 33 bytes",
         [&](json& q) { q["bootstrap"] = Json::toStd(PairingWire::encode(QByteArray(33, 'b'))); return dump(q); },
         "扫码数据格式无效"},
        {"pair id as a number", [&](json& q) { q["pairId"] = 5; return dump(q); }, "这不是剪贴板连接二维码"},
        {"a web address", [](json&) { return QStringLiteral("https://example.test/"); }, "这不是剪贴板连接二维码"},
        {"some other JSON", [](json&) { return QStringLiteral("{\"ticket\":1}"); }, "这不是剪贴板连接二维码"},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, so one case's edits don't reach the next.
        json qr = server.qr.toJson();
        const QString text = c.make(qr);
        EXPECT_EQ(failureOf([&] { PhonePairing::scan(text, now); }), QString::fromUtf8(c.expected)) << c.name;
    }
    // The cases above call scan() directly. This one goes through join() to show that it applies
    // the same check first, as the empty call list below confirms.
    const auto notACode = watch(PhonePairing::join(QStringLiteral("{}"), server, QStringLiteral("PHONE"), clock));
    const auto& refused = runUntilFinished(notACode);
    EXPECT_EQ(failureOf([&] {
        if (refused.error)
            std::rethrow_exception(refused.error);
    }), "这不是剪贴板连接二维码");
    EXPECT_TRUE(server.calls.empty());
}

TEST_F(PhonePairingTest, JoinSendsThisPhoneAndChecksTheEcho)
{
    auto session = joined();
    // Stops the test if nothing was sent, since the next line reads the first call.
    ASSERT_EQ(server.paths(), QStringList{"/pair/join"});
    const json& body = server.calls[0].body;
    EXPECT_EQ(body["id"], Json::toStd(server.qr.pairId));
    EXPECT_EQ(body["deviceId"], "PHONE");
    EXPECT_EQ(body["hasKey"], false);
    // The phone sends a secret derived from the code's 32-byte bootstrap value, which shows that
    // it has seen the code.
    EXPECT_EQ(body["joinSecret"], Json::toStd(PairingWire::joinSecret(PairingWire::decode(server.qr.bootstrap, 32))));
    // An uncompressed P-256 point takes 65 bytes: one for the prefix and 32 for each coordinate.
    EXPECT_EQ(PairingWire::decode(Json::fromStd(body["publicKey"]), 65).size(), 65);
    EXPECT_EQ(body["tokenHash"].get<std::string>().size(), 64u);
    EXPECT_EQ(session->row(), server.record);

    struct Case {
        const char* name;
        std::function<void(PairingRecord&)> tamper;
    };
    // Each case changes one field that the phone can compare with the scanned code or with what it
    // just sent. The hook runs after the server has stored the phone, so `r.phone` is set when a
    // case writes to it.
    const Case cases[] = {
        {"another pairing", [](PairingRecord& r) { r.id = "other"; }},
        {"another expiry", [](PairingRecord& r) { r.expiresAt += 1; }},
        {"another desktop key",
         [](PairingRecord& r) { r.desktop.publicKey = PairingWire::encode(P256PrivateKey::generate().publicKeyX963()); }},
        {"no phone", [](PairingRecord& r) { r.phone.reset(); }},
        {"another device", [](PairingRecord& r) { r.phone->deviceId = "OTHER"; }},
        {"another exchange key",
         [](PairingRecord& r) { r.phone->publicKey = PairingWire::encode(P256PrivateKey::generate().publicKeyX963()); }},
        {"another signing key",
         [](PairingRecord& r) { r.phone->signingKey = PairingWire::encode(P256PrivateKey::generate().publicKeyX963()); }},
    };
    for (const Case& c : cases) {
        // The hook applies to the join answer here, so the failure comes from joined() itself and
        // no session is created.
        server.tamper = c.tamper;
        EXPECT_EQ(failureOf([&] { joined(); }), "配对信息不匹配，请重新扫码") << c.name;
    }
}

TEST_F(PhonePairingTest, OlderRecordsAreDroppedAndEqualOnesReplaceTheRow)
{
    struct Case {
        std::optional<std::int64_t> held;
        std::optional<std::int64_t> incoming;
        bool replaced;
    };
    // A missing revision counts as 0 on both sides. So 1 followed by none is dropped as 0 < 1,
    // none followed by -1 is dropped too, and none followed by 0 is equal and replaces the row.
    const Case cases[] = {
        {3, 2, false}, {3, 3, true}, {3, 4, true}, {1, std::nullopt, false}, {std::nullopt, std::nullopt, true},
        {std::nullopt, -1, false}, {std::nullopt, 0, true},
    };
    for (const Case& c : cases) {
        // The first hook sets the revision the session holds after its join, the second the one
        // its next poll receives. The server's own counter keeps rising but is overwritten in both
        // answers.
        server.tamper = [&](PairingRecord& r) { r.revision = c.held; };
        auto session = joined();
        server.tamper = [&](PairingRecord& r) {
            r.revision = c.incoming;
            // Serves as a mark: the row has a hello afterwards only if the polled record was
            // adopted. A dropped record must also not count as a failure of the tick.
            r.hello = QStringLiteral("marker");
        };
        EXPECT_EQ(run(session->tick()), "(no failure)");
        EXPECT_EQ(session->row().hello.has_value(), c.replaced)
            << (c.held ? *c.held : -99) << " <- " << (c.incoming ? *c.incoming : -99);
    }
}

TEST_F(PhonePairingTest, EachRecordStateLeadsToItsStep)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedServer&)> shape;
        const char* expected;
        bool completed;
        QStringList paths; // after the join
        int installs;
    };
    const Case cases[] = {
        {"no decision yet", [](ScriptedServer&) {}, "(no failure)", false, {"/pair/state"}, 0},
        {"cancelled, even when noop",
         [](ScriptedServer& s) {
             // A noop decision alone would complete the session. With both set, the cancelled
             // state has to win.
             s.decide("noop");
             s.record.state = "cancelled";
         },
         "电脑已取消配对，请重新扫码", false, {"/pair/state"}, 0},
        {"blocked", [](ScriptedServer& s) { s.decide("blocked"); }, "至少一端需要先登录并完成云端密钥认证", false,
         {"/pair/state"}, 0},
        {"noop", [](ScriptedServer& s) { s.decide("noop"); }, "(no failure)", true, {"/pair/state"}, 0},
        {"consumed for the desktop",
         [](ScriptedServer& s) {
             // The phone was the source, so a consumed record means that the desktop has the key.
             // The session completes and installs nothing.
             s.decide("temporary", "phone");
             s.record.state = "consumed";
         },
         "(no failure)", true, {"/pair/state"}, 0},
        {"consumed for the phone, past its expiry",
         [](ScriptedServer& s) {
             // The clock stands at 301 s, past the 300 s limit, yet the key is still installed:
             // expiry no longer counts once the record is consumed. No finish is sent, because the
             // server has already closed the pairing.
             s.decide("temporary");
             s.confirmBoth();
             s.desktopSends();
             s.record.state = "consumed";
             s.clock.advance(301s);
         },
         "(no failure)", true, {"/pair/state"}, 1},
        {"only the desktop confirmed",
         [](ScriptedServer& s) {
             s.decide("temporary");
             s.record.confirmations = {{"desktop", true}, {"phone", false}};
         },
         "(no failure)", false, {"/pair/state"}, 0},
        {"both confirmed but expired",
         [](ScriptedServer& s) {
             // Advancing by exactly 300 s makes the time equal to the expiry, which already counts
             // as expired, just as in a scan.
             s.decide("temporary", "phone");
             s.confirmBoth();
             s.clock.advance(300s);
         },
         "二维码已过期，请刷新", false, {"/pair/state"}, 0},
        {"phone is the source without a key",
         [](ScriptedServer& s) {
             s.decide("temporary", "phone");
             s.confirmBoth();
         },
         "请先完成云端密钥认证", false, {"/pair/state"}, 0},
        {"phone is the source",
         [](ScriptedServer& s) {
             // Handing over the key doesn't complete the session. It stays open until a later poll
             // shows that the record was consumed.
             s.decide("permanent-key", "phone");
             s.confirmBoth();
             s.phoneKey = s.key;
         },
         "(no failure)", false, {"/pair/state", "/pair/key"}, 0},
        {"phone is the target, desktop not sent yet",
         [](ScriptedServer& s) {
             // No envelope is in the record yet, so the tick ends quietly and leaves the next poll
             // to look again.
             s.decide("temporary");
             s.confirmBoth();
         },
         "(no failure)", false, {"/pair/state"}, 0},
        {"phone is the target",
         [](ScriptedServer& s) {
             s.decide("temporary");
             s.confirmBoth();
             s.desktopSends();
         },
         "(no failure)", true, {"/pair/state", "/pair/finish"}, 1},
    };
    for (const Case& c : cases) {
        // A clock and server for each case, because some cases move the time or end the pairing
        // for good.
        ManualClock caseClock;
        ScriptedServer s(caseClock);
        auto session = joinOf(s, caseClock);
        // Drops the join, so the expected paths begin with the tick. The shape is applied only
        // afterwards, since sealing to the phone needs the keys it sent when joining.
        s.calls.clear();
        c.shape(s);
        EXPECT_EQ(run(session->tick()), QString::fromUtf8(c.expected)) << c.name;
        EXPECT_EQ(session->completed(), c.completed) << c.name;
        EXPECT_EQ(s.paths(), c.paths) << c.name;
        EXPECT_EQ(int(s.installs.size()), c.installs) << c.name;
        if (!s.installs.empty()) {
            EXPECT_EQ(s.installs[0].id, s.qr.pairId) << c.name;
            EXPECT_EQ(s.installs[0].key, s.key) << c.name;
        }
        if (c.paths.contains("/pair/key")) {
            // The desktop opens what the phone sealed to it and finds the account key.
            EXPECT_EQ(PairingWire::open(s.desktopExchange, s.qr, s.record, PairingWire::Side::desktop), s.key);
        }
    }
}

TEST_F(PhonePairingTest, FailedHandOverResendsTheSameEnvelope)
{
    auto session = joined();
    server.decide("temporary", "phone");
    server.confirmBoth();
    server.phoneKey = server.key;
    server.failKey = true;
    EXPECT_EQ(run(session->tick()), "扫码请求未完成，请重试或刷新二维码");
    server.failKey = false;
    EXPECT_EQ(run(session->tick()), "(no failure)");
    const auto keys = std::count_if(server.calls.begin(), server.calls.end(), [](const auto& c) { return c.path == "/pair/key"; });
    ASSERT_EQ(keys, 2);
    // The calls are join, state, key, state, key, so indexes 2 and 4 are the two hand-overs.
    // Sealing again would use a new nonce and give a different envelope for the same key.
    EXPECT_EQ(server.calls[2].body["envelope"], server.calls[4].body["envelope"]) << "same nonce and ciphertext";
    EXPECT_EQ(server.recoveryKeyCalls, 1) << "sealed once";
}

TEST_F(PhonePairingTest, OnePollAtATimeAndNonePastAUserAction)
{
    auto session = joined();
    server.calls.clear();
    // Stays on for the rest of the test, so each request waits until the clock is advanced by a
    // second.
    server.hold = true;
    auto first = watch(session->tick());
    auto second = watch(session->tick());
    EXPECT_TRUE(second->finished()) << "a second poll returns at once";
    EXPECT_EQ(server.paths(), QStringList{"/pair/state"});
    clock.advance(1s);
    runUntilFinished(first);
    EXPECT_TRUE(first->finished());

    server.calls.clear();
    auto selecting = watch(session->select(QStringLiteral("phone")));
    EXPECT_TRUE(session->working());
    // Both return without sending anything while the choice is still suspended. The clock hasn't
    // moved yet, so the select is certain to be under way.
    runUntilFinished(watch(session->tick()));
    runUntilFinished(watch(session->confirm()));
    EXPECT_EQ(server.paths(), QStringList{"/pair/select"}) << "no poll or confirm while a choice is sent";
    clock.advance(1s);
    runUntilFinished(selecting);
    EXPECT_FALSE(session->working());
    EXPECT_EQ(server.calls[0].body["source"], "phone");
}

TEST_F(PhonePairingTest, ConfirmSendsTheHelloOfThisCodeAndRecord)
{
    auto session = joined();
    server.decide("temporary");
    // The poll brings the decision into the session's row, which the confirmation depends on.
    // Without it the row would still be the one from the join.
    EXPECT_EQ(run(session->tick()), "(no failure)");
    server.calls.clear();
    EXPECT_EQ(run(session->confirm()), "(no failure)");
    ASSERT_EQ(server.paths(), QStringList{"/pair/confirm"});
    EXPECT_EQ(server.calls[0].body["hello"], Json::toStd(PairingWire::hello(server.qr, session->row())));
}

TEST_F(PhonePairingTest, CloseCancelsOnlyAPendingPairingAndEndsEverything)
{
    auto pending = joined();
    server.calls.clear();
    EXPECT_EQ(run(pending->close()), "(no failure)");
    EXPECT_EQ(server.paths(), QStringList{"/pair/cancel"});
    server.calls.clear();
    // Gives the server a question that an open session would answer, so the silence below comes
    // from the close and not from a lack of work.
    server.decide("choose-source");
    runUntilFinished(watch(pending->tick()));
    runUntilFinished(watch(pending->select(QStringLiteral("phone"))));
    runUntilFinished(watch(pending->confirm()));
    EXPECT_TRUE(server.calls.empty()) << "a closed session takes no step";

    // The first session's close left the shared record cancelled, so it is set back before a
    // second session joins.
    server.record.state = QStringLiteral("pending");
    auto decided = joined();
    server.record.state = QStringLiteral("consumed");
    runUntilFinished(watch(decided->tick()));
    server.calls.clear();
    EXPECT_EQ(run(decided->close()), "(no failure)");
    EXPECT_TRUE(server.calls.empty()) << "only a pending record is cancelled";
}

// A server that answers later calls with its own keys in place of the phone's must learn nothing.
TEST_F(PhonePairingTest, RecordsThatStopNamingThisPhoneEndTheSessionWithoutAnotherCall)
{
    struct Case {
        const char* name;
        std::function<void(PairingRecord&)> tamper;
    };
    const Case cases[] = {
        {"exchange key swapped",
         [](PairingRecord& r) { r.phone->publicKey = PairingWire::encode(P256PrivateKey::generate().publicKeyX963()); }},
        {"signing key swapped",
         [](PairingRecord& r) { r.phone->signingKey = PairingWire::encode(P256PrivateKey::generate().publicKeyX963()); }},
        {"another device", [](PairingRecord& r) { r.phone->deviceId = "OTHER"; }},
        {"phone left out", [](PairingRecord& r) { r.phone.reset(); }},
        {"another pairing", [](PairingRecord& r) { r.id = "other"; }},
    };
    for (const Case& c : cases) {
        ManualClock caseClock;
        ScriptedServer s(caseClock);
        auto session = joinOf(s, caseClock);
        // With both confirmations and a key in place, an honest answer would lead straight to the
        // hand-over. That makes the missing key fetch below a result of the identity check alone.
        s.decide("temporary", "phone");
        s.confirmBoth();
        s.phoneKey = s.key;
        s.calls.clear();
        s.tamper = c.tamper;
        EXPECT_EQ(run(session->tick()), "配对信息不匹配，请重新扫码") << c.name;
        EXPECT_EQ(s.paths(), QStringList{"/pair/state"}) << c.name;
        EXPECT_EQ(s.recoveryKeyCalls, 0) << c.name << ": the key is never even fetched";
        // The session still holds revision 2 from the join, while the decision and the
        // confirmations have taken the server's record to 4.
        EXPECT_NE(session->row().revision, s.record.revision) << c.name << ": the tampered record is not adopted";

        runUntilFinished(watch(session->tick()));
        runUntilFinished(watch(session->confirm()));
        runUntilFinished(watch(session->close()));
        EXPECT_EQ(s.paths(), QStringList{"/pair/state"}) << c.name << ": nothing further is sent, not even a cancel";
    }
}

} // namespace
} // namespace tavrin
