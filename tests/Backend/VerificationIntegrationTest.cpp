// clipboard_verification_v1 over HTTPS: code records, deletes and clears, collectors, mailboxes and leases.
#include "support/CloudBackendFixture.h"

#include "Platform/Crypto/P256.h"

#include <QDateTime>

namespace tavrin::test {
namespace {

// The helpers build valid records and clients, so a test changes just the field it is about. A
// test starts with deviceAccount for a new account and adds sibling for a second device of it. All
// tests run through the backend parameter set at the end.
class VerificationIntegrationTest : public CloudBackendTest {
protected:
    static qint64 now() { return QDateTime::currentMSecsSinceEpoch(); }
    // The same seed gives the same digest, so two records built from "123456" under different ids
    // count as the same code.
    static std::string b64url(const std::string& seed)
    {
        return Base64::encodeUrl(Crypto::sha256(QByteArray::fromStdString(seed))).toStdString();
    }
    // A new key pair on each call, so registering twice means a changed key. The private half is
    // dropped because no test opens an envelope; the ones used here are plain text.
    static std::string publicKey() { return Base64::encode(P256PrivateKey::generate().publicKeyX963()).toStdString(); }
    // The seed fixes the digest and also appears in the envelope. With the default two minutes, a
    // record received at t - 1000 expires at t + 119000.
    static json record(const std::string& id, const std::string& seed, qint64 receivedAt, qint64 lifetime = 120'000)
    {
        return json{{"id", id}, {"digest", b64url(seed)}, {"envelope", "{\"v\":1,\"sealed\":\"" + seed + "\"}"},
                    {"receivedAt", receivedAt}, {"expiresAt", receivedAt + lifetime}};
    }
    std::unique_ptr<CloudTestClient> deviceAccount(const std::string& device)
    {
        auto c = account();
        c->setDevice(QString::fromStdString(device));
        return c;
    }
    // The same account seen from another device.
    std::unique_ptr<CloudTestClient> sibling(const CloudTestClient& of, const std::string& device)
    {
        // A new client with the other's bearer is the same account; the device id alone tells them
        // apart.
        auto c = client();
        c->setBearer(of.bearer());
        c->setDevice(QString::fromStdString(device));
        return c;
    }
};

TEST_P(VerificationIntegrationTest, PublishedCodesAreReadOnceByDigestAndExpire)
{
    const std::string device = upperUuid();
    auto c = deviceAccount(device);
    auto empty = c->verification("read", json{{"since", 0}});
    ASSERT_EQ(empty.status, 200) << empty.body.toStdString();
    EXPECT_EQ(empty.object["clearedBefore"], 0);
    EXPECT_EQ(empty.object["records"], json::array());
    EXPECT_EQ(empty.object["sequence"], 0);
    EXPECT_EQ(empty.object["mailboxes"], json::array());

    const qint64 t = now();
    const json first = record("code-1", "123456", t - 1000);
    auto accepted = c->verification("publish", json{{"record", first}});
    ASSERT_EQ(accepted.status, 200) << accepted.body.toStdString();
    EXPECT_EQ(accepted.object["accepted"], "code-1");
    EXPECT_EQ(c->verification("publish", json{{"record", first}}).object["accepted"], "code-1") << "a repeat is accepted";

    // The same code by digest from another path is accepted without a second copy.
    json sameDigest = record("code-1b", "123456", t - 500);
    // The answer echoes the id that was sent, although no record is stored under it, as the read
    // below shows.
    EXPECT_EQ(c->verification("publish", json{{"record", sameDigest}}).object["accepted"], "code-1b");
    json viaCompat = record("code-1c", "other", t - 400);
    // The record's own digest is new, but the middle compatibility digest matches the first code,
    // which is enough to treat it as the same one. A list holds three digests; a list of two is
    // refused further down.
    viaCompat["compatibilityDigests"] = json{b64url("a"), b64url("123456"), b64url("c")};
    EXPECT_EQ(c->verification("publish", json{{"record", viaCompat}}).status, 200);

    auto read = c->verification("read", json{{"since", 0}});
    ASSERT_EQ(read.object["records"].size(), 1u);
    // Compares the whole object, so a digest or other extra field in the answer would fail here.
    EXPECT_EQ(read.object["records"][0], (json{{"id", "code-1"}, {"envelope", first["envelope"]},
                                               {"receivedAt", first["receivedAt"]}, {"expiresAt", first["expiresAt"]}}));
    const qint64 sequence = read.object["sequence"];
    // Four publishes, one stored record: a repeat or a match by digest must not advance the
    // sequence.
    EXPECT_EQ(sequence, 1);
    // The since value is exclusive: reading after 1 no longer returns the record with sequence 1.
    EXPECT_EQ(c->verification("read", json{{"since", sequence}}).object["records"].size(), 0u);

    struct Case {
        const char* what;
        json record;
        int status;
    };
    // Each case breaks one rule in an otherwise valid record and has its own seed, so none can
    // pass as a copy of an earlier code. The first expired 100 seconds ago; the second lives one
    // millisecond longer than the 300000 allowed.
    const std::vector<Case> cases{
        {"expired", record("late", "1", t - 200'000, 100'000), 410},
        {"lifetime over five minutes", record("long", "2", t, 300'001), 400},
        {"from the future", record("future", "3", t + 60'000), 400},
        {"receivedAt as text", [&] { json r = record("typed", "4", t); r["receivedAt"] = "1"; return r; }(), 400},
        {"envelope as object", [&] { json r = record("obj", "5", t); r["envelope"] = json::object(); return r; }(), 400},
        {"two compatibility digests", [&] { json r = record("compat", "6", t); r["compatibilityDigests"] = json{b64url("x"), b64url("y")}; return r; }(), 400},
    };
    for (const Case& k : cases)
        EXPECT_EQ(c->verification("publish", json{{"record", k.record}}).status, k.status) << k.what;
    auto expired = c->verification("publish", json{{"record", cases[0].record}});
    EXPECT_EQ(expired.error(), QStringLiteral("VERIFICATION_EXPIRED"));
    EXPECT_EQ(c->verification("teleport").status, 400);
}

TEST_P(VerificationIntegrationTest, DeletesAndClearsAreTombstonedAndIdempotent)
{
    auto c = deviceAccount(upperUuid());
    const qint64 t = now();
    // Gives r1, r2 and r3 the times t - 9000, t - 8000 and t - 7000 and the sequences 1 to 3. The
    // clear below relies on these times.
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(c->verification("publish", json{{"record", record("r" + std::to_string(i), "s" + std::to_string(i), t - 10'000 + i * 1000)}}).status, 200);
    auto deleted = c->verification("delete", json{{"id", "r1"}});
    ASSERT_EQ(deleted.status, 200);
    // Deleting an unknown id is not an error. It leaves a tombstone too, so a record with that id
    // cannot turn up later.
    EXPECT_EQ(c->verification("delete", json{{"id", "never-seen"}}).status, 200);
    auto read = c->verification("read", json{{"since", 3}});
    EXPECT_EQ(read.object["deletedIDs"], (json{"r1", "never-seen"}));
    // Three publishes and two deletes: a tombstone takes a sequence number like a record, which is
    // how readers after 3 learn of both deletions.
    EXPECT_EQ(read.object["sequence"], 5);
    // Id, seed and time are those of the original r1, so the tombstone is what refuses it.
    EXPECT_EQ(c->verification("publish", json{{"record", record("r1", "s1", t - 9000)}}).status, 410) << "deleted ids stay deleted";

    const std::string clearId = uuid();
    // Equals t - 8000, exactly the time of r2, to show on which side of the boundary a record of
    // that very moment falls.
    const qint64 boundary = t - 10'000 + 2000;
    auto cleared = c->verification("clear", json{{"id", clearId}, {"before", boundary}});
    ASSERT_EQ(cleared.status, 200);
    EXPECT_EQ(cleared.object["clearedBefore"], boundary);
    EXPECT_EQ(c->verification("clear", json{{"id", uuid()}, {"before", boundary - 5000}}).object["clearedBefore"], boundary)
        << "the boundary never moves back";
    // Repeating a clear with the same id succeeds again and changes nothing.
    EXPECT_EQ(c->verification("clear", json{{"id", clearId}, {"before", boundary}}).object["clearedBefore"], boundary);
    auto after = c->verification("read", json{{"since", 0}});
    EXPECT_EQ(after.object["clearedBefore"], boundary);
    // r1 was deleted and r2 lies on the boundary, which is included in the clear; r3 is one second
    // newer and stays.
    ASSERT_EQ(after.object["records"].size(), 1u);
    EXPECT_EQ(after.object["records"][0]["id"], "r3");
    // Id and digest are new and the expiry is still ahead, so the refusal comes from the clear
    // alone: one millisecond before the boundary is too old.
    EXPECT_EQ(c->verification("publish", json{{"record", record("old", "s9", boundary - 1)}}).status, 410);
}

TEST_P(VerificationIntegrationTest, MailboxesNeedACollectorAndFollowTheirRevision)
{
    const std::string desktop = upperUuid();
    auto phone = deviceAccount(upperUuid());
    auto collector = sibling(*phone, desktop);

    // The revision is the one the writer believes is current, 0 for a new account. Recipients map
    // a device id to the envelope meant for that device.
    const json box{{"recipientVersion", 2}, {"revision", 0}, {"id", "box-1"}, {"addressDigest", b64url("a@example.test")},
                   {"metadata", "sealed-metadata"}, {"recipients", json{{desktop, "envelope-for-desktop"}}}};
    // The desktop has not registered a key yet. The refused write leaves the revision at 0, so the
    // same body succeeds once the collector is registered.
    auto noKey = phone->verification("mail-write", box);
    EXPECT_EQ(noKey.status, 409);
    EXPECT_EQ(noKey.error(), QStringLiteral("DESKTOP_KEY_REQUIRED"));

    ASSERT_EQ(collector->verification("register", json{{"kind", "desktop"}, {"collectorVersion", 2}, {"platform", "linux"},
                                                       {"publicKey", publicKey()}})
                  .status,
              200);
    EXPECT_EQ(phone->verification("register", json{{"kind", "mobile"}, {"collectorVersion", 2}, {"platform", "ios"},
                                                   {"publicKey", "not base64"}}).status,
              400);
    auto written = phone->verification("mail-write", box);
    ASSERT_EQ(written.status, 200) << written.body.toStdString();
    // The first write moved the revision to 1, so the identical body is now out of date.
    EXPECT_EQ(phone->verification("mail-write", box).error(), QStringLiteral("MAIL_REVISION_CONFLICT"));
    json wrongVersion = box;
    wrongVersion["recipientVersion"] = 1;
    // This body is also behind on its revision, yet the answer is 400 and not a conflict: the
    // version is refused first.
    EXPECT_EQ(phone->verification("mail-write", wrongVersion).status, 400);

    json duplicate = box;
    duplicate["id"] = "box-2";
    // Uses the current revision, so the repeated address digest is what gets the write refused.
    duplicate["revision"] = 1;
    EXPECT_EQ(phone->verification("mail-write", duplicate).error(), QStringLiteral("MAILBOX_ALREADY_EXISTS"));
    qint64 revision = 1;
    // Adds three mailboxes to box-1, each with its own address. Every accepted write moves the
    // revision by one, so it ends at 4.
    for (int i = 2; i <= 4; ++i) {
        json more = box;
        more["id"] = "box-" + std::to_string(i);
        more["addressDigest"] = b64url("box" + std::to_string(i));
        more["revision"] = revision;
        ASSERT_EQ(phone->verification("mail-write", more).status, 200) << i;
        ++revision;
    }
    json fifth = box;
    fifth["id"] = "box-5";
    fifth["addressDigest"] = b64url("box5");
    // Current revision and a new address, which leaves the limit of four mailboxes as the reason
    // for the refusal.
    fifth["revision"] = revision;
    EXPECT_EQ(phone->verification("mail-write", fifth).error(), QStringLiteral("MAILBOX_LIMIT"));

    auto read = collector->verification("read", json{{"since", 0}});
    // Still 4: the refused writes in between did not move the revision.
    EXPECT_EQ(read.object["mailRevision"], revision);
    ASSERT_EQ(read.object["mailboxes"].size(), 4u);
    EXPECT_EQ(read.object["mailboxes"][0], (json{{"id", "box-1"}, {"envelope", "envelope-for-desktop"}, {"recipients", json{desktop}},
                                                 {"metadata", "sealed-metadata"}, {"collecting", false}}));
    // The phone's registration failed on its key, so the collector is the one registered device.
    EXPECT_EQ(read.object["devices"].size(), 1u);
    EXPECT_FALSE(phone->verification("read", json{{"since", 0}}).object["mailboxes"][0].contains("envelope"))
        << "each device sees only its own envelope";

    // A new collector key drops the envelopes sealed to the old one.
    ASSERT_EQ(collector->verification("register", json{{"kind", "desktop"}, {"collectorVersion", 2}, {"platform", "linux"},
                                                       {"publicKey", publicKey()}}).status, 200);
    auto resealNeeded = collector->verification("read", json{{"since", 0}});
    // The mailbox itself survives the key change; it just has no recipient until someone writes a
    // new envelope for the new key.
    EXPECT_EQ(resealNeeded.object["mailboxes"][0]["recipients"], json::array());
    EXPECT_FALSE(resealNeeded.object["mailboxes"][0].contains("envelope"));

    // A removal needs no address, metadata or recipients, but it must name the current revision
    // and moves it on like a write.
    auto removed = phone->verification("mail-write", json{{"recipientVersion", 2}, {"revision", revision}, {"id", "box-1"}, {"remove", true}});
    ASSERT_EQ(removed.status, 200);
    // Removing an unknown mailbox succeeds, provided the revision is right: 5 after the removal
    // above.
    EXPECT_EQ(phone->verification("mail-write", json{{"recipientVersion", 2}, {"revision", revision + 1}, {"id", "unknown"}, {"remove", true}}).status, 200);
    EXPECT_EQ(phone->verification("read", json{{"since", 0}}).object["mailboxes"].size(), 3u);
}

TEST_P(VerificationIntegrationTest, LeasesFenceMailCodes)
{
    const std::string first = upperUuid();
    const std::string second = upperUuid();
    auto a = deviceAccount(first);
    auto b = sibling(*a, second);
    for (auto* c : {a.get(), b.get()})
        ASSERT_EQ(c->verification("register", json{{"kind", "mobile"}, {"collectorVersion", 2}, {"platform", "ios"}, {"publicKey", publicKey()}}).status, 200);
    ASSERT_EQ(a->verification("mail-write", json{{"recipientVersion", 2}, {"revision", 0}, {"id", "box"}, {"addressDigest", b64url("m")},
                                                 {"metadata", "m"}, {"recipients", json{{first, "e1"}, {second, "e2"}}}}).status, 200);

    // Asks for the one mailbox and returns its entry. Passing false for eligible is how a device
    // gives the lease up.
    auto lease = [](CloudTestClient& c, bool eligible, bool connected = true) {
        return c.verification("lease", json{{"ids", json{"box"}}, {"eligible", eligible}, {"connected", json{{"box", connected}}}}).object["leases"]["box"];
    };
    const json granted = lease(*a, true);
    EXPECT_EQ(granted, (json{{"acquired", true}, {"validForMs", 15000}, {"fence", 1}}));
    // A refused device gets no fence at all, so it has no number to publish under.
    EXPECT_EQ(lease(*b, true), (json{{"acquired", false}, {"validForMs", 0}})) << "held by another device";
    EXPECT_EQ(lease(*a, true)["fence"], 1) << "renewal keeps the fence";
    EXPECT_EQ(b->verification("read", json{{"since", 0}}).object["mailboxes"][0]["collecting"], true);

    // The id doubles as the seed, so each code has a new digest and is judged by its fence rather
    // than as a repeat.
    auto mailCode = [&](CloudTestClient& c, const std::string& id, qint64 fence) {
        return c.verification("publish", json{{"record", record(id, id, now() - 100)}, {"mailbox", json{{"id", "box"}, {"fence", fence}}}});
    };
    EXPECT_EQ(mailCode(*a, "m1", 1).status, 200);
    // Fence 1 is the current one, but it was issued to the other device: the number alone does not
    // entitle anyone to publish.
    EXPECT_EQ(mailCode(*b, "m2", 1).error(), QStringLiteral("LEASE_FENCE_STALE")) << "never issued to this device";

    EXPECT_EQ(lease(*a, false)["acquired"], false) << "an ineligible holder releases";
    // Granted at once after the release, without waiting for the 15 seconds to run out. A change
    // of holder raises the fence from 1 to 2.
    const json taken = lease(*b, true);
    EXPECT_EQ(taken["acquired"], true);
    EXPECT_EQ(taken["fence"], 2);
    EXPECT_EQ(mailCode(*b, "m3", 2).status, 200);
    EXPECT_EQ(mailCode(*a, "m4", 2).status, 409) << "a fence never issued to this device";
    EXPECT_EQ(mailCode(*a, "m5", 1).status, 200) << "codes collected under the device's own last fence still land";
    EXPECT_EQ(lease(*a, true)["acquired"], false);
    EXPECT_EQ(lease(*b, false)["acquired"], false);
    // The lease returns to the first device with a new number, 3, not with its old 1.
    EXPECT_EQ(lease(*a, true)["fence"], 3);
    // The same fence was accepted for m5 while it was this device's latest. Now its latest is 3,
    // so 1 is refused.
    EXPECT_EQ(mailCode(*a, "m6", 1).status, 409) << "superseded by the device's newer fence";
}

TEST_P(VerificationIntegrationTest, EveryActionButReadNeedsADevice)
{
    auto c = account();
    EXPECT_EQ(c->verification("read", json{{"since", 0}}).status, 200);
    // The record itself is valid, so the missing device is the reason for the 400.
    EXPECT_EQ(c->verification("publish", json{{"record", record("x", "x", now())}}).status, 400);
    // With a device set, the refusals that follow are down to the arguments: a negative since, a
    // since sent as text, and no action.
    c->setDevice(QString::fromStdString(upperUuid()));
    EXPECT_EQ(c->verification("read", json{{"since", -1}}).status, 400);
    EXPECT_EQ(c->verification("read", json{{"since", "0"}}).status, 400);
    // Goes through the general call, because the verification helper takes an action as its first
    // argument.
    EXPECT_EQ(c->call(QStringLiteral("clipboard_verification_v1"), json{{"since", 0}}).status, 400) << "no action";
}

TEST_P(VerificationIntegrationTest, NulCharactersFollowOneRuleOnBothStores)
{
    const std::string desktop = upperUuid();
    auto phone = deviceAccount(upperUuid());
    auto collector = sibling(*phone, desktop);
    // The length is given because a string built from the literal alone would end at the NUL and
    // hold just "a".
    const std::string nul("a\0b", 3);

    // Text fields refuse U+0000 on either store; none of them can carry it.
    json withNulData = publishBody(uuid(), upperUuid(), "sealed" + nul, digestOf("nul data"));
    // Data and digest are valid here, so the NUL in originDevice is the one thing wrong with this
    // body.
    json withNulOrigin = publishBody(uuid(), upperUuid(), sealed(64), digestOf("nul origin"));
    withNulOrigin["origin"] = envelope();
    withNulOrigin["originAt"] = now();
    withNulOrigin["originDevice"] = "device" + nul;
    for (const auto& [what, body] : {std::pair{"publish data", withNulData}, std::pair{"originDevice", withNulOrigin}}) {
        const auto r = phone->sync("publish", body);
        EXPECT_EQ(r.status, 400) << what << ": " << r.body.toStdString();
        EXPECT_EQ(r.error(), "INVALID_REQUEST") << what;
    }
    const auto badId = phone->verification("delete", json{{"id", "code" + nul}});
    EXPECT_EQ(badId.status, 400) << badId.body.toStdString();

    // Verbatim fields keep it, byte for byte.
    ASSERT_EQ(collector->verification("register", json{{"kind", "desktop"}, {"collectorVersion", 2}, {"platform", "linux"},
                                                       {"publicKey", publicKey()}}).status,
              200);
    const json box{{"recipientVersion", 2}, {"revision", 0}, {"id", "box-1"}, {"addressDigest", b64url("nul@example.test")},
                   {"metadata", "meta" + nul}, {"recipients", json{{desktop, "envelope-for-desktop"}}}};
    const auto written = phone->verification("mail-write", box);
    ASSERT_EQ(written.status, 200) << written.body.toStdString();
    json code = record("code-nul", "654321", now() - 1000);
    // A raw U+0000 inside quotes is not valid JSON, so this passes just as long as the envelope is
    // stored as opaque text and not parsed.
    code["envelope"] = "{\"sealed\":\"" + nul + "\"}";
    ASSERT_EQ(phone->verification("publish", json{{"record", code}}).status, 200);
    // The phone is not a recipient of the mailbox, but it still sees the metadata, so one read
    // checks both fields.
    const auto read = phone->verification("read", json{{"since", 0}});
    ASSERT_EQ(read.status, 200) << read.body.toStdString();
    EXPECT_EQ(read.object["mailboxes"][0]["metadata"], "meta" + nul);
    EXPECT_EQ(read.object["records"][0]["envelope"], code["envelope"]);
}

// A TEST_P body does not run until its suite is instantiated, so without this line none of the
// tests above would execute.
TAVRIN_CLOUD_BACKENDS(VerificationIntegrationTest);

} // namespace
} // namespace tavrin::test
