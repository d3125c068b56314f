// Collector keys and cursors in the shared keychain under both locks, across processes too.
#include "Shared/Mail/MailCollectorStorage.h"

#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Json/Json.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "support/PrivateContainer.h"
#include "support/ScopedEnvironment.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace tavrin {
namespace {

namespace S = MailCollectorStorage;

const auto* container = test::addPrivateContainer();

TEST(MailCollectorStorageTest, NamesHashTheOwner)
{
    EXPECT_EQ(S::name("o", "key"),
              "mail-collector-v1-" + QString::fromLatin1(Crypto::sha256("o").toHex()) + "-key");
    EXPECT_NE(S::name("o", "key"), S::name("p", "key"));
    EXPECT_EQ(S::name("o", "cursor-m1").size(), 18 + 64 + 1 + 9);
}

TEST(MailCollectorStorageTest, KeyIsMadeOnceAndSharedWithOtherProcesses)
{
    const QString owner = QStringLiteral("env:key-owner");
    const QByteArray first = S::key(owner).publicKeyX963();
    EXPECT_EQ(S::key(owner).publicKeyX963(), first);
    const auto stored = SecureKeychain::get(S::name(owner, "key"), true);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 32);

    // Two processes asking at the same moment for a new owner end with one key.
    const QString racing = QStringLiteral("env:racing-owner");
    const QString start = QString::number(QDateTime::currentMSecsSinceEpoch() + 400);
    QProcess a;
    QProcess b;
    for (QProcess* p : {&a, &b})
        p->start(QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin_mail_helper"), {"key", racing, start});
    for (QProcess* p : {&a, &b})
        ASSERT_TRUE(p->waitForFinished(30000));
    const QByteArray fromA = a.readAllStandardOutput().trimmed();
    EXPECT_FALSE(fromA.isEmpty()) << a.readAllStandardError().toStdString();
    EXPECT_EQ(fromA, b.readAllStandardOutput().trimmed());
    EXPECT_EQ(fromA, Base64::encode(S::key(racing).publicKeyX963()).toUtf8());
}

TEST(MailCollectorStorageTest, BrokenKeyItemStaysAndFails)
{
    const QString owner = QStringLiteral("env:broken-key");
    SecureKeychain::set(QByteArray(32, '\0'), S::name(owner, "key"), true);
    EXPECT_THROW(S::key(owner), CryptoError);
    EXPECT_EQ(SecureKeychain::get(S::name(owner, "key"), true), QByteArray(32, '\0'));
}

TEST(MailCollectorStorageTest, CursorReadWrite)
{
    const QString owner = QStringLiteral("env:cursor-owner");
    EXPECT_EQ(S::cursor(owner, "m1", std::nullopt), std::nullopt);
    const S::Cursor cursor{"1798724931", 42};
    EXPECT_EQ(S::cursor(owner, "m1", cursor), cursor);
    EXPECT_EQ(S::cursor(owner, "m1", std::nullopt), cursor);
    EXPECT_EQ(S::cursor(owner, "m2", std::nullopt), std::nullopt);
    EXPECT_EQ(*SecureKeychain::get(S::name(owner, "cursor-m1"), true), R"({"uid":42,"validity":"1798724931"})");

    // An item that is not a cursor fails every read until a cursor is written over it.
    for (const QByteArray& broken : {QByteArray("nope"), QByteArray(R"({"validity":"1","uid":-1})"),
                                     QByteArray(R"({"validity":"1","uid":4294967296})"), QByteArray(R"({"uid":1})")}) {
        SecureKeychain::set(broken, S::name(owner, "cursor-m1"), true);
        EXPECT_THROW(S::cursor(owner, "m1", std::nullopt), DecodeError) << broken.toStdString();
        EXPECT_EQ(SecureKeychain::get(S::name(owner, "cursor-m1"), true), broken);
    }
    S::cursor(owner, "m1", cursor);
    EXPECT_EQ(S::cursor(owner, "m1", std::nullopt), cursor);
}

TEST(MailCollectorStorageTest, MissingContainerFailsAndReleasesTheLock)
{
    QFile blocker(container->home.filePath("not-a-directory"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    {
        const test::ScopedEnvironment home("TAVRIN_HOME", QFile::encodeName(blocker.fileName() + "/inside"));
        try {
            S::cursor("env:o", "m", std::nullopt);
            ADD_FAILURE() << "no failure";
        } catch (const ClipboardFailure& failure) {
            EXPECT_EQ(failure.errorDescription(), "邮箱共享容器不可用");
        }
    }
    EXPECT_EQ(S::cursor("env:o", "m", std::nullopt), std::nullopt);
    EXPECT_TRUE(QFile::exists(container->home.filePath("mail-collector.lock")));
    EXPECT_EQ(QFile::permissions(container->home.filePath("mail-collector.lock")),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

} // namespace
} // namespace tavrin
