// The transport's answer rules over real HTTPS, against a scripted endpoint that gives every
// answer a real backend would not: each status and error code, oversized and malformed bodies,
// redirects, stalls past the time-out, cookies and Server-Timing.
#include "support/CloudClientFixture.h"
#include "support/HoldingTlsServer.h"
#include "support/ScriptedHttpsServer.h"

#include "Platform/Core/CancellationError.h"
#include "support/Doubles/ManualClock.h"
#include "Shared/Cloud/CloudNetworkError.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Cloud/VerificationAPIError.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Model/Settings/SecureKeychain.h"

#include "BuildConstants.h"

#include <QElapsedTimer>
#include <QFile>

using namespace tavrin;
using namespace tavrin::test;
using namespace std::chrono_literals;

namespace {

// Fixture of the tests below: a scripted HTTPS server, the CA setting that lets a client accept
// it, and helpers to build clients and set answers. Members are built in declaration order and
// destroyed in reverse, so the CA setting goes before the server whose file it names, and both go
// before the temporary home.
class CloudTransportIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The client has to know the scripted server's own CA before it connects, or the handshake
        // is refused, as AServerOutsideTheTrustedCaIsRefused shows by taking this variable away.
        // Done here because the path comes from the server, which has to be running first.
        caFile = std::make_unique<ScopedEnvironment>("TAVRIN_CA_FILE", QFile::encodeName(server.caFile()));
    }

    // A client of the scripted server, or of the one at `base`.
    std::unique_ptr<CloudAPI> makeClient(Clock* clock = nullptr, QUrl base = {})
    {
        // An empty URL stands for the fixture's server, since a default argument cannot name a
        // non-static member.
        if (base.isEmpty())
            base = server.base();
        CloudAPI::Options options;
        CloudCredentials credentials;
        credentials.owner = QStringLiteral("owner-1");
        credentials.cookie = QStringLiteral("tavrin.session_token=old");
        options.initialCredentials = credentials;
        // Credentials stay in memory: a renewed cookie can be read back from the client, but
        // nothing is written to a store. Tests about the stored session build their own options
        // without this callback.
        options.persistCredentials = [](const CloudCredentials&) {};
        // The second argument is the relay's base. With the same server on both sides any request
        // lands in one script and one request list; the relay test passes two servers to tell the
        // routes apart.
        options.endpoints = CloudEndpoints::at(base, base);
        options.pairingEndpoint = options.endpoints.pairing();
        options.clock = clock;
        return std::make_unique<CloudAPI>(std::move(options));
    }

    // Replaces the whole path of the server's base and keeps its scheme, host and port, so `path`
    // has to start with a slash.
    QUrl at(const char* path) const
    {
        QUrl url = server.base();
        url.setPath(QString::fromLatin1(path));
        return url;
    }

    // Sets one fixed answer for the requests that follow, until the next setScript. Passing
    // `headers` replaces the default list instead of adding to it, so a caller that wants a JSON
    // content type next to its own header must name both, as the Server-Timing test does.
    void answerWith(int status, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers = {
                                                     {"Content-Type", "application/json"}})
    {
        // Captures by value: the script runs later, while the test pumps the call, when the
        // parameters of this function are gone.
        server.setScript([=](const ScriptedHttpsServer::Request&) {
            ScriptedHttpsServer::Answer answer;
            answer.status = status;
            answer.body = body;
            answer.headers = headers;
            return answer;
        });
    }

    TemporaryHome home;
    ScriptedHttpsServer server;
    std::unique_ptr<ScopedEnvironment> caFile;
};

// One row of the answer table: what the server sends for which path, and the exact text the caller
// must then see. The name appears in the trace when a row fails.
struct AnswerCase {
    const char* name;
    const char* path;
    int status;
    QByteArray body;
    QByteArray contentType;
    // Empty: the call succeeds.
    QString message;
};

// A JSON object of exactly `size` bytes, so that a size limit can be hit to the byte. The opening
// takes 8 bytes and the closing 2; for 60 the padding is 60 - 8 - 2 = 50 letters. Sizes below 10
// cannot be met, as the frame alone takes that much.
QByteArray jsonOfSize(qsizetype size)
{
    QByteArray body = "{\"pad\":\"";
    body += QByteArray(size - body.size() - 2, 'a');
    body += "\"}";
    return body;
}

} // namespace

TEST_F(CloudTransportIntegrationTest, EveryAnswerMapsToItsResultOrMessage)
{
    // The path takes part in choosing the message: a 401 with INVALID_LOGIN reads as an expired
    // login on the sync procedure, but as a changed account on the pairing one. That is why both
    // are in the table.
    const char* sync = "/rest/v1/rpc/clipboard_sync_v3";
    const char* pairing = "/rest/v1/rpc/clipboard_pairing_v2";
    const QString http = QStringLiteral("云端请求失败（HTTP %1），请检查验证码、网络或稍后重试");
    // On a 2xx answer a non-null "error" of any type is a failure, while null or an empty body
    // succeeds. The limit is 2097152 bytes inclusive. The deep nesting is 200000 bytes, well under
    // that limit, so it has to fail in parsing and not by size. For pairing the error code
    // outranks the status: PAIR_UNAVAILABLE with 200 reads the same as PAIR_EXPIRED with 410. A
    // pairing 403 without a code depends on the body: HTML gets the blocked-entrance text, JSON
    // the general one.
    const QList<AnswerCase> cases = {
        {"empty 2xx body", sync, 200, "", "application/json", {}},
        {"object with null error", sync, 200, R"({"error":null,"cursor":"3"})", "application/json", {}},
        {"object with an error", sync, 200, R"({"error":"NOPE"})", "application/json",
         QStringLiteral("云端未完成请求，请检查输入或稍后重试")},
        {"object with a non-string error", sync, 200, R"({"error":{"code":1}})", "application/json",
         QStringLiteral("云端未完成请求，请检查输入或稍后重试")},
        {"array", sync, 200, "[1,2]", "application/json", QStringLiteral("云端响应格式无效")},
        {"string", sync, 200, "\"ok\"", "application/json", QStringLiteral("云端响应格式无效")},
        {"html", sync, 200, "<html>down</html>", "text/html", QStringLiteral("未能读取数据，因为它的格式不正确。")},
        {"truncated", sync, 200, R"({"cursor":"1)", "application/json", QStringLiteral("未能读取数据，因为它的格式不正确。")},
        {"invalid utf-8", sync, 200, "{\"cursor\":\"\xff\xfe\"}", "application/json",
         QStringLiteral("未能读取数据，因为它的格式不正确。")},
        {"deep nesting", sync, 200, QByteArray(100000, '[') + QByteArray(100000, ']'), "application/json",
         QStringLiteral("未能读取数据，因为它的格式不正确。")},
        {"largest body", sync, 200, jsonOfSize(2097152), "application/json", {}},
        {"one byte too many", sync, 200, jsonOfSize(2097153), "application/json", QStringLiteral("云端响应无效")},
        {"401", sync, 401, R"({"error":"INVALID_LOGIN"})", "application/json",
         QStringLiteral("登录或临时授权已过期，请重新连接")},
        {"429", sync, 429, R"({"error":"SLOW_DOWN"})", "application/json", QStringLiteral("请求过于频繁，请稍后重试")},
        {"500 without json", sync, 500, "oops", "text/plain", http.arg(500)},
        {"404", sync, 404, R"({"error":"NOT_FOUND"})", "application/json", http.arg(404)},
        {"403 of a procedure", sync, 403, "<html/>", "text/html", http.arg(403)},
        {"pairing 200 PAIR_UNAVAILABLE", pairing, 200, R"({"error":"PAIR_UNAVAILABLE"})", "application/json",
         QStringLiteral("二维码已过期，请刷新")},
        {"pairing PAIR_EXPIRED", pairing, 410, R"({"error":"PAIR_EXPIRED"})", "application/json",
         QStringLiteral("二维码已过期，请刷新")},
        {"pairing PAIR_ALREADY_FINISHED", pairing, 409, R"({"error":"PAIR_ALREADY_FINISHED"})", "application/json",
         QStringLiteral("配对已结束，请刷新二维码")},
        {"pairing GRANT_EXPIRED_OR_REVOKED", pairing, 403, R"({"error":"GRANT_EXPIRED_OR_REVOKED"})",
         "application/json", QStringLiteral("临时授权已到期或撤销，请重新扫码")},
        {"pairing GRANT_UNAVAILABLE", pairing, 403, R"({"error":"GRANT_UNAVAILABLE"})", "application/json",
         QStringLiteral("临时授权已到期或撤销，请重新扫码")},
        {"pairing ACCOUNT_CHANGED", pairing, 409, R"({"error":"ACCOUNT_CHANGED"})", "application/json",
         QStringLiteral("账号状态已变化，请重新连接")},
        {"pairing INVALID_LOGIN", pairing, 401, R"({"error":"INVALID_LOGIN"})", "application/json",
         QStringLiteral("账号状态已变化，请重新连接")},
        {"pairing ACTION_NOT_ALLOWED", pairing, 403, R"({"error":"ACTION_NOT_ALLOWED"})", "application/json",
         QStringLiteral("临时连接无权执行此操作")},
        {"pairing other code", pairing, 400, R"({"error":"BAD_SIGNED_REQUEST"})", "application/json",
         QStringLiteral("扫码请求未完成，请重试或刷新二维码")},
        {"pairing 403 html", pairing, 403, "<html>blocked</html>", "text/html",
         QStringLiteral("扫码服务入口拒绝访问（HTTP 403），请稍后重试")},
        {"pairing 403 json without code", pairing, 403, R"({"reason":"x"})", "application/json", http.arg(403)},
        {"pairing 200 success", pairing, 200, R"({"ready":true})", "application/json", {}},
    };
    // One client goes through all rows, so a failed answer must also leave it fit for the next
    // call. The success row at the end comes after a long run of failures.
    auto api = makeClient();
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        answerWith(c.status, c.body, {{"Content-Type", c.contentType}});
        auto call = api->request(at(c.path), json{{"p_action", "head"}, {"p_data", json::object()}},
                                 QStringLiteral("jwt"), false);
        // An empty message means the call must settle without an error; otherwise the failure's
        // text is compared in full, so a change of wording in the transport has to be made here
        // too.
        if (c.message.isEmpty())
            settle(std::move(call));
        else
            EXPECT_EQ(failureOf(std::move(call)), c.message);
    }
}

TEST_F(CloudTransportIntegrationTest, VerificationFailuresCarryStatusAndCode)
{
    struct Case {
        int status;
        QByteArray body;
        QString code;
    };
    // The status is passed on as received. The code is taken from "error" only if that is a
    // string: a body that is not JSON and the number 7 both end as REQUEST_FAILED, with 500 and
    // 410 still readable from the exception.
    const QList<Case> cases = {{401, R"({"error":"INVALID_LOGIN"})", QStringLiteral("INVALID_LOGIN")},
                               {409, R"({"error":"MAIL_REVISION_CONFLICT"})", QStringLiteral("MAIL_REVISION_CONFLICT")},
                               {500, "not json", QStringLiteral("REQUEST_FAILED")},
                               {410, R"({"error":7})", QStringLiteral("REQUEST_FAILED")}};
    auto api = makeClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        answerWith(c.status, c.body);
        const auto settled = runUntilFinished(
            api->request(at("/v1/rpc/clipboard_verification_v1"), json{{"action", "read"}}, QStringLiteral("jwt"), false));
        // Has to stop the test here, because rethrowing an empty exception pointer is undefined.
        ASSERT_TRUE(settled.error);
        try {
            std::rethrow_exception(settled.error);
        } catch (const VerificationAPIError& error) {
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.code(), c.code);
        } catch (...) {
            // Catches other exception types inside the loop, so the trace names the status at
            // fault and the remaining cases still run.
            ADD_FAILURE() << "not a VerificationAPIError";
        }
    }
}

TEST_F(CloudTransportIntegrationTest, RedirectsAreNeverFollowed)
{
    // The target is another address, which this script would not see if the client went there. The
    // HTTP 302 text is therefore what shows that the redirect was taken as the final answer; the
    // request count shows that the call was not repeated here.
    answerWith(302, "", {{"Location", "https://127.0.0.2:9/elsewhere"}});
    auto api = makeClient();
    EXPECT_EQ(failureOf(api->request(at("/rest/v1/rpc/clipboard_sync_v3"), json::object(), QStringLiteral("t"), false)),
              QStringLiteral("云端请求失败（HTTP 302），请检查验证码、网络或稍后重试"));
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(CloudTransportIntegrationTest, RequestsCarryTheirHeadersAndAuthAnswersRenewTheCookie)
{
    // Five cookies in one answer test the choice. The first has another name, the fourth has no
    // value and the fifth belongs to a foreign domain, so none of them counts. Of the two that
    // remain the later one wins, and it is kept as name=value without its attributes.
    server.setScript([](const ScriptedHttpsServer::Request&) {
        ScriptedHttpsServer::Answer answer;
        answer.body = R"({"success":true})";
        answer.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("other=1; Path=/")));
        answer.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("a.session_token=first; Path=/; Secure; HttpOnly")));
        answer.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("b.session_token=second; Path=/; Secure; HttpOnly")));
        answer.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("c.session_token=; Path=/")));
        answer.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("d.session_token=foreign; Domain=example.org; Path=/")));
        return answer;
    });
    auto api = makeClient();
    settle(api->sendCode(QStringLiteral("a@example.test")));
    EXPECT_EQ(api->credentials().cookie, QStringLiteral("b.session_token=second"));

    const ScriptedHttpsServer::Request& sent = server.requests().constLast();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/auth/email-otp/send-verification-otp");
    EXPECT_EQ(sent.header("Origin"), "https://127.0.0.1");
    // The request still carries the cookie the client started with; the renewed one arrived in the
    // answer to this very request.
    EXPECT_EQ(sent.header("Cookie"), "tavrin.session_token=old");
    EXPECT_EQ(sent.header("Accept"), "application/json");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // Auth calls identify themselves by cookie and origin, procedure calls by bearer token. Each
    // kind is checked for the absence of the other's headers, so that neither credential goes
    // where it is not needed.
    EXPECT_TRUE(sent.header("Authorization").isEmpty());
    // Compared as parsed JSON, so the order of members and the spacing in the sent body do not
    // matter.
    EXPECT_EQ(Json::parse(sent.body), (json{{"email", "a@example.test"}, {"type", "sign-in"}}));

    // A procedure call: bearer, no cookie or origin, and no cookie captured from its answer.
    settle(api->request(at("/rest/v1/rpc/clipboard_sync_v3"), json{{"p_action", "head"}}, QStringLiteral("jwt"), false));
    const ScriptedHttpsServer::Request& call = server.requests().constLast();
    EXPECT_EQ(call.header("Authorization"), "Bearer jwt");
    EXPECT_TRUE(call.header("Cookie").isEmpty());
    EXPECT_TRUE(call.header("Origin").isEmpty());
    EXPECT_EQ(api->credentials().cookie, QStringLiteral("b.session_token=second"));

    // No body: a GET.
    settle(api->request(at("/auth/token"), std::nullopt, std::nullopt, true));
    EXPECT_EQ(server.requests().constLast().method, "GET");
    EXPECT_TRUE(server.requests().constLast().header("Content-Type").isEmpty());
}

TEST_F(CloudTransportIntegrationTest, ServerTimingAndTheOperationGoIntoTheLogLine)
{
    struct Case {
        QByteArray timing;
        const char* expected;
    };
    // A duration counts only as a whole number that is not negative; otherwise the field reads -1,
    // as it does for a missing entry. So 12.5 gives -1 and is not rounded. Entries may come in any
    // order, with or without a space after the comma, other names are skipped, and of two entries
    // with the same name the last wins: 7 and then 9 gives 9.
    const QList<Case> cases = {
        {"neon;dur=12, room;dur=3", "status=200 url_error=0 neon_ms=12 room_ms=3"},
        {"neon;dur=12.5", "neon_ms=-1 room_ms=-1"},
        {"room;dur=4,neon;dur=7,neon;dur=9", "neon_ms=9 room_ms=4"},
        {"total;dur=5, neon;dur=-1", "neon_ms=-1 room_ms=-1"},
    };
    auto api = makeClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timing.toStdString());
        answerWith(200, "{}", {{"Content-Type", "application/json"}, {"Server-Timing", c.timing}});
        // A new capture for each case, so the counts below cover this one call and not the lines
        // of earlier cases.
        LogCapture log;
        settle(api->request(at("/rest/v1/rpc/clipboard_sync_v3"), json{{"p_action", "stage"}}, QStringLiteral("t"), false));
        // The space at the end of the pattern matters: without it "route=neon" would also match
        // "route=neon_auth", the route of the auth calls.
        ASSERT_EQ(log.count(QStringLiteral("cloud operation=stage route=neon ")), 1);
        EXPECT_EQ(log.count(QString::fromLatin1(c.expected)), 1) << log.lines().join(u'\n').toStdString();
    }

    // The operation: "p_path", else "p_action", else the last path component.
    answerWith(200, "{}");
    LogCapture log;
    settle(api->request(at("/rest/v1/rpc/clipboard_pairing_v2"), json{{"p_path", "/pair/state"}, {"p_action", "x"}},
                        QStringLiteral("t"), false));
    settle(api->request(at("/auth/token"), std::nullopt, std::nullopt, true));
    EXPECT_EQ(log.count(QStringLiteral("cloud operation=/pair/state route=neon ")), 1);
    EXPECT_EQ(log.count(QStringLiteral("cloud operation=token route=neon_auth ")), 1);
}

TEST_F(CloudTransportIntegrationTest, AStalledAnswerTimesOutOnTheClientsClock)
{
    // Time-outs run on this clock, so 60 s pass without waiting. It is handed over as a plain
    // pointer and declared before the client, so that it outlives it.
    ManualClock clock;
    server.setScript([](const ScriptedHttpsServer::Request&) {
        ScriptedHttpsServer::Answer answer;
        answer.stall = true;
        return answer;
    });
    auto api = makeClient(&clock);
    // Waits until the server has received `n` requests in total since the start of the test,
    // counted across calls. The clock may move only after that, so the time-outs tested are those
    // of calls already under way. The second check fails on an unexpected extra request.
    const auto waitForRequests = [&](qsizetype n) {
        runUntil([&] { return server.requests().size() >= n; });
        ASSERT_EQ(server.requests().size(), n);
    };

    // A latency-prioritised call gives up after 2 s, an ordinary one only after 60 s.
    LogCapture log;
    // The last argument marks the call as latency-prioritised; the slow call leaves it at its
    // default. Both run side by side on one clock, so a time-out that ended the wrong call would
    // show.
    auto quick = watch(api->request(at("/rest/v1/rpc/clipboard_sync_v3"), json{{"p_action", "publish"}},
                                    QStringLiteral("t"), false, {}, std::nullopt, true));
    auto slow = watch(api->request(at("/rest/v1/rpc/clipboard_sync_v3"), json{{"p_action", "stage"}},
                                   QStringLiteral("t"), false));
    waitForRequests(2);
    clock.advance(1999ms);
    // Gives a time-out that fired too early the chance to be delivered. Without this the check
    // after it could pass merely because the result was still queued.
    QCoreApplication::processEvents();
    EXPECT_FALSE(quick->finished());
    // Completes exactly 2000 ms, which fixes the limit from both sides: still running at 1999,
    // finished at 2000.
    clock.advance(1ms);
    runUntilFinished(quick, 5s);
    EXPECT_FALSE(slow->finished());
    EXPECT_EQ(messageOf(*quick), QStringLiteral("请求超时。"));
    EXPECT_EQ(log.count(QStringLiteral("operation=publish route=neon elapsed_ms=")), 1);
    EXPECT_EQ(log.count(QStringLiteral("url_error=-1001")), 1);
    // 2 s have gone by already, so 58 more make the 60 s of an ordinary call.
    clock.advance(58s);
    runUntilFinished(slow, 5s);
    EXPECT_TRUE(slow->threw<CloudNetworkError>());

    // A stop from the caller cancels a stalled call at once.
    std::stop_source stop;
    // The arguments before the stop token are spelled out with neutral values because it comes
    // last in the list. No clock movement is involved in this part.
    auto stopped = watch(api->request(at("/rest/v1/rpc/clipboard_sync_v3"), json{{"p_action", "head"}},
                                      QStringLiteral("t"), false, {}, std::nullopt, false, stop.get_token()));
    waitForRequests(3);
    stop.request_stop();
    // No event loop runs between the stop and this check, so the cancellation has to be complete
    // when request_stop() returns.
    EXPECT_TRUE(stopped->threw<CancellationError>());
}

TEST_F(CloudTransportIntegrationTest, AServerOutsideTheTrustedCaIsRefused)
{
    answerWith(200, "{}");
    // Overrides the fixture's CA setting for this test, and has to come before the client is built
    // and connects. The server itself is unchanged and would answer 200.
    ScopedEnvironment untrusted("TAVRIN_CA_FILE", std::nullopt);
    auto api = makeClient();
    const auto settled = runUntilFinished(
        api->request(at("/rest/v1/rpc/clipboard_sync_v3"), json::object(), QStringLiteral("t"), false));
    ASSERT_TRUE(settled.threw<CloudNetworkError>());
    try {
        std::rethrow_exception(settled.error);
    } catch (const CloudNetworkError& error) {
        EXPECT_EQ(error.code(), CloudNetworkError::serverCertificateUntrusted);
    }
    // The refusal happens during the TLS handshake, before any HTTP request, so neither token nor
    // body has left the client.
    EXPECT_TRUE(server.requests().isEmpty());
}

namespace {

// Builds a token of three pieces joined by dots, with the claims encoded in the middle one. The
// outer pieces are the same each time, so the cases differ in their claims alone.
QString jwt(const json& claims)
{
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + PairingWire::encode(Json::dump(claims)) + QStringLiteral(".c2ln");
}

// The session a sign-in of owner-1 leaves, before sync is switched on.
CloudCredentials signedInSession()
{
    // Leaves the recovery key unset. The malformed-answers test adds one to see that it survives;
    // the cut-off test needs it missing, to see that none is made up.
    CloudCredentials session;
    session.cookie = QStringLiteral("tavrin.session_token=kept");
    session.owner = QStringLiteral("owner-1");
    session.email = QStringLiteral("a@example.test");
    return session;
}

// What the scripted backend answers each route with; every answer is JSON unless said otherwise.
struct Backend {
    QByteArray signIn = R"({"user":{"id":"owner-1","email":"a@example.test"}})";
    QByteArray token;
    QByteArray vaultRead = "{}";
    // Sent when the request's "p_data" contains a "check", which is how the script tells a vault
    // store from a vault read; both use the same route.
    QByteArray vaultStore = "{}";
    QByteArray devices = R"({"devices":[]})";
    bool cookie = true;
};

} // namespace

TEST_F(CloudTransportIntegrationTest, MalformedAnswersGiveTheirMessageAndLeaveTheStoredSessionAlone)
{
    TemporaryHome own;
    ScopedEnvironment group("TAVRIN_INFO_SharedKeychainAccessGroup", QByteArray("group.app.tavrin.tests"));
    CloudCredentials session = signedInSession();
    session.recoveryKey = CloudProtocol::newKey();
    // Kept as bytes, because the checks below compare the stored item byte for byte. Even
    // rewriting the same session in another form would be noticed.
    const QByteArray storedBytes = Json::dump(session.toJson());
    SecureKeychain::set(storedBytes, QStringLiteral("cloud-session"), true);
    const auto stored = [] { return SecureKeychain::get(QStringLiteral("cloud-session"), true); };

    Backend backend;
    const QByteArray goodToken = Json::dump(json{{"token", jwt({{"sub", "owner-1"}, {"exp", Date::now().unixSeconds() + 900}}).toStdString()}});
    // Captures the backend by reference: the cases below change its fields between calls, and the
    // next answer picks that up without a new script.
    server.setScript([&backend](const ScriptedHttpsServer::Request& request) {
        ScriptedHttpsServer::Answer answer;
        if (request.path.endsWith("/sign-in/email-otp")) {
            answer.body = backend.signIn;
            if (backend.cookie)
                answer.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("tavrin.session_token=new; Path=/")));
        } else if (request.path.endsWith("/auth/token")) {
            answer.body = backend.token;
        } else if (request.path.endsWith("clipboard_devices_v2")) {
            answer.body = backend.devices;
        } else {
            const json body = Json::parse(request.body);
            // Whatever matches no route above is taken for a vault call. Its body must be a JSON
            // object with "p_data", since looking up a missing key in a const json object is
            // undefined.
            answer.body = body["p_data"].contains("check") ? backend.vaultStore : backend.vaultRead;
        }
        return answer;
    });

    CloudAPI::Options options;
    options.endpoints = CloudEndpoints::at(server.base(), server.base());
    CloudAPI api(options);
    // Proves that a client without initial credentials has loaded the item written above. If it
    // had started empty, the later checks for an unchanged session would mean nothing, hence the
    // hard stop.
    ASSERT_EQ(api.snapshot(), session);

    const QString noSession = QStringLiteral("登录服务未返回有效会话");
    const QString unreadable = QStringLiteral("未能读取数据，因为它的格式不正确。");
    struct SignIn {
        const char* name;
        QByteArray answer;
        bool cookie;
        QString message;
    };
    // Each row breaks one thing in a sign-in answer. The numeric and the empty id are as bad as a
    // missing e-mail, and a complete user without a cookie is still no session. An "error" member
    // wins over the valid user beside it. The huge body is 3 MiB, above the 2 MiB limit, and so
    // fails by size.
    const QList<SignIn> signIns = {
        {"numeric id", R"({"user":{"id":5,"email":"a@example.test"}})", true, noSession},
        {"empty id", R"({"user":{"id":"","email":"a@example.test"}})", true, noSession},
        {"no e-mail", R"({"user":{"id":"owner-2"}})", true, noSession},
        {"user not an object", R"({"user":"owner-2"})", true, noSession},
        {"no cookie", R"({"user":{"id":"owner-2","email":"b@example.test"}})", false, noSession},
        {"invalid utf-8", "{\"user\":{\"id\":\"\xc3\x28\",\"email\":\"x\"}}", true, unreadable},
        {"huge", "{\"user\":\"" + QByteArray(3 * 1024 * 1024, 'u') + "\"}", true, QStringLiteral("云端响应无效")},
        {"error member", R"({"error":"INVALID_OTP","user":{"id":"owner-2","email":"b@example.test"}})", true,
         QStringLiteral("云端未完成请求，请检查输入或稍后重试")},
    };
    for (const SignIn& c : signIns) {
        SCOPED_TRACE(c.name);
        backend.signIn = c.answer;
        backend.cookie = c.cookie;
        EXPECT_EQ(failureOf(api.login(QStringLiteral("b@example.test"), QStringLiteral("123456"))), c.message);
        EXPECT_EQ(stored(), storedBytes);
        // Owner and key must survive in memory as well as in the store. The cookie is not
        // compared, because a failed sign-in may already have renewed it in memory.
        EXPECT_EQ(api.credentials().owner, session.owner);
        EXPECT_EQ(api.credentials().recoveryKey, session.recoveryKey);
    }

    const double now = Date::now().unixSeconds();
    struct Token {
        const char* name;
        QByteArray answer;
        QString message;
    };
    // Shape and owner are judged before the expiry: a text in "exp" counts as a token that does
    // not match, not as an expired one. A token with 20 s left is refused although it is still
    // valid, so the client keeps a margin; the good token has 900 s.
    const QList<Token> tokens = {
        {"no token", "{}", QStringLiteral("登录服务未返回令牌")},
        {"numeric token", R"({"token":5})", QStringLiteral("登录服务未返回令牌")},
        {"two pieces", R"({"token":"a.b"})", QStringLiteral("账号凭证不匹配，请重新登录")},
        {"another user", Json::dump(json{{"token", jwt({{"sub", "owner-2"}, {"exp", now + 900}}).toStdString()}}),
         QStringLiteral("账号凭证不匹配，请重新登录")},
        {"text expiry", Json::dump(json{{"token", jwt({{"sub", "owner-1"}, {"exp", "soon"}}).toStdString()}}),
         QStringLiteral("账号凭证不匹配，请重新登录")},
        {"expires in 20 s", Json::dump(json{{"token", jwt({{"sub", "owner-1"}, {"exp", now + 20}}).toStdString()}}),
         QStringLiteral("登录已过期，请重新连接")},
        {"array", "[]", QStringLiteral("云端响应格式无效")},
    };
    for (const Token& c : tokens) {
        SCOPED_TRACE(c.name);
        backend.token = c.answer;
        EXPECT_EQ(failureOf(api.token()), c.message);
        EXPECT_EQ(stored(), storedBytes);
    }

    // With a usable token, the vault answers are checked before anything is kept. The token load
    // stores the session with the cookie the failed sign-ins left in memory; nothing else moved.
    backend.token = goodToken;
    settle(api.token());
    // Taken again after the token load has stored the session once; from here on this is the state
    // that failed calls must not change.
    const QByteArray afterToken = stored().value_or(QByteArray());
    const CloudCredentials kept = CloudCredentials::fromJson(Json::parse(afterToken));
    EXPECT_EQ(kept.owner, session.owner);
    EXPECT_EQ(kept.recoveryKey, session.recoveryKey);
    EXPECT_FALSE(kept.enabled);
    const auto label = BuildConstants::vaultEventLabel;
    // The seal is bound to the owner and the label, so a check opens only with the same pair. Both
    // sealed values below use the right one, which leaves the key or the content as the sole
    // reason to fail.
    const QString aad = CloudProtocol::aad(session.owner, QString::fromUtf8(label.data(), qsizetype(label.size())));
    const QByteArray proof(BuildConstants::vaultProof.data(), qsizetype(BuildConstants::vaultProof.size()));
    // The right proof under a freshly made key: opening it with the session's key fails.
    const json foreign = CipherEnvelope::seal(proof, CloudProtocol::key(CloudProtocol::newKey()), aad).toJson();
    // The opposite case: the right key, so it opens, but to other bytes than the proof. A check
    // that only tried to decrypt would accept it. Both cases must read as a key that does not
    // match.
    const json otherBytes = CipherEnvelope::seal("something else", CloudProtocol::key(*session.recoveryKey), aad).toJson();
    struct Vault {
        const char* name;
        QByteArray store;
        QString message;
    };
    const QList<Vault> vaults = {
        {"no check", "{}", QStringLiteral("恢复密钥校验缺失")},
        {"check not an object", R"({"check":"x"})", unreadable},
        {"check without nonce", R"({"check":{"v":1,"ciphertext":"AA=="}})", unreadable},
        {"sealed under another key", Json::dump(json{{"check", foreign}}), QStringLiteral("恢复密钥不匹配")},
        {"opens to other bytes", Json::dump(json{{"check", otherBytes}}), QStringLiteral("恢复密钥不匹配")},
    };
    for (const Vault& c : vaults) {
        SCOPED_TRACE(c.name);
        backend.vaultStore = c.store;
        // The read answers with an empty object, so the call goes on to the store, whose answer is
        // what each row breaks. A failure leaves sync off, and the next row starts from the same
        // state.
        EXPECT_EQ(failureOf(api.enable(std::nullopt)), c.message);
        EXPECT_FALSE(api.credentials().enabled);
        EXPECT_EQ(stored(), afterToken);
    }

    // Three ways to be no list of devices: the member is missing, it is an object, or it is an
    // array whose element is not an object. None may pass as an empty directory.
    for (const QByteArray& devices : {QByteArray("{}"), QByteArray(R"({"devices":{}})"), QByteArray(R"({"devices":[1]})")}) {
        SCOPED_TRACE(devices.toStdString());
        backend.devices = devices;
        EXPECT_EQ(failureOf(api.directory(QStringLiteral("5B0C6B0E-7D63-4D43-9E07-3C2B4D1A9E11"), QStringLiteral("a"))),
                  QStringLiteral("设备列表无效"));
        EXPECT_EQ(stored(), afterToken);
    }
}

// A body that stops before its Content-Length is no answer: the call fails as the network
// failed, whatever its status, and a second device switching sync on keeps no key of its own.
TEST_F(CloudTransportIntegrationTest, AnAnswerCutOffMidBodyIsANetworkFailure)
{
    const QByteArray whole = jsonOfSize(60);
    struct Cut {
        const char* name;
        int status;
        QByteArray sent;
    };
    auto api = makeClient();
    // 59 of 60 bytes lacks just the closing brace, the smallest possible cut. The row with status
    // 500 must give the network text too and not the one for HTTP 500: an incomplete answer is not
    // judged by its status.
    for (const Cut& c : {Cut{"no body", 200, {}}, Cut{"13 of 60 bytes", 200, whole.left(13)},
                         Cut{"59 of 60 bytes", 200, whole.left(59)}, Cut{"error status", 500, whole.left(13)}}) {
        SCOPED_TRACE(c.name);
        server.setScript([&](const ScriptedHttpsServer::Request&) {
            ScriptedHttpsServer::Answer answer;
            answer.status = c.status;
            answer.body = c.sent;
            // Announces 60 bytes in each case while at most 59 are sent, so the client can tell
            // from the length that the body is incomplete.
            answer.declaredLength = whole.size();
            return answer;
        });
        const auto settled = runUntilFinished(api->request(at("/rest/v1/rpc/clipboard_sync_v3"),
                                                           json{{"p_action", "head"}}, QStringLiteral("jwt"), false));
        EXPECT_TRUE(settled.threw<CloudNetworkError>());
        EXPECT_EQ(messageOf(settled), QStringLiteral("网络连接已中断。"));
    }

    // The vault read is cut off; the store would answer with the account's check, sealed under
    // the first device's key.
    TemporaryHome own;
    ScopedEnvironment group("TAVRIN_INFO_SharedKeychainAccessGroup", QByteArray("group.app.tavrin.tests"));
    CloudCredentials session = signedInSession();
    SecureKeychain::set(Json::dump(session.toJson()), QStringLiteral("cloud-session"), true);
    const auto label = BuildConstants::vaultEventLabel;
    const QString aad = CloudProtocol::aad(session.owner, QString::fromUtf8(label.data(), qsizetype(label.size())));
    const QByteArray proof(BuildConstants::vaultProof.data(), qsizetype(BuildConstants::vaultProof.size()));
    // The check is valid but sealed under a key this client never receives. If the client got as
    // far as the store, the failure would be a key mismatch and not a broken connection.
    const QByteArray accountCheck =
        Json::dump(json{{"check", CipherEnvelope::seal(proof, CloudProtocol::key(CloudProtocol::newKey()), aad).toJson()}});
    const QByteArray token = Json::dump(json{{"token", jwt({{"sub", "owner-1"}, {"exp", Date::now().unixSeconds() + 900}}).toStdString()}});
    server.setScript([&](const ScriptedHttpsServer::Request& request) {
        ScriptedHttpsServer::Answer answer;
        if (request.path.endsWith("/auth/token")) {
            answer.body = token;
        } else if (Json::parse(request.body)["p_data"].contains("check")) {
            answer.body = accountCheck;
        } else {
            // Reached by the vault read: 60 bytes announced, none sent.
            answer.declaredLength = 60;
        }
        return answer;
    });
    CloudAPI::Options options;
    options.endpoints = CloudEndpoints::at(server.base(), server.base());
    CloudAPI second(options);
    // The text shows that the call ended at the read. Taking the lost answer for an empty vault
    // would let the client make a key of its own for an account that already has one.
    EXPECT_EQ(failureOf(second.enable(std::nullopt)), QStringLiteral("网络连接已中断。"));
    EXPECT_FALSE(second.credentials().recoveryKey);
    EXPECT_FALSE(second.credentials().enabled);
    const auto stored = SecureKeychain::get(QStringLiteral("cloud-session"), true);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(CloudCredentials::fromJson(Json::parse(*stored)).recoveryKey) << "a key of its own was kept";
}

// Every failed or abandoned call lets go of its connection, also when the server keeps its side
// open: the few connections per host are never used up, and the calls after the server came
// right go through at once.
TEST_F(CloudTransportIntegrationTest, FailedAndAbandonedCallsLetGoOfTheirConnections)
{
    using Misbehaviour = HoldingTlsServer::Misbehaviour;
    struct Case {
        const char* name;
        Misbehaviour misbehaviour;
        // Ends the call that the server holds.
        std::function<void(ManualClock&, std::stop_source&)> giveUp;
        QString message; // empty: a cancellation
    };
    // The first case needs no action to give up, because the server ends the answer itself. In the
    // second the manual clock moves by the 60 s of an ordinary call, in the third the caller stops
    // it. Together they cover failure, time-out and cancellation.
    const std::vector<Case> cases{
        {"cut off mid-body, then close_notify", Misbehaviour::cutOff, [](ManualClock&, std::stop_source&) {},
         QStringLiteral("网络连接已中断。")},
        {"no answer until the call's time runs out", Misbehaviour::stall,
         [](ManualClock& clock, std::stop_source&) { clock.advance(60s); }, QStringLiteral("请求超时。")},
        {"no answer until the caller stops", Misbehaviour::stall,
         [](ManualClock&, std::stop_source& stop) { stop.request_stop(); }, QString()},
    };
    // Has to be larger than the number of connections the client opens to one host. Otherwise
    // leaked connections would still leave a free one, and the later calls would pass.
    constexpr int misbehaving = 8;
    const QByteArray head = R"({"cursor":"7","liveCursor":"7"})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first `misbehaving` requests go wrong, the ones after them get `head`. Sharing the
        // fixture's certificates makes the fixture's CA setting cover this server too. Server,
        // clock and client are new for each case, so the counts start at zero.
        HoldingTlsServer holding(c.misbehaviour, misbehaving, head, server.certificateDirectory());
        ManualClock clock;
        const auto api = makeClient(&clock, holding.base());
        QUrl url = holding.base();
        url.setPath(QStringLiteral("/rest/v1/rpc/clipboard_sync_v3"));
        const auto call = [&](std::stop_token stop) {
            return watch(api->request(url, json{{"p_action", "head"}}, QStringLiteral("jwt"), false, {}, std::nullopt,
                                     false, std::move(stop)));
        };

        // The calls run one after another, each settled before the next begins, so they never
        // compete for connections. If the client did not let go, the held ones would add up until
        // a call found none free.
        for (int n = 1; n <= misbehaving; ++n) {
            SCOPED_TRACE(n);
            std::stop_source stop;
            const auto settled = call(stop.get_token());
            // Under way (or already failed) before it is given up.
            ASSERT_TRUE(runUntil([&] { return holding.requests() >= n || settled->finished(); }, 30s));
            // A cut-off call can fail by itself before the wait above sees it, and then there is
            // nothing left to give up.
            if (!settled->finished())
                c.giveUp(clock, stop);
            ASSERT_TRUE(runUntilFinished(settled, 30s).finished());
            if (c.message.isEmpty())
                EXPECT_TRUE(settled->threw<CancellationError>());
            else
                EXPECT_EQ(messageOf(*settled), c.message);
        }
        // The server notices a closed connection a little after the call has settled, so this
        // waits and does not check once.
        EXPECT_TRUE(runUntil([&] { return holding.heldOpen() == 0; }, 10s))
            << holding.heldOpen() << " connections still held by the client";
        // Together with the zero above this shows that the client closed one connection for each
        // failed call, and that they did not merely drop out of the count.
        EXPECT_EQ(holding.closedByClient(), misbehaving);

        for (int n = misbehaving + 1; n <= misbehaving + 2; ++n) {
            SCOPED_TRACE(n);
            QElapsedTimer elapsed;
            elapsed.start();
            // The transfer time-out of 20 s runs on real time: a call that waits for a connection
            // that never comes free fails after it.
            const auto settled = runUntilFinished(call({}), 60s);
            EXPECT_TRUE(settled.value) << messageOf(settled).toStdString();
            // The expectation before it does not end the test, so the value may be missing here
            // and must not be read unchecked.
            if (settled.value) {
                EXPECT_EQ(*settled.value, Json::parse(head));
            }
            // Half of the 20 s transfer time-out: enough for a slow machine, but too short for a
            // call that got through only after waiting for a connection.
            EXPECT_LT(elapsed.elapsed(), 10'000);
            RecordProperty(std::string(c.name) + ": call " + std::to_string(n) + " ms", int(elapsed.elapsed()));
        }
    }
}

// Letting go of a half-closed connection leaves the calls under way on other connections alone.
TEST_F(CloudTransportIntegrationTest, ACallUnderWayOutlivesAnotherCallsCutOffAnswer)
{
    using Misbehaviour = HoldingTlsServer::Misbehaviour;
    const QByteArray head = R"({"cursor":"7"})";
    // With a count of 0 this server never cuts an answer off, whatever the misbehaviour named; the
    // one after it does so once.
    HoldingTlsServer sane(Misbehaviour::cutOff, 0, head, server.certificateDirectory());
    HoldingTlsServer cutting(Misbehaviour::cutOff, 1, head, server.certificateDirectory());
    const auto api = makeClient();
    const auto call = [&](const HoldingTlsServer& to) {
        QUrl url = to.base();
        url.setPath(QStringLiteral("/rest/v1/rpc/clipboard_sync_v3"));
        return watch(api->request(url, json{{"p_action", "head"}}, QStringLiteral("jwt"), false));
    };

    // Set before the call starts, so its answer cannot slip through before the other call has
    // failed.
    sane.holdAnswers(true);
    const auto underWay = call(sane);
    // The first call must have reached its server before the second one fails. Otherwise it might
    // still be waiting to connect, and the test would not cover a call under way.
    ASSERT_TRUE(runUntil([&] { return sane.requests() == 1; }, 30s));
    const auto cut = call(cutting);
    ASSERT_TRUE(runUntilFinished(cut, 30s).finished());
    EXPECT_EQ(messageOf(*cut), QStringLiteral("网络连接已中断。"));
    // The answer is released only after the other call's connection has been dealt with; arriving
    // intact now shows that the first call's connection was left alone.
    sane.holdAnswers(false);
    runUntilFinished(underWay, 10s);
    EXPECT_TRUE(underWay->value) << (underWay->error ? messageOf(*underWay).toStdString() : "still under way");
    // The half-closed connection goes with the last call that shared its connections.
    EXPECT_TRUE(runUntil([&] { return cutting.heldOpen() == 0; }, 10s));
}

namespace {

// Records what the transport asks of the relay connection.
struct RelayProbe : CloudRelayLink {
    // The counters belong to the test, because the client takes ownership of the probe and the
    // test keeps no pointer to it.
    int* stops;
    int* closes;
    RelayProbe(int* s, int* c) : stops(s), closes(c) {}
    void stop() override { ++*stops; }
    void closeSocket() override { ++*closes; }
};

} // namespace

TEST_F(CloudTransportIntegrationTest, ALiveRelaySessionOfThisScopeCarriesTheDataProcedures)
{
    // A second scripted server as the relay, on the same certificates.
    ScriptedHttpsServer relay(server.certificateDirectory());
    // Both servers give the same successful answer, so the result does not reveal the route. The
    // request counts and the log line do.
    answerWith(200, "{}");
    relay.setScript([](const ScriptedHttpsServer::Request&) {
        ScriptedHttpsServer::Answer answer;
        answer.body = "{}";
        return answer;
    });

    CloudAPI::Options options;
    CloudCredentials credentials;
    credentials.owner = QStringLiteral("owner-1");
    options.initialCredentials = credentials;
    options.persistCredentials = [](const CloudCredentials&) {};
    options.endpoints = CloudEndpoints::at(server.base(), relay.base());
    options.pairingEndpoint = options.endpoints.pairing();
    CloudAPI api(options);
    int stops = 0;
    int closes = 0;
    api.setRelay(std::make_unique<RelayProbe>(&stops, &closes));
    // Sets by hand the state of a live relay session: the client's own current scope, a device and
    // the ready flag.
    api.notification().scope = api.currentNotificationScope();
    api.notification().device = QStringLiteral("DEVICE-1");
    api.notification().ready = true;
    const QString sync = options.endpoints.sync.toString();
    const QString pairing = options.endpoints.pairing().toString();

    struct Case {
        const char* name;
        QString url;
        json body;
        bool relayed;
    };
    // The three data procedures go through the relay by their URL. For the pairing procedure the
    // body decides: the two /grant/ paths are relayed, while /pair/join and a body without
    // "p_path" go direct. Auth calls and unknown procedures go direct as well, so a new procedure
    // is not relayed merely because it sits beside the known ones.
    const QList<Case> cases = {
        {"sync", sync, {{"p_action", "head"}}, true},
        {"metadata", options.endpoints.metadata.toString(), {{"p_action", "pull"}}, true},
        {"devices", options.endpoints.devices.toString(), {{"p_profile", nullptr}}, true},
        {"grant data", pairing, {{"p_path", "/grant/data"}}, true},
        {"grant revoke", pairing, {{"p_path", "/grant/revoke"}}, true},
        {"pair join", pairing, {{"p_path", "/pair/join"}}, false},
        {"pairing without a path", pairing, {{"p_action", "x"}}, false},
        {"auth", server.base().toString() + QStringLiteral("/auth/token"), json::object(), false},
        {"other procedure", server.base().toString() + QStringLiteral("/rest/v1/rpc/clipboard_other_v1"), json::object(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both servers keep their requests for the whole test, so each case counts the difference
        // and not the total.
        const auto restBefore = server.requests().size();
        const auto relayBefore = relay.requests().size();
        LogCapture log;
        settle(api.request(QUrl(c.url), c.body, QStringLiteral("jwt"), false));
        EXPECT_EQ(relay.requests().size() - relayBefore, c.relayed ? 1 : 0);
        EXPECT_EQ(server.requests().size() - restBefore, c.relayed ? 0 : 1);
        EXPECT_EQ(log.count(QStringLiteral("route=cloudflare ")), c.relayed ? 1 : 0);
        if (c.relayed) {
            const auto& sent = relay.requests().constLast();
            // The relay has its own path prefix; only the last component of the original URL is
            // kept. A URL ending in /rest/v1/rpc/clipboard_sync_v3 thus arrives as
            // /v1/rpc/clipboard_sync_v3, with body and bearer token unchanged.
            EXPECT_EQ(sent.path, "/v1/rpc/" + QUrl(c.url).path().section(u'/', -1).toUtf8());
            EXPECT_EQ(Json::parse(sent.body), c.body);
            EXPECT_EQ(sent.header("Authorization"), "Bearer jwt");
            EXPECT_EQ(sent.header("x-tv-device"), "DEVICE-1");
        }
    }

    // A ticket of this scope stands in for the device header.
    api.notification().ticket = QStringLiteral("ticket-1");
    settle(api.request(QUrl(sync), json{{"p_action", "head"}}, QStringLiteral("jwt"), false));
    EXPECT_EQ(relay.requests().constLast().header("x-tv-notification-session"), "ticket-1");
    EXPECT_TRUE(relay.requests().constLast().header("x-tv-device").isEmpty());

    // The relay refusing a call closes its socket and takes the ready flag.
    relay.setScript([](const ScriptedHttpsServer::Request&) {
        ScriptedHttpsServer::Answer answer;
        answer.status = 403;
        answer.body = R"({"error":"FORBIDDEN"})";
        return answer;
    });
    // The caller sees the refusal as an ordinary HTTP 403, even though the client changes its
    // relay state on the side.
    EXPECT_EQ(failureOf(api.request(QUrl(sync), json{{"p_action", "head"}}, QStringLiteral("jwt"), false)),
              QStringLiteral("云端请求失败（HTTP 403），请检查验证码、网络或稍后重试"));
    EXPECT_FALSE(api.notification().ready);
    EXPECT_EQ(closes, 1);

    // Another scope (here: sync switched on) ends relay routing at once.
    CloudCredentials on = credentials;
    on.enabled = true;
    CloudAPI::Options later = options;
    later.initialCredentials = on;
    CloudAPI other(later);
    other.notification().scope = api.currentNotificationScope();
    other.notification().device = QStringLiteral("DEVICE-1");
    const auto relayBefore = relay.requests().size();
    settle(other.request(QUrl(sync), json{{"p_action", "head"}}, QStringLiteral("jwt"), false));
    EXPECT_EQ(relay.requests().size(), relayBefore);

    // Stopping: a bound at or below the live run keeps it.
    api.notification().run = 5;
    for (const auto& [bound, stopped] : QList<std::pair<std::optional<int>, bool>>{{5, false}, {4, false}, {6, true}, {std::nullopt, true}}) {
        // A stop clears the scope, so it is set again for each bound. Otherwise the cases after
        // the first stop would start without a session.
        api.notification().scope = api.currentNotificationScope();
        const int before = stops;
        api.stopNotifications(bound);
        EXPECT_EQ(stops - before, stopped ? 1 : 0);
        EXPECT_EQ(api.notification().scope.has_value(), !stopped);
    }
    // Stopping ends the session but does not touch the run number, not even when no bound is
    // given.
    EXPECT_EQ(api.notification().run, 5);
}

TEST_F(CloudTransportIntegrationTest, RelayHeadersAuthenticateByTicketProofOrDevice)
{
    CloudAPI::Options options;
    CloudCredentials credentials;
    const P256PrivateKey signing = P256PrivateKey::generate();
    // A grant with a real signing key, 60 s left and transport version 2. The key must be genuine,
    // as the signature made with it is verified below.
    credentials.temporary = TemporaryCloudGrant(QStringLiteral("grant-1"), QStringLiteral("token-1"),
                                                PairingWire::encode(signing.rawRepresentation()),
                                                Date::now().truncatedUnixMilliseconds() + 60000, 2);
    options.initialCredentials = credentials;
    options.persistCredentials = [](const CloudCredentials&) {};
    options.endpoints = CloudEndpoints::at(server.base(), server.base());
    CloudAPI api(options);

    const auto headers = api.notificationHeaders(QStringLiteral("D"));
    // Exactly one header: the ways to authenticate replace each other and are not sent together.
    ASSERT_EQ(headers.size(), 1);
    const json proof = Json::parse(PairingWire::decode(headers.value(QStringLiteral("x-tv-temporary-proof"))));
    // Compared as text, because the signature covers these bytes; the same JSON written
    // differently would not verify.
    EXPECT_EQ(proof["p_raw"], R"({"id":"grant-1","token":"token-1"})");
    EXPECT_TRUE(proof["p_time"].is_number_integer());
    // Verified with the key derived from the grant's private key. The signature is bound to
    // environment, path, time, nonce and raw body together, so a change to the order or content of
    // any of them on the signing side fails here.
    EXPECT_TRUE(PairingWire::verifySignature(PairingWire::requestKey(signing), CloudProtocol::environment(),
                                             QStringLiteral("/notifications/session"), proof["p_time"].get<std::int64_t>(),
                                             QString::fromStdString(proof["p_nonce"].get<std::string>()),
                                             QByteArray::fromStdString(proof["p_raw"].get<std::string>()),
                                             QString::fromStdString(proof["p_mac"].get<std::string>())));

    api.notification().ticket = QStringLiteral("T");
    api.notification().scope = api.currentNotificationScope();
    // The grant is still in place, so this shows that a ticket of the current scope goes before
    // the signed proof.
    EXPECT_EQ(api.notificationHeaders(QStringLiteral("D")), (QMap<QString, QString>{{QStringLiteral("x-tv-notification-session"), QStringLiteral("T")}}));

    CloudAPI::Options account = options;
    account.initialCredentials = CloudCredentials();
    EXPECT_EQ(CloudAPI(account).notificationHeaders(QStringLiteral("D")),
              (QMap<QString, QString>{{QStringLiteral("x-tv-device"), QStringLiteral("D")}}));

    CloudCredentials outdated = credentials;
    // The grant has not run out yet; the old transport version alone makes it unusable, and it is
    // reported with the text for an expired one.
    outdated.temporary->transportVersion = 1;
    account.initialCredentials = outdated;
    try {
        CloudAPI(account).notificationHeaders(QStringLiteral("D"));
        ADD_FAILURE() << "no failure";
    } catch (const ClipboardFailure& failure) {
        EXPECT_EQ(failure.errorDescription(), QStringLiteral("临时授权已过期"));
    }
}

TEST_F(CloudTransportIntegrationTest, OnlyAnHttpsPairingProcedureIsAPairingEndpoint)
{
    const QString off = QStringLiteral("扫码授权服务尚未接通，请继续使用邮箱登录和恢复密钥");
    const QString update = QStringLiteral("扫码服务配置需要更新");
    // Scheme, query and fragment are checked: plain http, "?x=1" and "#f" count as no service at
    // all, just like a missing URL. An https URL with the older procedure name gets a different
    // text, which asks for an update of the configuration. Only the last row is accepted, and its
    // message is therefore empty.
    const QList<std::pair<std::optional<QUrl>, QString>> cases = {
        {std::nullopt, off},
        {QUrl(QStringLiteral("http://127.0.0.1/rest/v1/rpc/clipboard_pairing_v2")), off},
        {QUrl(QStringLiteral("https://127.0.0.1/rest/v1/rpc/clipboard_pairing_v2?x=1")), off},
        {QUrl(QStringLiteral("https://127.0.0.1/rest/v1/rpc/clipboard_pairing_v2#f")), off},
        {QUrl(QStringLiteral("https://127.0.0.1/rest/v1/rpc/clipboard_pairing_v1")), update},
        {QUrl(QStringLiteral("https://127.0.0.1/rest/v1/rpc/clipboard_pairing_v2")), {}},
    };
    ScopedEnvironment noInfo("TAVRIN_INFO_TavrinPairingURL", QByteArray());
    for (const auto& [endpoint, message] : cases) {
        SCOPED_TRACE(endpoint ? endpoint->toString().toStdString() : "none");
        CloudAPI::Options options;
        options.initialCredentials = CloudCredentials();
        options.pairingEndpoint = endpoint;
        CloudAPI api(options);
        try {
            EXPECT_EQ(api.pairingURL(), *endpoint);
            // Reached only if the endpoint was accepted, so a row that expects a message fails
            // here. In the other direction, a refusal of the good row fails in the handler, whose
            // text is compared with the empty message.
            EXPECT_TRUE(message.isEmpty());
        } catch (const ClipboardFailure& failure) {
            EXPECT_EQ(failure.errorDescription(), message);
        }
    }
}

TEST_F(CloudTransportIntegrationTest, ASnapshotEndsAGrantAtItsLastMillisecond)
{
    ManualClock clock;
    const std::int64_t now = clock.now().truncatedUnixMilliseconds();
    CloudCredentials credentials;
    credentials.owner = QStringLiteral("owner-1");
    // The expiry is 1 ms after the clock's current millisecond, the shortest life a grant can have
    // in this unit.
    credentials.temporary = TemporaryCloudGrant(QStringLiteral("g"), QStringLiteral("t"), QStringLiteral("s"), now + 1, 2);
    // Shared with the callback, which lives on inside the client's options. The empty optional
    // tells "never stored" apart from "stored as empty credentials".
    auto stored = std::make_shared<std::optional<CloudCredentials>>();
    CloudAPI::Options options;
    options.initialCredentials = credentials;
    options.persistCredentials = [stored](const CloudCredentials& c) { *stored = c; };
    options.clock = &clock;
    CloudAPI api(options);

    EXPECT_EQ(api.snapshot(), credentials);
    EXPECT_EQ(api.epoch(), 0);
    // Brings the clock to the expiry itself. The grant must be over at that moment and not one
    // millisecond later.
    clock.advance(1ms);
    // No timer is involved: asking for the snapshot is what notices the expiry. It clears the
    // whole credentials, owner included, and raises the epoch by one.
    EXPECT_EQ(api.snapshot(), CloudCredentials());
    EXPECT_EQ(api.epoch(), 1);
    // The cleared state must reach the store as well, or a restart would bring the ended grant
    // back.
    ASSERT_TRUE(*stored);
    EXPECT_EQ(**stored, CloudCredentials());
}
