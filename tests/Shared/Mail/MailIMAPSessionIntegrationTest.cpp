// The mailbox operations against a scripted TLS server: greeting, quoting of credentials, the
// NetEase identification, UIDVALIDITY, UID searches and the fetch with its receipt time.
#include "Shared/Mail/MailIMAPConnection.h"
#include "Shared/Mail/MailIMAPSession.h"

#include "support/Doubles/ManualClock.h"
#include "Shared/Model/ClipboardFailure.h"
#include "support/ScopedEnvironment.h"
#include "support/ScriptedImapServer.h"
#include "support/TaskProbe.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using test::ScriptedImapServer;

// Runs MailIMAPConnection against ScriptedImapServer and compares both the result and the exact
// lines the server received. The server hands each command line to respond, which by default looks
// up the command word in answers and otherwise replies OK. Tests set up the replies first, then
// start a task through run or afterLogin and turn its outcome into text with failureText. Tags
// count up within a connection, so after a QQ login as tv1 the command under test is tv2. The date
// parser is tested on its own at the end, without a server.
template<typename T>
QString failureText(const test::Settled<T>& settled)
{
    // The marker makes an unexpected success show up as a readable mismatch when compared with an
    // expected message.
    if (!settled.error)
        return QStringLiteral("<no failure>");
    try {
        // The ClipboardFailure handler stands first so that its errorDescription is used; an
        // exception that is neither of the two types passes on to the caller.
        std::rethrow_exception(settled.error);
    } catch (const ClipboardFailure& failure) {
        return failure.errorDescription();
    } catch (const std::exception& error) {
        return QString::fromStdString(error.what());
    }
}

QByteArray tagOf(const QByteArray& line)
{
    // "tv2 EXAMINE INBOX" gives "tv2". A reply has to carry the tag of its command, or the client
    // can't match the two.
    return line.left(line.indexOf(' '));
}

class ImapSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every command succeeds unless a test says otherwise.
        server.respond = [this](const QByteArray& line) -> QList<QByteArray> {
            // Cuts off the tag, and the next line takes the first word as the key: "tv2 UID SEARCH
            // SINCE 01-Jan-2026" is looked up as "UID". Searches and fetches therefore share one
            // entry. A command of one word, such as NOOP, has no further space and is used whole.
            const QByteArray command = line.mid(line.indexOf(' ') + 1);
            if (auto it = answers.find(command.left(command.indexOf(' ') < 0 ? command.size() : command.indexOf(' ')));
                it != answers.end())
                return {it->second(tagOf(line))};
            return {tagOf(line) + " OK\r\n"};
        };
    }

    std::unique_ptr<MailIMAPConnection> connect(const QString& email)
    {
        return std::make_unique<MailIMAPConnection>(email, clock, server.server());
    }

    template<typename T>
    test::Settled<T> run(QCoro::Task<T>&& task)
    {
        return test::runUntilFinished(std::move(task));
    }

    // Logs in on a fresh QQ connection and runs `then` on it.
    template<typename F>
    auto afterLogin(F then)
    {
        // Held in the fixture so that the connection outlives the task; the next call replaces it,
        // and its tags start again at tv1.
        connection = connect(QStringLiteral("user@qq.com"));
        using T = typename std::invoke_result_t<F, MailIMAPConnection*>::value_type;
        // The callable is passed by value, so the coroutine frame owns a copy for as long as it
        // runs. If login throws, the callable is never started and the login failure is what the
        // test sees.
        return run([](MailIMAPConnection* c, F then) -> QCoro::Task<T> {
            co_await c->login("user@qq.com", "secret", {});
            co_return co_await then(c);
        }(connection.get(), then));
    }

    // Thirty seconds past midnight in UTC, when zones to the west still have 31 December, so a
    // search date taken from local time would differ there.
    ManualClock clock{Date::fromUnixSeconds(1767225600 + 30)}; // 2026-01-01 00:00:30 UTC
    ScriptedImapServer server;
    // Maps the first word of a command to a function that builds the whole reply from the tag,
    // untagged lines included. It is read for each line received, so a test may change it between
    // connections.
    std::map<QByteArray, std::function<QByteArray(const QByteArray& tag)>> answers;
    std::unique_ptr<MailIMAPConnection> connection;
};

TEST_F(ImapSessionTest, GreetingMustBeOk)
{
    // An empty failure means that the login must succeed. OK counts in lower case and without
    // text, while PREAUTH, a valid IMAP greeting, is refused just like BYE.
    const std::pair<QByteArray, QString> cases[] = {
        {"* ok hi\r\n", ""}, {"* OK\r\n", ""}, {"* PREAUTH hi\r\n", "邮箱问候响应无效"}, {"* BYE busy\r\n", "邮箱问候响应无效"}};
    for (const auto& [greeting, failure] : cases) {
        server.greeting = {greeting};
        auto c = connect("user@qq.com");
        const auto settled = run(c->login("user@qq.com", "secret", {}));
        EXPECT_EQ(failure.isEmpty() ? QString("<no failure>") : failure, failureText(settled)) << greeting.toStdString();
    }
}

TEST_F(ImapSessionTest, CredentialsAreQuotedOrRefusedBeforeSending)
{
    auto c = connect("user@qq.com");
    ASSERT_TRUE(run(c->login("user@qq.com", "a\"b\\c密", {})).value);
    // Quote and backslash each get a backslash in front, so a"b\c goes out as a\"b\\c, and the
    // last character is sent as UTF-8.
    EXPECT_EQ(server.received, (QList<QByteArray>{QString("tv1 LOGIN \"user@qq.com\" \"a\\\"b\\\\c密\"").toUtf8()}));

    // The NUL is appended as a QChar because a zero inside the literal would end the string there.
    for (const QString& secret : {QString("tab\there"), QString("line\nbreak"), QString("zero\u200Bwidth"), QString("nul") + QChar(0)}) {
        server.received.clear();
        auto other = connect("user@qq.com");
        EXPECT_EQ(failureText(run(other->login("user@qq.com", secret, {}))), "邮箱凭证格式无效");
        // An empty list shows that the secret is checked before anything is written; a line break
        // inside it would otherwise split the command in two.
        EXPECT_TRUE(server.received.isEmpty());
    }
}

TEST_F(ImapSessionTest, OnlyNetEaseIdentifies)
{
    // Supplies the version that the expected ID command carries, so the test doesn't depend on the
    // version of the build.
    const test::ScopedEnvironment version("TAVRIN_INFO_CFBundleShortVersionString", QByteArray("2.3"));
    const std::pair<const char*, bool> cases[] = {
        {"me@126.com", true}, {"me@163.com", true}, {"me@qq.com", false}, {"me@foxmail.com", false}, {"me@gmail.com", false}};
    for (const auto& [email, identifies] : cases) {
        server.received.clear();
        auto c = connect(email);
        ASSERT_TRUE(run(c->login(email, "secret", {})).value) << email;
        QList<QByteArray> expected = {QByteArray("tv1 LOGIN \"") + email + "\" \"secret\""};
        if (identifies)
            expected.append("tv2 ID (\"name\" \"Tavrin\" \"version\" \"2.3\" \"vendor\" \"Tavrin\")");
        // The whole list is compared, so an ID sent to another provider, or one sent before LOGIN,
        // fails the test.
        EXPECT_EQ(server.received, expected) << email;
    }
}

TEST_F(ImapSessionTest, RefusedLoginOrIdentification)
{
    answers["LOGIN"] = [](const QByteArray& tag) { return tag + " NO [AUTHENTICATIONFAILED] nope\r\n"; };
    auto c = connect("me@qq.com");
    EXPECT_EQ(failureText(run(c->login("me@qq.com", "secret", {}))), "邮箱命令被拒绝");

    // LOGIN has to succeed again, or the second connection would stop there and never reach ID.
    // BAD must give the same failure as NO.
    answers.erase("LOGIN");
    answers["ID"] = [](const QByteArray& tag) { return tag + " BAD\r\n"; };
    auto netease = connect("me@163.com");
    EXPECT_EQ(failureText(run(netease->login("me@163.com", "secret", {}))), "邮箱命令被拒绝");
}

TEST_F(ImapSessionTest, InboxValidityFromUntaggedLinesOnly)
{
    // The code is matched in any case, the first one wins over the later 9, and the value stays
    // text, so 0042 keeps its zeros.
    const std::pair<QByteArray, QString> cases[] = {
        {"* 3 EXISTS\r\n* OK [uidvalidity 0042] UIDs valid\r\n* OK [UIDVALIDITY 9]\r\n", "0042"},
        {"* 3 EXISTS\r\n", "邮箱未返回 UIDVALIDITY"},
    };
    for (const auto& [untagged, expected] : cases) {
        answers["EXAMINE"] = [untagged](const QByteArray& tag) { return untagged + tag + " OK [READ-ONLY]\r\n"; };
        const auto settled = afterLogin([](MailIMAPConnection* c) { return c->selectInbox({}); });
        EXPECT_EQ(settled.value ? *settled.value : failureText(settled), expected);
    }
    // Here the code stands in the tagged completion line, which doesn't count, so the result is
    // the same failure as with no code at all.
    answers["EXAMINE"] = [](const QByteArray& tag) { return tag + " OK [UIDVALIDITY 5] done\r\n"; };
    const auto taggedOnly = afterLogin([](MailIMAPConnection* c) { return c->selectInbox({}); });
    EXPECT_EQ(failureText(taggedOnly), "邮箱未返回 UIDVALIDITY");
    EXPECT_EQ(server.received.last(), "tv2 EXAMINE INBOX");
}

// One search: the cursor given to newUIDs, with 0 for none, the untagged lines the server answers,
// the exact command expected with its tag, and the UIDs expected in ascending order.
struct SearchCase {
    const char* name;
    quint32 after;
    QByteArray answer;
    QByteArray command;
    QList<quint32> uids;
};

class ImapSearchTest : public ImapSessionTest, public ::testing::WithParamInterface<SearchCase> {};

QByteArray manyUIDs()
{
    // Sent from 60 down to 1, so a result left in the order of arrival, or one made of the last 50
    // to arrive, would not match 11 to 60.
    QByteArray out = "* SEARCH";
    for (int uid = 60; uid >= 1; --uid)
        out += " " + QByteArray::number(uid);
    return out + "\r\n";
}

// Both ends are included. The upper end must be below 4294967295, since uid <= to would hold for
// every quint32 and the loop would not end.
QList<quint32> range(quint32 from, quint32 to)
{
    QList<quint32> out;
    for (quint32 uid = from; uid <= to; ++uid)
        out.append(uid);
    return out;
}

TEST_P(ImapSearchTest, Finds)
{
    const QByteArray answer = GetParam().answer;
    answers["UID"] = [answer](const QByteArray& tag) { return answer + tag + " OK\r\n"; };
    const quint32 after = GetParam().after;
    const auto settled = afterLogin([after](MailIMAPConnection* c) { return c->newUIDs(after, {}); });
    ASSERT_TRUE(settled.value) << failureText(settled).toStdString();
    EXPECT_EQ(*settled.value, GetParam().uids);
    EXPECT_EQ(server.received.last(), GetParam().command);
}

// With cursor 7 the search starts at 8. The answer "9 8 9 x 8 -1 +3 4294967296" comes down to 8
// and 9: repeats are merged, and signs, letters and a number one above the 32-bit range are
// dropped. An answer of 7 is the highest message, matched by the *, and isn't new. At 4294967295
// adding one would wrap to 0, so the command repeats the cursor and the filter leaves nothing.
// Several SEARCH lines are joined, while the 2 of the EXISTS line is not taken for a UID.
INSTANTIATE_TEST_SUITE_P(
    Searches, ImapSearchTest,
    ::testing::Values(
        SearchCase{"WithoutCursorSinceTodayUtc", 0, "* SEARCH 4 2\r\n", "tv2 UID SEARCH SINCE 01-Jan-2026", {2, 4}},
        SearchCase{"FromTheNextUid", 7, "* SEARCH 9 8 9 x 8 -1 +3 4294967296\r\n", "tv2 UID SEARCH UID 8:*", {8, 9}},
        SearchCase{"HighestExistingOnlyMeansNothingNew", 7, "* SEARCH 7\r\n", "tv2 UID SEARCH UID 8:*", {}},
        SearchCase{"LastUid", 4294967295u, "* SEARCH 4294967295\r\n", "tv2 UID SEARCH UID 4294967295:*", {}},
        SearchCase{"EmptyAnswer", 3, "* SEARCH\r\n", "tv2 UID SEARCH UID 4:*", {}},
        SearchCase{"SeveralSearchLinesAnyCase", 0, "* search 5\r\n* SEARCH  1   3\r\n* 2 EXISTS\r\n",
                   "tv2 UID SEARCH SINCE 01-Jan-2026", {1, 3, 5}},
        SearchCase{"SixtyGiveTheFiftyLargest", 0, manyUIDs(), "tv2 UID SEARCH SINCE 01-Jan-2026", range(11, 60)}),
    [](const auto& info) { return std::string(info.param.name); });

// A busy mailbox: a SEARCH answer far beyond the line limit, written in pieces of 1,400 bytes,
// gives the same 50 UIDs as in one write, and the connection goes on.
TEST_F(ImapSessionTest, LongSearchAnswerIsReadAsAStream)
{
    QByteArray answer = "* SEARCH";
    // 4001 is prime and doesn't divide 7919, so the products give each remainder from 1 to 4000
    // once: a shuffled list of 100001 to 104000 without repeats, starting with 103918.
    for (quint32 uid = 1; uid <= 4000; ++uid)
        answer += " " + QByteArray::number(uid * 7919 % 4001 + 100000);
    answer += "\r\n";
    // Eight bytes of prefix, 4,000 numbers of seven bytes with their blank, and the line end make
    // 28,010 bytes. The check keeps the answer above the line limit if someone changes the list.
    ASSERT_GT(answer.size(), 16384);
    QList<quint32> largest;
    // Starts at 103951, which leaves exactly 50 UIDs up to 104000.
    for (quint32 uid = 100000 + 4000 - 49; uid <= 104000; ++uid)
        largest.append(uid);
    for (const qsizetype piece : {qsizetype(1400), answer.size()}) {
        // Replaces the default handler because an entry in answers can return just one piece.
        server.respond = [&](const QByteArray& line) -> QList<QByteArray> {
            const QByteArray tag = tagOf(line);
            if (!line.contains("SEARCH"))
                return {tag + " OK\r\n"};
            QList<QByteArray> pieces;
            // At 1,400 bytes this gives 21 pieces, and each cut falls before the last digit of a
            // number, so the reader has to carry a partial number over to the next read.
            for (qsizetype at = 0; at < answer.size(); at += piece)
                pieces.append(answer.mid(at, piece));
            pieces.last() += tag + " OK\r\n";
            return pieces;
        };
        const auto settled = afterLogin([](MailIMAPConnection* c) -> QCoro::Task<QList<quint32>> {
            const QList<quint32> found = co_await c->newUIDs(100000, {});
            // A further command shows that the search consumed its answer up to the tagged line;
            // bytes left over would be read as the reply to NOOP.
            co_await c->command(QStringLiteral("NOOP"), {});
            co_return found;
        });
        ASSERT_TRUE(settled.value) << piece << ": " << failureText(settled).toStdString();
        EXPECT_EQ(*settled.value, largest) << piece;
        EXPECT_EQ(server.received.last(), "tv3 NOOP");
    }

    // One piece of the answer may not outgrow the line limit either.
    const QByteArray endless = "* SEARCH 1 " + QByteArray(16385, '9');
    server.respond = [&](const QByteArray& line) -> QList<QByteArray> {
        if (!line.contains("SEARCH"))
            return {tagOf(line) + " OK\r\n"};
        // Both pieces, 9,000 and 7,396 bytes, are below 16,384, so the limit has to count one
        // number across reads. No line end ever comes, so the failure must not wait for one.
        return {endless.left(9000), endless.mid(9000)};
    };
    const auto settled = afterLogin([](MailIMAPConnection* c) { return c->newUIDs(0, {}); });
    EXPECT_EQ(failureText(settled), "邮箱响应行过长");
}

// One fetch: an empty answer makes the server refuse, an empty failure means success, and
// unixSeconds is looked at only on success.
struct FetchCase {
    const char* name;
    QByteArray answer;
    QString failure;
    double unixSeconds;
};

class ImapFetchTest : public ImapSessionTest, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(ImapFetchTest, Fetches)
{
    const QByteArray answer = GetParam().answer;
    const QByteArray completion = answer.isEmpty() ? " NO no such message\r\n" : " OK\r\n";
    answers["UID"] = [answer, completion](const QByteArray& tag) { return answer + tag + completion; };
    const auto settled = afterLogin([](MailIMAPConnection* c) { return c->message(12, {}); });
    // Checked before the failure branch returns, so the refused and incomplete cases cover the
    // command too. It asks for at most 131,072 bytes from offset 0, and PEEK leaves the message
    // unseen.
    EXPECT_EQ(server.received.last(), "tv2 UID FETCH 12 (UID INTERNALDATE BODY.PEEK[]<0.131072>)");
    if (!GetParam().failure.isEmpty()) {
        EXPECT_EQ(failureText(settled), GetParam().failure);
        return;
    }
    ASSERT_TRUE(settled.value) << failureText(settled).toStdString();
    // The {19} in the answers is the length of this text: 11 bytes of header, two line ends of 2
    // bytes each, and 4 bytes of body. The closing bracket behind it must not end up in the body.
    EXPECT_EQ(settled.value->body, "Subject: hi\r\n\r\nbody");
    EXPECT_DOUBLE_EQ(settled.value->receivedAt.unixSeconds(), GetParam().unixSeconds);
}

// 2026-01-05 10:00:00 +0800 is 02:00:00 UTC.
constexpr double fifthOfJanuary = 1767578400;

// The three good answers name the same instant: 10:00 at +0800, 02:00 at +0000, and 21:00 on the
// day before at -0500. In the third the date follows the literal, so reading has to go on after
// its 19 bytes. A missing literal and a missing date share one failure, while a date that is there
// but impossible, such as 32 January, has its own.
INSTANTIATE_TEST_SUITE_P(
    Fetches, ImapFetchTest,
    ::testing::Values(
        FetchCase{"Complete",
                  "* 1 FETCH (UID 12 INTERNALDATE \"05-Jan-2026 10:00:00 +0800\" BODY[]<0> {19}\r\nSubject: hi\r\n\r\nbody)\r\n",
                  "", fifthOfJanuary},
        FetchCase{"BlankPaddedDay",
                  "* 1 FETCH (UID 12 internaldate \" 5-Jan-2026 02:00:00 +0000\" BODY[]<0> {19}\r\nSubject: hi\r\n\r\nbody)\r\n",
                  "", fifthOfJanuary},
        FetchCase{"DateAfterTheLiteral",
                  "* 1 FETCH (UID 12 BODY[]<0> {19}\r\nSubject: hi\r\n\r\nbody INTERNALDATE \"04-Jan-2026 21:00:00 -0500\")\r\n",
                  "", fifthOfJanuary},
        FetchCase{"NoLiteral", "* 1 FETCH (UID 12 INTERNALDATE \"05-Jan-2026 10:00:00 +0800\")\r\n", "邮件内容不完整", 0},
        FetchCase{"NoDate", "* 1 FETCH (UID 12 BODY[]<0> {19}\r\nSubject: hi\r\n\r\nbody)\r\n", "邮件内容不完整", 0},
        FetchCase{"UnparsableDate",
                  "* 1 FETCH (UID 12 INTERNALDATE \"32-Jan-2026 10:00:00 +0800\" BODY[]<0> {19}\r\nSubject: hi\r\n\r\nbody)\r\n",
                  "邮件接收时间无效", 0},
        FetchCase{"Refused", "", "邮箱命令被拒绝", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImapInternalDateTest, Shapes)
{
    // The day may be two digits, one digit, or one digit after a single blank, but not after two.
    // Month names match in any case. Values of the right shape are still refused if they can't
    // exist: 29 February in 2026, which is no leap year, hour 24, or an offset of 25 hours. The
    // offset may not be left out.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"05-Jan-2026 10:00:00 +0800", fifthOfJanuary},
        {" 5-jan-2026 02:00:00 +0000", fifthOfJanuary},
        {"5-Jan-2026 02:00:00 +0000", fifthOfJanuary},
        {"  5-Jan-2026 02:00:00 +0000", std::nullopt},
        {"05-Foo-2026 02:00:00 +0000", std::nullopt},
        {"29-Feb-2026 02:00:00 +0000", std::nullopt},
        {"05-Jan-2026 24:00:00 +0000", std::nullopt},
        {"05-Jan-2026 02:00:00", std::nullopt},
        {"05-Jan-2026 02:00:00 +2500", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = MailIMAPSession::internalDate(text);
        // Has to be an ASSERT, because the comparison below dereferences parsed whenever a value
        // is expected.
        ASSERT_EQ(parsed.has_value(), expected.has_value()) << text;
        if (expected) {
            EXPECT_DOUBLE_EQ(parsed->unixSeconds(), *expected) << text;
        }
    }
}

} // namespace
} // namespace tavrin
