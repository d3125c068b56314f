// The controller and its loop in virtual time against a scripted cloud client: what every
// malformed answer shows and that it fails only its cycle, the doubling retry delay, the
// foreground and the lease, the observable properties, and the guards of the account actions.
#include "Shared/Sync/SyncTestSupport.h"

#include "support/Doubles/ManualClock.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Sync/CloudPayload.h"
#include "Shared/Model/Wire/CloudProtocol.h"
#include "Shared/Sync/CloudSyncLease.h"
#include "Shared/Sync/CloudController.h"
#include "Shared/Sync/SharedMetadataSync.h"
#include "Shared/Model/Wire/SharedMetadataPayload.h"
#include "Platform/Core/Uuid.h"
#include "support/CloudClientFixture.h"

#include <QDir>
#include <QSignalSpy>

using namespace tavrin;
using namespace tavrin::test;
using namespace std::chrono_literals;

namespace {

// A cloud client whose procedures answer from a script: a well-behaved empty account unless a
// test replaces an action's answer.
class ScriptedCloud final : public CloudAPI {
public:
    using Answer = std::function<json(const json& data)>;

    // The base is built from `options` before any member exists, so the clock must outlive the
    // client: the base gets its address and the script reads the time from it.
    ScriptedCloud(CloudCredentials credentials, std::function<QString()> device, Clock& clock)
        : CloudAPI(options(std::move(credentials), clock)), device_(std::move(device)), clock_(clock)
    {
    }

    // Looked up at each call, so a test may add, replace or erase an answer between cycles. An
    // answer set here replaces the default below completely, including any side effect such as
    // moving `head`.
    std::map<QString, Answer> sync;     // by "p_action"
    std::map<QString, Answer> metadata; // by action
    // Unset means the default listing, which names just the device that asked.
    std::optional<QList<CloudDevice>> directoryAnswer;
    // Counted before the script is consulted, so replaced answers count as well. `rpc` uses the
    // bare action, `metadataRPC` puts "metadata:" in front, and the other two procedures use
    // "directory" and "part".
    std::map<QString, int> calls;

    // A replaced answer wins; otherwise each action gets the reply of an account without content.
    // An action not named here gets an empty object instead of failing.
    QCoro::Task<json> rpc(QString action, json data, bool, std::stop_token) override
    {
        ++calls[action];
        if (auto it = sync.find(action); it != sync.end())
            co_return it->second(data);
        // Cursors travel as decimal strings. The malformed cases below expect a numeric cursor to
        // be refused.
        if (action == "head")
            co_return json{{"cursor", std::to_string(head)}, {"liveCursor", std::to_string(head)}};
        // Server time in milliseconds, taken from the virtual clock so that it moves with the
        // controller's own time. Wall-clock time would drift away from it as soon as a test
        // advances the clock.
        if (action == "recent")
            co_return json{{"events", json::array()}, {"serverNow", clock_.now().unixSeconds() * 1000}};
        if (action == "pull")
            co_return json{{"scanned", 0}};
        // Each accepted upload moves the head first and then reports it: from 0, the first publish
        // answers "1" and a following "head" answers "1" too.
        if (action == "publish" || action == "commit")
            co_return json{{"duplicate", false}, {"cursor", std::to_string(++head)}};
        if (action == "stage")
            co_return json::object();
        co_return json::object();
    }

    // Both channels have an action called "pull"; separate maps and the "metadata:" prefix keep
    // their answers and counts apart.
    QCoro::Task<json> metadataRPC(QString action, json data, std::stop_token) override
    {
        ++calls["metadata:" + action];
        if (auto it = metadata.find(action); it != metadata.end())
            co_return it->second(data);
        // The last page of an account that is set up: no changes, and `initialized` is true.
        co_return json{{"changes", json::array()}, {"initialized", true}};
    }

    // Echoes the asking device back, because a cycle whose directory lacks this device fails, as
    // one of the malformed cases shows.
    QCoro::Task<QList<CloudDevice>> directory(QString device, QString, std::stop_token) override
    {
        ++calls["directory"];
        if (directoryAnswer)
            co_return *directoryAnswer;
        co_return QList<CloudDevice>{CloudDevice(device, QStringLiteral("本机"), QStringLiteral("linux"),
                                                 QStringLiteral("desktopcomputer"))};
    }

    // One piece of an event's content, by zero-based part number. Without `partAnswer` no piece
    // exists.
    QCoro::Task<std::optional<json>> recentPart(QString id, int part, std::uint64_t, std::stop_token) override
    {
        ++calls["part"];
        if (partAnswer)
            co_return partAnswer(id, part);
        co_return std::nullopt;
    }

    // Cursor of the latest accepted upload, 0 while the account is empty.
    std::uint64_t head = 0;
    std::function<json(const QString&, int)> partAnswer;

private:
    // Static because the constructor calls it for the base class, before this object's members are
    // initialized.
    static Options options(CloudCredentials credentials, Clock& clock)
    {
        Options o;
        o.initialCredentials = std::move(credentials);
        // Credential changes are dropped, so nothing a test does to the account is stored.
        o.persistCredentials = [](const CloudCredentials&) {};
        o.clock = &clock;
        // No relay: the script answers the procedures alone, and the build's relay is no one's here.
        o.endpoints.notificationOrigin = QUrl();
        return o;
    }

    std::function<QString()> device_;
    Clock& clock_;
};

// A metadata row of the account keeping clip as a favourite, with the event of parts pieces that
// carries its content.
json favouriteRow(const Clip& clip, const QByteArray& key, const QString& event, int parts)
{
    // The flag is set before the payload is named and sealed, so that the sealed record agrees
    // with the plain `favorite` field of the row.
    CloudProtocol::SharedMetadataPayload payload = CloudProtocol::SharedMetadataPayload::record(clip, false);
    payload.favorite = true;
    const QString entity = SharedMetadataSync::entityName(payload, key, accountOwner);
    // Entity and operation go both into the seal and into the row in plain form. Both places need
    // the same two values, which is why they are made once and kept in locals.
    const QString operation = Uuid::lowerText(Uuid::random());
    return json{{"entity", Json::toStd(entity)},
                {"operation", Json::toStd(operation)},
                {"revision", "1"},
                {"envelope", SharedMetadataSync::seal(payload, key, accountOwner, entity, operation).toJson()},
                {"favorite", true},
                {"deleted", false},
                {"groupIds", json::array()},
                {"cursor", "1"},
                {"event",
                 {{"id", Json::toStd(event)},
                  {"device", Json::toStd(Uuid::lowerText(Uuid::random()))},
                  {"cursor", "7"},
                  {"parts", parts},
                  {"historyOnly", false}}}};
}

// Makes a recovery key at each call. A test that seals content for the controller has to take the
// key from `controller->credentials()`, not from a second call of this function.
CloudCredentials signedIn()
{
    CloudCredentials c;
    c.owner = accountOwner;
    c.email = QStringLiteral("user@example.test");
    c.cookie = QStringLiteral("session=1");
    c.enabled = true;
    c.recoveryKey = CloudProtocol::newKey();
    return c;
}

} // namespace

// Ties one controller, its scripted cloud and the virtual clock to the history store of the base
// fixture. Nothing runs until a test bootstraps and enters the foreground, so it can first arrange
// store and script.
class CloudControllerTest : public HistoryStoreFixture {
protected:
    void SetUp() override
    {
        // The base comes first because `make` needs the store. The suspension is cleared before
        // the controller exists, since a suspended account gets no running loop.
        HistoryStoreFixture::SetUp();
        CloudPreferences::set(false, QStringLiteral("cloudSuspended"));
        make(signedIn());
    }

    void TearDown() override
    {
        // The controller reaches the store through a raw pointer, so it has to be gone before the
        // base fixture cleans up.
        controller.reset();
        HistoryStoreFixture::TearDown();
    }

    // May be called again within a test. That gives a new controller over the same store, with an
    // empty script and counts at zero; the old `cloud` pointer is invalid from then on.
    void make(CloudCredentials credentials)
    {
        // Ends the old controller before the new one is built. With the assignment at the end
        // alone, both would exist for a moment over one store and its lease.
        controller.reset();
        auto api = std::make_unique<ScriptedCloud>(
            std::move(credentials), [this] { return store->snapshot().deviceID; }, clock);
        // Taken before ownership moves into the environment, as the pointer is the test's sole way
        // to the script afterwards.
        cloud = api.get();
        CloudController::Environment environment;
        environment.api = std::move(api);
        environment.clock = &clock;
        // Copied into the lambda as a plain pointer; it stays valid because `TearDown` drops the
        // controller first.
        HistoryStore* history = store.get();
        environment.store = [history]() -> HistoryStore& { return *history; };
        controller = std::make_unique<CloudController>(false, std::move(environment));
    }

    // Bootstrap must have finished before the foreground starts the loop. Tests that need a
    // prepared queue or script in the very first cycle do these two steps themselves and put the
    // preparation between them.
    void start()
    {
        runUntilFinished(controller->bootstrap());
        controller->setForeground(true);
    }

    // Moves virtual time on in small steps until `done` or `limit` has passed.
    bool advanceUntil(const std::function<bool()>& done, Clock::Duration limit = 120s)
    {
        // The condition is checked before each step, so one that already holds costs no virtual
        // time. A limit of 100 ms gives checks at 0 and 50 ms and a last one after the loop, at
        // 100 ms.
        for (Clock::Duration passed{}; passed < limit; passed += 50ms) {
            if (done())
                return true;
            clock.advance(50ms);
            // Lets queued Qt events run after the alarms of the step; a change that arrives
            // through the event loop would otherwise stay invisible to `done`.
            QCoreApplication::processEvents();
        }
        return done();
    }

    // Key of the store's per-account maps, such as cursors and metadata. It comes from the
    // controller's credentials and is not the bare `accountOwner` that goes into seals.
    QString scope() const { return controller->credentials().scopedOwner(); }

    // Declared before the controller, so it is destroyed after it; the controller and the cloud
    // client both keep references to it.
    ManualClock clock{Date::now()};
    // Not owned: it belongs to the controller's environment and dangles once the controller is
    // reset.
    ScriptedCloud* cloud = nullptr;
    std::unique_ptr<CloudController> controller;
};

TEST_F(CloudControllerTest, ACycleConnectsAndUploadsACapture)
{
    start();
    ASSERT_TRUE(advanceUntil([&] { return controller->status() == QStringLiteral("已连接"); }));
    EXPECT_EQ(controller->localDeviceID(), store->snapshot().deviceID);
    EXPECT_EQ(store->snapshot().activeOwner, scope());
    // The head of the empty account, stored as the text the cloud sent. An account without a
    // cursor would make `at` throw.
    EXPECT_EQ(store->snapshot().cursors.at(scope()), "0");

    store->capture(textClip("hello"));
    // Virtual time has not moved since the capture, so the upload cannot have been acknowledged
    // yet. This proves that the wait below really sees the queue being emptied.
    ASSERT_FALSE(store->snapshot().pending.empty());
    ASSERT_TRUE(advanceUntil([&] { return store->snapshot().pending.empty(); }));
    EXPECT_EQ(cloud->calls["publish"], 1);
}

// Each case goes the same way: connect with good answers, break one of them, wait for the message,
// check that the history is untouched, then repair the script and see the same controller recover.
TEST_F(CloudControllerTest, EveryMalformedAnswerFailsOnlyItsCycleWithItsMessage)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedCloud&)> breakIt;
        QString message;
        // Puts a capture in the queue, for the case whose fault shows only when there is something
        // to upload.
        bool withCapture = false;
    };
    const std::vector<Case> cases{
        {"head without cursor", [](ScriptedCloud& c) { c.sync["head"] = [](const json&) { return json::object(); }; },
         "云端游标无效"},
        {"head with a numeric cursor",
         [](ScriptedCloud& c) { c.sync["head"] = [](const json&) { return json{{"cursor", 5}}; }; }, "云端游标无效"},
        {"head with a negative cursor",
         [](ScriptedCloud& c) { c.sync["head"] = [](const json&) { return json{{"cursor", "-5"}}; }; }, "云端游标无效"},
        {"metadata page empty", [](ScriptedCloud& c) { c.metadata["pull"] = [](const json&) { return json::object(); }; },
         "元数据列表无效"},
        {"metadata page too long",
         [](ScriptedCloud& c) {
             c.metadata["pull"] = [](const json&) {
                 json rows = json::array();
                 // 101 rows must fail the page as a whole, with the same message as a page that
                 // has no list.
                 for (int i = 0; i < 101; ++i)
                     rows.push_back(json::object());
                 return json{{"changes", rows}};
             };
         },
         "元数据列表无效"},
        {"recent without server time",
         [](ScriptedCloud& c) { c.sync["recent"] = [](const json&) { return json{{"events", json::array()}}; }; },
         "云端需要更新最近消息协议"},
        {"recent paging without list",
         [this](ScriptedCloud& c) {
             // "recent" is asked with and without `after`. The form with it gets a good answer, so
             // the cycle can fail only on the other one, whose list is a string.
             c.sync["recent"] = [this](const json& data) {
                 if (data.contains("after"))
                     return json{{"events", json::array()}, {"serverNow", clock.now().unixSeconds() * 1000}};
                 return json{{"events", "none"}};
             };
         },
         "最近消息列表无效"},
        {"directory without this device",
         [](ScriptedCloud& c) {
             // A directory that is well-formed but names just a foreign device. The controller may
             // not show itself as connected until its own device is listed.
             c.directoryAnswer = QList<CloudDevice>{
                 CloudDevice(QStringLiteral("AAAAAAAA-0000-0000-0000-000000000001"), "Mac", "macos", "laptopcomputer")};
         },
         "云端尚未确认本机连接"},
        {"upload answer that confirms nothing",
         [](ScriptedCloud& c) { c.sync["publish"] = [](const json&) { return json::object(); }; },
         "云端未确认本次上传，稍后重试", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties records, queue and cursors, and `make` below replaces script and counts, so no
        // case sees anything of the one before.
        store->transaction([](HistoryState& s) { s = HistoryState(); });
        make(signedIn());
        start();
        // Connected first, so the message below must come from a later cycle and cannot be left
        // over from starting up.
        ASSERT_TRUE(advanceUntil([&] { return controller->status() == QStringLiteral("已连接"); }));
        // Time stands still between the capture and `breakIt`, so the upload cannot slip through
        // while "publish" still answers well.
        if (c.withCapture)
            store->capture(textClip(QStringLiteral("保留 %1").arg(c.name)));
        // Counted after the capture, so the check also covers the record whose upload fails.
        const std::size_t records = store->snapshot().records.size();
        c.breakIt(*cloud);
        // The relay is absent; a return to the foreground makes the next cycle full at once.
        controller->setForeground(false);
        controller->setForeground(true);
        ASSERT_TRUE(advanceUntil([&] { return controller->status() == c.message; }, 30s))
            << controller->status().toStdString();
        EXPECT_EQ(store->snapshot().records.size(), records);
        if (c.withCapture) {
            // An upload without confirmation stays queued; dropping it here would lose the capture
            // for the other devices.
            EXPECT_EQ(store->snapshot().pending.size(), 1u);
        }

        // Answers that are well-formed again: the next cycles succeed.
        cloud->sync.clear();
        cloud->metadata.clear();
        cloud->directoryAnswer.reset();
        // A failed loop may be waiting for its retry, at most 30 seconds, so 60 seconds leave room
        // for the wait and the good cycle after it.
        EXPECT_TRUE(advanceUntil([&] { return controller->status() == QStringLiteral("已连接"); }, 60s));
        if (c.withCapture) {
            EXPECT_TRUE(advanceUntil([&] { return store->snapshot().pending.empty(); }, 60s));
        }
    }
}

// A row or origin that can never be read must not block the account. It is counted and logged once
// and its cursor is stored, so it is not asked for again.
TEST_F(CloudControllerTest, AnswersThatCanNeverBeUsedArePassedAndTheirCursorsMove)
{
    LogCapture log;
    // The row lacks all but its entity and cursor. It is served until the controller asks for
    // changes after "5", so a cursor that did not move would bring it back in each cycle.
    cloud->metadata["pull"] = [](const json& data) {
        if (data.value("after", std::string()) == "5")
            return json{{"changes", json::array()}, {"initialized", true}};
        return json{{"changes", json::array({json{{"entity", "x"}, {"cursor", "5"}}})}, {"initialized", true}};
    };
    // The same for origins, which travel with the answer to "pull": the envelope is a number, and
    // `originThrough` "9" is where the next request has to begin.
    cloud->sync["pull"] = [](const json& data) {
        if (data.value("originAfter", std::string()) == "9")
            return json{{"scanned", 0}};
        return json{{"scanned", 0}, {"origins", json::array({json{{"envelope", 1}}})}, {"originThrough", "9"}};
    };
    start();
    ASSERT_TRUE(advanceUntil([&] { return controller->status() == QStringLiteral("已连接"); }));
    // Three more good cycles after this count give a repeated skip the chance to show up in the
    // numbers below.
    const int cycles = log.count(QStringLiteral("result=ok"));
    ASSERT_TRUE(advanceUntil([&] { return log.count(QStringLiteral("result=ok")) >= cycles + 3; }));
    EXPECT_EQ(log.count(QStringLiteral("result=failed")), 0);
    // One metadata row and one origin; a second reading of either would make it 3 or more.
    EXPECT_EQ(controller->skippedInputs(), 2);
    EXPECT_EQ(log.count(QStringLiteral("kind=metadata_row reason=云端元数据版本无效")), 1);
    EXPECT_EQ(log.count(QStringLiteral("kind=origin reason=来源信息无效")), 1);
    const HistoryState state = store->snapshot();
    EXPECT_EQ(state.metadataCursors.at(scope()), "5");
    EXPECT_EQ(state.originCursors.at(scope()), "9");
}

// The wait doubles from 1 second with each failure in a row, and a good cycle in between would
// start it anew.
TEST_F(CloudControllerTest, FailuresRetryWithADoublingDelayCappedAtThirtySeconds)
{
    LogCapture log;
    start();
    ASSERT_TRUE(advanceUntil([&] { return controller->status() == QStringLiteral("已连接"); }));
    cloud->metadata["pull"] = [](const json&) { return json::object(); };
    controller->setForeground(false);
    controller->setForeground(true);
    // The sixth failure would wait 32 seconds and is capped at 30. It comes 1 + 2 + 4 + 8 + 16 =
    // 31 seconds after the first and the seventh at about 61 seconds, well within the limit.
    ASSERT_TRUE(advanceUntil([&] { return log.count(QStringLiteral("retry_seconds=30.000000")) >= 2; }, 200s));
    // Exactly one of each shows that the delay climbs without repeating or restarting.
    for (const char* seconds : {"1.000000", "2.000000", "4.000000", "8.000000", "16.000000"})
        EXPECT_EQ(log.count(QStringLiteral("retry_seconds=") + seconds), 1) << seconds;

    // A quick capture ends a 30-second wait within a quarter of a second.
    const int failures = log.count(QStringLiteral("result=failed"));
    // One second into the wait, about 29 remain, so a failure within the next slices can only come
    // from the capture.
    clock.advance(1s);
    store->capture(textClip("quick"));
    int slices = 0;
    // At most 40 slices of 50 ms, or 2 seconds, so a capture that wakes nothing ends the loop and
    // fails the check below.
    while (log.count(QStringLiteral("result=failed")) == failures && slices < 40) {
        clock.advance(50ms);
        ++slices;
    }
    // Six slices are 300 ms: the quarter second plus one step of the measuring.
    EXPECT_LE(slices, 6);
}

// A waiting capture normally cuts a retry short. When the cycle fails before it has looked at the
// queue, that shortcut would turn into a tight loop of failures, so the full delay has to hold.
TEST_F(CloudControllerTest, AFailureBeforeTheQueueWasReadStillWaitsWithACapturePending)
{
    LogCapture log;
    CloudCredentials noKey = signedIn();
    // Without the key the cycle fails in its prepare phase, before anything is sealed or sent.
    noKey.recoveryKey.reset();
    make(noKey);
    start();
    store->capture(textClip("waiting"));
    ASSERT_TRUE(advanceUntil([&] { return log.count(QStringLiteral("result=failed")) >= 1; }, 10s));
    EXPECT_EQ(log.count(QStringLiteral("phase=prepare")), 1);
    // Within the first second no second attempt is made, although a quick capture waits.
    clock.advance(900ms);
    // The failure was noticed at most one 50 ms step late, so no more than 950 ms of the 1-second
    // delay have passed here.
    EXPECT_EQ(log.count(QStringLiteral("result=failed")), 1);
    ASSERT_TRUE(advanceUntil([&] { return log.count(QStringLiteral("result=failed")) >= 2; }, 10s));
    EXPECT_EQ(controller->status(), QStringLiteral("缺少恢复密钥"));
}

// The lease lets one loop at a time work on a store directory. The test takes it itself, both to
// see that it is free and to keep it while the controller is in the background.
TEST_F(CloudControllerTest, LeavingTheForegroundGivesUpTheLeaseAndReturningResumes)
{
    start();
    ASSERT_TRUE(advanceUntil([&] { return controller->status() == QStringLiteral("已连接"); }));
    // The loop holds the lease between cycles.
    EXPECT_FALSE(CloudSyncLease::acquire(store->root()));
    controller->setForeground(false);
    // Gives the loop time to end; the lease is free once it has.
    clock.advance(100ms);
    auto lease = CloudSyncLease::acquire(store->root());
    ASSERT_TRUE(lease);
    // Counts "recent" calls, one sign that a cycle ran. It is read after the loop has stopped, so
    // that 30 seconds in the background must leave it unchanged.
    const int heads = cloud->calls["recent"];
    clock.advance(30s);
    EXPECT_EQ(cloud->calls["recent"], heads);
    // Released before the return, or the resumed loop would find the lease taken and wait.
    lease->release();
    controller->setForeground(true);
    EXPECT_TRUE(advanceUntil([&] { return cloud->calls["recent"] > heads; }, 2s));
}

TEST_F(CloudControllerTest, ASecondLoopWaitsForTheLeaseInTenthsOfASecond)
{
    // Taken before the loop starts, so its first attempt already fails.
    auto lease = CloudSyncLease::acquire(store->root());
    ASSERT_TRUE(lease);
    start();
    // At one attempt every tenth of a second, this is about fifty refusals, none of which may lead
    // to a request.
    clock.advance(5s);
    EXPECT_EQ(cloud->calls["recent"], 0);
    EXPECT_NE(controller->status(), QStringLiteral("已连接"));
    lease->release();
    // One polling interval: the next attempt after the release gets the lease.
    clock.advance(100ms);
    EXPECT_TRUE(advanceUntil([&] { return controller->status() == QStringLiteral("已连接"); }, 1s));
}

TEST_F(CloudControllerTest, PropertiesNotifyOnlyOnRealChanges)
{
    QSignalSpy autoReceive(controller.get(), &CloudController::autoReceiveChanged);
    QSignalSpy message(controller.get(), &CloudController::messageChanged);
    QSignalSpy credentials(controller.get(), &CloudController::credentialsChanged);
    // Read instead of assumed, so the test holds whichever value the preference has at the start.
    const bool before = controller->autoReceive();
    controller->setAutoReceive(before);
    EXPECT_EQ(autoReceive.count(), 0);
    controller->setAutoReceive(!before);
    EXPECT_EQ(autoReceive.count(), 1);
    // The setter stores the preference as well as notifying.
    EXPECT_EQ(CloudPreferences::boolValue(QStringLiteral("autoReceiveClipboard")), !before);
    controller->setMessage(QStringLiteral("提示"));
    controller->setMessage(QStringLiteral("提示"));
    EXPECT_EQ(message.count(), 1);
    runUntilFinished(controller->bootstrap());
    // A second bootstrap finds the same credentials and must not announce them again.
    runUntilFinished(controller->bootstrap());
    EXPECT_EQ(credentials.count(), 1);
}

TEST_F(CloudControllerTest, AccountActionsCheckTheirInputFirst)
{
    start();
    // A trailing space, a missing @, 245 + 10 = 255 characters, and an ideographic space in the
    // middle. The input is refused as typed; the space at the end is not trimmed away.
    const std::vector<std::pair<QString, QString>> badEmails{
        {QStringLiteral("user@example.test "), "请输入有效邮箱"},
        {QStringLiteral("user.example.test"), "请输入有效邮箱"},
        {QString(245, u'a') + QStringLiteral("@example.t"), "请输入有效邮箱"},
        {QStringLiteral("us\u3000er@example.test"), "请输入有效邮箱"},
    };
    for (const auto& [email, message] : badEmails)
        EXPECT_EQ(failureOf(controller->sendCode(email)), message) << email.toStdString();
    // Too short, too long, a letter, and six full-width digits. The last are digits to Unicode, so
    // the check has to ask for ASCII digits and not for a general digit class.
    const std::vector<QString> badCodes{QStringLiteral("12345"), QStringLiteral("1234567"), QStringLiteral("12345a"),
                                        QStringLiteral("１２３４５６")};
    for (const QString& code : badCodes)
        EXPECT_EQ(failureOf(controller->login(QStringLiteral("u@x"), code)), QStringLiteral("请输入 6 位验证码"));
    // A refused input must not leave the controller marked as busy, which would hold up the next
    // attempt.
    EXPECT_FALSE(controller->busy());
}

// Destruction comes while the loop runs and holds the lease, without any step of time in which it
// could wind down by itself.
TEST_F(CloudControllerTest, DestroyingTheControllerStopsEverythingAndFreesTheLease)
{
    start();
    ASSERT_TRUE(advanceUntil([&] { return controller->status() == QStringLiteral("已连接"); }));
    controller->setForeground(false); // leaves a 30-second task behind
    controller->setForeground(true);
    controller.reset();
    EXPECT_TRUE(CloudSyncLease::acquire(store->root()));
    // An alarm left on the clock would later resume work for a controller that no longer exists.
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST_F(CloudControllerTest, SwitchingSyncOffInThePreferencesEndsTheLoopWithoutAFailure)
{
    LogCapture log;
    start();
    ASSERT_TRUE(advanceUntil([&] { return controller->status() == QStringLiteral("已连接"); }));
    // Set in the preferences and not through the controller, so the running loop has to notice the
    // change by itself.
    CloudPreferences::set(true, QStringLiteral("cloudSuspended"));
    ASSERT_TRUE(advanceUntil([&] { return !controller->hasLoop(); }, 5s));
    // Being switched off is a regular end: no failure is logged and no retry is planned.
    EXPECT_EQ(log.count(QStringLiteral("result=failed")), 0);
    CloudPreferences::set(false, QStringLiteral("cloudSuspended"));
}

TEST_F(CloudControllerTest, ARecordDeletedByAnotherProcessDuringItsUploadStartsTheNextCycle)
{
    LogCapture log;
    // Bootstrap alone, so the entry below is queued before the first cycle reads the queue.
    runUntilFinished(controller->bootstrap());
    // Not a quick upload, so the first cycle fetches the head before sealing it.
    const PendingCapture doomed = PendingCapture::make(scope(), textClip(QStringLiteral("被删掉的")), true);
    // Record and queue entry are added together, so no reader sees an entry whose record is
    // missing.
    store->transaction([&](HistoryState& s) {
        s.records.push_back(doomed.clip);
        s.pending.push_back(doomed);
    });
    bool deleted = false;
    // The request for the head lies between reading the queue and sealing the entry. Deleting both
    // there, once, leaves the cycle with an entry that the store no longer has.
    cloud->sync["head"] = [&](const json&) {
        if (!deleted) {
            deleted = true;
            store->transaction([&](HistoryState& s) {
                std::erase_if(s.records, [&](const Clip& r) { return r.id == doomed.clip.id; });
                std::erase_if(s.pending, [&](const PendingCapture& p) { return p.id == doomed.id; });
            });
        }
        // This answer replaces the default one, so it has to go on reporting the real head, for
        // the publish that follows too.
        return json{{"cursor", std::to_string(cloud->head)}, {"liveCursor", std::to_string(cloud->head)}};
    };
    controller->setForeground(true);
    ASSERT_TRUE(advanceUntil([&] { return deleted; }));
    ASSERT_TRUE(advanceUntil([&] { return controller->status() == QStringLiteral("已连接"); }));
    // The loop goes on: the next capture is sent, and nothing failed or was sent for the gone record.
    store->capture(textClip(QStringLiteral("之后复制的")));
    ASSERT_TRUE(advanceUntil([&] { return store->snapshot().pending.empty(); }, 30s));
    EXPECT_TRUE(controller->hasLoop());
    // The one publish belongs to the later capture; two would mean that the deleted record was
    // sent after all.
    EXPECT_EQ(cloud->calls["publish"], 1);
    EXPECT_EQ(cloud->calls["stage"], 0);
    EXPECT_EQ(log.count(QStringLiteral("result=failed")), 0);
}

TEST_F(CloudControllerTest, ABackfillEventThatCannotBeOpenedIsGivenUpOnce)
{
    LogCapture log;
    runUntilFinished(controller->bootstrap());
    // The row must be sealed under the controller's own key; otherwise the row itself would be
    // unreadable and its event would never be asked for.
    const QByteArray key = CloudProtocol::key(*controller->credentials().recoveryKey);
    // The account keeps a favourite this device does not hold; its event's content is damaged.
    const Clip missing = textClip(QStringLiteral("别处收藏的"));
    const json row = favouriteRow(missing, key, Uuid::lowerText(Uuid::random()), 1);
    // Ignores the requested position and serves the same row each time, so the controller meets
    // the unusable event again and again.
    cloud->metadata["pull"] = [row](const json&) { return json{{"changes", json::array({row})}, {"initialized", true}}; };
    cloud->partAnswer = [](const QString&, int) { return json{{"data", "not a sealed envelope"}}; };
    controller->setForeground(true);
    ASSERT_TRUE(advanceUntil([&] { return log.count(QStringLiteral("stage=backfill_dropped")) == 1; }, 30s))
        << log.lines().join(u'\n').toStdString();
    // Later cycles neither fetch it again nor fail on it, though every repair page names it again;
    // the favourite itself stays in the metadata.
    const int parts = cloud->calls["part"];
    const int cycles = log.count(QStringLiteral("result=ok"));
    // Five further good cycles, each a chance to fetch the damaged content again.
    ASSERT_TRUE(advanceUntil([&] { return log.count(QStringLiteral("result=ok")) >= cycles + 5; }, 60s));
    EXPECT_EQ(cloud->calls["part"], parts);
    EXPECT_EQ(log.count(QStringLiteral("stage=backfill_dropped")), 1);
    EXPECT_EQ(log.count(QStringLiteral("result=failed")), 0);
    // Shows that the metadata was still being read. Without it, the unchanged part count could
    // simply mean that nobody asked any more.
    EXPECT_GE(cloud->calls["metadata:pull"], 5);
    EXPECT_EQ(store->snapshot().metadataCache.at(scope()).size(), 1u);
}

// However many frames arrive, they may wake the loop only at its normal pace, and they may not
// starve it either.
TEST_F(CloudControllerTest, AFloodOfRelayMessagesGivesABoundedNumberOfCycles)
{
    struct Case {
        const char* name;
        std::vector<RelayWake> frames; // sent in turn
    };
    const Case cases[] = {
        {"changes", {RelayWake::change}},
        {"the relay's state", {RelayWake::status}},
        {"both", {RelayWake::change, RelayWake::status}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(signedIn());
        // Inside the loop, so each case starts with an empty log.
        LogCapture log;
        start();
        ASSERT_TRUE(advanceUntil([&] { return controller->status() == QStringLiteral("已连接"); }));
        const int before = log.count(QStringLiteral("result=ok"));
        // A thousand frames a second, for ten seconds.
        for (int step = 0; step < 200; ++step) {
            // All 50 frames are handled at one virtual instant, then time moves 50 ms: 1000 a
            // second, 10,000 over the 200 steps. The modulo alternates the kinds when a case has
            // two.
            for (int frame = 0; frame < 50; ++frame)
                runUntilFinished(controller->notificationChanged(controller->generation(),
                                                                 c.frames[std::size_t(frame) % c.frames.size()]));
            clock.advance(50ms);
            QCoreApplication::processEvents();
        }
        // Ten seconds at two cycles a second are about 20; the bounds 5 and 35 leave room on both
        // sides and are still far from 10,000.
        const int cycles = log.count(QStringLiteral("result=ok")) - before;
        // One woken cycle per half second at most, the loop's own rhythm, whatever the frames say.
        EXPECT_LE(cycles, 35);
        EXPECT_GE(cycles, 5);
    }
}

// The counterpart of the flood test: the limit on woken cycles must not delay a real change that
// arrives mid-cycle or shortly after other messages.
TEST_F(CloudControllerTest, ARelayChangeIsTakenAtOnceWhenItComesDuringACycleOrSoonAfterOtherMessages)
{
    struct Case {
        const char* name;
        bool duringCycle; // else after `before`, `gap` apart, the first of which woke the loop
        std::vector<RelayWake> before;
        Clock::Duration gap;
    };
    const Case cases[] = {
        {"during a cycle", true, {}, {}},
        {"soon after another", false, {RelayWake::change}, 100ms},
        // As at every sign-in: the relay's ready and its presence, then the first copy's change.
        {"soon after the relay's ready and presence", false, {RelayWake::status, RelayWake::status}, 50ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make(signedIn());
        start();
        ASSERT_TRUE(advanceUntil([&] { return controller->status() == QStringLiteral("已连接"); }));
        // Settled into the half-second rhythm between cycles.
        for (int i = 0; i < 20; ++i) {
            clock.advance(50ms);
            QCoreApplication::processEvents();
        }
        // One time per "recent" request, which marks when a cycle ran.
        std::vector<Date> recentAt;
        bool changeSent = false;
        cloud->sync["recent"] = [&](const json&) {
            recentAt.push_back(clock.now());
            // Sent from within the request and just once, so the change lands while the cycle is
            // still working; a second one would keep waking the loop.
            if (c.duringCycle && !changeSent) {
                changeSent = true;
                runUntilFinished(controller->notificationChanged(controller->generation(), RelayWake::change));
            }
            return json{{"events", json::array()}, {"serverNow", clock.now().unixSeconds() * 1000}};
        };
        // The first message has to wake the loop, which uses up its immediate cycle. The gap
        // follows the last message too, so the change below comes `gap` after it.
        for (std::size_t i = 0; i < c.before.size(); ++i) {
            runUntilFinished(controller->notificationChanged(controller->generation(), c.before[i]));
            if (i == 0) {
                ASSERT_TRUE(advanceUntil([&] { return recentAt.size() == 1; }, 100ms)) << "the first one woke the loop";
            }
            clock.advance(c.gap);
            QCoreApplication::processEvents();
        }
        if (!c.duringCycle) {
            // Forgets the cycles of the earlier messages, so the next entry can only come after
            // the change.
            recentAt.clear();
            runUntilFinished(controller->notificationChanged(controller->generation(), RelayWake::change));
        }
        const Date changedAt = clock.now();
        // In the first case the cycle that received the change counts too, so two are needed: that
        // one and the one it caused.
        ASSERT_TRUE(advanceUntil([&] { return recentAt.size() >= (c.duringCycle ? 2u : 1u); }, 2s));
        // The next cycle follows at once, not after the wait between cycles.
        EXPECT_LT(recentAt.back().secondsSince(c.duringCycle ? recentAt.front() : changedAt), 0.06);
        // The handler refers to locals of this iteration, so it has to go before they do.
        cloud->sync.erase("recent");
    }
}

TEST_F(CloudControllerTest, AnUploadInPartsFromAnOldFileGoesOutUnchangedWithoutWaitsBetweenItsCycles)
{
    // An older version kept the sealed form inside the history; 4.5 MB of it is nine parts, four per cycle.
    runUntilFinished(controller->bootstrap());
    // Random content under a key nobody keeps. The same bytes could not be made again, so equality
    // below proves that the stored form was sent.
    const CipherEnvelope envelope = CipherEnvelope::seal(Crypto::randomBytes(3'400'000), Crypto::randomBytes(32), "aad");
    PendingCapture old = PendingCapture::make(scope(), textClip(QStringLiteral("大的")), true);
    old.envelope = envelope;
    HistoryState state = store->snapshot();
    state.records.push_back(old.clip);
    state.pending.push_back(old);
    // Written as a history file and not through a transaction, so the store meets the envelope in
    // its old place.
    writeHistory(state);

    // Ordered by part number, so joining the values gives the whole text whatever order the parts
    // came in. A part sent twice would hide here, which is why the number of calls is checked as
    // well.
    std::map<int, std::string> parts;
    std::vector<Date> stagedAt;
    cloud->sync["stage"] = [&](const json& data) {
        parts[data["part"].get<int>()] = data["data"].get<std::string>();
        stagedAt.push_back(clock.now());
        return json::object();
    };
    const Date started = clock.now();
    controller->setForeground(true);
    ASSERT_TRUE(advanceUntil([&] { return store->snapshot().pending.empty(); }, 30s));

    std::string sent;
    for (const auto& [part, data] : parts)
        sent += data;
    EXPECT_EQ(QByteArray::fromStdString(sent), envelope.toBytes()) << "the kept bytes, not sealed again";
    EXPECT_EQ(cloud->calls["stage"], 9);
    // An upload in parts is staged piece by piece and becomes an event with a single commit.
    EXPECT_EQ(cloud->calls["commit"], 1);
    // Each cycle followed the one before at once, not after the half-second cycle wait.
    ASSERT_EQ(stagedAt.size(), 9u);
    // Nine parts at four a cycle take three cycles (4 + 4 + 1). Even one half-second wait between
    // them would pass the limit of 0.25 seconds.
    EXPECT_LT(stagedAt.back().secondsSince(started), 0.25);
    EXPECT_TRUE(QDir(store->envelopeDirectory()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "the file goes with the acknowledged upload";
}

TEST_F(CloudControllerTest, ABackfillEventInPiecesComesInOnePieceACycleWithoutWaitsBetween)
{
    LogCapture log;
    runUntilFinished(controller->bootstrap());
    const QByteArray key = CloudProtocol::key(*controller->credentials().recoveryKey);
    // A favourite of the account that this device does not hold, its content in four pieces.
    const Clip kept = textClip(QStringLiteral("别处收藏的长文"));
    const QString event = Uuid::lowerText(Uuid::random());
    const json row = favouriteRow(kept, key, event, 4);
    // The seal is bound to the owner and the event, so `event` must be the id that the row names;
    // with another one the joined pieces could not be opened.
    const QByteArray sealed = CipherEnvelope::seal(CloudProtocol::payload(kept, *store, false), key,
                                                   CloudProtocol::aad(accountOwner, event))
                                  .toBytes();
    // Rounded up so that four pieces always cover everything: 10 bytes give pieces of 3, 3, 3 and
    // 1. `mid` cuts the last one short.
    const qsizetype piece = (sealed.size() + 3) / 4;
    cloud->metadata["pull"] = [row](const json&) { return json{{"changes", json::array({row})}, {"initialized", true}}; };
    std::vector<Date> askedAt;
    cloud->partAnswer = [&](const QString&, int part) {
        askedAt.push_back(clock.now());
        return json{{"data", sealed.mid(part * piece, piece).toStdString()}};
    };
    const Date started = clock.now();
    controller->setForeground(true);
    ASSERT_TRUE(advanceUntil([&] { return findByText(store->snapshot(), kept.text) != nullptr; }, 30s))
        << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(findByText(store->snapshot(), kept.text)->favorite);
    // A fifth request would mean that a piece already received was thrown away and fetched again.
    ASSERT_EQ(askedAt.size(), 4u) << "one piece a cycle, each asked for once";
    EXPECT_LT(askedAt.back().secondsSince(started), 0.25) << "the cycles followed each other at once";
    EXPECT_EQ(log.count(QStringLiteral("result=failed")), 0);
}

TEST_F(CloudControllerTest, ARecordSealedAgainMidUploadStartsAgainAtItsFirstPart)
{
    LogCapture log;
    runUntilFinished(controller->bootstrap());
    PendingCapture entry = PendingCapture::make(scope(), textClip(QStringLiteral("合并后重封")), true);
    // Large enough for several parts, although the record itself is one short text. That
    // difference later tells the old sealing from the new one.
    entry.envelope = CipherEnvelope::seal(Crypto::randomBytes(3'400'000), Crypto::randomBytes(32), "aad");
    store->transaction([&](HistoryState& s) {
        s.records.push_back(entry.clip);
        s.pending.push_back(entry);
    });
    // After the second part the kept form is cleared, as a consolidation of the record does.
    std::vector<int> sent;
    // Clears the stored form while the cycle is still sending it. The cycle finishes its four
    // parts from what it already holds; the next one finds no envelope and seals the record again.
    cloud->sync["stage"] = [&](const json& data) {
        sent.push_back(data["part"].get<int>());
        if (sent.size() == 2)
            store->transaction([](HistoryState& s) { s.pending[0].clearEnvelope(); });
        return json::object();
    };
    std::vector<json> published;
    // Keeps the data for the checks. As it replaces the default answer, it has to move the head
    // itself.
    cloud->sync["publish"] = [&](const json& data) {
        published.push_back(data);
        return json{{"duplicate", false}, {"cursor", std::to_string(++cloud->head)}};
    };
    controller->setForeground(true);
    ASSERT_TRUE(advanceUntil([&] { return store->snapshot().pending.empty(); }, 30s)) << log.lines().join(u'\n').toStdString();

    EXPECT_EQ(sent, (std::vector<int>{0, 1, 2, 3})) << "the first sealing's parts of the cycle";
    // Sealed anew from the record, it fits one part and goes out whole, not from part 4 on.
    ASSERT_EQ(published.size(), 1u);
    // Part 0 of 1: progress counted for the old sealing must not carry over, or the new one would
    // begin at a part it does not have.
    EXPECT_EQ(published[0]["part"], 0);
    EXPECT_EQ(published[0]["parts"], 1);
    EXPECT_EQ(log.count(QStringLiteral("result=failed")), 0);
}
