// The cloud client's pairing rules without the network: the join base, allowed session calls,
// records of this deployment, the receipt memory and what a consumed pairing installs.
#include "BuildConstants.h"
#include "Platform/Crypto/Crypto.h"
#include "Shared/Cloud/Pairing/CloudPairing.h"
#include "Shared/Cloud/Pairing/PairingReceipts.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "support/Probes.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using test::failureOf;

// Fixed clock in milliseconds. The install tests pass it in, so expiry checks don't depend on the
// time of the run.
const std::int64_t now = 1'800'000'000'000;

// Credentials of an ordinary session with cookie, owner and email. `nullopt` as the key gives an
// account that is signed in but holds no recovery key yet.
CloudCredentials signedIn(const QString& owner, std::optional<QString> key)
{
    CloudCredentials c;
    c.cookie = QStringLiteral("tavrin-cloud.session_token=abc");
    c.owner = owner;
    c.email = QStringLiteral("a@example.test");
    c.recoveryKey = std::move(key);
    return c;
}

// Credentials that rest on a temporary grant alone: there is an owner, but neither a cookie nor a
// recovery key.
CloudCredentials withGrant()
{
    CloudCredentials c;
    c.owner = QStringLiteral("owner");
    c.temporary = TemporaryCloudGrant("g", "t", "s", now + 1000, 2);
    return c;
}

// Seals the fixed proof text under the key, with the owner and the event label as associated data.
// Opening it therefore needs the same key and the same owner; a change of either one fails
// authentication instead of giving other text.
CipherEnvelope vaultFor(const QString& key, const QString& owner)
{
    return CipherEnvelope::seal(QByteArray(BuildConstants::vaultProof.data(), qsizetype(BuildConstants::vaultProof.size())),
                                CloudProtocol::key(key),
                                CloudProtocol::aad(owner, QString::fromLatin1(BuildConstants::vaultEventLabel.data(),
                                                                              qsizetype(BuildConstants::vaultEventLabel.size()))));
}

TEST(CloudPairingTest, PrepareBodyAndAllowedSessionCalls)
{
    struct Case {
        const char* name;
        CloudCredentials credentials;
        bool hasKey;
    };
    // A recovery key that is left without an account. It must be reported as `hasKey` false, so a
    // stored key alone is not enough.
    CloudCredentials keyWithoutOwner;
    keyWithoutOwner.recoveryKey = CloudProtocol::newKey();
    const Case cases[] = {
        {"signed in with a key", signedIn("o", CloudProtocol::newKey()), true},
        {"signed in without a key", signedIn("o", std::nullopt), false},
        {"signed out with a stored key", keyWithoutOwner, false},
        {"signed out", CloudCredentials(), false},
    };
    for (const Case& c : cases) {
        const json body = CloudPairing::prepareBody(c.credentials, QStringLiteral("DEV-1"));
        EXPECT_EQ(body, (json{{"deviceId", "DEV-1"}, {"hasKey", c.hasKey}})) << c.name;
    }
    // `failureOf` turns what the call throws into text to compare. A device that lives on a
    // temporary grant can't start a pairing for another device.
    EXPECT_EQ(failureOf([] { CloudPairing::prepareBody(withGrant(), "d"); }), "临时授权设备不能继续授权其他设备");

    // Each of these paths is accepted for plain credentials, even signed-out ones, and refused as
    // soon as the credentials carry a temporary grant.
    for (const char* path : {"/pair/join", "/pair/state", "/pair/select", "/pair/confirm", "/pair/key", "/pair/finish",
                             "/pair/cancel"}) {
        EXPECT_EQ(failureOf([&] { CloudPairing::checkRequest(path, CloudCredentials()); }), "(no failure)") << path;
        EXPECT_EQ(failureOf([&] { CloudPairing::checkRequest(path, withGrant()); }), "无效的配对请求") << path;
    }
    // Paths must match exactly: a trailing slash, other letter case or an empty path is refused.
    // "/pair/prepare" is refused here as well, although it belongs to the same family of calls.
    for (const char* path : {"/pair/prepare", "/grant/data", "/pair/create", "/pair/join/", "", "/PAIR/JOIN"})
        EXPECT_EQ(failureOf([&] { CloudPairing::checkRequest(path, CloudCredentials()); }), "无效的配对请求") << path;
}

TEST(CloudPairingTest, OnlyRecordsOfVersionTwoForThisDeploymentAreRead)
{
    // A record that passes every check. Each case below departs from it in one place, so the
    // failure can be put down to that place.
    const json good{{"version", 2},
                    {"id", "p"},
                    {"environment", Json::toStd(CloudProtocol::environment())},
                    {"state", "pending"},
                    {"expiresAt", now},
                    {"desktop", {{"deviceId", "d"}, {"publicKey", "k"}, {"signingKey", "s"}, {"tokenHash", "h"}}},
                    {"confirmations", {{"desktop", false}, {"phone", false}}}};
    struct Case {
        const char* name;
        // Applied as a JSON merge patch: null removes a key, and nested objects are merged.
        // {"confirmations": {"phone": 1}} therefore keeps `desktop` false and spoils only `phone`.
        json patch;
        const char* expected;
    };
    // Two kinds of refusal are told apart. A missing version still decodes, because the field is
    // optional, and then fails the protocol check. A version given as text "2" already fails in
    // decoding and never gets the message about updating both ends.
    const Case cases[] = {
        {"as sent", json::object(), "(no failure)"},
        {"version 1", {{"version", 1}}, "扫码协议或环境不匹配，请更新两端后重新扫码"},
        {"no version", {{"version", nullptr}}, "扫码协议或环境不匹配，请更新两端后重新扫码"},
        {"other deployment", {{"environment", "other"}}, "扫码协议或环境不匹配，请更新两端后重新扫码"},
        {"version as text", {{"version", "2"}}, "(decode error)"},
        {"no desktop", {{"desktop", nullptr}}, "(decode error)"},
        {"confirmation not a Boolean", {{"confirmations", {{"phone", 1}}}}, "(decode error)"},
    };
    for (const Case& c : cases) {
        json answer = good;
        answer.merge_patch(c.patch);
        EXPECT_EQ(failureOf([&] { CloudPairing::readRecord(answer); }), QString::fromUtf8(c.expected)) << c.name;
    }
}

TEST(CloudPairingTest, ReceiptsKeepConsumedRecordsOfTheirEpochAndStartOverPastEight)
{
    // Sets only the id and the state; the other fields keep their defaults.
    auto record = [](const QString& id, const char* state) {
        PairingRecord r;
        r.id = id;
        r.state = QString::fromLatin1(state);
        return r;
    };
    PairingReceipts receipts;
    receipts.remember(record("pending", "pending"), 0);
    EXPECT_EQ(receipts.size(), 0) << "only consumed records are receipts";
    // Fills the memory to exactly eight receipts, all in epoch 0, without triggering the reset.
    for (int i = 1; i <= 8; ++i)
        receipts.remember(record(QString::number(i), "consumed"), 0);
    EXPECT_EQ(receipts.size(), 8);
    // Id "8" is already stored, but under epoch 0. The count is what triggers the reset, so the
    // repeated id empties the memory too, and only the new entry of epoch 1 is left.
    receipts.remember(record("8", "consumed"), 1);
    EXPECT_EQ(receipts.size(), 1) << "an insert that finds eight receipts empties the memory first";
    EXPECT_FALSE(receipts.find("8", 0)) << "a receipt belongs to the epoch it arrived in";
    EXPECT_TRUE(receipts.find("8", 1));
    // Starts with one receipt, "8". Ids 101 to 107 bring the count to eight; 108 then finds eight,
    // clears them and stays alone.
    for (int i = 1; i <= 8; ++i)
        receipts.remember(record(QString::number(100 + i), "consumed"), 1);
    EXPECT_EQ(receipts.size(), 1) << "nine distinct inserts leave the ninth alone";
    EXPECT_TRUE(receipts.find("108", 1));
}

// GoogleTest builds a new fixture for each test, so signing key, recovery key and token are fresh
// each time. `consumed` derives its record from these members, which is why the same members have
// to be passed to `install` for it to succeed.
class InstallTest : public ::testing::Test {
protected:
    P256PrivateKey signing = P256PrivateKey::generate();
    QString key = CloudProtocol::newKey();
    QString token = PairingWire::encode(PairingWire::random());

    // Builds a record that `install` accepts for this phone. `owner` goes into both the decision
    // and the vault's associated data; if the two differed, the vault would not open.
    PairingRecord consumed(const char* kind, const QString& owner)
    {
        PairingRecord r;
        r.version = 2;
        r.id = QStringLiteral("pair-1");
        r.environment = CloudProtocol::environment();
        r.state = QStringLiteral("consumed");
        // The record itself has already expired by one millisecond, and installing still succeeds.
        // The expiry that counts for `install` is the one of the receipt.
        r.expiresAt = now - 1;
        PairingPeer phone;
        phone.deviceId = QStringLiteral("PHONE");
        phone.publicKey = QStringLiteral("x");
        // Public half of `signing`. `install` receives the private key and refuses when the two
        // don't belong together.
        phone.signingKey = PairingWire::encode(signing.publicKeyX963());
        // The record carries only the hash of the token, while the token itself is handed to
        // `install` and checked against it.
        phone.tokenHash = PairingWire::tokenHash(token);
        r.phone = phone;
        PairingDecision d;
        d.kind = QString::fromLatin1(kind);
        d.source = QStringLiteral("desktop");
        d.target = QStringLiteral("phone");
        d.ownerId = owner;
        r.decision = d;
        r.vault = vaultFor(key, owner);
        PairingRecord::Receipt receipt;
        // One day after `now`: 86,400,000 milliseconds. A temporary grant takes this value over as
        // its own expiry.
        receipt.expiresAt = now + 86'400'000;
        r.receipt = receipt;
        return r;
    }
};

TEST_F(InstallTest, EveryCheckOfTheConsumedRecordRefusesWithItsMessage)
{
    // Signed in as owner-1 while the records below are granted by owner-2. A temporary grant may
    // come from another account, so the unchanged record installs without failure.
    const CloudCredentials phone = signedIn("owner-1", std::nullopt);
    struct Case {
        const char* name;
        std::function<void(PairingRecord&)> change;
        const char* expected;
    };
    // Each row breaks one part of a valid record. The first message covers an unfinished or
    // foreign pairing and a vault with the wrong content, the second covers the receipt and the
    // token, the last a kind that can't be installed. An expiry equal to `now` already counts as
    // expired; it has to lie later.
    const Case cases[] = {
        {"as granted", [](PairingRecord&) {}, "(no failure)"},
        {"not consumed", [](PairingRecord& r) { r.state = "pending"; }, "扫码授权尚未完成或密钥不匹配"},
        {"another pairing", [](PairingRecord& r) { r.id = "pair-2"; }, "扫码授权尚未完成或密钥不匹配"},
        {"no phone", [](PairingRecord& r) { r.phone.reset(); }, "扫码授权尚未完成或密钥不匹配"},
        {"another phone key",
         [](PairingRecord& r) { r.phone->signingKey = PairingWire::encode(P256PrivateKey::generate().publicKeyX963()); },
         "扫码授权尚未完成或密钥不匹配"},
        {"no decision", [](PairingRecord& r) { r.decision.reset(); }, "扫码授权尚未完成或密钥不匹配"},
        {"decided for the desktop", [](PairingRecord& r) { r.decision->target = "desktop"; }, "扫码授权尚未完成或密钥不匹配"},
        {"no target", [](PairingRecord& r) { r.decision->target.reset(); }, "扫码授权尚未完成或密钥不匹配"},
        {"no owner", [](PairingRecord& r) { r.decision->ownerId.reset(); }, "扫码授权尚未完成或密钥不匹配"},
        {"no vault", [](PairingRecord& r) { r.vault.reset(); }, "扫码授权尚未完成或密钥不匹配"},
        {"vault of another constant",
         [this](PairingRecord& r) {
             // Sealed with the right key and owner, so this vault opens; only its text is not the
             // expected proof. That is why the row expects the ordinary refusal message and not an
             // authentication error.
             r.vault = CipherEnvelope::seal("not the proof", CloudProtocol::key(key),
                                            CloudProtocol::aad("owner-2", QString::fromLatin1(BuildConstants::vaultEventLabel.data(), 11)));
             r.decision->ownerId = "owner-2";
         },
         "扫码授权尚未完成或密钥不匹配"},
        {"no receipt", [](PairingRecord& r) { r.receipt.reset(); }, "临时授权凭证无效"},
        {"receipt without expiry", [](PairingRecord& r) { r.receipt->expiresAt.reset(); }, "临时授权凭证无效"},
        {"expiring this millisecond", [](PairingRecord& r) { r.receipt->expiresAt = now; }, "临时授权凭证无效"},
        {"another token", [](PairingRecord& r) { r.phone->tokenHash = PairingWire::tokenHash("other"); }, "临时授权凭证无效"},
        {"unknown kind", [](PairingRecord& r) { r.decision->kind = "noop"; }, "扫码认证账号已变化"},
    };
    for (const Case& c : cases) {
        // A fresh record for every row, so changes don't add up.
        PairingRecord row = consumed("temporary", "owner-2");
        c.change(row);
        EXPECT_EQ(failureOf([&] { CloudPairing::install(phone, row, "pair-1", key, token, signing, now); }),
                  QString::fromUtf8(c.expected))
            << c.name;
    }
    // The key is well formed but not the one the vault was sealed with. The authentication error
    // of the opening reaches the caller as it is and is not turned into one of the messages above.
    EXPECT_THROW(CloudPairing::install(phone, consumed("temporary", "owner-2"), "pair-1", CloudProtocol::newKey(), token,
                                       signing, now),
                 AuthenticationFailure)
        << "a key that does not open the vault fails with the opening error";
}

TEST_F(InstallTest, TemporaryGrantReplacesTheSessionAndPermanentKeyKeepsIt)
{
    const CloudCredentials other = signedIn("owner-1", std::nullopt);
    // The grant comes from owner-2 while owner-1 is signed in. The result takes the owner of the
    // decision and drops the cookie, so nothing of the previous session is mixed with the grant.
    const CloudCredentials temporary = CloudPairing::install(other, consumed("temporary", "owner-2"), "pair-1", key, token,
                                                             signing, now);
    EXPECT_EQ(temporary.cookie, "");
    EXPECT_EQ(temporary.email, "临时授权连接");
    EXPECT_EQ(temporary.owner, "owner-2");
    EXPECT_EQ(temporary.recoveryKey, key);
    EXPECT_TRUE(temporary.enabled);
    ASSERT_TRUE(temporary.temporary);
    // The grant keeps the private signing key in encoded raw form next to the token, and takes its
    // expiry from the receipt, not from the record.
    EXPECT_EQ(*temporary.temporary,
              TemporaryCloudGrant("pair-1", token, PairingWire::encode(signing.rawRepresentation()), now + 86'400'000, 2));

    // Here the decision names the account that is already signed in. Cookie and email stay, the
    // recovery key is added, and no grant is stored.
    const CloudCredentials permanent = CloudPairing::install(other, consumed("permanent-key", "owner-1"), "pair-1", key,
                                                             token, signing, now);
    EXPECT_EQ(permanent.cookie, other.cookie);
    EXPECT_EQ(permanent.email, other.email);
    EXPECT_EQ(permanent.recoveryKey, key);
    EXPECT_TRUE(permanent.enabled);
    EXPECT_FALSE(permanent.temporary);

    // A permanent key goes only to the account it was decided for: owner-1 is signed in, the
    // decision names owner-3.
    EXPECT_EQ(failureOf([&] {
                  CloudPairing::install(other, consumed("permanent-key", "owner-3"), "pair-1", key, token, signing, now);
              }),
              "扫码认证账号已变化");
    // Without a signed-in account there is no owner to match, which is refused with the same
    // message.
    EXPECT_EQ(failureOf([&] {
                  CloudPairing::install(CloudCredentials(), consumed("permanent-key", "owner-3"), "pair-1", key, token,
                                        signing, now);
              }),
              "扫码认证账号已变化");
}

TEST(CloudPairingVaultTest, ProvesOnlyTheKeyAndOwnerTheCheckWasSealedFor)
{
    const QString key = CloudProtocol::newKey();
    const CipherEnvelope check = vaultFor(key, "o");
    EXPECT_TRUE(CloudPairing::provesVault(check, key, "o"));
    // The key is right but the owner is not. The owner is part of the associated data, so the
    // vault doesn't open.
    EXPECT_THROW(CloudPairing::provesVault(check, key, "p"), AuthenticationFailure);
    EXPECT_THROW(CloudPairing::provesVault(check, CloudProtocol::newKey(), "o"), AuthenticationFailure);
    // A malformed key fails with another exception type than a well-formed wrong one, so callers
    // can tell the two apart.
    EXPECT_THROW(CloudPairing::provesVault(check, "short", "o"), ClipboardFailure);
}

} // namespace
} // namespace tavrin
