// The account's mailbox list in the keychain: the session rule, the merged list, saves, edits,
// removals, the outbox and the server's list, legacy drafts and writes only on change.
#include "Shared/Mail/MobileMailConfigurations.h"

#include "Platform/Keychain/FileKeychainBackend.h"
#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "support/PrivateContainer.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

namespace M = MobileMailConfigurations;

const auto* container = test::addPrivateContainer();

// The file keychain, counting writes and failing them on request.
class CountingKeychain : public KeychainBackend {
public:
    KeychainLookup find(const KeychainQuery& query) override { return files.find(query); }
    int update(const KeychainQuery& query, const KeychainChanges& changes) override
    {
        ++writes;
        return failWrites ? KeychainStatus::io : files.update(query, changes);
    }
    int add(const KeychainQuery& query, const KeychainItem& item) override
    {
        ++writes;
        return failWrites ? KeychainStatus::io : files.add(query, item);
    }
    int remove(const KeychainQuery& query) override { return files.remove(query); }

    FileKeychainBackend files;
    int writes = 0;
    bool failWrites = false;
};

const QString signInMessage = QStringLiteral("请使用正式账号登录并开启云同步后管理邮箱");

class MailListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        keychain = std::make_shared<CountingKeychain>();
        KeychainBackend::setSystem(keychain);
        credentials.owner = QStringLiteral("owner-") + QString::number(++accounts);
        credentials.cookie = QStringLiteral("sid=1");
        credentials.email = QStringLiteral("me@example.test");
        credentials.recoveryKey = QStringLiteral("key");
        credentials.enabled = true;
        signIn(credentials);
        owner = credentials.scopedOwner();
    }

    void TearDown() override { KeychainBackend::setSystem(nullptr); }

    static void signIn(const CloudCredentials& c)
    {
        SecureKeychain::set(Json::dump(c.toJson()), QStringLiteral("cloud-session"), true);
    }

    std::optional<QByteArray> stored() { return SecureKeychain::get(M::stateAccount(owner)); }

    template<typename F>
    QString failureOf(F f)
    {
        try {
            f();
            return {};
        } catch (const ClipboardFailure& failure) {
            return failure.errorDescription();
        }
    }

    static QStringList emails(const QList<MailConfigurationSummary>& list)
    {
        QStringList out;
        for (const auto& s : list)
            out.append(s.email + (s.connected ? "+" : ""));
        return out;
    }

    inline static int accounts = 0;
    std::shared_ptr<CountingKeychain> keychain;
    CloudCredentials credentials;
    QString owner;
};

TEST_F(MailListTest, FirstListWritesTheEmptyStateOnce)
{
    EXPECT_TRUE(M::list(owner).isEmpty());
    ASSERT_TRUE(stored());
    EXPECT_EQ(*stored(), R"({"drafts":[],"pending":[],"summaries":[]})");
    const int writes = keychain->writes;
    EXPECT_TRUE(M::list(owner).isEmpty());
    EXPECT_EQ(M::error(owner), std::nullopt);
    EXPECT_EQ(keychain->writes, writes);
    EXPECT_TRUE(M::stateAccount(owner).startsWith("verification-mail-state-v2-"));
    EXPECT_EQ(M::stateAccount(owner).size(), 27 + 64);
}

TEST_F(MailListTest, OnlyASignedInPermanentAccountWithSync)
{
    const auto refuse = [&](const CloudCredentials& session, const QString& asOwner) {
        signIn(session);
        return failureOf([&] { M::list(asOwner); });
    };
    CloudCredentials off = credentials;
    off.enabled = false;
    EXPECT_EQ(refuse(off, owner), signInMessage);
    CloudCredentials grant = credentials;
    grant.temporary = TemporaryCloudGrant("g1", "token", "signing", 99999999999999, std::nullopt);
    EXPECT_EQ(refuse(grant, grant.scopedOwner()), signInMessage);
    EXPECT_EQ(refuse(credentials, owner + "x"), signInMessage);
    CloudCredentials out = credentials;
    out.owner.clear();
    EXPECT_EQ(refuse(out, out.scopedOwner()), signInMessage);
    SecureKeychain::set(QByteArray("not json"), QStringLiteral("cloud-session"), true);
    EXPECT_EQ(failureOf([&] { M::list(owner); }), signInMessage);
    SecureKeychain::set(std::nullopt, QStringLiteral("cloud-session"), true);
    EXPECT_EQ(failureOf([&] { M::list(owner); }), signInMessage);
    EXPECT_FALSE(stored());
}

TEST_F(MailListTest, AddEditRemoveAndTheOutbox)
{
    M::save(owner, std::nullopt, " Zed@QQ.com ", "secret-z");
    M::save(owner, std::nullopt, "amy@126.com", "secret-a");
    EXPECT_EQ(emails(M::list(owner)), (QStringList{"amy@126.com", "zed@qq.com"}));
    auto outbox = M::pending(owner);
    ASSERT_EQ(outbox.size(), 2);
    ASSERT_TRUE(outbox[0].value);
    EXPECT_EQ(outbox[0].value->secret, "secret-z");
    EXPECT_EQ(outbox[0].mailbox, outbox[0].value->id);
    const QString zed = outbox[0].mailbox;

    // An edit, even with the same address and secret, re-keys the mailbox.
    M::save(owner, zed, "zed@qq.com", "");
    outbox = M::pending(owner);
    ASSERT_EQ(outbox.size(), 3);
    EXPECT_EQ(outbox[1].mailbox, zed);
    EXPECT_FALSE(outbox[1].value);
    ASSERT_TRUE(outbox[2].value);
    EXPECT_NE(outbox[2].mailbox, zed);
    EXPECT_EQ(outbox[2].value->secret, "secret-z");
    EXPECT_EQ(M::list(owner).size(), 2);

    // Acknowledging by mailbox removes nothing; by mutation it removes that entry.
    M::acknowledge(owner, outbox[2].mailbox);
    EXPECT_EQ(M::pending(owner).size(), 3);
    M::acknowledge(owner, outbox[0].id);
    EXPECT_EQ(M::pending(owner).size(), 2);

    // Removing one never uploaded still queues its removal.
    const QString amy = M::pending(owner)[0].mailbox;
    M::remove(owner, amy);
    outbox = M::pending(owner);
    EXPECT_EQ(outbox.last().mailbox, amy);
    EXPECT_FALSE(outbox.last().value);
    EXPECT_EQ(emails(M::list(owner)), QStringList{"zed@qq.com"});
}

TEST_F(MailListTest, ServerListHidesPendingRemovalsAndPrunesDrafts)
{
    M::receive(owner, {{"s1", "b@qq.com", true}, {"s2", "a@qq.com", false}});
    M::save(owner, std::nullopt, "a@gmail.com", "secret-g");
    EXPECT_EQ(emails(M::list(owner)), (QStringList{"a@gmail.com", "a@qq.com", "b@qq.com+"}));

    M::remove(owner, "s1");
    EXPECT_EQ(emails(M::list(owner)), (QStringList{"a@gmail.com", "a@qq.com"}));
    // The removed address counts as taken until the server drops it.
    EXPECT_EQ(failureOf([&] { M::save(owner, std::nullopt, "b@qq.com", "secret-b"); }), "这个邮箱已经添加");

    // The upload is acknowledged and the server lists it: the draft survives; then an empty list drops it.
    const auto upload = M::pending(owner)[0];
    M::acknowledge(owner, upload.id);
    M::receive(owner, {{upload.mailbox, "a@gmail.com", false}, {"s2", "a@qq.com", false}});
    EXPECT_EQ(emails(M::list(owner)), (QStringList{"a@gmail.com", "a@qq.com"}));
    M::acknowledge(owner, M::pending(owner)[0].id);
    M::receive(owner, {});
    EXPECT_TRUE(M::list(owner).isEmpty());
    M::save(owner, std::nullopt, "b@qq.com", "secret-b");
    EXPECT_EQ(emails(M::list(owner)), QStringList{"b@qq.com"});
}

TEST_F(MailListTest, EditingAMailboxEnteredElsewhere)
{
    M::receive(owner, {{"far", "far@163.com", true}});
    const int writes = keychain->writes;
    M::save(owner, QString("far"), "far@163.com", "  ");
    EXPECT_TRUE(M::pending(owner).isEmpty());
    EXPECT_EQ(keychain->writes, writes);
    EXPECT_EQ(failureOf([&] { M::save(owner, QString("far"), "near@163.com", ""); }),
              "请填写客户端授权码或应用专用密码，修改邮箱时需要重新填写");
    M::save(owner, QString("far"), "far@163.com", "new-secret");
    const auto outbox = M::pending(owner);
    ASSERT_EQ(outbox.size(), 2);
    EXPECT_EQ(outbox[0].mailbox, "far");
    EXPECT_EQ(outbox[1].value->email, "far@163.com");
    EXPECT_EQ(failureOf([&] { M::save(owner, QString("unknown"), "x@163.com", "whatever"); }), "邮箱配置已变化，请返回列表重试");
}

TEST_F(MailListTest, FourMailboxesAcrossServerAndDrafts)
{
    M::receive(owner, {{"1", "m1@qq.com", true}, {"2", "m2@qq.com", true}, {"3", "m3@qq.com", true}, {"4", "m4@qq.com", true}});
    EXPECT_EQ(failureOf([&] { M::save(owner, std::nullopt, "m5@qq.com", "secret5"); }), "每个账号最多配置四个邮箱");
    M::save(owner, QString("2"), "m2@qq.com", "changed2");
    EXPECT_EQ(M::list(owner).size(), 4);
    // A summary hidden by its pending removal still counts.
    M::remove(owner, "3");
    EXPECT_EQ(failureOf([&] { M::save(owner, std::nullopt, "m5@qq.com", "secret5"); }), "每个账号最多配置四个邮箱");
}

TEST_F(MailListTest, LegacyDraftsBecomeUploadsOnce)
{
    const json legacy = json::array({MailAuthorizationDraft{"l1", "old@qq.com", "secret-old", Date{}}.toJson(),
                                     MailAuthorizationDraft{"l2", "older@qq.com", "secret-older", Date{}}.toJson()});
    SecureKeychain::set(Json::dump(legacy), M::legacyAccount(owner));
    EXPECT_EQ(emails(M::list(owner)), (QStringList{"old@qq.com", "older@qq.com"}));
    const auto outbox = M::pending(owner);
    ASSERT_EQ(outbox.size(), 2);
    EXPECT_NE(outbox[0].id, outbox[1].id);
    EXPECT_EQ(outbox[0].mailbox, "l1");
    EXPECT_TRUE(SecureKeychain::get(M::legacyAccount(owner)));
    // Never read again once the state exists.
    SecureKeychain::set(QByteArray("garbage"), M::legacyAccount(owner));
    EXPECT_EQ(M::list(owner).size(), 2);
}

TEST_F(MailListTest, UnreadableStateOrFailedWriteLeavesItemsAsTheyWere)
{
    SecureKeychain::set(QByteArray(R"({"drafts":[]})"), M::stateAccount(owner));
    EXPECT_THROW(M::list(owner), DecodeError);
    EXPECT_EQ(*stored(), R"({"drafts":[]})");

    SecureKeychain::set(std::nullopt, M::stateAccount(owner));
    M::save(owner, std::nullopt, "a@qq.com", "secret-a");
    const auto before = stored();
    keychain->failWrites = true;
    EXPECT_THROW(M::save(owner, std::nullopt, "b@qq.com", "secret-b"), ClipboardFailure);
    keychain->failWrites = false;
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(M::list(owner).size(), 1);
}

TEST_F(MailListTest, ErrorTextAndAccountsApart)
{
    M::setError(owner, QStringLiteral("上传失败"));
    EXPECT_EQ(M::error(owner), "上传失败");
    EXPECT_TRUE(stored()->contains("syncError"));
    M::setError(owner, std::nullopt);
    EXPECT_EQ(M::error(owner), std::nullopt);
    EXPECT_FALSE(stored()->contains("syncError"));

    M::save(owner, std::nullopt, "a@qq.com", "secret-a");
    CloudCredentials other = credentials;
    other.owner = "someone-else";
    signIn(other);
    EXPECT_TRUE(M::list(other.scopedOwner()).isEmpty());
    signIn(credentials);
    EXPECT_EQ(M::list(owner).size(), 1);
}

} // namespace
} // namespace tavrin
