// The code exchange against a real tavrin-cloud over HTTPS on loopback: what one pass leaves on
// the server and in the inbox, the refusals the server really gives, codes, deletions and clears
// from another device of the account, the mailbox list upload and the re-seal of a mailbox when a
// collector of any kind joins the account.
#include "ExchangeTestSupport.h"

#include "Platform/Core/Base64.h"
#include "Shared/Mail/MailCollectionAuthorization.h"
#include "Shared/Mail/MailCollectorStorage.h"
#include "Shared/Mail/MobileMailCollector.h"
#include "Shared/Mail/MobileMailConfigurations.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/CodeExchange/VerificationCloudService.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/CloudClientFixture.h"

using namespace tavrin;
using namespace tavrin::test;
using namespace std::chrono_literals;

namespace {

using Store = VerificationInboxStore;

class CloudExchange : public CloudClientTest {
protected:
    void SetUp() override
    {
        CloudClientTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The app's client: signs in, switches sync on and keeps the session in the shared keychain.
        app = makeClient();
        signIn(*app, newEmail());
        settle(app->enable(std::nullopt));
        session = app->snapshot();
        SecureKeychain::set(device.toUtf8(), VerificationCloudService::deviceAccount, false);
        Store::read();

        MobileMailCollector::Options options;
        // Workers never reach a real provider: nothing listens on this port.
        options.server = [](const QString&) {
            return std::optional(MailIMAPConnection::Server{QStringLiteral("127.0.0.1"), 1, {}});
        };
        collector = std::make_unique<MobileMailCollector>(options);
        VerificationCloudService::Options serviceOptions;
        serviceOptions.endpoints = CloudEndpoints::at(cloud->restBase(), cloud->relayBase());
        serviceOptions.collector = collector.get();
        service = std::make_unique<VerificationCloudService>(std::nullopt, serviceOptions);
    }

    void TearDown() override
    {
        service.reset();
        collector.reset();
        CloudClientTest::TearDown();
    }

    bool pass(bool includeMail = true, bool collectMail = true)
    {
        return settle(service->synchronize(includeMail, collectMail), 30s);
    }
    // A call of the verification procedure as another device of the account makes it.
    json call(const QString& from, json body) { return settle(app->verificationCall(std::move(body), from)); }
    json readAs(const QString& from) { return call(from, json{{"action", "read"}, {"since", 0}}); }

    QString owner() const { return session.scopedOwner(); }
    QByteArray key() const { return CloudProtocol::key(*session.recoveryKey); }
    Store::State inbox() const { return Store::read(); }
    std::vector<QString> codes() const
    {
        std::vector<QString> out;
        for (const VerificationCode& c : inbox().records)
            out.push_back(c.code);
        return out;
    }

    std::unique_ptr<CloudAPI> app;
    CloudCredentials session;
    const QString device = Uuid::upperText(Uuid::random());
    const QString otherDevice = Uuid::lowerText(Uuid::random());
    std::unique_ptr<MobileMailCollector> collector;
    std::unique_ptr<VerificationCloudService> service;
};

TEST_P(CloudExchange, APassRegistersUploadsAndReadsAndTheOtherDeviceOpensWhatItFinds)
{
    const VerificationCode code = smsCode(QStringLiteral("612345"), 3);
    Store::capture(code);
    EXPECT_TRUE(pass());
    EXPECT_TRUE(inbox().pendingIDs.empty());
    EXPECT_EQ(inbox().cloudState, QStringLiteral("云同步已连接"));

    const json listing = readAs(otherDevice);
    ASSERT_EQ(listing.at("records").size(), 1u);
    const json& entry = listing.at("records")[0];
    EXPECT_EQ(entry.at("id"), Json::toStd(code.id));
    const QByteArray wire = VerificationCloudCipher::open(Json::fromStd(entry.at("envelope").get<std::string>()), key(),
                                                          VerificationExchangeWire::codeAad(session.owner, code.id));
    EXPECT_EQ(VerificationCode::fromWire(wire), code);
    // This device is the account's mobile collector, with its collector key.
    ASSERT_EQ(listing.at("devices").size(), 1u);
    EXPECT_EQ(listing.at("devices")[0].at("id"), Json::toStd(device));
    EXPECT_EQ(listing.at("devices")[0].at("kind"), "mobile");
    EXPECT_EQ(listing.at("devices")[0].at("publicKey"),
              Json::toStd(Base64::encode(MailCollectorStorage::key(owner()).publicKeyX963())));
    EXPECT_EQ(service->cursor(), listing.at("sequence").get<std::uint64_t>());

    // The same code again from this device is one record; a second pass changes nothing.
    EXPECT_TRUE(pass());
    EXPECT_EQ(readAs(otherDevice).at("records").size(), 1u);
}

TEST_P(CloudExchange, TheServersRefusalsLeaveTheirMarks)
{
    // Deleted elsewhere before this device uploaded it: the server answers 410.
    const VerificationCode gone = smsCode(QStringLiteral("620001"), 30);
    const VerificationCode kept = smsCode(QStringLiteral("620002"), 20);
    Store::capture(gone);
    Store::capture(kept);
    call(otherDevice, json{{"action", "delete"}, {"id", Json::toStd(gone.id)}});
    EXPECT_TRUE(pass());
    EXPECT_TRUE(inbox().pendingIDs.empty()) << "the refused code stops waiting, the next one went up";
    EXPECT_EQ(inbox().cloudState, QStringLiteral("部分验证码处理失败"));
    EXPECT_EQ(service->cursor(), 0u);
    const json listing = readAs(otherDevice);
    ASSERT_EQ(listing.at("records").size(), 1u);
    EXPECT_EQ(listing.at("records")[0].at("id"), Json::toStd(kept.id));
    // The deletion also reached this inbox; the next clean pass moves the cursor.
    EXPECT_EQ(codes(), std::vector<QString>{kept.code});
    EXPECT_TRUE(pass());
    EXPECT_EQ(service->cursor(), listing.at("sequence").get<std::uint64_t>());
    EXPECT_EQ(inbox().cloudState, QStringLiteral("云同步已连接"));
}

TEST_P(CloudExchange, CodesDeletionsAndClearsOfAnotherDeviceReachTheInbox)
{
    const VerificationCode first = smsCode(QStringLiteral("630001"), 30);
    const VerificationCode second = smsCode(QStringLiteral("630002"), 20);
    for (const VerificationCode& c : {first, second})
        call(otherDevice, json{{"action", "publish"}, {"record", VerificationExchangeWire::publishRecord(c, session.owner, key())}});
    EXPECT_TRUE(pass());
    EXPECT_EQ(codes(), (std::vector<QString>{first.code, second.code}));

    call(otherDevice, json{{"action", "delete"}, {"id", Json::toStd(first.id)}});
    EXPECT_TRUE(pass());
    EXPECT_EQ(codes(), std::vector<QString>{second.code});

    call(otherDevice, json{{"action", "clear"}, {"id", Json::toStd(Uuid::lowerText(Uuid::random()))},
                           {"before", Date::now().truncatedUnixMilliseconds()}});
    EXPECT_TRUE(pass());
    EXPECT_TRUE(codes().empty());

    // This device's own deletion and clear go to the server.
    const VerificationCode third = smsCode(QStringLiteral("630003"), -1);
    call(otherDevice, json{{"action", "publish"}, {"record", VerificationExchangeWire::publishRecord(third, session.owner, key())}});
    EXPECT_TRUE(pass());
    ASSERT_EQ(codes(), std::vector<QString>{third.code});
    Store::remove(third.id);
    EXPECT_TRUE(pass());
    EXPECT_TRUE(inbox().pendingDeletes.empty());
    EXPECT_TRUE(readAs(otherDevice).at("records").empty());
    Store::clear();
    EXPECT_TRUE(pass());
    EXPECT_FALSE(inbox().clear.has_value());
    EXPECT_GE(readAs(otherDevice).at("clearedBefore").get<std::int64_t>(), Date::now().truncatedUnixMilliseconds() - 60'000);
}

TEST_P(CloudExchange, TheMailboxListGoesUpAndComesBackAsTheScreensSummaries)
{
    const QString email = QStringLiteral("reader@qq.com");
    // Without any collector of the account the login cannot be delivered: the entry waits.
    MobileMailConfigurations::save(owner(), std::nullopt, email, QStringLiteral("auth-code-1"));
    EXPECT_TRUE(pass(true, false));
    EXPECT_EQ(MobileMailConfigurations::error(owner()), QStringLiteral("请先连接正式采集设备，再交付邮箱授权"));
    EXPECT_EQ(MobileMailConfigurations::pending(owner()).size(), 1u);
    EXPECT_TRUE(readAs(otherDevice).at("mailboxes").empty());

    // This device registers as a collector: the login is sealed to it and its worker starts.
    EXPECT_TRUE(pass());
    EXPECT_EQ(MobileMailConfigurations::error(owner()), std::nullopt);
    EXPECT_TRUE(MobileMailConfigurations::pending(owner()).empty());
    const QList<MailConfigurationSummary> listed = MobileMailConfigurations::list(owner());
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].email, email);
    EXPECT_FALSE(listed[0].connected);
    EXPECT_EQ(collector->mailboxes(), std::vector<QString>{listed[0].id});

    // A removal takes it off the server, the summaries and the workers.
    MobileMailConfigurations::remove(owner(), listed[0].id);
    EXPECT_TRUE(pass());
    EXPECT_TRUE(MobileMailConfigurations::list(owner()).empty());
    EXPECT_TRUE(readAs(otherDevice).at("mailboxes").empty());
    EXPECT_TRUE(collector->mailboxes().empty());
}

TEST_P(CloudExchange, EachCollectorJoiningTheAccountIsSealedToOnceWhateverItsKind)
{
    MobileMailConfigurations::save(owner(), std::nullopt, QStringLiteral("reader@qq.com"), QStringLiteral("auth-code-2"));
    EXPECT_TRUE(pass());
    const QString mailbox = MobileMailConfigurations::list(owner()).at(0).id;
    const auto revision = [&] { return readAs(otherDevice).at("mailRevision").get<std::int64_t>(); };
    std::int64_t sealed = revision();
    std::set<std::string> expected{Json::toStd(device)};

    // A device of a kind the first sealing leaves out, then a desktop: each gets one re-seal, which
    // it can open, and the passes after it send nothing more.
    const QString browser = Uuid::lowerText(Uuid::random());
    for (const auto& [id, kind] : {std::pair(browser, "browser"), std::pair(otherDevice, "desktop")}) {
        SCOPED_TRACE(kind);
        const P256PrivateKey joining = P256PrivateKey::generate();
        call(id, json{{"action", "register"}, {"kind", kind}, {"collectorVersion", 2}, {"platform", "linux"},
                      {"publicKey", Json::toStd(Base64::encode(joining.publicKeyX963()))}});
        EXPECT_TRUE(pass());
        EXPECT_EQ(revision(), sealed + 1);
        sealed = revision();
        expected.insert(Json::toStd(id));
        const json listing = readAs(id);
        ASSERT_EQ(listing.at("mailboxes").size(), 1u);
        const json& box = listing.at("mailboxes")[0];
        EXPECT_EQ(std::set<std::string>(box.at("recipients").begin(), box.at("recipients").end()), expected);
        ASSERT_TRUE(box.contains("envelope"));
        const MailCollectionAuthorization opened = MailCollectionAuthorization::openEnvelope(
            Json::fromStd(box.at("envelope").get<std::string>()), joining,
            VerificationExchangeWire::mailboxSecretAad(session.owner, mailbox, id));
        EXPECT_EQ(opened, MailCollectionAuthorization(mailbox, QStringLiteral("reader@qq.com"), QStringLiteral("auth-code-2")));
        EXPECT_TRUE(pass());
        EXPECT_TRUE(pass());
        EXPECT_EQ(revision(), sealed);
    }
    EXPECT_EQ(inbox().cloudState, QStringLiteral("云同步已连接"));
}

TAVRIN_CLOUD_CLIENT_SUITE(CloudExchange);

} // namespace
