// The mail collector against a real Dovecot on loopback with its own certificate: a delivered code
// mail becomes a code in the shared inbox, the cursor keeps a restart from reading it again, and
// of two collector processes on one device only one reads a mailbox, the other taking over once
// the first is killed.
#include "Shared/Mail/MobileMailCollector.h"

#include "Platform/Json/Json.h"
#include "Shared/Mail/MailCollectorStorage.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/DovecotServer.h"
#include "support/GrantingLeaseCaller.h"
#include "support/InboxSession.h"
#include "support/PrivateContainer.h"
#include "support/ScopedEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

using namespace std::chrono_literals;

namespace tavrin {
namespace {

[[maybe_unused]] auto* container = test::addPrivateContainer();

const QString device = QStringLiteral("4b1c2d3e-0000-4000-8000-00000000d002");

bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Message-IDs of their own per run: one message delivered again is the same delivery.
QByteArray codeMail(const QString& to, const QByteArray& id, const QByteArray& code)
{
    return "From: Acme <no-reply@acme.example>\r\nTo: " + to.toUtf8() + "\r\nSubject: Sign in\r\nMessage-ID: <" + id
           + "." + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "@acme.example>\r\n\r\nYour verification code is "
           + code + ".\r\n";
}

// A code of its own per run, so a repeated run never finds an earlier one.
QByteArray newCode()
{
    return QByteArray::number(100000 + QRandomGenerator::global()->bounded(900000));
}

std::optional<VerificationCode> codeOf(const QString& code)
{
    for (const VerificationCode& record : VerificationInboxStore::read().records) {
        if (record.code == code)
            return record;
    }
    return std::nullopt;
}

class CollectorDovecotTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!test::DovecotServer::available())
            return;
        dovecot = new test::DovecotServer;
        for (const char* name : {"restart", "processes"})
            dovecot->addAccount(QStringLiteral("%1@qq.com").arg(name), password);
        started = dovecot->start();
    }

    static void TearDownTestSuite()
    {
        delete dovecot;
        dovecot = nullptr;
    }

    void SetUp() override
    {
        if (!test::DovecotServer::available())
            GTEST_SKIP() << "Dovecot is not installed";
        ASSERT_TRUE(started) << dovecot->errorText().toStdString();
        credentials = test::signIn(QStringLiteral("dovecot-owner"));
    }

    std::unique_ptr<MobileMailCollector> makeCollector()
    {
        MobileMailCollector::Options options;
        options.server = [](const QString&) { return std::optional(dovecot->server()); };
        return std::make_unique<MobileMailCollector>(options);
    }

    inline static test::DovecotServer* dovecot = nullptr;
    inline static bool started = false;
    inline static const QString password = QStringLiteral("imap-test-pass-2");
    // A container of its own per test: keychain, cursors, run locks and inbox.
    test::TemporaryHome home;
    CloudCredentials credentials;
};

TEST_F(CollectorDovecotTest, DeliveredCodeReachesTheInboxOnceAcrossARestart)
{
    const QString email = QStringLiteral("restart@qq.com");
    const QString mailbox = QStringLiteral("1A2B3C4D-0000-4000-8000-0000000000A1");
    const MailCollectionAuthorization account(mailbox, email, password);
    auto lease = std::make_shared<test::GrantingLeaseCaller>();

    auto collector = makeCollector();
    collector->update(lease, credentials, device, {account}, QUuid::createUuid());
    const QString first = QString::fromLatin1(newCode());
    const QString second = QString::fromLatin1(newCode());
    ASSERT_TRUE(dovecot->deliver(email, codeMail(email, "first", first.toLatin1())));
    ASSERT_TRUE(pump([&] { return codeOf(first).has_value(); })) << dovecot->logText().toStdString();
    const auto cursor = MailCollectorStorage::cursor(credentials.scopedOwner(), mailbox, std::nullopt);
    ASSERT_TRUE(cursor);
    EXPECT_GT(cursor->uid, 0u);
    EXPECT_EQ(codeOf(first)->sourceDeviceID, device);
    EXPECT_EQ(collector->fence(mailbox), 7);

    // Gone from the inbox, the code would come back if the restarted worker read its mail again;
    // mail is handled in UID order, so it would come before the next one.
    VerificationInboxStore::remove(codeOf(first)->id);
    collector.reset();
    collector = makeCollector();
    collector->update(lease, credentials, device, {account}, QUuid::createUuid());
    ASSERT_TRUE(dovecot->deliver(email, codeMail(email, "second", second.toLatin1())));
    ASSERT_TRUE(pump([&] { return codeOf(second).has_value(); }));
    EXPECT_FALSE(codeOf(first));
    EXPECT_EQ(MailCollectorStorage::cursor(credentials.scopedOwner(), mailbox, std::nullopt)->uid, cursor->uid + 1);
}

// One collector program; its lease lines arrive on stdout.
class CollectorProcess {
public:
    CollectorProcess(const test::DovecotServer& server, const QString& role, const MailCollectionAuthorization& account)
    {
        process_.setProgram(QStringLiteral(TAVRIN_TEST_BIN_DIR "/mail_collector"));
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) {
                const QByteArray line = process_.readLine().trimmed();
                leases += line.startsWith("lease") ? 1 : 0;
                connected = connected || line == "lease connected=true";
                if (!firstLease.isValid())
                    firstLease.start();
            }
        });
        process_.start();
        const json config{{"id", account.id.toStdString()},
                          {"email", account.email.toStdString()},
                          {"authorizationCode", account.authorizationCode.toStdString()},
                          {"host", "127.0.0.1"},
                          {"port", server.port()},
                          {"ca", server.caFile().toStdString()},
                          {"device", device.toStdString()},
                          {"role", role.toStdString()}};
        process_.write(Json::dump(config) + "\n");
    }
    ~CollectorProcess()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }

    bool started() { return process_.waitForStarted(10'000); }
    void kill() { ::kill(pid_t(process_.processId()), SIGKILL); }

    int leases = 0;
    bool connected = false;
    QElapsedTimer firstLease;

private:
    QProcess process_;
};

TEST_F(CollectorDovecotTest, OneProcessReadsAMailboxAndTheOtherTakesOverWhenItIsKilled)
{
    const QString email = QStringLiteral("processes@qq.com");
    const MailCollectionAuthorization account(QStringLiteral("1A2B3C4D-0000-4000-8000-0000000000B2"), email, password);

    CollectorProcess app(*dovecot, QStringLiteral("app"), account);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(pump([&] { return app.connected; }));
    CollectorProcess keyboard(*dovecot, QStringLiteral("keyboard"), account);
    ASSERT_TRUE(keyboard.started());

    const QString first = QString::fromLatin1(newCode());
    ASSERT_TRUE(dovecot->deliver(email, codeMail(email, "p1", first.toLatin1())));
    ASSERT_TRUE(pump([&] { return codeOf(first).has_value(); }));
    // The keyboard's collector waits on the run lock: it has not even asked for the lease.
    const int appLeases = app.leases;
    ASSERT_TRUE(pump([&] { return app.leases > appLeases; }));
    EXPECT_EQ(keyboard.leases, 0);

    QElapsedTimer sinceKill;
    app.kill();
    sinceKill.start();
    ASSERT_TRUE(pump([&] { return keyboard.leases > 0; }));
    const qint64 takeover = sinceKill.elapsed();
    // The run lock is tried every second; a loaded machine gets generous room on top.
    EXPECT_LT(takeover, 6000) << "took over after " << takeover << " ms";
    RecordProperty("takeover_ms", int(takeover));
    std::printf("takeover after %lld ms\n", static_cast<long long>(takeover));
    ASSERT_TRUE(pump([&] { return keyboard.connected; }));

    const QString second = QString::fromLatin1(newCode());
    ASSERT_TRUE(dovecot->deliver(email, codeMail(email, "p2", second.toLatin1())));
    ASSERT_TRUE(pump([&] { return codeOf(second).has_value(); }));
}

} // namespace
} // namespace tavrin
