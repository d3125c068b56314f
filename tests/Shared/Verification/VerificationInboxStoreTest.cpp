// The code inbox in one process: its file, key and owner binding, refusal of damaged files, the
// load-time prune and when a read writes, and every operation's rules.
#include "BuildConstants.h"
#include "Platform/Core/CancellationError.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/System/NotificationCenter.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/SealedFile.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/InboxSession.h"
#include "support/PrivateContainer.h"
#include "support/Probes.h"
#include "support/ScopedEnvironment.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <functional>

namespace tavrin {
namespace {

// Drives the inbox store's static operations against a sealed file in a temporary home, with the
// time passed in as an argument so that expiry is exact. The fixture's helpers open and write that
// file directly with the store's own key and label, so a test can plant a state, run one operation
// and compare both the returned state and the bytes left behind. Session changes go through the
// sign-in helpers, and the store notices them at its next call. Tests that touch the file directly
// first need a store call that creates the key and the inbox.
[[maybe_unused]] auto* container = test::addPrivateContainer();

using Store = VerificationInboxStore;
// Every received, expiry and "now" value below is an offset from this instant, so no test depends
// on the wall clock.
const Date t0 = Date::fromUnixSeconds(1767225600);
// The length is passed explicitly, so the label is exactly 28 characters whatever follows them. It
// must equal the label the store seals with: the label is authenticated together with the text,
// and a different one makes the file unreadable.
const QString inboxLabel = QString::fromLatin1(BuildConstants::inboxFileLabel.data(), 28);

QString idFor(int i)
{
    // Pads the number to twelve digits, so 7 ends in 000000000007. The result has the shape of a
    // UUID, which remove() demands before it does anything else.
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
}

VerificationCode code(int i, Date received = t0, QString service = {})
{
    // Two different numbers give records that differ in id, code, service and fingerprint, so
    // nothing is taken for a duplicate by accident; tests that want one copy the fields over. The
    // same number with another received time keeps its id and fingerprint but moves its expiry,
    // which is 300 s after receipt.
    return VerificationCode(idFor(i), QString::number(100000 + i), service.isEmpty() ? QStringLiteral("服务%1").arg(i) : service,
                            QStringLiteral("sms"), std::nullopt, std::nullopt, std::nullopt, received,
                            received.addingSeconds(300), QString::fromLatin1(Crypto::sha256(QByteArray::number(i)).toHex()));
}

std::vector<QString> ids(const Store::State& state)
{
    // Keeps the stored order, so comparisons against this list check the sorting as well as the
    // membership.
    std::vector<QString> out;
    for (const auto& r : state.records)
        out.push_back(r.id);
    return out;
}

// Records the names of both inbox notifications as they are posted.
std::vector<NotificationCenter::Registration> observeBoth(std::vector<QString>& posted)
{
    // The callbacks hold a reference to the caller's vector, so callers declare that vector before
    // the registrations and keep both until the test ends.
    std::vector<NotificationCenter::Registration> out;
    for (const QString& name : {NotificationName::verificationCloudChanged, NotificationName::verificationInboxChanged})
        out.push_back(NotificationCenter::defaultCenter().observe(name, [&posted](const QString& n) { posted.push_back(n); }));
    return out;
}

class InboxTest : public ::testing::Test {
protected:
    QString inboxPath() const { return home.path() + QStringLiteral("/Verification-v1/inbox.enc"); }
    QByteArray fileBytes() const { return FileProtection::readAll(inboxPath()); }
    // Empty when the keychain holds no key. The two helpers below dereference it unchecked, so
    // they may only be used once a store call has made the key.
    std::optional<QByteArray> key() const { return SecureKeychain::get(Store::keyAccount, true); }
    // Decrypts the file without going through the store, so nothing is pruned, rebound to another
    // owner or written by looking.
    Store::State onDisk() const { return Store::State::decode(SealedFile::read(inboxPath(), *key(), inboxLabel)); }
    // Plants a state as it stands, including combinations the store would drop at its next load.
    void putOnDisk(const Store::State& state) const { SealedFile::write(inboxPath(), state.encode(), *key(), inboxLabel); }
    // Derived from the fixed session rather than the current sign-in, so it still names user-a
    // after a sign-out or an account switch.
    QString ownerA() const { return sessionA.scopedOwner(); }

    test::TemporaryHome home;
    CloudCredentials sessionA = test::sessionFor(QStringLiteral("user-a"));
};

TEST_F(InboxTest, FirstReadWritesAnEmptyInboxBoundToTheSession)
{
    // The result equals a default state, yet the file must exist afterwards: creating the inbox
    // counts as a change worth writing.
    EXPECT_EQ(Store::read(t0), Store::State());
    ASSERT_TRUE(FileProtection::exists(inboxPath()));
    EXPECT_EQ(onDisk(), Store::State()) << "no session: no owner";
    EXPECT_EQ(test::modeOf(inboxPath()), 0600u);
    EXPECT_EQ(test::modeOf(home.path() + QStringLiteral("/Verification-v1")), 0700u);
    EXPECT_EQ(test::modeOf(home.path() + QStringLiteral("/Verification-v1/inbox.lock")), 0600u);
    EXPECT_EQ(key()->size(), 32);

    test::signIn(QStringLiteral("user-a"));
    // Signing in alone does not touch the file. The read finds an inbox without an owner, binds it
    // to the session and saves that.
    EXPECT_EQ(Store::read(t0).owner, ownerA());
    EXPECT_EQ(onDisk().owner, ownerA());
    EXPECT_EQ(ownerA(), QString::fromLatin1(BuildConstants::environment.data(), 45) + QStringLiteral(":user-a"));
}

TEST_F(InboxTest, OwnerBindingWipesOnSignOutAccountChangeAndGrantSwitch)
{
    // Valid for one hour after t0, so the grant step below runs under a live grant.
    TemporaryCloudGrant grant(QStringLiteral("grant-1"), QStringLiteral("t"), QStringLiteral("s"),
                              t0.truncatedUnixMilliseconds() + 3'600'000, std::nullopt);
    test::signIn(QStringLiteral("user-a"));
    struct Step {
        const char* what;
        std::function<void()> change;
        std::optional<QString> owner;
    };
    const QString env = QString::fromLatin1(BuildConstants::environment.data(), 45);
    // The steps are a chain: each starts from the session its predecessor left, so reordering them
    // changes which transition is tested. The grant and the account session of user-b have
    // different owners, which is why moving between them wipes in both directions.
    const std::vector<Step> steps = {
        {"sign-out", [] { test::signOut(); }, std::nullopt},
        {"another account", [] { test::signIn(QStringLiteral("user-b")); }, env + QStringLiteral(":user-b")},
        {"a temporary grant of that account", [&] { test::signIn(QStringLiteral("user-b"), true, true, grant); },
         env + QStringLiteral(":user-b:temporary:grant-1")},
        {"back to the account session", [] { test::signIn(QStringLiteral("user-b")); }, env + QStringLiteral(":user-b")},
        {"an expired grant counts as no session",
         [&] {
             TemporaryCloudGrant expired = grant;
             // An expiry equal to the current time already counts as expired, so this pins the
             // boundary itself and not merely a time past it.
             expired.expiresAt = t0.truncatedUnixMilliseconds();
             test::signIn(QStringLiteral("user-b"), true, true, expired);
         },
         std::nullopt},
    };
    for (const Step& step : steps) {
        // Fill the inbox under whoever owns it now, then change the session.
        const Store::State before = Store::read(t0);
        Store::State filled = before;
        // The planted record is valid at t0 and would survive the ordinary prune, so its absence
        // after the change can only come from the wipe.
        filled.records = {code(1)};
        filled.pendingIDs = {idFor(1)};
        // The clear boundary belongs to the owner too: if it outlived the switch, it would hide
        // codes of the next account.
        filled.hiddenBefore = 5;
        putOnDisk(filled);
        step.change();
        // Everything but the owner is back at its default.
        Store::State expected;
        expected.owner = step.owner;
        EXPECT_EQ(Store::read(t0), expected) << step.what;
        EXPECT_EQ(onDisk(), expected) << step.what << ": the wipe is written";
    }
}

TEST_F(InboxTest, MissingKeyLeavesTheFileByteIdenticalAndMakesNoKey)
{
    test::signIn(QStringLiteral("user-a"));
    // Creates both the key and a file with content, so there is something to lose when the key
    // goes away.
    Store::capture(code(1), std::nullopt, std::nullopt, t0);
    const QByteArray bytes = fileBytes();
    // Setting no value removes the key while the sealed file stays. Making a fresh key here would
    // leave the existing file undecryptable for good, hence the demand below that none appears.
    SecureKeychain::set(std::nullopt, Store::keyAccount, true);

    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"read", [] { Store::read(t0); }},
        {"capture", [] { Store::capture(code(2), std::nullopt, std::nullopt, t0); }},
        {"delete", [] { Store::remove(idFor(1), t0); }},
        {"clear", [] { Store::clear(t0); }},
        {"acknowledge", [&] { Store::acknowledge(ownerA(), idFor(1), t0); }},
        {"apply", [&] { Store::apply(ownerA(), {code(3)}, 0, std::nullopt, {}, t0); }},
        {"status", [&] { Store::status(ownerA(), QStringLiteral("x"), t0); }},
    };
    // No operation may change the file or the keychain, so one setup serves the whole list and
    // each entry meets the same situation.
    for (const auto& [what, operation] : operations) {
        EXPECT_EQ(test::messageOf(operation), "验证码密钥暂不可用，请解锁后重试") << what;
        EXPECT_EQ(fileBytes(), bytes) << what;
        EXPECT_FALSE(key()) << what << ": no new key";
    }
}

TEST_F(InboxTest, DamagedFilesAreRefusedAndNeverOverwritten)
{
    test::signIn(QStringLiteral("user-a"));
    Store::capture(code(1), std::nullopt, std::nullopt, t0);
    const QByteArray good = fileBytes();
    const QByteArray otherKey = Crypto::randomBytes(32);
    auto sealed = [&](const QByteArray& plaintext, const QByteArray& k, const QString& aad) {
        // Seals any plaintext under any key and label, so a case can break exactly one layer and
        // leave the others intact.
        return CipherEnvelope::seal(plaintext, k, aad).toBytes();
    };
    CipherEnvelope altered = CipherEnvelope::fromBytes(good);
    // Swaps one character for another that is valid in the encoded text. The envelope therefore
    // still parses, and the failure has to come from authentication.
    altered.ciphertext[5] = altered.ciphertext[5] == u'A' ? u'B' : u'A';

    struct Case {
        const char* what;
        QByteArray bytes;
        const char* failure;
    };
    // Ordered from the outside in: the envelope's bytes, its authentication, then the plaintext
    // inside. The later cases use the right key and label so that they get as far as the state
    // decoder. The list must be built before the loop, because onDisk() needs the good file still
    // in place.
    const std::vector<Case> cases = {
        {"truncated", good.left(good.size() / 2), "decode"},
        {"empty", QByteArray(), "decode"},
        {"one byte of the sealed text altered", altered.toBytes(), "authentication"},
        {"sealed with another key", sealed(onDisk().encode(), otherKey, inboxLabel), "authentication"},
        {"sealed under another label", sealed(onDisk().encode(), *key(), QStringLiteral("tavrin.history.1")), "authentication"},
        {"an envelope with a short nonce", R"({"v":1,"nonce":"AAAA","ciphertext":"AAAAAAAAAAAAAAAAAAAAAA=="})", "加密内容格式无效"},
        {"plaintext is not a state", sealed("[1,2]", *key(), inboxLabel), "decode"},
        {"records of the wrong type", sealed(R"({"records":5})", *key(), inboxLabel), "decode"},
        {"a clear without id", sealed(R"({"clear":{"before":5}})", *key(), inboxLabel), "decode"},
        {"a clear without before", sealed(R"({"clear":{"id":"x"}})", *key(), inboxLabel), "decode"},
        {"hiddenBefore as text", sealed(R"({"hiddenBefore":"5"})", *key(), inboxLabel), "decode"},
    };
    // Turns the exception type into a comparable word, so damage at different layers cannot be
    // mistaken for one another. A ClipboardFailure yields its own message, and any other exception
    // type escapes and fails the test.
    auto kind = [](const std::function<void()>& body) -> std::string {
        try {
            body();
        } catch (const ClipboardFailure& f) {
            return f.errorDescription().toStdString();
        } catch (const DecodeError&) {
            return "decode";
        } catch (const AuthenticationFailure&) {
            return "authentication";
        }
        return "(no failure)";
    };
    for (const Case& k : cases) {
        // Replaces the file for each case, so no case depends on the previous one.
        FileProtection::writeAtomically(inboxPath(), k.bytes);
        EXPECT_EQ(kind([] { Store::read(t0); }), k.failure) << k.what;
        EXPECT_EQ(kind([] { Store::capture(code(2), std::nullopt, std::nullopt, t0); }), k.failure) << k.what;
        // Even a clear, which discards the records anyway, has to load the file first and so is
        // refused.
        EXPECT_EQ(kind([] { Store::clear(t0); }), k.failure) << k.what;
        EXPECT_EQ(fileBytes(), k.bytes) << k.what << ": never overwritten";
    }
}

TEST_F(InboxTest, MissingKeysDecodeAsDefaultsAndNullsToo)
{
    test::signIn(QStringLiteral("user-a"));
    // Only here to create the key that seals the hand-written state below.
    Store::read(t0);
    // Covers three things at once: null values, keys left out altogether such as pendingIDs, and a
    // key the state does not know.
    const QByteArray plain = QStringLiteral(R"({"owner":"%1","records":null,"cloudState":null,"unknown":7})").arg(ownerA()).toUtf8();
    FileProtection::writeAtomically(inboxPath(), CipherEnvelope::seal(plain, *key(), inboxLabel).toBytes());
    Store::State expected;
    expected.owner = ownerA();
    EXPECT_EQ(Store::read(t0), expected);
}

TEST_F(InboxTest, ReadWritesOnlyWhenTheLoadChangedWhatMatters)
{
    test::signIn(QStringLiteral("user-a"));
    Store::State state = Store::read(t0);
    // Record 1 expires at t0+300 and record 2 at t0+301, so the last step's time of t0+300.5 falls
    // between them.
    state.records = {code(1), code(2, t0.addingSeconds(1))};
    state.pendingIDs = {idFor(1), idFor(2)};
    state.pendingMailboxes = {{idFor(1), QStringLiteral("box")}};
    // Expires at t0+10 and belongs to no record, so its removal at t0+20 changes nothing but the
    // tombstone list.
    state.deletedIDs = {{idFor(9), t0.addingSeconds(10)}};
    putOnDisk(state);

    struct Step {
        const char* what;
        Date at;
        std::function<void(Store::State&)> change;
        bool writes;
    };
    // Losing a tombstone or a stray mailbox entry can be repeated at every load at no cost, so
    // those loads leave the file alone. Only the loss of a record is saved.
    const std::vector<Step> steps = {
        {"nothing expired", t0.addingSeconds(1), [](Store::State&) {}, false},
        {"only a tombstone expired", t0.addingSeconds(20), [](Store::State&) {}, false},
        {"a pending mailbox without its upload dropped", t0.addingSeconds(20),
         [](Store::State& s) { s.pendingMailboxes[idFor(7)] = QStringLiteral("box"); }, false},
        {"a record expired", t0.addingSeconds(300.5), [](Store::State&) {}, true},
    };
    for (const Step& step : steps) {
        Store::State current = onDisk();
        step.change(current);
        putOnDisk(current);
        // Taken after putOnDisk(), which itself rewrites the file; taken earlier, every step would
        // look like a write.
        const QByteArray before = fileBytes();
        Store::read(step.at);
        EXPECT_EQ(fileBytes() != before, step.writes) << step.what;
    }
    EXPECT_EQ(ids(onDisk()), std::vector<QString>{idFor(2)});
    // The pending mark of record 1 leaves the file together with its record.
    EXPECT_EQ(onDisk().pendingIDs, std::set<QString>{idFor(2)});
}

TEST_F(InboxTest, LoadDropsInvalidTombstonedAndRepeatedDeliveries)
{
    test::signIn(QStringLiteral("user-a"));
    Store::State state = Store::read(t0);
    // Has its own id and fingerprint and matches record 1 only in code, service and time of
    // receipt. The earlier entry in the file wins.
    VerificationCode repeat = code(3);
    repeat.code = code(1).code;
    repeat.service = code(1).service;  // same SMS delivery as record 1, later in the file
    VerificationCode broken = code(4);
    // Two characters are not an acceptable code, so the record is dropped although its dates are
    // fine.
    broken.code = QStringLiteral("12");
    state.records = {code(1), code(2), repeat, broken};
    // Five marks for a single surviving record: those of 2, 3 and 4 lose their record during the
    // load, and the last one never had any.
    state.pendingIDs = {idFor(1), idFor(2), idFor(3), idFor(4), QStringLiteral("gone")};
    state.pendingMailboxes = {{idFor(3), QStringLiteral("box")}, {idFor(2), QStringLiteral("box")}};
    state.deletedIDs = {{idFor(2), t0.addingSeconds(100)}};
    // Not shaped like an id and without a record, yet it must survive: queued deletions are work
    // for the cloud and are not matched against the local records.
    state.pendingDeletes = {QStringLiteral("kept-as-is")};
    putOnDisk(state);

    const Store::State loaded = Store::read(t0);
    EXPECT_EQ(ids(loaded), std::vector<QString>{idFor(1)});
    EXPECT_EQ(loaded.pendingIDs, std::set<QString>{idFor(1)});
    EXPECT_TRUE(loaded.pendingMailboxes.empty());
    EXPECT_EQ(loaded.pendingDeletes, std::set<QString>{QStringLiteral("kept-as-is")});
}

TEST_F(InboxTest, CaptureChecksAndDuplicates)
{
    TemporaryCloudGrant grant(QStringLiteral("g"), QStringLiteral("t"), QStringLiteral("s"),
                              t0.truncatedUnixMilliseconds() + 60'000, std::nullopt);
    struct Case {
        const char* what;
        std::function<void()> session;
        VerificationCode code;
        std::optional<QString> expectedOwner;
        std::string failure;
    };
    VerificationCode invalid = code(1);
    // A code that expires exactly now is already refused.
    invalid.expiresAt = t0;
    const std::string cancelled = "(cancelled)";
    const std::vector<Case> cases = {
        {"code not valid now", [] { test::signIn(QStringLiteral("user-a")); }, invalid, std::nullopt, "验证码格式或有效期无效"},
        {"no session", [] { test::signOut(); }, code(1), std::nullopt, "请登录并开启云同步后接收短信验证码"},
        {"sync off", [] { test::signIn(QStringLiteral("user-a"), false); }, code(1), std::nullopt, "请登录并开启云同步后接收短信验证码"},
        {"no recovery key", [] { test::signIn(QStringLiteral("user-a"), true, false); }, code(1), std::nullopt, "请登录并开启云同步后接收短信验证码"},
        {"another worker's owner", [] { test::signIn(QStringLiteral("user-a")); }, code(1), QStringLiteral("old-owner"), cancelled},
        {"temporary grant", [&] { test::signIn(QStringLiteral("user-a"), true, true, grant); }, code(1), std::nullopt, "请在正式账号设备上设置短信自动化"},
    };
    for (const Case& k : cases) {
        k.session();
        // An absent file counts as empty bytes, so a refused capture that created an inbox would
        // fail the comparison just like one that altered it. It is read after the session change,
        // so only the capture can make a difference.
        const auto before = FileProtection::exists(inboxPath()) ? fileBytes() : QByteArray();
        std::string outcome = "(no failure)";
        try {
            Store::capture(k.code, std::nullopt, k.expectedOwner, t0);
        } catch (const ClipboardFailure& f) {
            outcome = f.errorDescription().toStdString();
        } catch (const CancellationError&) {
            outcome = cancelled;
        }
        EXPECT_EQ(outcome, k.failure) << k.what;
        EXPECT_EQ(FileProtection::exists(inboxPath()) ? fileBytes() : QByteArray(), before) << k.what;
    }

    test::signIn(QStringLiteral("user-a"));
    // Passing the owner that matches the session is accepted, the counterpart of the cancelled
    // case above.
    Store::capture(code(1), QStringLiteral("mailbox-1"), ownerA(), t0);
    Store::State s = Store::read(t0);
    EXPECT_EQ(ids(s), std::vector<QString>{idFor(1)});
    EXPECT_EQ(s.pendingIDs, std::set<QString>{idFor(1)});
    EXPECT_EQ(s.pendingMailboxes.at(idFor(1)), QStringLiteral("mailbox-1"));
    EXPECT_EQ(s.cloudState, QStringLiteral("等待上传"));
    EXPECT_EQ(s.lastCapture, t0);

    // Same fingerprint, then same delivery: nothing new, only lastCapture moves.
    VerificationCode sameFingerprint = code(2);
    // Id, code and service all differ here, so the fingerprint alone must mark it as a duplicate.
    sameFingerprint.fingerprint = code(1).fingerprint;
    VerificationCode sameDelivery = code(3);
    // The reverse: the fingerprint differs, and code, service and time of receipt mark the repeat.
    sameDelivery.code = code(1).code;
    sameDelivery.service = code(1).service;
    // Empties the upload queue first, so the check below shows that a duplicate does not queue an
    // uploaded record again.
    Store::acknowledge(ownerA(), idFor(1), t0);
    Store::capture(sameFingerprint, std::nullopt, std::nullopt, t0.addingSeconds(1));
    Store::capture(sameDelivery, std::nullopt, std::nullopt, t0.addingSeconds(2));
    s = Store::read(t0.addingSeconds(2));
    EXPECT_EQ(ids(s), std::vector<QString>{idFor(1)});
    EXPECT_TRUE(s.pendingIDs.empty());
    EXPECT_EQ(s.lastCapture, t0.addingSeconds(2));
}

TEST_F(InboxTest, CaptureKeepsTheNewest200OldestFirst)
{
    test::signIn(QStringLiteral("user-a"));
    // Code i is received i seconds before t0, so each capture brings an older one and has to be
    // sorted in at the front. Even code 204 is valid until t0+96, so the five that go, 200 to 204,
    // fall to the limit and not to their expiry.
    for (int i = 0; i < 205; ++i)
        Store::capture(code(i, t0.addingSeconds(-i)), std::nullopt, std::nullopt, t0);
    const Store::State s = Store::read(t0);
    ASSERT_EQ(s.records.size(), 200u);
    EXPECT_EQ(s.records.front().id, idFor(199)) << "oldest first";
    EXPECT_EQ(s.records.back().id, idFor(0));
    EXPECT_EQ(s.pendingIDs.size(), 200u) << "marks of dropped records go at the next load";
}

TEST_F(InboxTest, DeleteTombstonesAndQueuesOnAnAccountSessionOnly)
{
    std::vector<QString> posted;
    const auto observations = observeBoth(posted);

    // The id is checked before the store opens anything, so not even the directory appears.
    EXPECT_EQ(test::messageOf([] { Store::remove(QStringLiteral("not-a-uuid"), t0); }), "验证码标识无效");
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/Verification-v1"))) << "nothing touched";
    EXPECT_TRUE(posted.empty());

    test::signIn(QStringLiteral("user-a"));
    Store::capture(code(1), QStringLiteral("box"), std::nullopt, t0);
    Store::remove(idFor(1), t0);
    Store::remove(idFor(42), t0);  // unknown but well-formed
    Store::State s = Store::read(t0);
    EXPECT_TRUE(s.records.empty());
    EXPECT_TRUE(s.pendingIDs.empty() && s.pendingMailboxes.empty());
    EXPECT_EQ(s.deletedIDs.at(idFor(1)), t0.addingSeconds(300));
    // The unknown id is queued as well: the cloud may hold a code this device does not have.
    EXPECT_EQ(s.pendingDeletes, (std::set<QString>{idFor(1), idFor(42)}));
    // Expects exactly one pair per remove, cloud before inbox. A capture or read that posted
    // either name would add entries and fail here.
    EXPECT_EQ(posted, (std::vector<QString>{NotificationName::verificationCloudChanged, NotificationName::verificationInboxChanged,
                                            NotificationName::verificationCloudChanged, NotificationName::verificationInboxChanged}));

    // The tombstone expires with the next load after 300 s; an acknowledged deletion leaves the queue.
    Store::acknowledgeDeletion(ownerA(), idFor(1), t0);
    // A tombstone that lasts until t0+300 is already gone at t0+300.
    EXPECT_EQ(Store::read(t0.addingSeconds(300)).deletedIDs.size(), 0u);
    EXPECT_EQ(Store::read(t0).pendingDeletes, std::set<QString>{idFor(42)});

    TemporaryCloudGrant grant(QStringLiteral("g"), QStringLiteral("t"), QStringLiteral("s"),
                              t0.truncatedUnixMilliseconds() + 60'000, std::nullopt);
    // The grant is a different owner, so the next call starts from an empty inbox and the queued
    // deletion of 42 goes with the old one. An empty queue below then means that removing 5 added
    // nothing.
    test::signIn(QStringLiteral("user-a"), true, true, grant);
    Store::remove(idFor(5), t0);
    s = Store::read(t0);
    EXPECT_TRUE(s.deletedIDs.contains(idFor(5)));
    EXPECT_TRUE(s.pendingDeletes.empty()) << "a grant deletes locally only";
}

TEST_F(InboxTest, ClearHidesOlderCodesUntilAndAfterTheCloudConfirms)
{
    std::vector<QString> posted;
    const auto observations = observeBoth(posted);
    test::signIn(QStringLiteral("user-a"));
    // Valid until t0+295, so only the clear can account for its absence afterwards.
    Store::capture(code(1, t0.addingSeconds(-5)), std::nullopt, std::nullopt, t0);
    Store::remove(idFor(8), t0);
    // Drops what remove() posted, so the next check sees the clear alone.
    posted.clear();
    Store::clear(t0);
    EXPECT_EQ(posted, std::vector<QString>{NotificationName::verificationCloudChanged});
    Store::State s = Store::read(t0);
    ASSERT_TRUE(s.clear);
    EXPECT_EQ(s.clear->before, t0.truncatedUnixMilliseconds());
    EXPECT_EQ(s.hiddenBefore, t0.truncatedUnixMilliseconds());
    EXPECT_EQ(s.clear->id, s.clear->id.toLower());
    EXPECT_EQ(s.cloudState, QStringLiteral("等待同步清除"));
    EXPECT_TRUE(s.records.empty());
    EXPECT_TRUE(s.deletedIDs.contains(idFor(8)) && s.pendingDeletes.contains(idFor(8))) << "kept by a clear";

    const Date later = t0.addingSeconds(10);
    // The three codes lie just before, exactly on and after the boundary at t0. The cloud's own
    // boundary is passed as 0, so it must be the locally stored one that keeps the first two out.
    Store::apply(ownerA(), {code(2, t0.addingSeconds(-1)), code(3, t0), code(4, t0.addingSeconds(5))}, 0, std::nullopt, {}, later);
    s = Store::read(later);
    EXPECT_EQ(ids(s), std::vector<QString>{idFor(4)}) << "received at or before the clear: never stored";
    ASSERT_TRUE(s.clear) << "not yet confirmed";
    // Only the confirmation that carries this clear's own id ends it.
    Store::apply(ownerA(), {}, 0, QStringLiteral("other-clear"), {}, later);
    EXPECT_TRUE(Store::read(later).clear);
    Store::apply(ownerA(), {}, t0.truncatedUnixMilliseconds(), s.clear->id, {}, later);
    s = Store::read(later);
    EXPECT_FALSE(s.clear);
    EXPECT_EQ(s.cloudState, QStringLiteral("云同步已连接"));
    // The boundary outlives the confirmed request; otherwise a late delivery of an old code would
    // show up again.
    EXPECT_EQ(s.hiddenBefore, t0.truncatedUnixMilliseconds());

    TemporaryCloudGrant grant(QStringLiteral("g"), QStringLiteral("t"), QStringLiteral("s"),
                              t0.truncatedUnixMilliseconds() + 60'000, std::nullopt);
    test::signIn(QStringLiteral("user-a"), true, true, grant);
    // The switch to the grant has reset the inbox, so the boundary checked below comes from this
    // call and not from the clear at t0.
    Store::clear(later);
    s = Store::read(later);
    EXPECT_FALSE(s.clear) << "a grant clears locally only";
    EXPECT_EQ(s.hiddenBefore, later.truncatedUnixMilliseconds());
}

TEST_F(InboxTest, ApplyMergesTheCloudsCodes)
{
    test::signIn(QStringLiteral("user-a"));
    Store::capture(code(1), std::nullopt, std::nullopt, t0);  // pending
    Store::capture(code(2), std::nullopt, std::nullopt, t0);
    Store::acknowledge(ownerA(), idFor(2), t0);               // uploaded
    Store::capture(code(3), std::nullopt, std::nullopt, t0);

    // The cloud's copies carry other ids but the same delivery. What happens depends on the local
    // record: 1 is still waiting for upload and gives way to the cloud's 11, while 2 is already
    // uploaded and keeps its place against 12.
    VerificationCode cloudCopyOf1 = code(11);
    cloudCopyOf1.code = code(1).code;
    cloudCopyOf1.service = code(1).service;
    VerificationCode cloudCopyOf2 = code(12);
    cloudCopyOf2.code = code(2).code;
    cloudCopyOf2.service = code(2).service;
    // Received 400 s ago and so expired for 100 s.
    VerificationCode expired = code(13, t0.addingSeconds(-400));
    // Id 15 arrives as a code and as a deletion in the same call, and the deletion wins. Id 3 is
    // dropped although its upload was still pending.
    Store::apply(ownerA(), {cloudCopyOf1, cloudCopyOf2, code(14), expired, code(15)}, 0, std::nullopt,
                 {idFor(3), idFor(15)}, t0);
    Store::State s = Store::read(t0);
    EXPECT_EQ(ids(s), (std::vector<QString>{idFor(11), idFor(2), idFor(14)}));
    EXPECT_TRUE(s.pendingIDs.empty()) << "the cloud's copy ends the local upload";
    EXPECT_EQ(s.cloudState, QStringLiteral("云同步已连接"));
    EXPECT_EQ(s.deletedIDs.at(idFor(15)), t0.addingSeconds(300));

    // A deleted id stays out for 300 seconds.
    Store::apply(ownerA(), {code(15, t0.addingSeconds(1))}, 0, std::nullopt, {}, t0.addingSeconds(299));
    EXPECT_EQ(ids(Store::read(t0.addingSeconds(299))).size(), 3u);

    // The boundary drops local records too; pending work shows in the status.
    Store::capture(code(20, t0.addingSeconds(2)), std::nullopt, std::nullopt, t0.addingSeconds(2));
    // The records received at t0 fall on the boundary and go, while code 20, received two seconds
    // later, stays. Its pending upload makes the status say so rather than report a plain
    // connection.
    Store::apply(ownerA(), {}, t0.truncatedUnixMilliseconds(), std::nullopt, {}, t0.addingSeconds(3));
    s = Store::read(t0.addingSeconds(3));
    EXPECT_EQ(ids(s), std::vector<QString>{idFor(20)});
    EXPECT_EQ(s.cloudState, QStringLiteral("等待上传"));
}

TEST_F(InboxTest, ReportsOfAnotherOwnerAreCancelledAndWriteNothing)
{
    test::signIn(QStringLiteral("user-a"));
    Store::capture(code(1), std::nullopt, std::nullopt, t0);
    test::signOut();
    // The file still holds user-a's record, since signing out writes nothing. A cancelled report
    // must not save the pending wipe either.
    const QByteArray before = fileBytes();
    const std::vector<std::pair<const char*, std::function<void()>>> reports = {
        {"acknowledge", [&] { Store::acknowledge(ownerA(), idFor(1), t0); }},
        {"acknowledgeDeletion", [&] { Store::acknowledgeDeletion(ownerA(), idFor(1), t0); }},
        {"status", [&] { Store::status(ownerA(), QStringLiteral("x"), t0); }},
        {"apply", [&] { Store::apply(ownerA(), {code(2)}, 0, std::nullopt, {}, t0); }},
    };
    for (const auto& [what, report] : reports) {
        EXPECT_THROW(report(), CancellationError) << what;
        EXPECT_EQ(fileBytes(), before) << what;
    }
    Store::State empty;
    EXPECT_EQ(Store::read(t0), empty);
    EXPECT_EQ(onDisk(), empty) << "the next successful operation writes the wipe";
    // An empty owner string does not match an inbox that has no owner.
    EXPECT_THROW(Store::status(QString(), QStringLiteral("x"), t0), CancellationError) << "an inbox without owner";
}

} // namespace
} // namespace tavrin
