// The mail collector in virtual time against a scripted TLS mailbox and a scripted lease: workers
// kept, restarted and stopped by updates, the lease and its fence, captures with their cursor, and
// the failures that must not stall a mailbox (a broken cursor, a message that never fetches, a
// record the inbox would refuse, a refused login).
#include "Shared/Mail/MobileMailCollector.h"

#include "support/Doubles/ManualClock.h"
#include "Platform/System/NotificationCenter.h"
#include "Shared/Mail/MailCollectorStorage.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/GrantingLeaseCaller.h"
#include "support/InboxSession.h"
#include "support/PrivateContainer.h"
#include "support/ScopedEnvironment.h"
#include "support/ScriptedImapServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>

using namespace std::chrono_literals;

namespace tavrin {
namespace {

[[maybe_unused]] auto* container = test::addPrivateContainer();

const QString mailboxA = QStringLiteral("0E6B2C1A-3A59-4E0B-9C1D-2B7A1F0C4D11");
const QString mailboxB = QStringLiteral("7F3E9D24-1B6C-4A8E-8D2F-5C9B0A3E6F22");
const QString device = QStringLiteral("4b1c2d3e-0000-4000-8000-00000000d001");

bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// A mailbox the scripted server serves: UIDVALIDITY 7 and messages by UID. INTERNALDATE has a
// blank-padded day, as IMAP allows.
struct ScriptedMailbox {
    struct Message {
        QByteArray body;
        Date received;
        // Instead of the complete fetch answer, for the first `brokenFetches` fetches (-1: every one).
        QByteArray brokenAnswer;
        int brokenFetches = -1;
    };
    std::map<quint32, Message> messages;
    mutable std::map<quint32, int> fetches;
    bool refuseLogin = false;

    QList<QByteArray> answer(const QByteArray& line) const
    {
        const QByteArray tag = line.left(line.indexOf(' '));
        const QByteArray command = line.mid(tag.size() + 1);
        if (command.startsWith("LOGIN"))
            return {tag + (refuseLogin ? " NO [AUTHENTICATIONFAILED] no\r\n" : " OK\r\n")};
        if (command.startsWith("EXAMINE"))
            return {"* 2 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n" + tag + " OK\r\n"};
        if (command.startsWith("UID SEARCH")) {
            QByteArray found = "* SEARCH";
            quint32 from = 0;
            const auto range = QRegularExpression("UID (\\d+):\\*").match(QString::fromLatin1(command));
            if (range.hasMatch())
                from = range.captured(1).toUInt();
            bool any = false;
            for (const auto& [uid, message] : messages) {
                if (uid >= from) {
                    found += " " + QByteArray::number(uid);
                    any = true;
                }
            }
            // A range beyond the highest UID still names the highest.
            if (!any && !messages.empty())
                found += " " + QByteArray::number(messages.rbegin()->first);
            return {found + "\r\n" + tag + " OK\r\n"};
        }
        if (command.startsWith("UID FETCH")) {
            const quint32 uid = command.split(' ').at(2).toUInt();
            const auto it = messages.find(uid);
            if (it == messages.end())
                return {tag + " OK\r\n"};
            const int fetched = fetches[uid]++;
            if (!it->second.brokenAnswer.isEmpty() && (it->second.brokenFetches < 0 || fetched < it->second.brokenFetches))
                return {it->second.brokenAnswer, tag + " OK\r\n"};
            const QDateTime at = it->second.received.toQDateTime().toUTC();
            const QByteArray date = QByteArray::number(at.date().day()).rightJustified(2, ' ') + "-"
                                    + QLocale::c().toString(at, QStringLiteral("MMM-yyyy HH:mm:ss")).toLatin1() + " +0000";
            // The literal's bytes in two pieces, so they arrive over separate reads.
            const QByteArray body = it->second.body;
            return {"* 1 FETCH (UID " + QByteArray::number(uid) + " INTERNALDATE \"" + date + "\" BODY[]<0> {"
                        + QByteArray::number(body.size()) + "}\r\n" + body.left(body.size() / 2),
                    body.mid(body.size() / 2) + ")\r\n" + tag + " OK\r\n"};
        }
        return {tag + " OK\r\n"};
    }
};

QByteArray codeMail(const QByteArray& id, const QByteArray& code)
{
    return "From: Acme <no-reply@acme.example>\r\nSubject: Sign in\r\nMessage-ID: <" + id
           + "@acme.example>\r\n\r\nYour verification code is " + code + ".\r\n";
}

class CollectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        credentials = test::signIn(QStringLiteral("collector-owner"));
        server.respond = [this](const QByteArray& line) { return mailbox.answer(line); };
        lease = std::make_shared<test::GrantingLeaseCaller>();
        MobileMailCollector::Options options;
        options.clock = &clock;
        options.server = [this](const QString&) { return std::optional(server.server()); };
        collector = std::make_unique<MobileMailCollector>(options);
        observations.push_back(NotificationCenter::defaultCenter().observe(
            NotificationName::verificationCloudChanged, [this](const QString& name) { posted.append(name); }));
        observations.push_back(NotificationCenter::defaultCenter().observe(
            NotificationName::verificationInboxChanged, [this](const QString& name) { posted.append(name); }));
    }

    void TearDown() override { collector.reset(); }

    MailCollectionAuthorization account(const QString& id = mailboxA, const QString& secret = QStringLiteral("s1"),
                                        const QString& email = QStringLiteral("reader@qq.com"))
    {
        return MailCollectionAuthorization(id, email, secret);
    }

    void start(std::vector<MailCollectionAuthorization> accounts, QUuid run = QUuid::createUuid())
    {
        collector->update(lease, credentials, device, accounts, run);
    }

    // Moves virtual time at once. Tests move it only while no IMAP reply is awaited for long, so
    // a slow machine cannot turn a reply into a time-out; sockets are then waited for in real time.
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        QCoreApplication::processEvents();
    }

    // Moves virtual time a second at a time, so the lease heartbeat keeps its pace, until `done`;
    // once a session connects, time stands still while it runs, so no reply can time out.
    bool advanceUntil(const std::function<bool()>& done, std::chrono::seconds limit)
    {
        for (std::chrono::seconds moved{0}; moved < limit; ++moved) {
            const int connected = server.connections;
            advance(1000ms);
            if (pump([&] { return done() || server.connections > connected; }, 30ms) && pump(done))
                return true;
        }
        return false;
    }

    int commands(const QByteArray& prefix) const
    {
        int n = 0;
        for (const QByteArray& line : server.received)
            n += line.mid(line.indexOf(' ') + 1).startsWith(prefix) ? 1 : 0;
        return n;
    }

    std::optional<MailCollectorStorage::Cursor> cursor(const QString& mailbox = mailboxA)
    {
        return MailCollectorStorage::cursor(credentials.scopedOwner(), mailbox, std::nullopt);
    }

    std::vector<VerificationCode> inbox() { return VerificationInboxStore::read(clock.now()).records; }

    test::TemporaryHome home;
    ManualClock clock;
    CloudCredentials credentials;
    test::ScriptedImapServer server;
    ScriptedMailbox mailbox;
    std::shared_ptr<test::GrantingLeaseCaller> lease;
    std::unique_ptr<MobileMailCollector> collector;
    std::vector<NotificationCenter::Registration> observations;
    QStringList posted;
};

TEST_F(CollectorTest, UpdatesKeepRestartOrStopWorkers)
{
    const QUuid first = QUuid::createUuid();
    start({account(mailboxA), account(mailboxB)}, first);
    const auto a = collector->workerGeneration(mailboxA);
    const auto b = collector->workerGeneration(mailboxB);
    ASSERT_TRUE(a && b);

    const QUuid second = QUuid::createUuid();
    start({account(mailboxA), account(mailboxB)}, second);
    EXPECT_EQ(collector->workerGeneration(mailboxA), a);
    EXPECT_EQ(collector->workerGeneration(mailboxB), b);
    EXPECT_EQ(collector->currentRunID(), second);

    // A new authorisation code restarts only its mailbox; a mailbox left out stops.
    start({account(mailboxA, QStringLiteral("s2"))}, second);
    EXPECT_NE(collector->workerGeneration(mailboxA), a);
    EXPECT_EQ(collector->workerGeneration(mailboxB), std::nullopt);

    // Another session cookie is another scope: every worker starts again.
    const auto kept = collector->workerGeneration(mailboxA);
    credentials.cookie = QStringLiteral("session=2");
    start({account(mailboxA, QStringLiteral("s2"))}, second);
    EXPECT_NE(collector->workerGeneration(mailboxA), kept);

    // An identifier that is not a mailbox's names no lock file or keychain item.
    start({account(QStringLiteral("../../escape"))}, second);
    EXPECT_TRUE(collector->mailboxes().empty());

    start({account(mailboxA)}, second);
    collector->stop(first);
    EXPECT_EQ(collector->mailboxes().size(), 1u);
    collector->stop(second);
    EXPECT_TRUE(collector->mailboxes().empty());
    EXPECT_EQ(collector->scope(), QString());
    EXPECT_EQ(collector->currentRunID(), std::nullopt);
}

TEST_F(CollectorTest, FenceFollowsTheLease)
{
    EXPECT_EQ(collector->fence(mailboxA), std::nullopt);
    lease->mode = test::GrantingLeaseCaller::Mode::refuse;
    start({account()});
    ASSERT_TRUE(pump([&] { return !lease->requests.empty(); }));
    EXPECT_EQ(collector->fence(mailboxA), std::nullopt);
    const json& request = lease->requests.front();
    EXPECT_EQ(request, (json{{"action", "lease"},
                             {"ids", {mailboxA.toStdString()}},
                             {"eligible", true},
                             {"connected", {{mailboxA.toStdString(), false}}}}));
    EXPECT_EQ(lease->devices.front(), device);

    lease->mode = test::GrantingLeaseCaller::Mode::grant;
    lease->validForMs = 3000;
    advance(5000ms);
    ASSERT_EQ(lease->requests.size(), 2u);
    EXPECT_EQ(collector->fence(mailboxA), 7);
    // Three seconds on without an answer the lease has run out.
    advance(3000ms);
    EXPECT_EQ(collector->fence(mailboxA), std::nullopt);
}

TEST_F(CollectorTest, CapturesACodeAndMovesTheCursor)
{
    mailbox.messages[3] = {codeMail("one", "482913"), clock.now().addingSeconds(-20), {}};
    start({account()});
    ASSERT_TRUE(pump([&] { return !inbox().empty(); }));
    const VerificationCode code = inbox().front();
    EXPECT_EQ(code.code, QStringLiteral("482913"));
    EXPECT_EQ(code.sourceDeviceID, device);
    EXPECT_EQ(code.recipientEmail, QStringLiteral("reader@qq.com"));
    const auto state = VerificationInboxStore::read(clock.now());
    EXPECT_EQ(state.pendingMailboxes.at(code.id), mailboxA);
    ASSERT_GE(posted.size(), 2);
    EXPECT_EQ(posted.mid(0, 2), (QStringList{NotificationName::verificationCloudChanged,
                                             NotificationName::verificationInboxChanged}));
    ASSERT_TRUE(pump([&] { return cursor().has_value(); }));
    EXPECT_EQ(cursor(), (MailCollectorStorage::Cursor{QStringLiteral("7"), 3}));

    // The first search of a mailbox without a cursor is by date; the next poll asks above the cursor.
    EXPECT_EQ(commands("UID SEARCH SINCE"), 1);
    advance(2000ms);
    ASSERT_TRUE(pump([&] { return commands("UID SEARCH UID 4:*") == 1; }));
    EXPECT_EQ(commands("UID FETCH"), 1);
    EXPECT_EQ(server.connections, 1);

    // The lease heartbeat reports the session and, holding the lease over a code still to be
    // published, asks for a synchronisation.
    posted.clear();
    advance(3000ms);
    ASSERT_GE(lease->requests.size(), 2u);
    EXPECT_EQ(lease->requests.back().at("connected").at(mailboxA.toStdString()), true);
    EXPECT_TRUE(posted.contains(NotificationName::verificationCloudChanged));
}

TEST_F(CollectorTest, UnreadableCursorIsOverwrittenAtTheFirstHandledMessage)
{
    const QString item = MailCollectorStorage::name(credentials.scopedOwner(), QStringLiteral("cursor-") + mailboxA);
    SecureKeychain::set(QByteArray("{not a cursor"), item, true);
    mailbox.messages[5] = {codeMail("five", "551234"), clock.now().addingSeconds(-10), {}};
    start({account()});
    ASSERT_TRUE(pump([&] {
        try {
            return cursor().has_value();
        } catch (const DecodeError&) {
            return false;
        }
    }));
    EXPECT_EQ(cursor(), (MailCollectorStorage::Cursor{QStringLiteral("7"), 5}));
    EXPECT_EQ(inbox().size(), 1u);
}

struct BrokenCase {
    const char* name;
    QByteArray answer;
};

class CollectorBrokenMessageTest : public CollectorTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(CollectorBrokenMessageTest, IsFetchedAgainUntilTooOldForACode)
{
    mailbox.messages[1] = {QByteArray(), clock.now(), GetParam().answer};
    mailbox.messages[2] = {codeMail("two", "662211"), clock.now(), {}};
    lease->validForMs = 3'600'000;
    start({account()});
    ASSERT_TRUE(pump([&] { return commands("UID FETCH 1 ") == 1 && server.disconnections == 1; }));
    const Date firstFailure = clock.now();
    // Each failure backs off like any other; the message is fetched again next session.
    advance(29'000ms);
    EXPECT_EQ(commands("UID FETCH 1 "), 1);
    // Until the age window has passed since its first failure, the cursor stays before it.
    for (int fetches = 2; !cursor(); ++fetches) {
        ASSERT_LT(fetches, 14);
        ASSERT_TRUE(advanceUntil([&] { return commands("UID FETCH 1 ") == fetches && server.disconnections == fetches; },
                                 40s));
        EXPECT_GE(clock.now(), firstFailure.addingSeconds(30.0 * (fetches - 1))) << "fetched again before the back-off";
        if (!cursor()) {
            EXPECT_LT(clock.now(), firstFailure.addingSeconds(305)) << "held within the window";
        }
    }
    EXPECT_GE(clock.now(), firstFailure.addingSeconds(305));
    EXPECT_EQ(cursor()->uid, 1u);
    // The next message, fresh, is read next.
    mailbox.messages[2].received = clock.now();
    ASSERT_TRUE(advanceUntil([&] { return !inbox().empty(); }, 10s));
    EXPECT_EQ(inbox().front().code, QStringLiteral("662211"));
    EXPECT_EQ(cursor()->uid, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CollectorBrokenMessageTest,
    ::testing::Values(BrokenCase{"NoLiteral", "* 1 FETCH (UID 1 INTERNALDATE \"01-Jan-2025 00:00:00 +0000\")\r\n"},
                      BrokenCase{"UnparsableDate",
                                 "* 1 FETCH (UID 1 INTERNALDATE \"1-Jan-2025 25:61:00 +0000\" BODY[]<0> {4}\r\nabcd)\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CollectorTest, CodeMailWhoseFetchFailsTwiceIsStillCaptured)
{
    // A bad literal twice, 30 s apart, then the server answers properly.
    mailbox.messages[1] = {codeMail("one", "482913"), clock.now(),
                           "* 1 FETCH (UID 1 INTERNALDATE \"01-Jan-2025 00:00:00 +0000\")\r\n", 2};
    lease->validForMs = 600'000;
    start({account()});
    for (int failures = 1; failures <= 2; ++failures) {
        ASSERT_TRUE(advanceUntil([&] { return commands("UID FETCH 1 ") == failures && server.disconnections == failures; },
                                 40s));
        EXPECT_FALSE(cursor());
    }
    ASSERT_TRUE(advanceUntil([&] { return !inbox().empty(); }, 40s));
    EXPECT_EQ(inbox().front().code, QStringLiteral("482913"));
    EXPECT_EQ(commands("UID FETCH 1 "), 3);
    EXPECT_EQ(cursor()->uid, 1u);
}

TEST_F(CollectorTest, RecordTheInboxWouldRefuseIsNoCode)
{
    // An address with a blank is no valid recipient: the parsed record is not stored, the
    // mailbox goes on.
    mailbox.messages[4] = {codeMail("four", "443322"), clock.now().addingSeconds(-5), {}};
    start({account(mailboxA, QStringLiteral("s1"), QStringLiteral("read er@qq.com"))});
    ASSERT_TRUE(pump([&] { return cursor().has_value(); }));
    EXPECT_EQ(cursor()->uid, 4u);
    EXPECT_TRUE(inbox().empty());
    EXPECT_TRUE(posted.isEmpty());
}

TEST_F(CollectorTest, OldMailOnlyMovesTheCursor)
{
    mailbox.messages[8] = {codeMail("old", "112233"), clock.now().addingSeconds(-301), {}};
    start({account()});
    ASSERT_TRUE(pump([&] { return cursor().has_value(); }));
    EXPECT_EQ(cursor()->uid, 8u);
    EXPECT_TRUE(inbox().empty());
}

TEST_F(CollectorTest, RefusedLoginBacksOffWhileTheHeartbeatGoesOn)
{
    mailbox.refuseLogin = true;
    start({account()});
    // The worker drops the connection once the refusal has reached it.
    ASSERT_TRUE(pump([&] { return commands("LOGIN") == 1 && server.disconnections == 1; }));
    ASSERT_EQ(lease->requests.size(), 1u);
    for (int beat = 1; beat <= 5; ++beat) {
        advance(5000ms);
        ASSERT_EQ(lease->requests.size(), size_t(beat + 1));
        EXPECT_EQ(lease->requests.back().at("eligible"), false) << beat;
    }
    EXPECT_EQ(commands("LOGIN"), 1);
    advance(5250ms);
    EXPECT_EQ(lease->requests.back().at("eligible"), true);
    ASSERT_TRUE(pump([&] { return commands("LOGIN") == 2; }));
}

TEST_F(CollectorTest, LosingTheLeaseCutsTheSessionAtOnce)
{
    start({account()});
    ASSERT_TRUE(pump([&] { return commands("UID SEARCH") == 1; }));
    EXPECT_EQ(collector->fence(mailboxA), 7);
    lease->mode = test::GrantingLeaseCaller::Mode::fail;
    advance(5000ms);
    EXPECT_EQ(collector->fence(mailboxA), std::nullopt);
    ASSERT_TRUE(pump([&] { return server.disconnections == 1; }));
    // No session while the lease is gone; back once it is granted again, without a back-off.
    advance(10'000ms);
    EXPECT_EQ(server.connections, 1);
    lease->mode = test::GrantingLeaseCaller::Mode::grant;
    advance(5250ms);
    EXPECT_EQ(lease->requests.back().at("eligible"), true);
    ASSERT_TRUE(pump([&] { return server.connections == 2; }));
}

TEST_F(CollectorTest, StopReleasesTheRunLock)
{
    start({account()});
    ASSERT_TRUE(pump([&] { return !lease->requests.empty(); }));
    collector.reset();
    // Another collector of this device takes the mailbox over at its first try.
    MobileMailCollector::Options options;
    options.clock = &clock;
    options.server = [this](const QString&) { return std::optional(server.server()); };
    MobileMailCollector next(options);
    const size_t before = lease->requests.size();
    next.update(lease, credentials, device, {account()}, QUuid::createUuid());
    EXPECT_EQ(lease->requests.size(), before + 1);
}

} // namespace
} // namespace tavrin
