// Recovery keys, associated data and content tokens.
#include "BuildConstants.h"
#include "Platform/Crypto/Crypto.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/CloudProtocol.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// 32 bytes 0x00..0x1f as unpadded base64url.
const QString knownKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// Builds the expected decoding of knownKey byte by byte, so the key tests compare against data
// that never went through the decoder they check.
QByteArray knownBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 32; ++i)
        bytes.append(char(i));
    return bytes;
}

} // namespace

TEST(CloudProtocolEnvironment, IsTheBuildSettingAndBindsAssociatedData)
{
    EXPECT_EQ(CloudProtocol::environment().toStdString(), std::string(BuildConstants::environment));
    // The hand-built HMAC message below counts on this length: its 71 is 24 label bytes, a NUL,
    // these 45 and another NUL.
    EXPECT_EQ(CloudProtocol::environment().size(), 45);
    EXPECT_EQ(CloudProtocol::aad("owner", "event"), CloudProtocol::environment() + ":owner:event");
    // An empty owner keeps its separator, which leaves two colons side by side.
    EXPECT_EQ(CloudProtocol::aad("", "vault-check"), CloudProtocol::environment() + "::vault-check");
    // Nothing is escaped.
    EXPECT_EQ(CloudProtocol::aad("a:b", "c:"), CloudProtocol::environment() + ":a:b:c:");
}

TEST(CloudProtocolKey, AcceptsTheKeyWithSurroundingBlanks)
{
    // The last form uses an ideographic space and a no-break space, so trimming has to cover
    // Unicode blanks, not just ASCII ones.
    const QString typedForms[] = {knownKey, "  " + knownKey + "  ", knownKey + "\n", "\t" + knownKey + "\r\n",
                                  QChar(0x3000) + knownKey + QChar(0x00a0)};
    for (const QString& typed : typedForms) {
        SCOPED_TRACE(typed.toStdString());
        EXPECT_EQ(CloudProtocol::key(typed), knownBytes());
    }
}

TEST(CloudProtocolKey, RejectsEveryMalformedKeyWithOneMessage)
{
    // Each altered copy keeps all 43 characters and changes one, so a length check alone can't
    // reject it. The blank inside the text must fail too, since only the ends are trimmed.
    QString plus = knownKey;
    plus[10] = u'+';
    QString slash = knownKey;
    slash[10] = u'/';
    QString inner = knownKey;
    inner[20] = u' ';
    QString wide = knownKey;
    wide[5] = QChar(0x4e2d);
    // The last entry is 42 characters plus the padding sign, 43 in all: the right length with a
    // character outside the alphabet.
    const QString cases[] = {
        QString(),
        knownKey.left(42),
        knownKey + "=",        // 44 characters, padded
        knownKey + "A",
        plus,
        slash,
        inner,
        wide,
        knownKey.left(42) + "=",
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        try {
            CloudProtocol::key(text);
            // Reached only if nothing was thrown. It records the failure without leaving the loop,
            // and an exception of another type escapes the catch and fails the test.
            ADD_FAILURE() << "accepted";
        } catch (const ClipboardFailure& failure) {
            EXPECT_EQ(failure.errorDescription(), "请输入首次设备保存的 43 位恢复密钥");
        }
    }
}

TEST(CloudProtocolKey, NewKeysAreUnpaddedUrlTextThatParsesBack)
{
    // 32 bytes are 256 bits, and 43 characters of 6 bits hold 258, so two bits of the last
    // character are spare.
    const QRegularExpression alphabet("^[A-Za-z0-9_-]{43}$");
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString text = CloudProtocol::newKey();
        ASSERT_TRUE(alphabet.match(text).hasMatch()) << text.toStdString();
        const QByteArray bytes = CloudProtocol::key(text);
        ASSERT_EQ(bytes.size(), 32);
        // Re-encoding the bytes gives the same text: the spare low bits are zero.
        QString again = QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        EXPECT_EQ(again, text);
        seen.insert(text);
    }
    // The set drops duplicates, so 200 entries mean that no key came up twice.
    EXPECT_EQ(seen.size(), 200);
}

TEST(CloudProtocolContentToken, IsHmacOverLabelEnvironmentOwnerAndFingerprint)
{
    const QByteArray k = knownBytes();
    const QString token = CloudProtocol::contentToken(k, "owner-1", "abc");
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(token).hasMatch());
    EXPECT_EQ(token, CloudProtocol::contentToken(k, "owner-1", "abc"));

    // Built by hand from the rule: label NUL environment NUL owner NUL fingerprint.
    QByteArray message(BuildConstants::contentTokenLabel.data(), 24);
    // The NULs are added as single chars, because a C string literal would end at its first NUL
    // and add nothing.
    message += '\0' + CloudProtocol::environment().toUtf8() + '\0' + QByteArray("owner-1") + '\0' + QByteArray("abc");
    ASSERT_EQ(message.size(), 71 + 7 + 1 + 3);
    EXPECT_EQ(token, QString::fromLatin1(Crypto::hmacSha256(k, message).toHex()));

    EXPECT_NE(token, CloudProtocol::contentToken(k, "abc", "owner-1"));
    // Owner and fingerprint join to the same owner-1abc as before; only the position of the NUL
    // between them differs, and that must change the token.
    EXPECT_NE(token, CloudProtocol::contentToken(k, "owner-", "1abc"));
    EXPECT_NE(token, CloudProtocol::contentToken(QByteArray(32, 'x'), "owner-1", "abc"));
    EXPECT_EQ(CloudProtocol::contentToken(k, "", "").size(), 64);
}
