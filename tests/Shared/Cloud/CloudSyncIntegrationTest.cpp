// Sync on and off with the vault check, the device directory's sealed profiles, a temporary
// grant's data calls through the pairing endpoint and the part download cut short by the head
// watch, against a real tavrin-cloud over HTTPS.
#include "support/CloudClientFixture.h"
#include "support/PairingTestPeer.h"
#include "support/ThrottledLink.h"

#include "BuildConstants.h"
#include "Platform/Core/CancellationError.h"
#include "support/Doubles/ManualClock.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Model/Settings/SecureKeychain.h"

#include <QRegularExpression>

using namespace tavrin;
using namespace tavrin::test;
using namespace std::chrono_literals;

namespace {

// Reads the keychain anew on each call, so a check sees what the client persisted and not its
// memory. It gives nullopt when no session is stored; the tests dereference it unchecked, so they
// sign in first.
std::optional<CloudCredentials> storedSession()
{
    const auto bytes = SecureKeychain::get(QStringLiteral("cloud-session"), true);
    return bytes ? std::optional(CloudCredentials::fromJson(Json::parse(*bytes))) : std::nullopt;
}

// Gives the id in upper case. The directory test lowers one of its two ids so that both spellings
// go through the list.
QString newDevice()
{
    return Uuid::upperText(Uuid::random());
}

// A second device of an account: its own credentials in memory, written nowhere shared.
struct Device {
    std::unique_ptr<CloudAPI> api;
    // Shared with the client's persist callback, so a write made after the Device has been moved
    // still lands here. An empty optional means nothing was ever persisted, which differs from
    // persisted empty credentials.
    std::shared_ptr<std::optional<CloudCredentials>> stored = std::make_shared<std::optional<CloudCredentials>>();
};

} // namespace

class CloudSyncIntegrationTest : public CloudClientTest {
protected:
    // Builds a client whose session starts from the given credentials and whose saves go to the
    // Device instead of the keychain. The callback copies the shared pointer, not the Device, so
    // it stays valid after the return. Without arguments the client starts with default
    // credentials and a null clock option.
    Device device(std::optional<CloudCredentials> credentials = CloudCredentials(), Clock* clock = nullptr)
    {
        Device d;
        CloudAPI::Options options;
        options.initialCredentials = std::move(credentials);
        options.persistCredentials = [stored = d.stored](const CloudCredentials& c) { *stored = c; };
        options.clock = clock;
        d.api = makeClient(std::move(options));
        return d;
    }
};

TEST_P(CloudSyncIntegrationTest, TheFirstDeviceMakesTheKeyAndOthersMustProveIt)
{
    // First device: nothing stored anywhere, so a key is made, stored, and the check set up with it.
    auto first = makeClient();
    const QString email = newEmail();
    signIn(*first, email);
    // Set beforehand so that the check further down proves enable() clears the flag, and not
    // merely that it was never set.
    CloudPreferences::set(true, CloudPreferences::cloudSuspendedKey);
    // enable() returns a key only when it made one. An empty result means that sync was switched
    // on with a key that already existed.
    const auto key = settle(first->enable(std::nullopt));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 43);
    EXPECT_TRUE(first->credentials().enabled);
    EXPECT_EQ(first->credentials().recoveryKey, key);
    EXPECT_EQ(storedSession()->recoveryKey, key);
    EXPECT_TRUE(storedSession()->enabled);
    EXPECT_FALSE(CloudPreferences::boolValue(CloudPreferences::cloudSuspendedKey));

    // Switching on again keeps the check the account already holds and makes no new key.
    EXPECT_FALSE(settle(first->enable(std::nullopt)));
    EXPECT_EQ(first->credentials().recoveryKey, key);

    // Second device of the account: the typed key matches the check.
    const CloudCredentials account = first->credentials();
    // Models a device that has just signed in to the same account: the session is valid, but there
    // is no key and sync is off. The refusal cases below start from the same copy.
    CloudCredentials fresh = account;
    fresh.recoveryKey.reset();
    fresh.enabled = false;
    Device second = device(fresh);
    EXPECT_FALSE(settle(second.api->enable(*key)));
    EXPECT_TRUE(second.api->credentials().enabled);
    EXPECT_EQ(second.api->credentials().recoveryKey, key);
    ASSERT_TRUE(*second.stored);
    EXPECT_EQ((*second.stored)->recoveryKey, key);

    // A missing typed key and an empty string are separate inputs here, and both must end in the
    // same message.
    struct Refusal {
        const char* name;
        std::optional<QString> typed;
        QString message;
    };
    const QList<Refusal> refusals = {
        {"another well-formed key", CloudProtocol::newKey(), QStringLiteral("恢复密钥不匹配")},
        {"no key typed and none held", std::nullopt, QStringLiteral("请输入首次设备保存的 43 位恢复密钥")},
        {"an empty key counts as none", QString(), QStringLiteral("请输入首次设备保存的 43 位恢复密钥")},
        {"a malformed key", QStringLiteral("short"), QStringLiteral("请输入首次设备保存的 43 位恢复密钥")},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // Each case gets its own client, so a key or switch left over from one refusal could not
        // affect the next.
        Device other = device(fresh);
        EXPECT_EQ(failureOf(other.api->enable(r.typed)), r.message);
        EXPECT_FALSE(other.api->credentials().enabled);
        EXPECT_FALSE(other.api->credentials().recoveryKey);
        // Only what the token load keeps (the session as it was) reached storage.
        if (*other.stored) {
            // Storage may have been written by then, but a refused key must never be among what
            // was saved.
            EXPECT_FALSE((*other.stored)->recoveryKey);
            EXPECT_FALSE((*other.stored)->enabled);
        }
    }

    // The account's check is still the first device's.
    CloudTestClient raw(*cloud);
    raw.setBearer(settle(first->token()));
    const auto vault = raw.sync("vault");
    ASSERT_TRUE(vault.object.contains("check"));
    // Opening the envelope proves two things: it was sealed with the first device's key, and it is
    // bound to this owner and the vault label. Had a refused device replaced the check, the open
    // would fail here.
    const CipherEnvelope check = CipherEnvelope::fromJson(vault.object["check"]);
    const auto label = BuildConstants::vaultEventLabel;
    EXPECT_EQ(check.open(CloudProtocol::key(*key),
                         CloudProtocol::aad(account.owner, QString::fromUtf8(label.data(), qsizetype(label.size())))),
              QByteArray(BuildConstants::vaultProof.data(), qsizetype(BuildConstants::vaultProof.size())));
}

TEST_P(CloudSyncIntegrationTest, ADeviceHoldingAKeySetsUpTheMissingCheckWithIt)
{
    auto api = makeClient();
    signIn(*api, newEmail());
    CloudCredentials withKey = api->credentials();
    // The account is new and has no check yet, while the device already holds a key. enable() must
    // use that key, so it returns none and the held one stays unchanged.
    withKey.recoveryKey = CloudProtocol::newKey();
    Device held = device(withKey);
    EXPECT_FALSE(settle(held.api->enable(std::nullopt)));
    EXPECT_TRUE(held.api->credentials().enabled);
    EXPECT_EQ(held.api->credentials().recoveryKey, withKey.recoveryKey);
}

TEST_P(CloudSyncIntegrationTest, SwitchingOffSuspendsRotatesAndWorksOffline)
{
    auto api = makeClient();
    signIn(*api, newEmail());
    settle(api->enable(std::nullopt));
    // Taken before the switch-off so that the comparison below can show that disable() changed it.
    const auto generation = api->sharedGeneration();

    // With false, only sync is switched off: the session and the recovery key stay, which is why
    // the later enable() needs no typed key. With true, as used further down, the credentials are
    // wiped as well.
    settle(api->disable(newDevice(), false));
    EXPECT_FALSE(api->credentials().enabled);
    EXPECT_FALSE(storedSession()->enabled);
    EXPECT_TRUE(storedSession()->recoveryKey);
    EXPECT_TRUE(CloudPreferences::boolValue(CloudPreferences::cloudSuspendedKey));
    EXPECT_NE(api->sharedGeneration(), generation);

    // A client made now sees sync off even if the stored session said otherwise.
    settle(api->enable(std::nullopt));
    EXPECT_TRUE(storedSession()->enabled);
    // The stored session says enabled at this point, so only the flag can make the new client's
    // snapshot report sync as off.
    CloudPreferences::set(true, CloudPreferences::cloudSuspendedKey);
    EXPECT_FALSE(makeClient()->snapshot().enabled);

    // Offline: the announcements fail, the switch-off and the sign-out still happen.
    cloud->stop();
    // settle() expects the operation to succeed, so a failed announcement must not surface as an
    // error of disable().
    settle(api->disable(newDevice(), true));
    EXPECT_EQ(api->credentials(), CloudCredentials());
    // After a sign-out the stored item still exists but holds default credentials, hence the
    // dereference instead of a check for nullopt.
    EXPECT_EQ(*storedSession(), CloudCredentials());
}

TEST_P(CloudSyncIntegrationTest, TheDirectoryListsEveryDevicesSealedProfile)
{
    auto api = makeClient();
    signIn(*api, newEmail());
    const auto key = settle(api->enable(std::nullopt));
    ASSERT_TRUE(key);

    // Drives the phone's heartbeat without waiting. Only this client gets the manual clock; the
    // account's first client does not.
    ManualClock clock(Date::now());
    Device phone = device(api->credentials(), &clock);
    const QString phoneId = newDevice();
    const QString desktopId = newDevice().toLower();

    // One call both announces this device's profile and returns the list, so the new account shows
    // exactly one entry.
    QList<CloudDevice> listed = settle(phone.api->directory(phoneId, QStringLiteral("我的手机")));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].id(), phoneId) << "upper-case ids are kept as announced";
    EXPECT_EQ(listed[0].name(), QStringLiteral("我的手机"));
    EXPECT_EQ(listed[0].platform(), QStringLiteral("iOS"));
    EXPECT_EQ(listed[0].symbol(), QStringLiteral("iphone.gen3"));
    EXPECT_TRUE(listed[0].lastSeen());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+$")).match(*listed[0].systemVersion()).hasMatch());

    // Another device's profile, sealed for the account as a desktop would.
    CloudTestClient raw(*cloud);
    raw.setBearer(settle(api->token()));
    const auto label = BuildConstants::deviceProfileLabel;
    const json profile{{"name", "书房电脑"}, {"platform", "Windows"}, {"systemVersion", "10.0.22631"}, {"deviceType", "monitor"}};
    // The bound data is the owner plus the label joined with the device id. A profile therefore
    // opens only for the account and the id it was sealed for.
    const CipherEnvelope sealed = CipherEnvelope::seal(
        Json::dump(profile), CloudProtocol::key(*key),
        CloudProtocol::aad(api->credentials().owner, QString::fromUtf8(label.data(), qsizetype(label.size())) + desktopId));
    ASSERT_TRUE(raw.devices(json{{"id", desktopId.toStdString()}, {"envelope", sealed.toJson()}}).ok());

    // Within the heartbeat the profile is not sent again: a new name shows only once it is due.
    clock.advance(10s);
    // Only 10 seconds have passed since the first announcement, so the new name stays on the phone
    // and the list still shows the old one.
    listed = settle(phone.api->directory(phoneId, QStringLiteral("改名的手机")));
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].name(), QStringLiteral("我的手机"));
    EXPECT_EQ(listed[1].id(), desktopId);
    EXPECT_EQ(listed[1].name(), QStringLiteral("书房电脑"));
    EXPECT_EQ(listed[1].symbol(), QStringLiteral("desktopcomputer"));
    EXPECT_EQ(listed[1].systemDescription(), QStringLiteral("Windows 10"));
    // 10 s + 21 s makes 31 s since the profile was last sent, so it is due again. Had the call at
    // 10 s sent it, only 21 s would have passed.
    clock.advance(21s);
    listed = settle(phone.api->directory(phoneId, QStringLiteral("改名的手机")));
    EXPECT_EQ(listed[0].name(), QStringLiteral("改名的手机"));

    // A profile sealed for another device id is refused, and with it the whole list.
    const CipherEnvelope misbound = CipherEnvelope::seal(
        Json::dump(profile), CloudProtocol::key(*key),
        CloudProtocol::aad(api->credentials().owner, QString::fromUtf8(label.data(), qsizetype(label.size())) + phoneId));
    // Sealed for the phone's id but posted under a new one. The post itself succeeds, so the
    // mismatch is found only when the phone opens the envelope.
    ASSERT_TRUE(raw.devices(json{{"id", newDevice().toStdString()}, {"envelope", misbound.toJson()}}).ok());
    // Uses runUntilFinished() because the operation is meant to fail and its exception type is
    // checked next.
    const auto refused = runUntilFinished(phone.api->directory(phoneId, QStringLiteral("改名的手机")));
    EXPECT_TRUE(refused.threw<AuthenticationFailure>());

    // Switching off makes the next call announce the profile again.
    settle(phone.api->disable(phoneId, false));
    // The clock has not moved since the last announcement, so a heartbeat at or before now can
    // only come from disable() resetting it.
    EXPECT_LE(phone.api->heartbeat(), clock.now());
}

// Feeds hand-made entries straight to decodeDeviceProfiles(), so the owner can be made up: it only
// has to match the one used in the seal.
TEST_P(CloudSyncIntegrationTest, BadProfilesFailTheWholeList)
{
    const QString owner = QStringLiteral("owner-1");
    const QString key = CloudProtocol::newKey();
    CloudCredentials credentials;
    credentials.owner = owner;
    credentials.recoveryKey = key;
    Device d = device(credentials);
    const auto label = BuildConstants::deviceProfileLabel;
    // A JSON string is sealed as its bare text, not dumped. Dumping "not json" would add quotes
    // and make it valid JSON, and the case for unparsable content would test nothing.
    const auto entry = [&](const QString& id, const json& profile) {
        const QByteArray plain = profile.is_string() ? QByteArray::fromStdString(profile.get<std::string>()) : Json::dump(profile);
        const CipherEnvelope sealed = CipherEnvelope::seal(
            plain, CloudProtocol::key(key),
            CloudProtocol::aad(owner, QString::fromUtf8(label.data(), qsizetype(label.size())) + id));
        return json{{"id", id.toStdString()}, {"profile", sealed.toJson()}};
    };
    const QString id = newDevice();
    // The smallest profile that passes: an empty platform is allowed, unlike an empty name, and
    // the system version may be left out.
    const json good{{"name", "a"}, {"platform", ""}, {"deviceType", "tablet"}};
    // An empty message marks a case that must decode; otherwise it is the exact error expected.
    struct Case {
        const char* name;
        json entries;
        QString message;
    };
    // Faults in the system version have their own message, and unreadable JSON or an incomplete
    // envelope gives the format error; the rest count as invalid device data. The last case puts a
    // good entry first to show that no partial list is returned. The over-long values show only
    // that these lengths are refused, not where the limit lies.
    const QList<Case> cases = {
        {"good, no version", json::array({entry(id, good)}), {}},
        {"257-byte name", json::array({entry(id, {{"name", std::string(257, 'n')}, {"platform", "x"}, {"deviceType", "laptop"}})}),
         QStringLiteral("设备资料无效")},
        {"empty name", json::array({entry(id, {{"name", ""}, {"platform", "x"}, {"deviceType", "laptop"}})}),
         QStringLiteral("设备资料无效")},
        {"33-byte platform", json::array({entry(id, {{"name", "a"}, {"platform", std::string(33, 'p')}, {"deviceType", "laptop"}})}),
         QStringLiteral("设备资料无效")},
        {"unknown type", json::array({entry(id, {{"name", "a"}, {"platform", "x"}, {"deviceType", "watch"}})}),
         QStringLiteral("设备资料无效")},
        {"number value", json::array({entry(id, {{"name", "a"}, {"platform", "x"}, {"deviceType", "laptop"}, {"x", 1}})}),
         QStringLiteral("设备资料无效")},
        {"version with line feed",
         json::array({entry(id, {{"name", "a"}, {"platform", "x"}, {"deviceType", "laptop"}, {"systemVersion", "1\n"}})}),
         QStringLiteral("设备系统版本无效")},
        {"version with line separator",
         json::array({entry(id, {{"name", "a"}, {"platform", "x"}, {"deviceType", "laptop"}, {"systemVersion", "1\u2028"}})}),
         QStringLiteral("设备系统版本无效")},
        {"65-byte version",
         json::array({entry(id, {{"name", "a"}, {"platform", "x"}, {"deviceType", "laptop"}, {"systemVersion", std::string(65, '1')}})}),
         QStringLiteral("设备系统版本无效")},
        {"not json inside", json::array({entry(id, json("not json"))}), QStringLiteral("未能读取数据，因为它的格式不正确。")},
        {"id not a uuid", json::array({entry(QStringLiteral("desk-1"), good)}), QStringLiteral("设备资料无效")},
        {"no profile", json::array({json{{"id", id.toStdString()}}}), QStringLiteral("设备资料无效")},
        {"profile not an object", json::array({json{{"id", id.toStdString()}, {"profile", "x"}}}), QStringLiteral("设备资料无效")},
        {"profile missing its nonce", json::array({json{{"id", id.toStdString()}, {"profile", {{"v", 1}, {"ciphertext", "AA=="}}}}}),
         QStringLiteral("未能读取数据，因为它的格式不正确。")},
        {"good then bad", json::array({entry(id, good), json{{"id", 7}}}), QStringLiteral("设备资料无效")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const QList<CloudDevice> devices = d.api->decodeDeviceProfiles(c.entries, id);
            // Catches a bad case that decodes without throwing. A good case that throws fails in
            // the handler instead, since its expected message is empty.
            EXPECT_TRUE(c.message.isEmpty());
            ASSERT_EQ(devices.size(), 1);
            EXPECT_EQ(devices[0].symbol(), QStringLiteral("ipad"));
            EXPECT_FALSE(devices[0].systemVersion());
        } catch (const ClipboardFailure& failure) {
            EXPECT_EQ(failure.errorDescription(), c.message);
        }
    }
    // lastSeen with and without fractions; a number for temporaryExpiresAt only.
    json withTimes = entry(id, good);
    // 2026-01-02T03:04:05Z is 1767323045 seconds. The second entry has the same wall time at
    // +08:00, so it lies 28800 seconds earlier, and its .250 gives 1767294245.25, which a double
    // holds exactly.
    withTimes["lastSeen"] = "2026-01-02T03:04:05Z";
    withTimes["temporaryExpiresAt"] = 1767225600000;
    json fractional = entry(id, good);
    fractional["lastSeen"] = "2026-01-02T03:04:05.250+08:00";
    // The same number as text is ignored and leaves the expiry empty; it does not fail the list.
    fractional["temporaryExpiresAt"] = "1767225600000";
    json unparsable = entry(id, good);
    // An unreadable time is dropped as well, unlike a bad profile, which would fail every entry.
    unparsable["lastSeen"] = "yesterday";
    const QList<CloudDevice> timed = d.api->decodeDeviceProfiles(json::array({withTimes, fractional, unparsable}), id);
    ASSERT_EQ(timed.size(), 3);
    EXPECT_EQ(timed[0].lastSeen()->unixSeconds(), 1767323045.0);
    EXPECT_EQ(timed[0].temporaryExpiresAt(), 1767225600000);
    EXPECT_EQ(timed[1].lastSeen()->unixSeconds(), 1767294245.25);
    EXPECT_FALSE(timed[1].temporaryExpiresAt());
    EXPECT_FALSE(timed[2].lastSeen());

    CloudCredentials noKey = credentials;
    noKey.recoveryKey.reset();
    Device keyless = device(noKey);
    // Without a key no profile can be sealed or opened, so directory() ends with a request to
    // configure one.
    EXPECT_EQ(failureOf(keyless.api->directory(id, QStringLiteral("a"))), QStringLiteral("请先配置恢复密钥"));
}

// Runs the whole pairing in SetUp(), so each test starts with a live grant that belongs to it
// alone and may revoke it freely.
class CloudGrantIntegrationTest : public CloudSyncIntegrationTest {
protected:
    // Account A's desktop gives a signed-out phone a 24-hour grant; the phone's client holds it.
    void SetUp() override
    {
        CloudSyncIntegrationTest::SetUp();
        // Without a cloud there is nothing to pair against, and the members below stay empty.
        if (!cloud)
            return;
        owner = makeClient();
        signIn(*owner, newEmail());
        // The account is new, so enable() makes the key and returns it. The desktop later hands
        // this same key over.
        recoveryKey = settle(owner->enable(std::nullopt)).value_or(QString());
        ownerHttp = client();
        ownerHttp->setBearer(settle(owner->token()));
        anonymousHttp = client();
        const QString anonymous = QString::fromStdString(anonymousHttp->fetchAnonymousToken().object.value("token", ""));
        desktop = std::make_unique<PairingTestPeer>(*ownerHttp, QStringLiteral("desktop"), ownerHttp->bearer());
        phone = std::make_unique<PairingTestPeer>(*anonymousHttp, QStringLiteral("phone"), anonymous);
        // The steps must run in this order, as each needs the one before: create gives the QR
        // data, join gives the record for the phone's hello, the desktop's confirm gives the
        // record the key is sealed over, and finish gives the receipt with the expiry.
        ASSERT_TRUE(desktop->create(true).ok());
        const auto joined = phone->join(desktop->qr(), false);
        ASSERT_TRUE(joined.ok()) << joined.body.toStdString();
        const PairingRecord record = PairingRecord::fromJson(joined.object);
        ASSERT_TRUE(phone->step(QStringLiteral("/pair/confirm"),
                                {{"hello", PairingWire::hello(desktop->qr(), record).toStdString()}}).ok());
        const PairingRecord confirmed = PairingRecord::fromJson(desktop->step(QStringLiteral("/pair/confirm")).object);
        ASSERT_TRUE(desktop->step(QStringLiteral("/pair/key"),
                                  {{"envelope", PairingWire::seal(recoveryKey, desktop->exchange, desktop->qr(), confirmed,
                                                                  PairingWire::Side::desktop).toJson()}}).ok());
        const auto finished = phone->step(QStringLiteral("/pair/finish"));
        const PairingRecord done = PairingRecord::fromJson(finished.object);
        ASSERT_EQ(done.state, QStringLiteral("consumed"));
        // The grant is made of the pair id, the phone's token, its encoded signing key, the expiry
        // and transport version 2. A missing expiry would become 0, which is long past, so the
        // grant would count as expired.
        grant = TemporaryCloudGrant(desktop->pairId, phone->token, PairingWire::encode(phone->signing.rawRepresentation()),
                                    done.receipt->expiresAt.value_or(0), 2);
    }

    // Credentials as the borrowed phone holds them: the account's owner and key, with the grant in
    // place of an account sign-in. The owner must be the real one, since it is part of what
    // envelopes are bound to.
    CloudCredentials granted() const
    {
        CloudCredentials c;
        c.owner = owner->credentials().owner;
        c.recoveryKey = recoveryKey;
        c.temporary = grant;
        return c;
    }

    std::unique_ptr<CloudAPI> owner;
    QString recoveryKey;
    std::unique_ptr<CloudTestClient> ownerHttp;
    std::unique_ptr<CloudTestClient> anonymousHttp;
    std::unique_ptr<PairingTestPeer> desktop;
    std::unique_ptr<PairingTestPeer> phone;
    TemporaryCloudGrant grant;
};

TEST_P(CloudGrantIntegrationTest, AGrantMakesItsDataCallsThroughThePairingEndpoint)
{
    Device held = device(granted());
    LogCapture log;
    const json head = settle(held.api->rpc(QStringLiteral("head")));
    EXPECT_TRUE(head.contains("cursor"));
    EXPECT_TRUE(settle(held.api->metadataRPC(QStringLiteral("pull"), json{{"after", "0"}})).contains("changes"));
    EXPECT_TRUE(settle(held.api->rpc(QStringLiteral("vault"))).contains("check"));
    const QList<CloudDevice> devices = settle(held.api->directory(phone->deviceId, QStringLiteral("借来的手机")));
    // Looks the phone up by id, so the check does not depend on the order of the list.
    const auto mine = std::find_if(devices.begin(), devices.end(), [&](const CloudDevice& d) { return d.id() == phone->deviceId; });
    ASSERT_NE(mine, devices.end());
    EXPECT_EQ(mine->temporaryExpiresAt(), grant.expiresAt);
    EXPECT_FALSE(settle(held.api->enable(std::nullopt)));
    EXPECT_TRUE(held.api->credentials().enabled);
    // The five are head, pull, vault, directory and enable, one request each. The counts come
    // before the refused calls below, which would otherwise be able to add to them.
    EXPECT_EQ(log.count(QStringLiteral("operation=/grant/data route=neon ")), 5);
    EXPECT_EQ(log.count(QStringLiteral("operation=anonymous ")), 1) << "one anonymous token for every call";
    EXPECT_EQ(log.count(QStringLiteral("operation=token ")), 0) << "no account token";

    // What the grant may not do, it is told in the pairing endpoint's words.
    EXPECT_EQ(failureOf(held.api->metadataRPC(QStringLiteral("put"), json::object())),
              QStringLiteral("临时连接无权执行此操作"));
    // The key typed here is the right one, so the refusal is about the grant and not about a
    // mismatch.
    EXPECT_EQ(failureOf(held.api->enable(recoveryKey)), QStringLiteral("临时连接不能替换恢复密钥"));
    // Being refused an action leaves the grant in place; only its end clears the session.
    EXPECT_TRUE(held.api->credentials().temporary);
}

TEST_P(CloudGrantIntegrationTest, AnEndedGrantClearsTheSessionAndAnOutdatedOneSendsNothing)
{
    struct Case {
        const char* name;
        std::int64_t expiresAt;
        std::optional<std::int64_t> version;
        QString message;
        // Whether the failure also wipes the session. An ended grant does; an outdated protocol
        // version leaves it for the user to sign out of.
        bool cleared;
    };
    const std::int64_t now = Date::now().truncatedUnixMilliseconds();
    // The first case uses the present moment, so a grant whose expiry has just been reached
    // already counts as ended. The second is both expired and without a version, and its message
    // shows that expiry is judged first.
    const QList<Case> cases = {
        {"expired now", now, 2, QStringLiteral("24 小时临时授权已到期，请重新扫码"), true},
        {"expired and outdated", now - 1000, std::nullopt, QStringLiteral("24 小时临时授权已到期，请重新扫码"), true},
        {"version 1", grant.expiresAt, 1, QStringLiteral("扫码协议已更新，请退出临时连接后重新扫码"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudCredentials credentials = granted();
        credentials.temporary->expiresAt = c.expiresAt;
        credentials.temporary->transportVersion = c.version;
        Device held = device(credentials);
        LogCapture log;
        EXPECT_EQ(failureOf(held.api->rpc(QStringLiteral("head"))), c.message);
        // The second call shows the state left behind: a cleared client asks for a sign-in like
        // any signed-out one, while an outdated grant repeats its own message.
        EXPECT_EQ(failureOf(held.api->metadataRPC(QStringLiteral("pull"))), c.cleared ? QStringLiteral("请先登录") : c.message);
        EXPECT_EQ(held.api->credentials().temporary.has_value(), !c.cleared);
        // The epoch goes from 0 to 1 when the session is cleared and stays at 0 when it is kept.
        EXPECT_EQ(held.api->epoch(), c.cleared ? 1 : 0);
        EXPECT_EQ(log.count(QStringLiteral("cloud operation=")), 0) << "nothing sent";
    }

    // Revoked at the server: the grant's own error code ends it here.
    Device held = device(granted());
    // A call that succeeds first, so the later failure can only come from the revocation.
    settle(held.api->rpc(QStringLiteral("head")));
    const auto revoked = phone->send(phone->outer(QStringLiteral("/grant/revoke"),
                                                  json{{"id", grant.id.toStdString()}, {"token", grant.token.toStdString()}}));
    ASSERT_TRUE(revoked.ok()) << revoked.body.toStdString();
    EXPECT_EQ(failureOf(held.api->rpc(QStringLiteral("head"))), QStringLiteral("临时授权已到期或撤销，请重新扫码"));
    EXPECT_EQ(held.api->credentials(), CloudCredentials());
    EXPECT_EQ(held.api->epoch(), 1);
    // The wipe must reach storage too, otherwise a restart would bring the ended grant back.
    ASSERT_TRUE(*held.stored);
    EXPECT_EQ(**held.stored, CloudCredentials());
}

TEST_P(CloudSyncIntegrationTest, APartDownloadEndsAsSoonAsTheHeadMovesOn)
{
    auto api = makeClient();
    signIn(*api, newEmail());
    // This local name hides the fixture's device() helper for the rest of the test, so the second
    // client below is built by hand.
    const QString device = Uuid::lowerText(Uuid::random());
    const std::string id = uuid();
    const std::string data(524288, 'A');
    const std::string digest = digestOf(data);
    // Part 0 is 524288 bytes and part 1 only four, which gives one download large enough to hold
    // on the way and one that returns at once. The commit comes after both are staged.
    for (int part = 0; part < 2; ++part) {
        json stage = publishBody(id, device.toStdString(), part == 0 ? data : std::string("tail"), digest);
        stage["parts"] = 2;
        stage["part"] = part;
        settle(api->rpc(QStringLiteral("stage"), stage));
    }
    settle(api->rpc(QStringLiteral("commit"), json{{"id", id}, {"digest", digest}, {"historyOnly", false}}));
    // The cursor arrives as decimal text and is parsed to an unsigned 64-bit number for
    // recentPart().
    const auto headOf = [&] {
        return std::stoull(settle(api->rpc(QStringLiteral("head")))["cursor"].get<std::string>());
    };
    const std::uint64_t head = headOf();

    // Quick answer: the part itself, before any head poll.
    {
        LogCapture log;
        const auto part = settle(api->recentPart(QString::fromStdString(id), 1, head));
        ASSERT_TRUE(part);
        EXPECT_EQ((*part)["data"], "tail");
        EXPECT_EQ(log.count(QStringLiteral("operation=head ")), 0);
    }

    // The big part is held on the way; the head stays where it was, so the download goes on
    // until it is let through.
    CloudAPI::Options options;
    ThrottledLink link(cloud->restBase());
    options.endpoints = CloudEndpoints::at(link.base(), cloud->relayBase());
    options.initialCredentials = api->credentials();
    // Saves are dropped so that this second client cannot overwrite the stored session of the
    // first.
    options.persistCredentials = [](const CloudCredentials&) {};
    CloudAPI slow(options);
    // Loads the token before the link is held, so that a held connection later belongs to the
    // download and not to the token request.
    settle(slow.token());
    {
        LogCapture log;
        link.hold();
        auto pending = watch(slow.recentPart(QString::fromStdString(id), 0, head));
        // Waits for two head polls, not one, to show that the watch keeps asking while the head is
        // unchanged.
        ASSERT_TRUE(runUntil([&] { return log.count(QStringLiteral("operation=head ")) >= 2; }));
        EXPECT_FALSE(pending->finished());
        link.release();
        runUntilFinished(pending);
        // The outer value says the operation ended without an exception, the inner one that it
        // brought a part. Giving up for a newer head leaves the inner one empty.
        ASSERT_TRUE(pending->value && *pending->value);
        EXPECT_EQ((**pending->value)["data"].get_ref<const std::string&>().size(), data.size());
    }

    // Another device publishes meanwhile: the head moves past what the download was based on.
    {
        LogCapture log;
        link.hold();
        auto pending = watch(slow.recentPart(QString::fromStdString(id), 0, head));
        // The publish must happen while the download is under way, so the test first waits until
        // the link holds a connection.
        ASSERT_TRUE(runUntil([&] { return link.heldConnections() > 0; }));
        auto other = client();
        other->setBearer(settle(api->token()));
        ASSERT_TRUE(other->sync("publish", publishBody(uuid(), device.toStdString(), "x", digestOf("x"))).ok());
        runUntilFinished(pending);
        ASSERT_TRUE(pending->value);
        EXPECT_FALSE(*pending->value) << "given up for the newer head";
        // The part is asked for once: after giving up, recentPart() leaves any retry to its
        // caller.
        EXPECT_EQ(log.count(QStringLiteral("operation=part ")), 1);
        EXPECT_EQ(log.count(QStringLiteral("url_error=-999")), 1) << "the download was cancelled";
        link.release();
    }

    // Failures of the part call are the operation's.
    EXPECT_TRUE(failureOf(api->recentPart(QStringLiteral("not-an-event"), -1, headOf()))
                    .startsWith(QStringLiteral("云端请求失败（HTTP 4")));

    // A caller's stop ends both sides.
    link.hold();
    std::stop_source stop;
    // The publish above has already moved the cursor past head, so passing head alone would let
    // the watch end the download by itself. A base 10 higher leaves the caller's stop as the
    // cause.
    auto stopped = watch(slow.recentPart(QString::fromStdString(id), 0, head + 10, stop.get_token()));
    ASSERT_TRUE(runUntil([&] { return link.heldConnections() > 0; }));
    stop.request_stop();
    runUntilFinished(stopped);
    // A caller's stop surfaces as an exception, whereas a newer head gives an empty result, so
    // callers can tell the two apart.
    EXPECT_TRUE(stopped->threw<CancellationError>());
}

TAVRIN_CLOUD_CLIENT_SUITE(CloudSyncIntegrationTest);
// The derived fixture is a suite of its own and does not take over the base suite's tests, so it
// needs its own line.
TAVRIN_CLOUD_CLIENT_SUITE(CloudGrantIntegrationTest);
