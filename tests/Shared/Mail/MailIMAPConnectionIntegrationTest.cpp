// The IMAP client against a scripted TLS server: tags, completions, BYE, literals split across
// reads, every byte limit, time-outs of a silent server, cancellation and certificate checks.
#include "Shared/Mail/MailIMAPConnection.h"

#include "Platform/Core/CancellationError.h"
#include "support/Doubles/ManualClock.h"
#include "Shared/Model/ClipboardFailure.h"
#include "support/ScopedEnvironment.h"
#include "support/ScriptedImapServer.h"
#include "support/TaskProbe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tavrin {
namespace {

using test::ScriptedImapServer;

template<typename Predicate>
bool pumpUntil(Predicate done, std::chrono::milliseconds limit = 10s)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

template<typename T>
QString failureText(const test::Settled<T>& settled)
{
    if (!settled.error)
        return QStringLiteral("<no failure>");
    try {
        std::rethrow_exception(settled.error);
    } catch (const ClipboardFailure& failure) {
        return failure.errorDescription();
    } catch (const MailConnectionError& error) {
        return QStringLiteral("connection: ") + QString::fromStdString(error.what());
    } catch (const CancellationError&) {
        return QStringLiteral("cancelled");
    } catch (...) {
        return QStringLiteral("<other>");
    }
}

class ImapConnectionTest : public ::testing::Test {
protected:
    std::unique_ptr<MailIMAPConnection> connect(const QString& email = QStringLiteral("user@qq.com"))
    {
        return std::make_unique<MailIMAPConnection>(email, clock, server.server());
    }

    // Runs the greeting read and one command on a fresh connection.
    test::Settled<MailIMAPConnection::Reply> commandAfterGreeting(const QString& text = QStringLiteral("NOOP"))
    {
        connection = connect();
        auto* c = connection.get();
        return test::runUntilFinished(
            [](MailIMAPConnection* c, QString text) -> QCoro::Task<MailIMAPConnection::Reply> {
                co_await c->line({});
                co_return co_await c->command(text, {});
            }(c, text));
    }

    // Answers the first command with these pieces.
    void answer(QList<QByteArray> pieces)
    {
        server.respond = [pieces](const QByteArray&) { return pieces; };
    }

    ManualClock clock;
    ScriptedImapServer server;
    std::unique_ptr<MailIMAPConnection> connection;
};

TEST(ImapDomainTest, TakesThePieceAfterTheLastAt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a@b@qq.com", "qq.com"}, {"user@qq.com@", "qq.com"}, {"qq.com", "qq.com"}, {"@", ""}, {"", ""}};
    for (const auto& [address, domain] : cases)
        EXPECT_EQ(MailIMAPConnection::domain(address), domain) << address;

    ManualClock clock;
    for (const char* unsupported : {"user@QQ.com", "user@mail.qq.com", "user@example.com", "@"}) {
        try {
            MailIMAPConnection c(unsupported, clock);
            ADD_FAILURE() << unsupported;
        } catch (const ClipboardFailure& failure) {
            EXPECT_EQ(failure.errorDescription(), "邮箱服务暂不支持");
        }
    }
    EXPECT_TRUE(MailIMAPConnection("a@126.com", clock).netease());
    EXPECT_TRUE(MailIMAPConnection("a@163.com", clock).netease());
    EXPECT_FALSE(MailIMAPConnection("a@foxmail.com", clock).netease());
}

TEST_F(ImapConnectionTest, TagsCountPerConnection)
{
    server.respond = [](const QByteArray& line) -> QList<QByteArray> {
        return {line.left(line.indexOf(' ')) + " OK done\r\n"};
    };
    for (int round = 0; round < 2; ++round) {
        auto c = connect();
        const auto settled = test::runUntilFinished([](MailIMAPConnection* c) -> QCoro::Task<void> {
            co_await c->line({});
            co_await c->command("NOOP", {});
            co_await c->command("CHECK", {});
        }(c.get()));
        ASSERT_TRUE(settled.value) << failureText(settled).toStdString();
    }
    EXPECT_EQ(server.received, (QList<QByteArray>{"tv1 NOOP", "tv2 CHECK", "tv1 NOOP", "tv2 CHECK"}));
}

struct CompletionCase {
    const char* name;
    QList<QByteArray> answer;
    QString failure; // empty: succeeds
    QStringList lines;
};

class ImapCompletionTest : public ImapConnectionTest, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(ImapCompletionTest, Completes)
{
    answer(GetParam().answer);
    const auto settled = commandAfterGreeting();
    if (GetParam().failure.isEmpty()) {
        ASSERT_TRUE(settled.value) << failureText(settled).toStdString();
        EXPECT_EQ(settled.value->lines, GetParam().lines);
    } else {
        EXPECT_EQ(failureText(settled), GetParam().failure);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ImapCompletionTest,
    ::testing::Values(
        CompletionCase{"LowerCaseOk", {"* 1 EXISTS\r\n+ go\r\n", "tv1 ok fine\r\n"}, "", {"* 1 EXISTS", "+ go"}},
        CompletionCase{"No", {"tv1 NO nope\r\n"}, "邮箱命令被拒绝", {}},
        CompletionCase{"Bad", {"tv1 BAD syntax\r\n"}, "邮箱命令被拒绝", {}},
        CompletionCase{"OkFollowedByMoreLetters", {"tv1 OKAY\r\n"}, "", {}},
        CompletionCase{"TagWithoutBlankIsALine", {"tv1OK\r\ntv1 OK\r\n"}, "", {"tv1OK"}},
        CompletionCase{"Bye", {"* BYE shutting down\r\n"}, "邮箱连接已结束", {}},
        CompletionCase{"ByeLowerCaseBare", {"* bye\r\n"}, "邮箱连接已结束", {}},
        CompletionCase{"UntaggedNoIsCollected", {"* NO warn\r\n* BAD odd\r\ntv1 OK\r\n"}, "", {"* NO warn", "* BAD odd"}},
        CompletionCase{"InvalidUtf8Replaced", {"* \xff\xfe x\r\ntv1 OK\r\n"}, "",
                       {QStringLiteral("* \uFFFD\uFFFD x")}},
        CompletionCase{"BracesWithoutNumberAreText", {"* a {}\r\n* b {x1}\r\ntv1 OK\r\n"}, "", {"* a {}", "* b {x1}"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImapConnectionTest, ServerClosingIsTheEndOfTheConnection)
{
    server.respond = [this](const QByteArray&) -> QList<QByteArray> {
        QTimer::singleShot(30, &server, [this] { server.dropClients(); });
        return {"* 1 EXISTS\r\n"};
    };
    const auto settled = commandAfterGreeting();
    EXPECT_EQ(failureText(settled), "邮箱连接已结束");
}

TEST_F(ImapConnectionTest, TagInOtherCaseIsNotTheCompletionAndTimesOut)
{
    answer({"TV1 OK\r\n"});
    connection = connect();
    auto settled = test::watch([](MailIMAPConnection* c) -> QCoro::Task<MailIMAPConnection::Reply> {
        co_await c->line({});
        co_return co_await c->command("NOOP", {});
    }(connection.get()));
    ASSERT_TRUE(pumpUntil([&] { return server.received.size() == 1; }));
    pumpUntil([] { return false; }, 200ms);
    EXPECT_FALSE(settled->finished());
    clock.advance(7999ms);
    pumpUntil([] { return false; }, 50ms);
    EXPECT_FALSE(settled->finished());
    clock.advance(1ms);
    ASSERT_TRUE(pumpUntil([&] { return settled->finished(); }));
    EXPECT_EQ(failureText(*settled), "邮箱请求超时");
}

TEST_F(ImapConnectionTest, SilentServerTimesOutAndLeavesTheConnectionCancelled)
{
    server.greeting = {};
    connection = connect();
    auto settled = test::watch(connection->line({}));
    ASSERT_TRUE(pumpUntil([&] { return server.connections == 1; }));
    clock.advance(8s);
    ASSERT_TRUE(pumpUntil([&] { return settled->finished(); }));
    EXPECT_EQ(failureText(*settled), "邮箱请求超时");
    const auto next = test::runUntilFinished(connection->write("NOOP\r\n", {}));
    EXPECT_EQ(failureText(next), "connection: connection cancelled");
}

QByteArray literal(qsizetype size)
{
    return QByteArray(size, 'L');
}

struct LiteralCase {
    const char* name;
    QList<QByteArray> answer;
    QString failure;
    QList<qsizetype> literalSizes;
    QStringList lines;
};

class ImapLiteralTest : public ImapConnectionTest, public ::testing::WithParamInterface<LiteralCase> {};

TEST_P(ImapLiteralTest, Reads)
{
    answer(GetParam().answer);
    const auto settled = commandAfterGreeting();
    if (!GetParam().failure.isEmpty()) {
        EXPECT_EQ(failureText(settled), GetParam().failure);
        return;
    }
    ASSERT_TRUE(settled.value) << failureText(settled).toStdString();
    QList<qsizetype> sizes;
    for (const auto& l : settled.value->literals)
        sizes.append(l.size());
    EXPECT_EQ(sizes, GetParam().literalSizes);
    EXPECT_EQ(settled.value->lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Literals, ImapLiteralTest,
    ::testing::Values(
        LiteralCase{"Empty", {"* 1 FETCH (BODY[] {0}\r\n)\r\ntv1 OK\r\n"}, "", {0}, {"* 1 FETCH (BODY[] {0}", ")"}},
        LiteralCase{"SplitAcrossReads",
                    {"* 1 FETCH (BODY[] {10}\r\n01234", "56", "789 UID 5)", "\r\ntv1 OK\r\n"},
                    "",
                    {10},
                    {"* 1 FETCH (BODY[] {10}", " UID 5)"}},
        LiteralCase{"Largest", {"* 1 FETCH {131072}\r\n", literal(65536), literal(65536) + ")\r\ntv1 OK\r\n"}, "",
                    {131072}, {"* 1 FETCH {131072}", ")"}},
        LiteralCase{"OneByteTooLarge", {"* 1 FETCH {131073}\r\n"}, "邮件正文过大", {}, {}},
        LiteralCase{"Negative", {"* 1 FETCH {-1}\r\n"}, "邮件正文过大", {}, {}},
        LiteralCase{"PlusSignIsANumber", {"* 1 FETCH {+2}\r\nab\r\ntv1 OK\r\n"}, "", {2}, {"* 1 FETCH {+2}", ""}},
        LiteralCase{"BeyondTheResponse",
                    {"* 1 FETCH {131072}\r\n", literal(131072) + "\r\n* 2 FETCH {65536}\r\n"},
                    "邮件正文过大",
                    {},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImapConnectionTest, ResponseLimitCountsLinesAndLiterals)
{
    // "* 1 FETCH {131072}" (18) + 131072 + ")" (1) + filler + "tv1 OK" (6) = exactly 196,608 bytes.
    for (const qsizetype extra : {0, 1}) {
        const qsizetype fill = 196608 - 18 - 131072 - 1 - 6 + extra;
        QList<QByteArray> pieces = {"* 1 FETCH {131072}\r\n", literal(65536), literal(65536) + ")\r\n"};
        qsizetype left = fill;
        while (left > 0) {
            const qsizetype n = std::min<qsizetype>(left, 10000);
            pieces.append("* " + QByteArray(n - 2, 'f') + "\r\n");
            left -= n;
        }
        pieces.append("tv1 OK\r\n");
        answer(pieces);
        const auto settled = commandAfterGreeting();
        if (extra == 0)
            EXPECT_TRUE(settled.value) << failureText(settled).toStdString();
        else
            EXPECT_EQ(failureText(settled), "邮箱响应过大");
    }
}

TEST_F(ImapConnectionTest, LineLimitHoldsHoweverTheBytesArrive)
{
    // 16,384 bytes pass and 16,385 fail, in two reads or in one, and with the CR LF split off.
    for (const qsizetype length : {16384, 16385}) {
        const QByteArray line = "* " + QByteArray(length - 2, 'x');
        const QList<QList<QByteArray>> arrivals = {
            {line.left(16000), line.mid(16000) + "\r\ntv1 OK\r\n"},
            {line + "\r\ntv1 OK\r\n"},
            {line + "\r", "\ntv1 OK\r\n"},
        };
        for (const QList<QByteArray>& pieces : arrivals) {
            answer(pieces);
            const auto settled = commandAfterGreeting();
            if (length == 16384) {
                ASSERT_TRUE(settled.value) << failureText(settled).toStdString();
                EXPECT_EQ(settled.value->lines.first().size(), length);
            } else {
                EXPECT_EQ(failureText(settled), "邮箱响应行过长") << pieces.size();
            }
        }
    }
}

TEST_F(ImapConnectionTest, AnswersBeyondALimitCloseTheConnection)
{
    for (const QList<QByteArray>& pieces :
         {QList<QByteArray>{"* 1 FETCH {131073}\r\n"}, QList<QByteArray>{"* " + QByteArray(16390, 'x')},
          QList<QByteArray>{"* BYE\r\n"}}) {
        answer(pieces);
        auto settled = commandAfterGreeting();
        ASSERT_TRUE(settled.error);
        const auto next = test::runUntilFinished(connection->command("NOOP", {}));
        EXPECT_EQ(failureText(next), "connection: connection cancelled");
    }
    // A refusal leaves the connection usable.
    server.respond = [](const QByteArray& line) -> QList<QByteArray> {
        return {line.startsWith("tv1") ? "tv1 NO\r\n" : "tv2 OK\r\n"};
    };
    auto settled = commandAfterGreeting();
    EXPECT_EQ(failureText(settled), "邮箱命令被拒绝");
    EXPECT_TRUE(test::runUntilFinished(connection->command("NOOP", {})).value);
}

TEST_F(ImapConnectionTest, OwnerCancelFailsThePendingReadAtOnce)
{
    answer({});
    connection = connect();
    auto settled = test::watch([](MailIMAPConnection* c) -> QCoro::Task<MailIMAPConnection::Reply> {
        co_await c->line({});
        co_return co_await c->command("NOOP", {});
    }(connection.get()));
    ASSERT_TRUE(pumpUntil([&] { return server.received.size() == 1; }));
    connection->handle().cancel();
    ASSERT_TRUE(pumpUntil([&] { return settled->finished(); }, 2s));
    EXPECT_EQ(failureText(*settled), "connection: connection cancelled");
}

TEST_F(ImapConnectionTest, StopOfTheCallingTaskCancelsTheConnection)
{
    server.greeting = {};
    connection = connect();
    std::stop_source stop;
    auto settled = test::watch(connection->line(stop.get_token()));
    ASSERT_TRUE(pumpUntil([&] { return server.connections == 1; }));
    stop.request_stop();
    ASSERT_TRUE(pumpUntil([&] { return settled->finished(); }, 2s));
    const QString text = failureText(*settled);
    EXPECT_TRUE(text == "cancelled" || text == "connection: connection cancelled") << text.toStdString();
    EXPECT_EQ(failureText(test::runUntilFinished(connection->line({}))), "connection: connection cancelled");
}

TEST_F(ImapConnectionTest, CertificateOfAnUntrustedAuthorityIsRefused)
{
    auto untrusted = server.server();
    untrusted.authorities.clear(); // the system's authorities do not know the test CA
    MailIMAPConnection c("user@qq.com", clock, untrusted);
    const auto settled = test::runUntilFinished(c.line({}));
    EXPECT_TRUE(failureText(settled).startsWith("connection: ")) << failureText(settled).toStdString();

}

// The server a program's collector reads instead of the providers': named whole or not at all.
TEST_F(ImapConnectionTest, TheConfiguredServerIsTheNamedOneTrustingOnlyItsCA)
{
    const QByteArray ca = QFile::encodeName(server.caFile());
    struct Case {
        std::optional<QByteArray> named;
        std::optional<QByteArray> caFile;
        bool used;
        const char* host;
        quint16 port;
    };
    const Case cases[] = {
        {std::nullopt, ca, false, "", 0},
        {"", ca, false, "", 0},
        {"127.0.0.1:1993", ca, true, "127.0.0.1", 1993},
        {"mail.example.test:993", std::nullopt, true, "mail.example.test", 993},
        {"127.0.0.1", ca, false, "", 0},
        {"127.0.0.1:", ca, false, "", 0},
        {":1993", ca, false, "", 0},
        {"127.0.0.1:0", ca, false, "", 0},
        {"127.0.0.1:65536", ca, false, "", 0},
        {"127.0.0.1:99x", ca, false, "", 0},
        {"127.0.0.1:1993", "/nonexistent/ca.pem", false, "", 0},
    };
    for (const Case& c : cases) {
        const test::ScopedEnvironment named(MailIMAPConnection::serverVariable, c.named);
        const test::ScopedEnvironment trust(MailIMAPConnection::caFileVariable, c.caFile);
        const auto configured = MailIMAPConnection::configuredServer();
        const std::string label = c.named.value_or("<unset>").toStdString();
        ASSERT_EQ(configured.has_value(), c.used) << label;
        if (!configured)
            continue;
        EXPECT_EQ(configured->host, c.host) << label;
        EXPECT_EQ(configured->port, c.port) << label;
        EXPECT_EQ(configured->authorities.isEmpty(), !c.caFile) << label;
    }

    // What it names is where the connection goes, verified against that CA.
    const test::ScopedEnvironment named(MailIMAPConnection::serverVariable, QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
    const test::ScopedEnvironment trust(MailIMAPConnection::caFileVariable, ca);
    MailIMAPConnection c("user@qq.com", clock, MailIMAPConnection::configuredServer());
    const auto greeted = test::runUntilFinished(c.line({}));
    ASSERT_FALSE(greeted.error) << failureText(greeted).toStdString();
    EXPECT_EQ(*greeted.value, "* OK scripted");
}

} // namespace
} // namespace tavrin
