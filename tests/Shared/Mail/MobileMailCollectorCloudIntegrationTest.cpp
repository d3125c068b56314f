// The road of one mail code with real parts only: tavrin-cloud over HTTPS and WSS on loopback
// carries the collector registration, the mailbox sealed to this device's collector key and the
// lease through the relay; Dovecot on loopback holds the mail; the code lands in the shared inbox
// and the collector hands out the server's fence for it.
#include "Shared/Mail/CloudVerificationCaller.h"
#include "Shared/Mail/MailCollectorStorage.h"
#include "Shared/Mail/MobileMailCollector.h"
#include "Shared/Verification/VerificationCloudCipher.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/CloudClientFixture.h"
#include "support/DovecotServer.h"

#include "Platform/Core/Base64.h"
#include "Platform/Core/Uuid.h"

#include <QCoreApplication>
#include <QElapsedTimer>

using namespace tavrin;
using namespace tavrin::test;
using namespace std::chrono_literals;

namespace {

std::optional<VerificationCode> codeOf(const QString& code)
{
    for (const VerificationCode& record : VerificationInboxStore::read().records) {
        if (record.code == code)
            return record;
    }
    return std::nullopt;
}

} // namespace

class CollectorCloudTest : public CloudClientTest {
protected:
    static void SetUpTestSuite()
    {
        if (!DovecotServer::available())
            return;
        dovecot = new DovecotServer;
        dovecot->addAccount(email, password);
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
        CloudClientTest::SetUp();
    }

    inline static DovecotServer* dovecot = nullptr;
    inline static bool started = false;
    inline static const QString email = QStringLiteral("cloud-reader@qq.com");
    inline static const QString password = QStringLiteral("imap-test-pass-3");
};

TEST_P(CollectorCloudTest, MailboxSealedToThisDeviceIsReadUnderTheServersLease)
{
    std::shared_ptr<CloudAPI> api = makeClient();
    signIn(*api, newEmail());
    ASSERT_TRUE(settle(api->enable(std::nullopt)));
    const CloudCredentials credentials = api->snapshot();
    const QString owner = credentials.scopedOwner();
    const QString device = Uuid::lowerText(QUuid::createUuid());
    const QString mailbox = Uuid::upperText(QUuid::createUuid());

    // This device as a mobile collector, and a mailbox whose login is sealed to its key.
    const P256PrivateKey key = MailCollectorStorage::key(owner);
    const QString publicKey = Base64::encode(key.publicKeyX963());
    settle(api->verificationCall({{"action", "register"},
                                  {"kind", "mobile"},
                                  {"collectorVersion", 1},
                                  {"platform", "linux"},
                                  {"publicKey", publicKey.toStdString()}},
                                 device));
    const QString aad = VerificationCloudCipher::aad(owner, QStringLiteral("mail-authorization"), mailbox);
    const MailCollectionAuthorization typed(mailbox, email, password);
    const QString envelope = VerificationCloudCipher::mailEnvelope(Json::dump(typed.toJson()), publicKey, aad);
    settle(api->verificationCall({{"action", "mail-write"},
                                  {"recipientVersion", 2},
                                  {"revision", 0},
                                  {"id", mailbox.toStdString()},
                                  {"addressDigest", "YWRkcmVzcy1kaWdlc3Q"},
                                  {"metadata", "sealed-metadata"},
                                  {"recipients", {{device.toStdString(), envelope.toStdString()}}}},
                                 device));

    // What this device finds addressed to it opens into the login the workers use.
    const json listing = settle(api->verificationCall({{"action", "read"}, {"since", 0}}, device));
    std::vector<MailCollectionAuthorization> accounts;
    for (const json& box : listing.at("mailboxes")) {
        if (box.contains("envelope"))
            accounts.push_back(MailCollectionAuthorization::openEnvelope(Json::fromStd(box.at("envelope").get<std::string>()), key, aad));
    }
    ASSERT_EQ(accounts, (std::vector<MailCollectionAuthorization>{typed}));

    MobileMailCollector::Options options;
    options.server = [](const QString&) { return std::optional(dovecot->server()); };
    MobileMailCollector collector(options);
    collector.update(std::make_shared<CloudVerificationCaller>(api), credentials, device, accounts, QUuid::createUuid());
    ASSERT_TRUE(runUntil([&] { return collector.fence(mailbox).has_value(); }, 30s)) << cloud->logText().toStdString();
    const qint64 fence = *collector.fence(mailbox);
    EXPECT_GT(fence, 0);

    const QByteArray mail = "From: Acme <no-reply@acme.example>\r\nTo: " + email.toUtf8()
                            + "\r\nSubject: Sign in\r\nMessage-ID: <cloud-1@acme.example>\r\n\r\n"
                              "Your verification code is 908172.\r\n";
    ASSERT_TRUE(dovecot->deliver(email, mail));
    ASSERT_TRUE(runUntil([] { return codeOf("908172").has_value(); }, 30s));
    const VerificationCode code = *codeOf("908172");
    EXPECT_EQ(code.sourceDeviceID, device);
    EXPECT_EQ(VerificationInboxStore::read().pendingMailboxes.at(code.id), mailbox);
    // The code waits for upload with the fence of the lease this device holds.
    EXPECT_EQ(collector.fence(mailbox), fence);

    // The server lists the mailbox as collected once a lease request reported the session.
    ASSERT_TRUE(runUntil(
        [&] {
            const auto settled = runUntilFinished(api->verificationCall({{"action", "read"}, {"since", 0}}, device), 10s);
            if (!settled.value)
                return false;
            for (const json& box : settled.value->at("mailboxes")) {
                if (box.value("collecting", false))
                    return true;
            }
            return false;
        },
        30s));
}

TAVRIN_CLOUD_CLIENT_SUITE(CollectorCloudTest);
