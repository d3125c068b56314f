// Mailbox logins as they travel: opened only by the collector they were sealed to, the envelope's
// shape checked, an id that is no UUID refused, and a known-answer vector of the layout.
#include "BuildConstants.h"
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Json/Json.h"
#include "Shared/Mail/MailCollectionAuthorization.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Verification/VerificationCloudCipher.h"
#include "support/Probes.h"

#include <gtest/gtest.h>
#include <functional>

namespace tavrin {
namespace {

namespace Cipher = VerificationCloudCipher;

const QString mailbox = QStringLiteral("6f1c2a3e-0000-4000-8000-0000000000a1");

QByteArray authorizationJson()
{
    return Json::dump(MailCollectionAuthorization(mailbox, QStringLiteral("user@example.com"),
                                                  QStringLiteral("abcd-efgh-2026"))
                          .toJson());
}

TEST(MailCollectionAuthorizationTest, MailEnvelopesOpenOnlyWithTheRecipientsKey)
{
    const P256PrivateKey recipient = P256PrivateKey::generate();
    const P256PrivateKey stranger = P256PrivateKey::generate();
    const QString publicKey = Base64::encode(recipient.publicKeyX963());
    const QString aad = Cipher::aad(QStringLiteral("owner-1"), QStringLiteral("mail"), mailbox);

    const QString first = Cipher::mailEnvelope(authorizationJson(), publicKey, aad);
    const QString second = Cipher::mailEnvelope(authorizationJson(), publicKey, aad);
    EXPECT_NE(first, second);
    EXPECT_NE(Json::parse(first.toUtf8())["publicKey"], Json::parse(second.toUtf8())["publicKey"]) << "fresh ephemeral key";
    for (const QString& envelope : {first, second}) {
        const MailCollectionAuthorization opened = MailCollectionAuthorization::openEnvelope(envelope, recipient, aad);
        EXPECT_EQ(opened, MailCollectionAuthorization(mailbox, QStringLiteral("user@example.com"), QStringLiteral("abcd-efgh-2026")));
    }
    EXPECT_THROW(MailCollectionAuthorization::openEnvelope(first, stranger, aad), AuthenticationFailure);
    EXPECT_THROW(MailCollectionAuthorization::openEnvelope(first, recipient, Cipher::aad(QStringLiteral("owner-2"), QStringLiteral("mail"), mailbox)),
                 AuthenticationFailure);
}

TEST(MailCollectionAuthorizationTest, MailEnvelopeShapes)
{
    const P256PrivateKey recipient = P256PrivateKey::generate();
    const QString aad = Cipher::aad(QStringLiteral("owner-1"), QStringLiteral("mail"), mailbox);
    const QString good = Cipher::mailEnvelope(authorizationJson(), Base64::encode(recipient.publicKeyX963()), aad);
    const json parsed = Json::parse(good.toUtf8());
    auto with = [&](const std::function<void(json&)>& change) {
        json copy = parsed;
        change(copy);
        return QString::fromUtf8(Json::dump(copy));
    };
    const std::string invalid = "邮箱授权信封无效";
    struct Case {
        const char* what;
        QString text;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"publicKey is a number", with([](json& o) { o["publicKey"] = 5; }), invalid},
        {"no envelope", with([](json& o) { o.erase("envelope"); }), invalid},
        {"no publicKey", with([](json& o) { o.erase("publicKey"); }), invalid},
        {"publicKey not Base64", with([](json& o) { o["publicKey"] = "***"; }), invalid},
        {"another member not text", with([](json& o) { o["extra"] = true; }), invalid},
        {"an array", QStringLiteral("[1]"), invalid},
        {"not JSON at all", QStringLiteral("{nope"), "(decode error)"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(test::failureOf([&] { MailCollectionAuthorization::openEnvelope(k.text, recipient, aad); }).toStdString(), k.failure) << k.what;
    EXPECT_THROW(MailCollectionAuthorization::openEnvelope(with([](json& o) { o["publicKey"] = "AAAA"; }), recipient, aad), CryptoError)
        << "Base64 that is no point";
}

TEST(MailCollectionAuthorizationTest, AnAuthorizationWhoseIdIsNoUuidIsRefusedBeforeItNamesAnything)
{
    const P256PrivateKey recipient = P256PrivateKey::generate();
    const QString aad = Cipher::aad(QStringLiteral("owner-1"), QStringLiteral("mail"), mailbox);
    for (const char* id : {"../../keychain", "A", "6f1c2a3e-0000-4000-8000-0000000000a1/x", ""}) {
        const QByteArray plaintext = Json::dump(json{{"id", id}, {"email", "a@b.c"}, {"authorizationCode", "x"}});
        const QString envelope = Cipher::mailEnvelope(plaintext, Base64::encode(recipient.publicKeyX963()), aad);
        EXPECT_THROW(MailCollectionAuthorization::openEnvelope(envelope, recipient, aad), DecodeError) << id;
    }
    const std::string id = Json::toStd(mailbox);
    EXPECT_THROW(MailCollectionAuthorization::fromJson(json{{"id", id}, {"email", "a@b.c"}}), DecodeError);
    const json withExtra = {{"id", id}, {"email", "a"}, {"authorizationCode", "c"}, {"x", 1}};
    EXPECT_EQ(MailCollectionAuthorization::fromJson(withExtra), MailCollectionAuthorization(mailbox, QStringLiteral("a"), QStringLiteral("c")));
}

// Computed with an independent implementation (Python's cryptography package) from the default
// deployment constants: recipient scalar 01..20, ephemeral scalar 21..40, nonce 64..6f.
TEST(MailCollectionAuthorizationTest, KnownAnswerVector)
{
    if (BuildConstants::verificationLabel != "tavrin.verification.context.v1:\n"
        || BuildConstants::mailRecipientSalt != "tavrin.mail.recipient-envelope.v1"
        || BuildConstants::environment != "tavrin-local-cloud-0001:br-local-main-0001:v1")
        GTEST_SKIP() << "the vector is for the default deployment constants";

    QByteArray scalar(32, '\0');
    for (int i = 0; i < 32; ++i)
        scalar[i] = char(i + 1);
    const P256PrivateKey recipient = P256PrivateKey::fromRaw(scalar);
    for (int i = 0; i < 32; ++i)
        scalar[i] = char(i + 33);
    const P256PrivateKey ephemeral = P256PrivateKey::fromRaw(scalar);
    const QString aad = Cipher::aad(QStringLiteral("owner-1"), QStringLiteral("mail"), mailbox);
    const QString recipientPublic = QStringLiteral(
        "BFFcPW6545a5BNP+yn9U/c0MwemXvzddylFa0KbDtANfRTa+OlDzGPv5pUdZAqIhUCvvDVfgjFOyzApW8X2fk1Q=");
    const QString ephemeralPublic = QStringLiteral(
        "BB8UAUa/sbJR+E9N2+DUzc/Xev2YSpUg41eUAh+DErue7JlaCLH6dwTfPcwLUKlmUmP7dxH5X5+KRJxQluR8iSs=");
    const QByteArray derived = QByteArray::fromHex("6beddf0c596bfbcdeb89dd6434979ec64ef4ac8fd94a25c163e0fe591b3de003");
    const QString vector = QStringLiteral(
        R"({"envelope":"{\"ciphertext\":\"1+KB1jX83apg2Gtzf5H/Tj/9izjzqLfbXMBQ2BgrwaFf6o+eN9YpfAyZoe8lciQwdO2xARjW9udRacDy0DHTmDyijFyWPLWe3T3qMY8thgztx1dfjvJfxgWYhCLdm3OMcJoybukftERJsXh+9/NkDlgmkac3Uq40f2PSHxY=\",\"nonce\":\"ZGVmZ2hpamtsbW5v\",\"v\":1}","publicKey":"BB8UAUa/sbJR+E9N2+DUzc/Xev2YSpUg41eUAh+DErue7JlaCLH6dwTfPcwLUKlmUmP7dxH5X5+KRJxQluR8iSs="})");

    EXPECT_EQ(Base64::encode(recipient.publicKeyX963()), recipientPublic);
    EXPECT_EQ(Cipher::mailEnvelopeKey(ephemeral.sharedSecret(recipient.publicKeyX963()), aad).toHex(), derived.toHex());
    EXPECT_EQ(Cipher::mailEnvelopeKey(recipient.sharedSecret(ephemeral.publicKeyX963()), aad).toHex(), derived.toHex());

    // Another device's envelope opens here, and ours has the same layout.
    EXPECT_EQ(MailCollectionAuthorization::openEnvelope(vector, recipient, aad),
              MailCollectionAuthorization(mailbox, QStringLiteral("user@example.com"), QStringLiteral("abcd-efgh-2026")));
    const json ours = Json::parse(Cipher::mailEnvelopeWithEphemeral(authorizationJson(), recipientPublic, aad, ephemeral).toUtf8());
    ASSERT_EQ(ours.size(), 2u);
    EXPECT_EQ(Json::asString(ours["publicKey"]), ephemeralPublic);
    const CipherEnvelope inner = CipherEnvelope::fromBytes(Json::asString(ours["envelope"]).toUtf8());
    EXPECT_EQ(inner.open(derived, aad), authorizationJson());
    EXPECT_EQ(authorizationJson(),
              R"({"authorizationCode":"abcd-efgh-2026","email":"user@example.com","id":"6f1c2a3e-0000-4000-8000-0000000000a1"})");
}

} // namespace
} // namespace tavrin
