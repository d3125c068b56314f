// Sealing for the verification exchange: associated data, content-key records, and the recipient
// keys a mail envelope is refused for; opening mail envelopes is MailCollectionAuthorizationTest's.
#include "BuildConstants.h"
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Json/Json.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Verification/VerificationCloudCipher.h"
#include "support/Probes.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

namespace Cipher = VerificationCloudCipher;

const QByteArray contentKey = QByteArray(32, '\x42');

TEST(VerificationCloudCipherTest, AssociatedDataLayout)
{
    const QString aad = Cipher::aad(QStringLiteral("owner-1"), QStringLiteral("code"), QStringLiteral("id-1"));
    const QByteArray expected = QByteArray(BuildConstants::verificationLabel.data(), 32)
        + QByteArray(BuildConstants::environment.data(), 45) + "\nowner-1\ncode\nid-1";
    EXPECT_EQ(aad.toUtf8(), expected);
    EXPECT_EQ(aad.toUtf8().left(32).back(), '\n');
}

TEST(VerificationCloudCipherTest, SealedRecordsOpenOnlyUnderTheirOwnAssociatedData)
{
    const QString aad = Cipher::aad(QStringLiteral("owner-1"), QStringLiteral("code"), QStringLiteral("id-1"));
    const QString first = Cipher::seal("record", contentKey, aad);
    const QString second = Cipher::seal("record", contentKey, aad);
    EXPECT_NE(first, second) << "fresh nonce";
    EXPECT_EQ(Cipher::open(first, contentKey, aad), "record");
    EXPECT_EQ(Cipher::open(second, contentKey, aad), "record");

    QString otherEnvironment = aad;
    otherEnvironment.replace(CloudProtocol::environment(), QStringLiteral("other-project-0000000001:br-other-000000001:v1"));
    const std::vector<std::pair<const char*, QString>> others = {
        {"owner", Cipher::aad(QStringLiteral("owner-2"), QStringLiteral("code"), QStringLiteral("id-1"))},
        {"kind", Cipher::aad(QStringLiteral("owner-1"), QStringLiteral("mail"), QStringLiteral("id-1"))},
        {"id", Cipher::aad(QStringLiteral("owner-1"), QStringLiteral("code"), QStringLiteral("id-2"))},
        {"environment", otherEnvironment},
    };
    for (const auto& [what, other] : others)
        EXPECT_THROW(Cipher::open(first, contentKey, other), AuthenticationFailure) << what;
    EXPECT_THROW(Cipher::open(first, QByteArray(32, '\x43'), aad), AuthenticationFailure);
    EXPECT_EQ(test::messageOf([&] { Cipher::seal("x", QByteArray(31, '\0'), aad); }), "密钥长度无效");
    EXPECT_THROW(Cipher::open(QStringLiteral("not json"), contentKey, aad), DecodeError);
    EXPECT_EQ(test::messageOf([&] { Cipher::open(QStringLiteral(R"({"v":2,"nonce":"AAAAAAAAAAAAAAAA","ciphertext":"AAAAAAAAAAAAAAAAAAAAAA=="})"), contentKey, aad); }),
              "加密内容格式无效");
}

TEST(VerificationCloudCipherTest, MailEnvelopesAreSealedOnlyToARecipientKey)
{
    const QString aad = Cipher::aad(QStringLiteral("owner-1"), QStringLiteral("mail"), QStringLiteral("id-1"));
    EXPECT_EQ(test::messageOf([&] { Cipher::mailEnvelope("x", QStringLiteral("not base64!"), aad); }), "桌面公钥无效");
    EXPECT_THROW(Cipher::mailEnvelope("x", Base64::encode(QByteArray(65, '\x04')), aad), CryptoError);
}

} // namespace
} // namespace tavrin
