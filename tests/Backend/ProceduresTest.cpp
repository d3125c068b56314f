// Time-bound rules and change announcements of the procedures, run in-process on a manual clock.
#include "Backend/AuthService.h"
#include "Backend/ChangeBus.h"
#include "Backend/Database.h"
#include "Backend/Procedures.h"
#include "Backend/Tokens.h"
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Crypto/P256.h"
#include "Platform/Core/Uuid.h"

#include <QDir>
#include <QTemporaryDir>
#include <set>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Procedures are called directly with a hand-made Caller, so permissions, time limits and
// announcements can be checked without HTTP. The helpers build the JSON each procedure expects,
// `now` drives each lifetime, and each ChangeBus signal lands in `changes` until channels() takes
// it out. Tests of tokens and sign-in build their own Tokens and AuthService on the same clock
// and, where needed, the same database.
class ProceduresTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        database = Database::open(dir.filePath(QStringLiteral("cloud.sqlite")));
        procedures = std::make_unique<Procedures>(*database, bus, clock);
        QObject::connect(&bus, &ChangeBus::changed, [this](const Change& change) { changes.push_back(change); });
    }

    ProcedureResult sync(const std::string& action, const json& data, const Caller& who)
    {
        return procedures->call(QStringLiteral("clipboard_sync_v3"), json{{"p_action", action}, {"p_data", data}}, who);
    }
    ProcedureResult metadata(const std::string& action, const json& data)
    {
        return procedures->call(QStringLiteral("clipboard_metadata_v1"), json{{"p_action", action}, {"p_data", data}}, owner);
    }
    // Unlike the other two procedures, this one takes its arguments beside the action, not under
    // p_data: "read" with since 0 becomes {"action":"read","since":0}. `fields` is taken by value
    // because the action is written into it.
    ProcedureResult verification(const std::string& action, json fields, const Caller& who)
    {
        fields["action"] = action;
        return procedures->call(QStringLiteral("clipboard_verification_v1"), fields, who);
    }
    static json envelope()
    {
        return json{{"v", 1}, {"nonce", Base64::encode(Crypto::randomBytes(12)).toStdString()},
                    {"ciphertext", Base64::encode(Crypto::randomBytes(40)).toStdString()}};
    }
    // The same seed gives the same digest. Tests use this to publish one content under two ids, or
    // to point a metadata entity at a published event.
    static std::string digest(const std::string& seed) { return Crypto::sha256(QByteArray::fromStdString(seed)).toHex().toStdString(); }
    static std::string uuid() { return Uuid::lowerText(Uuid::random()).toStdString(); }
    // A complete event in a single part. Data and digest follow from the seed alone, so two calls
    // with one seed and different ids describe duplicate content.
    json publish(const std::string& id, const std::string& seed, bool historyOnly = false)
    {
        return json{{"id", id}, {"device", device}, {"parts", 1}, {"part", 0}, {"data", "sealed-" + seed},
                    {"digest", digest(seed)}, {"historyOnly", historyOnly}};
    }
    static Caller account(const char* ownerId, const char* deviceId)
    {
        Caller caller;
        caller.kind = Caller::Kind::Session;
        caller.ownerId = QString::fromLatin1(ownerId);
        caller.deviceId = QString::fromLatin1(deviceId);
        return caller;
    }
    // Returns the channels announced since the last call and empties the list, so each check
    // covers just the calls made after the previous one. Anything else needed from `changes` must
    // be read first.
    std::vector<QString> channels()
    {
        std::vector<QString> result;
        for (const Change& c : changes)
            result.push_back(c.channel);
        changes.clear();
        return result;
    }

    QTemporaryDir dir;
    // Declared before `clock`, which reads it anew on each call, so a test moves time for the
    // procedures by assigning to this field.
    qint64 now = 1'800'000'000'000;
    ServerClock clock = [this] { return now; };
    ChangeBus bus;
    std::unique_ptr<Database> database;
    std::unique_ptr<Procedures> procedures;
    std::vector<Change> changes;
    std::string device = "7B0A7E9B-3C1D-4C55-9B0E-0F6C9A1D2E3F";
    // Carries the same id as `device`, so the caller and the events it publishes name one device.
    Caller owner = account("owner-1", "7B0A7E9B-3C1D-4C55-9B0E-0F6C9A1D2E3F");
};

TEST_F(ProceduresTest, ChangesAreAnnouncedOnlyForNewState)
{
    const std::string id = uuid();
    ASSERT_TRUE(sync("publish", publish(id, "a"), owner).succeeded());
    // The same id and content again is a replay. The next call has a new id but the same digest,
    // which makes it a duplicate. Both succeed, yet only the first of the three calls is
    // announced.
    ASSERT_TRUE(sync("publish", publish(id, "a"), owner).succeeded());
    ASSERT_TRUE(sync("publish", publish(uuid(), "a"), owner).succeeded());
    EXPECT_EQ(channels(), (std::vector<QString>{QStringLiteral("sync")})) << "no change for a replay or a duplicate";

    const json put{{"entity", digest("a")}, {"operation", uuid()}, {"base", "0"}, {"device", device}, {"envelope", envelope()},
                   {"favorite", true}, {"deleted", false}, {"groupIds", json::array()}, {"reason", ""}};
    ASSERT_TRUE(metadata("put", put).succeeded());
    json stale = put;
    // A new operation id makes this a separate request and not a replay, but its base is still "0"
    // although the entity has since been written. It is answered as a success and changes nothing.
    stale["operation"] = uuid();
    ASSERT_TRUE(metadata("put", stale).succeeded());
    EXPECT_EQ(channels(), (std::vector<QString>{QStringLiteral("metadata")}));

    ASSERT_TRUE(procedures->call(QStringLiteral("clipboard_devices_v2"), json{{"p_profile", json{{"id", device}, {"envelope", envelope()}}}}, owner)
                    .succeeded());
    // A null profile only reads the device list, so the single change comes from the call before
    // it.
    ASSERT_TRUE(procedures->call(QStringLiteral("clipboard_devices_v2"), json{{"p_profile", nullptr}}, owner).succeeded());
    ASSERT_EQ(changes.size(), 1u);
    // Must be checked before channels(), which empties the list. The announcement names the device
    // it came from.
    EXPECT_EQ(changes[0].originDevice.toStdString(), device);
    EXPECT_EQ(channels(), (std::vector<QString>{QStringLiteral("devices")}));

    const json record{{"id", "c"}, {"digest", "ZA"}, {"envelope", "{}"}, {"receivedAt", now}, {"expiresAt", now + 1000}};
    ASSERT_TRUE(verification("publish", json{{"record", record}}, owner).succeeded());
    ASSERT_TRUE(verification("publish", json{{"record", record}}, owner).succeeded());
    // The second publish repeats the record and the read alters nothing, so of these three calls
    // one is announced.
    ASSERT_TRUE(verification("read", json{{"since", 0}}, owner).succeeded());
    EXPECT_EQ(channels(), (std::vector<QString>{QStringLiteral("verification")}));
    EXPECT_EQ(changes.size(), 0u);
}

TEST_F(ProceduresTest, EventsLeaveTheLiveWindowAndArePrunedUnlessKept)
{
    const std::string plain = uuid();
    const std::string kept = uuid();
    ASSERT_TRUE(sync("publish", publish(plain, "plain"), owner).succeeded());
    ASSERT_TRUE(sync("publish", publish(kept, "kept"), owner).succeeded());
    // The entity is the digest of the "kept" content. That match ties the favorite to the event
    // and later saves it from pruning, while "plain" has no such entry.
    ASSERT_TRUE(metadata("put", json{{"entity", digest("kept")}, {"operation", uuid()}, {"base", "0"}, {"device", device},
                                     {"envelope", envelope()}, {"favorite", true}, {"deleted", false},
                                     {"groupIds", json::array()}, {"reason", ""}})
                    .succeeded());
    // One millisecond past five minutes. "recent" stops listing both events, but their parts can
    // still be fetched by id.
    now += 300'001;
    EXPECT_EQ(sync("recent", json{{"after", "0"}}, owner).body["events"].size(), 0u) << "past the five-minute window";
    EXPECT_EQ(sync("part", json{{"id", plain}, {"part", 0}}, owner).body["data"], "sealed-plain") << "still retained";

    const std::string staged = uuid();
    // Only the second of two parts is sent, so this upload remains in staging.
    ASSERT_TRUE(sync("stage", json{{"id", staged}, {"device", device}, {"parts", 2}, {"part", 1}, {"data", "tail"},
                                   {"digest", digest("big")}, {"historyOnly", false}}, owner)
                    .succeeded());
    // The staged upload is now exactly 24 hours old and the two events are 300,001 ms older than
    // that.
    now += 24LL * 3600 * 1000;
    ASSERT_GT(procedures->prune(), 0); // what the pruning timer runs
    // A pruned event is answered with a deletion mark, so a client can tell that it is gone.
    EXPECT_EQ(sync("part", json{{"id", plain}, {"part", 0}}, owner).body, (json{{"deleted", true}}));
    EXPECT_EQ(sync("part", json{{"id", kept}, {"part", 0}}, owner).body["data"], "sealed-kept") << "a favorite's event stays";
    // Two events were published, so the cursor is "2". Staging took no number, and removing the
    // first event does not lower it, so a client that resumes from its cursor misses nothing.
    EXPECT_EQ(sync("head", json::object(), owner).body, (json{{"cursor", "2"}, {"liveCursor", "2"}})) << "cursors never go back";
    EXPECT_EQ(sync("commit", json{{"id", staged}, {"digest", digest("big")}, {"historyOnly", false}}, owner).status, 409)
        << "staging expires after a day";
    const auto metadataRow = metadata("pull", json{{"after", "0"}}).body["changes"][0];
    // The metadata entry still names the event it kept, so the content behind the favorite can be
    // found after pruning.
    EXPECT_EQ(metadataRow["event"]["id"], kept);
}

TEST_F(ProceduresTest, LeasesRunOutAndRecordsExpire)
{
    const Caller a = account("owner-1", "A");
    const Caller b = account("owner-1", "B");
    // Both devices belong to one owner and register a real P-256 public key, so they can compete
    // for the same mailbox.
    for (const Caller* c : {&a, &b})
        ASSERT_TRUE(verification("register", json{{"kind", "mobile"}, {"collectorVersion", 2}, {"platform", "ios"},
                                                  {"publicKey", Base64::encode(P256PrivateKey::generate().publicKeyX963()).toStdString()}},
                                 *c)
                        .succeeded());
    ASSERT_TRUE(verification("mail-write", json{{"recipientVersion", 2}, {"revision", 0}, {"id", "box"}, {"addressDigest", "YQ"},
                                                {"metadata", "m"}, {"recipients", json{{"A", "x"}, {"B", "y"}}}},
                             a)
                    .succeeded());
    // Braces around a single string make a JSON array, so ids is ["box"], while the double braces
    // of connected make an object.
    const json ask{{"ids", json{"box"}}, {"eligible", true}, {"connected", json{{"box", true}}}};
    EXPECT_EQ(verification("lease", ask, a).body["leases"]["box"]["fence"], 1);
    // A's lease is still running, so B gets a normal answer with acquired false and not an error.
    EXPECT_EQ(verification("lease", ask, b).body["leases"]["box"]["acquired"], false);
    // The lease is valid for 15,000 ms and A does not renew it. Nobody releases it either: one
    // millisecond past its end, a read already reports that no one is collecting.
    now += 15'001;
    EXPECT_EQ(verification("read", json{{"since", 0}}, b).body["mailboxes"][0]["collecting"], false) << "the lease ran out";
    // The fence rises from 1 to 2 with the new holder, which tells B's lease apart from the one A
    // held before.
    EXPECT_EQ(verification("lease", ask, b).body["leases"]["box"], (json{{"acquired", true}, {"validForMs", 15000}, {"fence", 2}}));

    const json record{{"id", "c"}, {"digest", "ZA"}, {"envelope", "{}"}, {"receivedAt", now}, {"expiresAt", now + 60'000}};
    ASSERT_TRUE(verification("publish", json{{"record", record}}, a).succeeded());
    EXPECT_EQ(verification("read", json{{"since", 0}}, a).body["records"].size(), 1u);
    // Now equals expiresAt exactly, and the record is already gone from reads: it lives up to that
    // moment, not through it. The test calls no prune, so reading goes by the time.
    now += 60'000;
    EXPECT_EQ(verification("read", json{{"since", 0}}, a).body["records"].size(), 0u);
    // Same digest "ZA" under a new id. While the first copy was alive this would have counted as a
    // duplicate; now the answer names the new id as the one accepted.
    json again = record;
    again["id"] = "c2";
    again["receivedAt"] = now;
    again["expiresAt"] = now + 60'000;
    EXPECT_EQ(verification("publish", json{{"record", again}}, a).body["accepted"], "c2") << "an expired copy no longer dedupes";
    EXPECT_EQ(verification("read", json{{"since", 0}}, a).body["records"].size(), 1u);
}

TEST_F(ProceduresTest, CappedVerificationReadsResumeWithoutSkippingAnything)
{
    // 250 codes, then 1,100 deletions of unknown ids: more than one read can list of either.
    database->transaction([&] {
        // The clock stands still during these writes, so the reads below can resume by sequence
        // number only, not by time.
        for (int i = 0; i < 250; ++i) {
            // Each record needs its own digest. Records are deduplicated by digest, so a shared
            // one would leave fewer than 250 to list.
            const json record{{"id", "code-" + std::to_string(i)}, {"digest", Base64::encodeUrl(Crypto::sha256(QByteArray::number(i))).toStdString()},
                              {"envelope", "sealed"}, {"receivedAt", now - 1000}, {"expiresAt", now + 60'000}};
            ASSERT_TRUE(verification("publish", json{{"record", record}}, owner).succeeded());
        }
        for (int i = 0; i < 1100; ++i)
            ASSERT_TRUE(verification("delete", json{{"id", "gone-" + std::to_string(i)}}, owner).succeeded());
    });

    std::set<std::string> records;
    std::set<std::string> deleted;
    qint64 since = 0;
    int reads = 0;
    // Each read continues from the sequence the previous one returned. The loop ends when a read
    // gives back the number it was asked with, meaning nothing is left. The limit on reads stops a
    // server that keeps advancing from holding the test forever.
    for (;;) {
        const auto read = verification("read", json{{"since", since}}, owner);
        ASSERT_TRUE(read.succeeded());
        // insert().second is false for an id seen before, so a page that overlaps an earlier one
        // fails here. The totals after the loop catch the opposite case, an id that was skipped.
        for (const json& r : read.body["records"])
            EXPECT_TRUE(records.insert(r["id"]).second) << "listed twice: " << r["id"];
        for (const json& id : read.body["deletedIDs"])
            EXPECT_TRUE(deleted.insert(id).second) << "listed twice: " << id;
        // With at most 200 records in one read, the 250 records take at least two.
        EXPECT_LE(read.body["records"].size(), 200u);
        const qint64 sequence = read.body["sequence"];
        ++reads;
        if (sequence == since || reads > 10)
            break;
        since = sequence;
    }
    EXPECT_EQ(records.size(), 250u);
    EXPECT_EQ(deleted.size(), 1100u);
    // 250 publishes and 1,100 deletions take one number each, 1,350 in all. Deleting an id that
    // never existed counts too, since other devices have to hear of it.
    EXPECT_EQ(since, 1350) << "the last read reaches the head";
}

TEST_F(ProceduresTest, GrantCallersAreLimitedToTheirPermissions)
{
    Caller grant;
    grant.kind = Caller::Kind::Grant;
    grant.ownerId = owner.ownerId;
    grant.deviceId = QStringLiteral("5A7E0C3B-2F0D-4E1A-8C9B-6D5E4F3A2B1C");
    grant.grantExpiresAt = now + 86'400'000;

    // "vault" with a check writes and is refused to a grant; the next call, with no data, reads
    // and is allowed.
    EXPECT_EQ(sync("vault", json{{"check", envelope()}}, grant).status, 403);
    EXPECT_TRUE(sync("vault", json::object(), grant).succeeded());
    EXPECT_TRUE(procedures->call(QStringLiteral("clipboard_metadata_v1"), json{{"p_action", "pull"}, {"p_data", json{{"after", "0"}}}}, grant).succeeded());
    // The data is empty, yet the answer is 403: the permission decides before the content of the
    // request matters.
    EXPECT_EQ(procedures->call(QStringLiteral("clipboard_metadata_v1"), json{{"p_action", "put"}, {"p_data", json::object()}}, grant).status, 403);
    EXPECT_EQ(verification("delete", json{{"id", "x"}}, grant).status, 403);
    EXPECT_TRUE(verification("read", json{{"since", 0}}, grant).succeeded());
    EXPECT_EQ(procedures->call(QStringLiteral("clipboard_devices_v2"), json{{"p_profile", json{{"id", device}, {"envelope", envelope()}}}}, grant).status, 403)
        << "a grant announces only its own device";
    const auto own = procedures->call(QStringLiteral("clipboard_devices_v2"),
                                      json{{"p_profile", json{{"id", grant.deviceId.toStdString()}, {"envelope", envelope()}}}}, grant);
    ASSERT_TRUE(own.succeeded());
    // The caller did not send this time. It comes from the grant itself, so the owner's list shows
    // when the device will leave.
    EXPECT_EQ(own.body["devices"][0]["temporaryExpiresAt"], grant.grantExpiresAt);
    // Set to the exact end of the grant, at which the device is no longer listed. The empty list
    // also shows that the announcement refused above left no entry behind.
    now = grant.grantExpiresAt;
    EXPECT_EQ(procedures->call(QStringLiteral("clipboard_devices_v2"), json{{"p_profile", nullptr}}, owner).body["devices"].size(), 0u)
        << "dropped once the grant ends";
}

TEST_F(ProceduresTest, AVerifiedTokenVouchesForNoOtherText)
{
    Tokens tokens(Crypto::randomBytes(32), clock);
    Tokens other(Crypto::randomBytes(32), clock);
    const QString session = tokens.issueSession(QStringLiteral("u"));
    // Verified once before the altered texts are tried, because a success for this token must not
    // carry over to one that merely resembles it.
    ASSERT_TRUE(tokens.verify(session));
    // Each part changed by one character, and another installation's token for the same owner.
    const auto changed = [&](int section) {
        // Splits the token at its dots and swaps the second character of one section: A becomes B,
        // and anything else becomes A, so the text is sure to differ. `part` is a reference into
        // `parts`, so the join picks up the edit.
        QStringList parts = session.split(QLatin1Char('.'));
        QString& part = parts[section];
        part[1] = part[1] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        return parts.join(QLatin1Char('.'));
    };
    for (const QString& forged : {changed(0), changed(1), changed(2), session + QLatin1Char('A'), other.issueSession(QStringLiteral("u"))}) {
        EXPECT_FALSE(tokens.verify(forged)) << forged.toStdString();
        // Asked twice, so that a first refusal cannot turn the same text into an accepted one.
        EXPECT_FALSE(tokens.verify(forged)) << "refused again: " << forged.toStdString();
    }
    // After ten refusals the genuine token still verifies and yields its own claims.
    const auto claims = tokens.verify(session);
    ASSERT_TRUE(claims);
    EXPECT_EQ(claims->subject, QStringLiteral("u"));
    EXPECT_EQ(claims->role, QStringLiteral("authenticated"));
}

TEST_F(ProceduresTest, TokensAndCodesExpire)
{
    Tokens tokens(Crypto::randomBytes(32), clock);
    const QString session = tokens.issueSession(QStringLiteral("u"));
    const QString anonymous = tokens.issueAnonymous();
    now += 899'000;
    EXPECT_TRUE(tokens.verify(session));
    // This makes exactly 900,000 ms, the first moment at which the session is refused. The
    // anonymous token lives longer and is still accepted.
    now += 1'000;
    EXPECT_FALSE(tokens.verify(session)) << "900 s, though verified a moment before";
    EXPECT_TRUE(tokens.verify(anonymous));
    now += 86'400'000;
    EXPECT_FALSE(tokens.verify(anonymous));

    // The fixture sets up no AuthService, so its tables have to be created here before the service
    // is used.
    database->ensureSchema(AuthService::schema());
    AuthService auth(*database, tokens, clock, dir.filePath(QStringLiteral("outbox")));
    auto request = [](const QByteArray& body) {
        HttpRequest r;
        r.method = "POST";
        r.body = body;
        return r;
    };
    ASSERT_EQ(auth.handle(QStringLiteral("email-otp/send-verification-otp"), request(R"({"email":"e@x.test","type":"sign-in"})")).status, 200);
    // Mail is not sent but written as a JSON file into the outbox directory, which is how the test
    // learns the code.
    QDir outbox(dir.filePath(QStringLiteral("outbox")));
    const QStringList files = outbox.entryList({QStringLiteral("*.json")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    QFile file(outbox.filePath(files[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string code = Json::parse(file.readAll())["code"];
    // The code is the right one, so its age alone causes the refusal, and reaching the lifetime
    // exactly is enough.
    now += AuthService::codeLifetimeMs;
    const QByteArray signIn = QByteArray(R"({"email":"e@x.test","otp":")") + QByteArray::fromStdString(code) + "\"}";
    EXPECT_EQ(auth.handle(QStringLiteral("sign-in/email-otp"), request(signIn)).status, 400) << "ten minutes";
    // The address differs in case and the type is left out; the request is accepted all the same.
    EXPECT_EQ(auth.handle(QStringLiteral("email-otp/send-verification-otp"), request(R"({"email":"E@X.test"})")).status, 200)
        << "a new code once the minute has passed";
}

TEST_F(ProceduresTest, WrongCodesBackOffPerAddressAcrossNewCodes)
{
    Tokens tokens(Crypto::randomBytes(32), clock);
    database->ensureSchema(AuthService::schema());
    AuthService auth(*database, tokens, clock, dir.filePath(QStringLiteral("outbox")));
    auto post = [&](const char* path, const QByteArray& body) {
        HttpRequest r;
        r.method = "POST";
        r.body = body;
        return auth.handle(QLatin1String(path), r).status;
    };
    const auto requestCode = [&] { return post("email-otp/send-verification-otp", R"({"email":"b@x.test","type":"sign-in"})"); };
    // A fixed wrong code. The status tells two cases apart: 400 means the guess was checked and
    // found wrong, 429 means it was turned away because of the back-off.
    const auto guess = [&] { return post("sign-in/email-otp", R"({"email":"b@x.test","otp":"000001"})"); };

    ASSERT_EQ(requestCode(), 200);
    for (int i = 0; i < AuthService::maxWrongAttempts; ++i)
        ASSERT_EQ(guess(), 400) << i;
    // The allowed number of wrong guesses is used up, so this one is turned away.
    EXPECT_EQ(guess(), 429);
    now += AuthService::resendCooldownMs;
    ASSERT_EQ(requestCode(), 200);
    // The wait gives back a single guess and not a full new set, and the failure here starts the
    // next, longer wait.
    EXPECT_EQ(guess(), 400) << "one guess once the minute has passed";
    EXPECT_EQ(guess(), 429) << "a new code does not reset the count";
    now += AuthService::resendCooldownMs;
    ASSERT_EQ(requestCode(), 200);
    // The same pause as before is no longer enough: the first wait was one minute, the second is
    // two, and only one has passed.
    EXPECT_EQ(guess(), 429) << "the wait doubles";

    // A day of one fresh code a minute and as many guesses as the server takes.
    int wrongAnswers = 0;
    // One round a minute makes 1,440 rounds. At five guesses for each new code that would be 7,200
    // wrong answers; the growing wait has to keep them below 40.
    for (qint64 end = now + 24LL * 3600 * 1000; now < end; now += AuthService::resendCooldownMs) {
        requestCode();
        // Guesses until the server answers something other than 400, so each guess it is willing
        // to check is counted.
        for (int status = guess(); status == 400; status = guess())
            ++wrongAnswers;
    }
    EXPECT_LT(wrongAnswers, 40) << "instead of five a minute";

    // The real code still signs in once the back-off has passed, and that ends the back-off.
    now += AuthService::backoffMaxMs;
    // The longest possible wait has passed, so the correct code below is sure to be checked.
    ASSERT_EQ(requestCode(), 200);
    QDir outbox(dir.filePath(QStringLiteral("outbox")));
    // The outbox now holds several files. Sorting by name and taking the last one relies on file
    // names that sort in the order the codes were issued.
    QStringList files = outbox.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    QFile file(outbox.filePath(files.last()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string code = Json::parse(file.readAll())["code"];
    EXPECT_EQ(post("sign-in/email-otp", QByteArray(R"({"email":"b@x.test","otp":")") + QByteArray::fromStdString(code) + "\"}"), 200);
    now += AuthService::resendCooldownMs;
    ASSERT_EQ(requestCode(), 200);
    // The earlier failures no longer count after the sign-in, so this is an ordinary wrong guess
    // again.
    EXPECT_EQ(guess(), 400) << "counting starts afresh";
}

} // namespace
} // namespace tavrin
