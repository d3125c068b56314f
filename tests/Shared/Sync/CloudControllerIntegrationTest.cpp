// Two devices of one account, each with its own history and cloud client, syncing through a real
// tavrin-cloud over HTTPS: content and metadata both ways, the retry after the server went away,
// every live event of a busy window, concurrent metadata edits, the controller destroyed in the
// middle of each action, the controller's state along the way, cycles with nothing new that
// write nothing, and the wait between cycles that a new capture ends.
#include "support/ControllerDevices.h"

#include "support/Doubles/ManualClock.h"
#include "Shared/Model/History/HistoryRevision.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Model/Wire/SharedMetadataPayload.h"

using namespace tavrin;
using namespace tavrin::test;
using namespace std::chrono_literals;

using CloudControllerIntegrationTest = ControllerDevicesTest;

namespace {

std::uint64_t historyWrites(const HistoryStore& history)
{
    const auto revision = HistoryRevision::read(history.root());
    return revision ? revision->writes : 0;
}

} // namespace

TEST_P(CloudControllerIntegrationTest, ATextCopiedOnOneDeviceReachesTheOther)
{
    Device a = device("a");
    Device b = device("b");
    pair(a, b);
    EXPECT_TRUE(a.controller->isConnected());
    EXPECT_EQ(a.controller->localDeviceID(), a.history->snapshot().deviceID);

    a.history->capture(textRecord(QStringLiteral("来自 A 的文字")));
    ASSERT_TRUE(runUntil([&] { return recordWithText(b.history->snapshot(), QStringLiteral("来自 A 的文字")).has_value(); }, 20s));
    // Acknowledged: it left A's queue, and A does not take its own copy back as a second record.
    ASSERT_TRUE(runUntil([&] { return a.history->snapshot().pending.empty(); }, 10s));
    int copies = 0;
    for (const Clip& r : a.history->snapshot().records)
        copies += r.text == QStringLiteral("来自 A 的文字");
    EXPECT_EQ(copies, 1);

    b.history->capture(textRecord(QStringLiteral("B 的回复")));
    EXPECT_TRUE(runUntil([&] { return recordWithText(a.history->snapshot(), QStringLiteral("B 的回复")).has_value(); }, 20s));
}

TEST_P(CloudControllerIntegrationTest, FavouritesTravelBothWays)
{
    Device a = device("a");
    Device b = device("b");
    pair(a, b);
    a.history->capture(textRecord(QStringLiteral("收藏我")));
    ASSERT_TRUE(runUntil([&] { return recordWithText(b.history->snapshot(), QStringLiteral("收藏我")).has_value(); }, 20s));

    // Favourite it on B: the change reaches A.
    std::vector<Clip> before = b.history->snapshot().records;
    std::vector<Clip> edited = before;
    for (Clip& r : edited)
        r.favorite = r.text == QStringLiteral("收藏我") ? true : r.favorite;
    b.history->update(edited, before);
    ASSERT_TRUE(runUntil(
        [&] {
            const auto r = recordWithText(a.history->snapshot(), QStringLiteral("收藏我"));
            return r && r->favorite;
        },
        30s));

    // Unfavourite it on A: B follows.
    before = a.history->snapshot().records;
    edited = before;
    for (Clip& r : edited)
        r.favorite = r.text == QStringLiteral("收藏我") ? false : r.favorite;
    a.history->update(edited, before);
    EXPECT_TRUE(runUntil(
        [&] {
            const auto r = recordWithText(b.history->snapshot(), QStringLiteral("收藏我"));
            return r && !r->favorite;
        },
        30s));
}

TEST_P(CloudControllerIntegrationTest, AServerThatWentAwayIsRetriedWithADoublingDelay)
{
    Device a = device("a");
    Device b = device("b");
    pair(a, b);
    LogCapture log;
    cloud->keepPorts();
    cloud->stop();
    a.history->capture(textRecord(QStringLiteral("断线时复制")));
    ASSERT_TRUE(runUntil([&] { return log.count(QStringLiteral("retry_seconds=2.000000")) >= 1; }, 20s));
    EXPECT_GE(log.count(QStringLiteral("retry_seconds=1.000000")), 1);
    // The failure shows; a relay notice may already have started the next attempt, whose upload
    // request shows "已连接" again until it fails too.
    EXPECT_TRUE(runUntil([&] { return a.controller->status() != QStringLiteral("已连接"); }, 10s));
    restart();
    ASSERT_TRUE(runUntil([&] { return recordWithText(b.history->snapshot(), QStringLiteral("断线时复制")).has_value(); }, 30s));
    EXPECT_TRUE(runUntil([&] { return a.controller->status() == QStringLiteral("已连接"); }, 10s));
    int copies = 0;
    for (const Clip& r : b.history->snapshot().records)
        copies += r.text == QStringLiteral("断线时复制");
    EXPECT_EQ(copies, 1);
    EXPECT_TRUE(a.history->snapshot().pending.empty());
}

TEST_P(CloudControllerIntegrationTest, SwitchingSyncOffStopsTheLoopAndUnbindsTheHistory)
{
    Device a = device("a");
    join(a, newEmail());
    settle(a.controller->disable(false));
    EXPECT_EQ(a.controller->status(), QStringLiteral("同步已关闭"));
    EXPECT_FALSE(a.controller->isConnected());
    EXPECT_FALSE(a.controller->hasLoop());
    EXPECT_FALSE(a.history->snapshot().activeOwner);
    EXPECT_FALSE(a.controller->busy());
}

TEST_P(CloudControllerIntegrationTest, EveryLiveEventOfABusyWindowArrivesAfterBeingAway)
{
    Device d = device("d");
    join(d, newEmail());
    RawDevice r = raw(d, QStringLiteral("r"));
    // More than two pages of 20 while this device is away.
    d.controller->setForeground(false);
    QStringList sent;
    for (int i = 0; i < 45; ++i) {
        sent.append(QStringLiteral("离开时发来的第 %1 条").arg(i));
        settle(r.api->rpc(QStringLiteral("publish"), r.publishData(sent.back())));
    }
    d.controller->setForeground(true);
    const auto missing = [&] {
        const HistoryState state = d.history->snapshot();
        QStringList left;
        for (const QString& text : sent) {
            if (!recordWithText(state, text))
                left.append(text);
        }
        return left;
    };
    EXPECT_TRUE(runUntil([&] { return missing().isEmpty(); }, 150s)) << missing().join(u',').toStdString();
}

TEST_P(CloudControllerIntegrationTest, GroupsCreatedOnTwoDevicesAtOnceBothSurvive)
{
    Device a = device("a");
    Device b = device("b");
    pair(a, b);
    a.history->capture(textRecord(QStringLiteral("归组的文字")));
    ASSERT_TRUE(runUntil([&] { return recordWithText(b.history->snapshot(), QStringLiteral("归组的文字")).has_value(); }, 20s));
    // Both edit before either has heard of the other's change.
    a.controller->setForeground(false);
    b.controller->setForeground(false);
    a.history->createGroup(QStringLiteral("甲组"));
    b.history->createGroup(QStringLiteral("乙组"));
    const QUuid groupOfB = b.history->snapshot().groups.back().id;
    std::vector<Clip> before = b.history->snapshot().records;
    std::vector<Clip> edited = before;
    for (Clip& r : edited) {
        if (r.text == QStringLiteral("归组的文字"))
            r.groupIDs = QList<QUuid>{groupOfB};
    }
    b.history->update(edited, before);
    a.controller->setForeground(true);
    b.controller->setForeground(true);
    const auto names = [](const HistoryState& s) {
        QStringList list;
        for (const ClipGroup& g : s.groups)
            list.append(g.name);
        list.sort();
        return list;
    };
    const QStringList both{QStringLiteral("乙组"), QStringLiteral("甲组")};
    EXPECT_TRUE(runUntil([&] { return names(a.history->snapshot()) == both && names(b.history->snapshot()) == both; }, 40s))
        << names(a.history->snapshot()).join(u',').toStdString() << " / "
        << names(b.history->snapshot()).join(u',').toStdString();
    // The record put into B's group is in it on both devices.
    EXPECT_TRUE(runUntil(
        [&] {
            const auto ra = recordWithText(a.history->snapshot(), QStringLiteral("归组的文字"));
            const auto rb = recordWithText(b.history->snapshot(), QStringLiteral("归组的文字"));
            return ra && rb && ra->groupIDs.value_or(QList<QUuid>{}).contains(groupOfB)
                && rb->groupIDs.value_or(QList<QUuid>{}).contains(groupOfB);
        },
        30s));
}

TEST_P(CloudControllerIntegrationTest, DestroyingTheControllerDuringAnActionEndsTheAction)
{
    struct Case {
        const char* name;
        bool signedIn;
        std::function<QCoro::Task<void>(CloudController&)> start;
    };
    const std::vector<Case> cases{
        {"send code", false,
         [](CloudController& c) { return c.sendCode(QStringLiteral("destroyed-%1@example.test").arg(Uuid::lowerText(Uuid::random()))); }},
        {"login", false, [](CloudController& c) { return c.login(QStringLiteral("nobody@example.test"), QStringLiteral("123456")); }},
        {"enable", true, [](CloudController& c) { return c.enable(c.credentials().recoveryKey); }},
        {"disable", true, [](CloudController& c) { return c.disable(false); }},
        {"pairing warm-up", true,
         [](CloudController& c) -> QCoro::Task<void> {
             c.setPairingActive(true);
             co_return;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device d = device(QStringLiteral("d-") + QString::number(&c - cases.data()));
        if (c.signedIn)
            join(d, newEmail());
        auto action = c.start(*d.controller);
        d.controller.reset();
        const auto settled = runUntilFinished(std::move(action), 20s);
        EXPECT_TRUE(settled.value || settled.error) << "the action did not end";
    }
}

TEST_P(CloudControllerIntegrationTest, CyclesWithNothingNewWriteNothing)
{
    ManualClock clock{Date::now()};
    Device a = device("a", CloudCredentials(), &clock);
    Device b = device("b");
    pair(a, b);
    b.history->capture(textRecord(QStringLiteral("来自 B")));
    ASSERT_TRUE(pumpUntil(clock, [&] { return recordWithText(a.history->snapshot(), QStringLiteral("来自 B")).has_value(); }));
    a.history->capture(textRecord(QStringLiteral("来自 A")));
    ASSERT_TRUE(pumpUntil(clock, [&] { return recordWithText(b.history->snapshot(), QStringLiteral("来自 A")).has_value(); }));
    ASSERT_TRUE(pumpUntil(clock, [&] { return a.history->snapshot().pending.empty(); }));
    pumpFor(clock, 10s);

    LogCapture log;
    const std::uint64_t before = historyWrites(*a.history);
    // Idle cycles, every half second.
    pumpFor(clock, 30s);
    EXPECT_EQ(historyWrites(*a.history), before) << "idle cycles";
    // A return to the foreground makes the next cycle a full one; so does the half-hourly look.
    a.controller->setForeground(false);
    a.controller->setForeground(true);
    ASSERT_TRUE(pumpUntil(clock, [&] { return log.count(QStringLiteral("sync_cycle result=ok")) >= 1; }));
    EXPECT_EQ(historyWrites(*a.history), before) << "full cycle after the foreground";
    clock.advance(1801s);
    ASSERT_TRUE(pumpUntil(clock, [&] { return log.count(QStringLiteral("sync_cycle result=ok")) >= 2; }));
    pumpFor(clock, 5s);
    EXPECT_EQ(historyWrites(*a.history), before) << "half-hourly full cycle";
    EXPECT_EQ(log.count(QStringLiteral("result=failed")), 0);
    EXPECT_EQ(a.controller->status(), QStringLiteral("已连接"));
}

TEST_P(CloudControllerIntegrationTest, ANewCaptureEndsTheWaitBetweenCycles)
{
    ManualClock clock{Date::now()};
    Device a = device("a", CloudCredentials(), &clock);
    join(a, newEmail());
    pumpFor(clock, 5s);
    LogCapture log;
    const auto afterNextCycle = [&] {
        // The success line comes right before the wait.
        const int cycles = log.count(QStringLiteral("sync_cycle result=ok"));
        a.controller->setForeground(false);
        a.controller->setForeground(true);
        return pumpUntil(clock, [&] { return log.count(QStringLiteral("sync_cycle result=ok")) > cycles; });
    };

    // Written by this process: the loop goes at once, virtual time standing still.
    ASSERT_TRUE(afterNextCycle());
    a.history->capture(textRecord(QStringLiteral("本进程复制")));
    EXPECT_TRUE(runUntil([&] { return a.history->snapshot().pending.empty(); }, 20s));

    // Written by another program (a store of its own on the same files): seen by the watch
    // within one slice of the wait, well before the half second is up.
    ASSERT_TRUE(afterNextCycle());
    const std::unique_ptr<HistoryStore> other = HistoryStore::open(a.history->root());
    other->capture(textRecord(QStringLiteral("另一程序复制")));
    clock.advance(100ms);
    EXPECT_TRUE(runUntil([&] { return a.history->snapshot().pending.empty(); }, 20s));
    EXPECT_EQ(log.count(QStringLiteral("result=failed")), 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, CloudControllerIntegrationTest, ::testing::Values(std::string("sqlite")));
