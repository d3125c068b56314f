// The mailbox operations against a real Dovecot on loopback with its own certificate: login,
// read-only INBOX, searches by date and by UID, peeking fetches and the receipt time.
#include "Shared/Mail/MailIMAPConnection.h"

#include "Shared/Model/ClipboardFailure.h"
#include "support/DovecotServer.h"
#include "support/TaskProbe.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using test::DovecotServer;

// Works against one DovecotServer that the whole suite shares: mail is put into a mailbox with
// deliver or fillMaildir and read back through MailIMAPConnection. Each test opens its own
// connection and hands a coroutine to run, which waits for it to settle. Mailboxes keep their mail
// from one test to the next, so tests on the shared account work from the last UID they find. The
// busy mailbox has an account of its own, because its test names exact UIDs.
const QString account = QStringLiteral("reader@qq.com");
const QString password = QStringLiteral("imap-test-pass-1");

class DovecotSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without Dovecot the pointer stays null and started stays false, so SetUp has to skip
        // before its assertion can touch dovecot.
        if (!DovecotServer::available())
            return;
        dovecot = new DovecotServer;
        dovecot->addAccount(account, password);
        // The result is kept, not asserted, so that SetUp can fail each test with the server's own
        // error text.
        started = dovecot->start();
    }

    static void TearDownTestSuite()
    {
        delete dovecot;
        dovecot = nullptr;
    }

    void SetUp() override
    {
        if (!DovecotServer::available())
            GTEST_SKIP() << "Dovecot is not installed";
        ASSERT_TRUE(started) << dovecot->errorText().toStdString();
    }

    template<typename T>
    static test::Settled<T> run(QCoro::Task<T>&& task)
    {
        return test::runUntilFinished(std::move(task), std::chrono::seconds(30));
    }

    // The subject also becomes the left part of the Message-ID, so pass a single word without
    // spaces, and a different one for each mail.
    static QByteArray mail(const QByteArray& subject, const QByteArray& body)
    {
        return "From: Acme <no-reply@acme.example>\r\nTo: " + account.toUtf8() + "\r\nSubject: " + subject
               + "\r\nMessage-ID: <" + subject + "@acme.example>\r\n\r\n" + body + "\r\n";
    }

    // Static because GoogleTest builds a new fixture object for each test, while the server has to
    // last for the suite.
    inline static DovecotServer* dovecot = nullptr;
    inline static bool started = false;
};

TEST_F(DovecotSessionTest, ReadsNewMailWithoutMarkingItSeen)
{
    ASSERT_TRUE(dovecot->deliver(account, mail("first", "Your code is 482913")));
    MailIMAPConnection connection(account, Clock::system(), dovecot->server());
    // The connection comes in as a parameter, which the coroutine frame keeps; a capture would
    // live in the closure object instead.
    const auto settled = run([](MailIMAPConnection* c) -> QCoro::Task<void> {
        co_await c->login(account, password, {});
        const QString validity = co_await c->selectInbox({});
        EXPECT_FALSE(validity.isEmpty());
        const QList<quint32> today = co_await c->newUIDs(0, {});
        EXPECT_FALSE(today.isEmpty());
        // The ASSERT macros leave with a plain return, which a coroutine may not contain, so the
        // check is an EXPECT followed by co_return.
        if (today.isEmpty())
            co_return;
        const quint32 last = today.last();
        const auto message = co_await c->message(last, {});
        EXPECT_TRUE(message.body.contains("Your code is 482913"));
        EXPECT_LT(std::abs(message.receivedAt.secondsSince(Date::now())), 120);
        // In IMAP a range ending in * always covers the highest message, so the server may name
        // last again; newUIDs has to drop it.
        EXPECT_TRUE((co_await c->newUIDs(last, {})).isEmpty());

        const auto flags = co_await c->command(QStringLiteral("UID FETCH %1 (FLAGS)").arg(last), {});
        EXPECT_FALSE(flags.lines.join(u' ').contains(QStringLiteral("\\Seen"))) << flags.lines.join(u' ').toStdString();

        // Dovecot brings new mail into the open session at the end of a command, so the mail
        // shows at the latest on the next poll.
        EXPECT_TRUE(dovecot->deliver(account, mail("second", "Code 771122")));
        QList<quint32> next = co_await c->newUIDs(last, {});
        if (next.isEmpty())
            next = co_await c->newUIDs(last, {});
        // The second poll still starts from last, so a mail that arrived during either poll is
        // found under the next UID.
        EXPECT_EQ(next, QList<quint32>{last + 1});
    }(&connection));
    EXPECT_TRUE(settled.value) << settled.outcome() << '\n' << dovecot->logText().toStdString();
}

TEST_F(DovecotSessionTest, LongMessageComesBackCutAtTheFetchSize)
{
    // 200,000 bytes of text lie well above the 131,072 that one fetch asks for.
    ASSERT_TRUE(dovecot->deliver(account, mail("long", QByteArray(200000, 'x'))));
    MailIMAPConnection connection(account, Clock::system(), dovecot->server());
    const auto settled = run([](MailIMAPConnection* c) -> QCoro::Task<qsizetype> {
        co_await c->login(account, password, {});
        co_await c->selectInbox({});
        const auto uids = co_await c->newUIDs(0, {});
        co_return (co_await c->message(uids.last(), {})).body.size();
    }(&connection));
    ASSERT_TRUE(settled.value) << settled.outcome() << '\n' << dovecot->logText().toStdString();
    // The limit counts from the first header byte, so the headers take up part of the 131,072
    // bytes.
    EXPECT_EQ(*settled.value, 131072);
}

// An inbox of 5,000 messages answers a first SEARCH with more than the line limit; it is read,
// and the 50 newest are the ones fetched.
TEST_F(DovecotSessionTest, BusyMailboxIsRead)
{
    const QString busy = QStringLiteral("busy@qq.com");
    dovecot->addAccount(busy, password);
    ASSERT_TRUE(dovecot->fillMaildir(busy, 5000, [](int i) {
        return "From: a@b.example\r\nSubject: n" + QByteArray::number(i) + "\r\n\r\nbody\r\n";
    }));
    MailIMAPConnection connection(busy, Clock::system(), dovecot->server());
    const auto settled = run([](MailIMAPConnection* c, QString busy) -> QCoro::Task<void> {
        co_await c->login(busy, password, {});
        co_await c->selectInbox({});
        QList<quint32> newest;
        // 4951 to 5000 inclusive makes 50 UIDs; a new mailbox numbers its messages from 1.
        for (quint32 uid = 4951; uid <= 5000; ++uid)
            newest.append(uid);
        EXPECT_EQ(co_await c->newUIDs(0, {}), newest);
        // After UID 10 there are 4,990 newer messages, yet again just the top 50 come back; 11 to
        // 4950 are passed over.
        EXPECT_EQ(co_await c->newUIDs(10, {}), newest);
        const auto last = co_await c->message(5000, {});
        EXPECT_TRUE(last.body.contains("Subject: n5000\r\n")) << last.body.left(80).toStdString();
    }(&connection, busy));
    EXPECT_TRUE(settled.value) << settled.outcome() << '\n' << dovecot->logText().toStdString();
}

TEST_F(DovecotSessionTest, WrongPasswordIsRefused)
{
    MailIMAPConnection connection(account, Clock::system(), dovecot->server());
    const auto settled = run(connection.login(account, QStringLiteral("not-the-password"), {}));
    ASSERT_TRUE(settled.error);
    // The stored exception is thrown again so that its type can be checked: a timeout or network
    // error of another type ends in the last handler and fails the test.
    try {
        std::rethrow_exception(settled.error);
    } catch (const ClipboardFailure& failure) {
        EXPECT_EQ(failure.errorDescription(), "邮箱命令被拒绝");
    } catch (...) {
        ADD_FAILURE() << "not a refusal";
    }
}

} // namespace
} // namespace tavrin
