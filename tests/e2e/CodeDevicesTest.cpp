// Two devices of one account as real processes, each running the code exchange as the app does
// while active, through a real tavrin-cloud with its relay: a code taken in on one device reaches
// the other's inbox and a deletion or a clear on either reaches both; a mailbox added on one is
// sealed to the other's collector key, read there from a real Dovecot and published with its
// fence, and shows up in the first device's inbox.
#include "support/DeviceProcess.h"
#include "support/DovecotAccount.h"
#include "support/Sanitizer.h"

#include <QFile>

using namespace tavrin;
using namespace tavrin::test;
using namespace std::chrono_literals;

namespace {

class CodeDevicesTest : public DeviceAccountTest {
protected:
    void SetUp() override
    {
        if (underAddressSanitizer)
            GTEST_SKIP() << "slow device processes run in the plain pass only";
        DeviceAccountTest::SetUp();
    }
};

TEST_P(CodeDevicesTest, ACodeOnOneDeviceReachesTheOtherAndDeletionsAndClearsReachBoth)
{
    DeviceProcess a(*cloud, newHome(), "设备甲");
    DeviceProcess b(*cloud, newHome(), "设备乙");
    DeviceProcess other(*cloud, newHome(), "别的账号");
    ASSERT_TRUE(a.started() && b.started() && other.started());
    joinBoth(a, b);
    join(other, newEmail());
    for (DeviceProcess* d : {&a, &b, &other})
        ASSERT_EQ(d->command("codes 1"), "ok");

    ASSERT_TRUE(a.command("sms 【招商银行】您的验证码为482913，5分钟内有效。").startsWith("ok "));
    EXPECT_TRUE(b.await("inbox", "inbox 482913", 30s));
    EXPECT_TRUE(a.await("codestatus", "codestatus 云同步已连接", 30s));
    EXPECT_TRUE(b.await("codestatus", "codestatus 云同步已连接", 30s));

    // Deleted on B: gone on both, and it does not come back with the next reads.
    ASSERT_EQ(b.command("deletecode 482913"), "ok");
    EXPECT_TRUE(a.await("inbox", "inbox ", 30s));
    EXPECT_EQ(b.command("inbox"), "inbox ");

    // A clear on A clears B.
    ASSERT_TRUE(a.command("sms 您的登录验证码是 730215，请勿泄露。").startsWith("ok "));
    ASSERT_TRUE(b.await("inbox", "inbox 730215", 30s));
    ASSERT_EQ(a.command("clearcodes"), "ok");
    EXPECT_TRUE(b.await("inbox", "inbox ", 30s));
    EXPECT_EQ(a.command("inbox"), "inbox ");

    // The other account never sees any of it.
    EXPECT_EQ(other.command("inbox"), "inbox ");
}

class CodeMailDevicesTest : public CodeDevicesTest {
protected:
    static void SetUpTestSuite() { mail.start(); }
    static void TearDownTestSuite() { mail.stop(); }
    void SetUp() override
    {
        if (!mail.installed())
            GTEST_SKIP() << "Dovecot is not installed";
        ASSERT_TRUE(mail.started()) << mail.server().errorText().toStdString();
        CodeDevicesTest::SetUp();
    }
    QStringList imap() const { return mail.environment(); }

    inline static DovecotAccount mail{QStringLiteral("two-devices@qq.com"), QStringLiteral("imap-test-pass-8")};
    inline static const QString& email = mail.email();
    inline static const QString& password = mail.password();
};

TEST_P(CodeMailDevicesTest, AMailboxAddedOnOneDeviceIsReadOnTheOtherAndItsCodeReachesBoth)
{
    DeviceProcess a(*cloud, newHome(), "设备甲", imap());
    DeviceProcess b(*cloud, newHome(), "设备乙", imap());
    ASSERT_TRUE(a.started() && b.started());
    joinBoth(a, b);
    // B collects first; A's mailbox is sealed to both collectors the server lists.
    ASSERT_EQ(b.command("codes 1"), "ok");
    ASSERT_TRUE(b.await("codestatus", "codestatus 云同步已连接", 30s));
    ASSERT_EQ(a.command("codes 1"), "ok");
    ASSERT_TRUE(a.await("codestatus", "codestatus 云同步已连接", 30s));
    ASSERT_EQ(a.command("addmailbox " + email + " " + password), "ok");
    // Uploaded and listed back; sealed to both collectors, so B's workers take it up too,
    // woken by the relay's verification change rather than by its next tick.
    // (Between the upload and the list coming back the screen's list is briefly empty.)
    const auto listedBack = [&](DeviceProcess& device, std::chrono::milliseconds limit) {
        const QDeadlineTimer deadline(limit);
        QString listed;
        while (!deadline.hasExpired()) {
            listed = device.command("mailboxes");
            if (listed.startsWith("mailboxes " + email + ":") && listed.endsWith(" error=-"))
                return true;
            pump(100ms);
        }
        ADD_FAILURE() << listed.toStdString();
        return false;
    };
    ASSERT_TRUE(listedBack(a, 60s));
    const QDeadlineTimer sealed(25s);
    while (b.command("collecting") == "collecting " && !sealed.hasExpired())
        pump(100ms);
    EXPECT_NE(b.command("collecting"), "collecting ");

    // A leaves the foreground: its workers stop and its lease runs out, so B's collector reads.
    ASSERT_EQ(a.command("codes 0"), "ok");
    const QByteArray message = "From: Acme <no-reply@acme.example>\r\nTo: " + email.toUtf8()
                            + "\r\nSubject: Sign in\r\nMessage-ID: <two-devices-1@acme.example>\r\n\r\n"
                              "Your verification code is 615243.\r\n";
    ASSERT_TRUE(mail.server().deliver(email, message));
    EXPECT_TRUE(b.await("inbox", "inbox 615243", 60s));
    EXPECT_TRUE(b.await("codestatus", "codestatus 云同步已连接", 30s)) << "published with its fence";
    // Back in the foreground, A's first pass brings it from the cloud.
    ASSERT_EQ(a.command("codes 1"), "ok");
    EXPECT_TRUE(a.await("inbox", "inbox 615243", 30s));
}

INSTANTIATE_TEST_SUITE_P(Databases, CodeDevicesTest, ::testing::Values(std::string("sqlite")));
INSTANTIATE_TEST_SUITE_P(Databases, CodeMailDevicesTest, ::testing::Values(std::string("sqlite")));

} // namespace
