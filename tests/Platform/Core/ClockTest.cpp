// Virtual-time sleeps on ManualClock and the real clock's basics.
#include "Platform/Core/Async.h"
#include "support/Doubles/ManualClock.h"
#include "support/TaskProbe.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace tavrin {
namespace {

using test::runUntilFinished;
using test::watch;

struct Wake {
    std::string label;
    Clock::Duration at; // steady time since the clock's start
};

class ManualClockTest : public ::testing::Test {
protected:
    // A wake is recorded only after the sleep ends normally, so a cancelled sleeper leaves no
    // entry. The label is taken by value because the coroutine still needs it after the call has
    // returned.
    QCoro::Task<void> sleeper(std::string label, Clock::Duration duration, std::stop_token stop = {})
    {
        co_await sleepFor(duration, stop, clock);
        wakes.push_back({label, clock.steadyNow() - start});
    }

    std::vector<std::string> labels() const
    {
        std::vector<std::string> out;
        for (const auto& wake : wakes)
            out.push_back(wake.label);
        return out;
    }

    ManualClock clock;
    // Members are initialised in declaration order, so clock has to stay above start.
    const Clock::TimePoint start = clock.steadyNow();
    std::vector<Wake> wakes;
};

TEST_F(ManualClockTest, SleepsFireOnlyOnceAdvancedToTheirDeadlineAndInDeadlineOrder)
{
    // Scheduled out of order on purpose.
    const std::vector<std::pair<std::string, Clock::Duration>> sleeps{
        {"1800s", 1800s}, {"60s", 60s}, {"25s", 25s}, {"45s", 45s}, {"30s", 30s}};
    // Kept so that the end of the test can check that each task completed, besides having logged
    // its wake.
    std::vector<std::shared_ptr<test::Settled<void>>> tasks;
    for (const auto& [label, duration] : sleeps)
        tasks.push_back(watch(sleeper(label, duration)));
    EXPECT_EQ(clock.pendingAlarms(), 5u);

    clock.advance(25s - 1ms);
    EXPECT_TRUE(wakes.empty());

    clock.advance(1ms);
    EXPECT_EQ(labels(), std::vector<std::string>{"25s"});

    clock.advance(20s - 1ns); // 45 s minus a nanosecond
    EXPECT_EQ(labels(), (std::vector<std::string>{"25s", "30s"}));

    // One long jump wakes the rest in order, each with the clock standing at its own deadline.
    clock.advance(1h);
    ASSERT_EQ(labels(), (std::vector<std::string>{"25s", "30s", "45s", "60s", "1800s"}));
    const std::vector<Clock::Duration> expectedTimes{25s, 30s, 45s, 60s, 1800s};
    for (std::size_t i = 0; i < wakes.size(); ++i)
        EXPECT_EQ(wakes[i].at, expectedTimes[i]) << wakes[i].label;
    // The clock ends at the full distance advanced, just under 3645 s, and doesn't stay at the
    // last deadline of 1800 s.
    EXPECT_EQ(clock.steadyNow() - start, 25s + 20s - 1ns + 1h);

    for (const auto& task : tasks)
        EXPECT_TRUE(task->value.has_value());
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

// All four deadlines are 30 s, so only the order of scheduling can decide the order of waking.
TEST_F(ManualClockTest, EqualDeadlinesFireInSchedulingOrder)
{
    for (const char* label : {"a", "b", "c", "d"})
        watch(sleeper(label, 30s));
    clock.advance(30s);
    EXPECT_EQ(labels(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(ManualClockTest, SleepsStartedByAWakeFireWithinTheSameAdvanceWhenDue)
{
    // The coroutine reaches this through the lambda object, so the lambda is a named local that
    // outlives it.
    auto chain = [this]() -> QCoro::Task<void> {
        co_await sleeper("first", 25s);
        co_await sleeper("second", 30s); // due at 55 s
        co_await sleeper("third", 30s);  // due at 85 s
    };
    auto done = watch(chain());
    // The second sleep is scheduled during this advance, at 25 s, and its deadline of 55 s still
    // lies within it. The third is scheduled at 55 s and stays pending. Deadlines count from the
    // moment of the wake, not from the advance's end; otherwise the second would be due at 90 s.
    clock.advance(60s);
    EXPECT_EQ(labels(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(wakes[1].at, 55s);
    EXPECT_FALSE(done->finished());
    clock.advance(25s);
    EXPECT_TRUE(done->value.has_value());
    EXPECT_EQ(wakes[2].at, 85s);
}

TEST_F(ManualClockTest, WallTimeFollowsAdvanceAndCanBeResetAlone)
{
    const Date begin = clock.now();
    auto pending = watch(sleeper("45s", 45s));
    clock.advance(1500ms);
    EXPECT_DOUBLE_EQ(clock.now().secondsSince(begin), 1.5);

    // Setting the wall clock moves neither steady time nor any sleep.
    clock.setWallTime(begin.addingSeconds(3600));
    EXPECT_EQ(clock.steadyNow() - start, 1500ms);
    EXPECT_TRUE(wakes.empty());
    // 1.5 s and 43.5 s make up the 45 s sleep, counted in steady time.
    clock.advance(43500ms);
    EXPECT_TRUE(pending->value.has_value());
    // The wall clock was set to 3600 s past begin when 1.5 s had gone by, so only the later 43.5 s
    // are added to it.
    EXPECT_DOUBLE_EQ(clock.now().secondsSince(begin), 3600 + 43.5);
}

TEST_F(ManualClockTest, CancelledSleepLeavesNoAlarmBehind)
{
    std::stop_source stop;
    auto cancelled = watch(sleeper("cancelled", 30s, stop.get_token()));
    auto kept = watch(sleeper("kept", 60s));
    EXPECT_EQ(clock.pendingAlarms(), 2u);

    stop.request_stop();
    // The stop unwinds the sleep before request_stop returns; no time has to pass.
    EXPECT_TRUE(cancelled->threw<CancellationError>());
    // Only the 60 s sleep is left; the cancelled one's alarm is gone before its deadline.
    EXPECT_EQ(clock.pendingAlarms(), 1u);

    clock.advance(60s);
    EXPECT_EQ(labels(), std::vector<std::string>{"kept"});
    EXPECT_TRUE(kept->value.has_value());
}

// A zero or negative duration must complete without using an alarm, since nothing here advances
// the clock.
TEST_F(ManualClockTest, NonPositiveDurationsCompleteAtOnce)
{
    for (Clock::Duration duration : {Clock::Duration::zero(), Clock::Duration(-5s)}) {
        auto done = watch(sleepFor(duration, {}, clock));
        EXPECT_TRUE(done->value.has_value());
    }
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST(ManualClockAlarmTest, DestroyedAlarmNeverFiresAndMayOutliveItsClock)
{
    int fired = 0;
    // Declared outside the block so that this alarm outlives the clock that made it.
    std::unique_ptr<Clock::Alarm> survivor;
    {
        ManualClock clock;
        auto cancelled = clock.schedule(10s, [&] { ++fired; });
        survivor = clock.schedule(20s, [&] { ++fired; });
        cancelled.reset();
        // 15 s is past the destroyed alarm's deadline of 10 s but short of the survivor's 20 s, so
        // any count here would come from the destroyed one.
        clock.advance(15s);
        EXPECT_EQ(fired, 0);
        EXPECT_EQ(clock.pendingAlarms(), 1u);
    }
    survivor.reset(); // its clock is gone: must be harmless
    EXPECT_EQ(fired, 0);
}

TEST(SystemClockTest, GivesRealTime)
{
    Clock& clock = Clock::system();
    // system() has to return the same object on every call, not a new clock.
    EXPECT_EQ(&clock, &Clock::system());
    EXPECT_NEAR(clock.now().secondsSince(Date::now()), 0.0, 1.0);

    const auto before = clock.steadyNow();
    auto slept = runUntilFinished(sleepFor(30ms, {}, clock));
    const auto took = clock.steadyNow() - before;
    EXPECT_TRUE(slept.value.has_value());
    // The lower bound is exact because a sleep may not end early. The upper one is loose, since a
    // busy machine can wake it late.
    EXPECT_GE(took, 30ms);
    EXPECT_LT(took, 2s);
}

TEST(SystemClockTest, DestroyedAlarmNeverFires)
{
    bool fired = false;
    auto alarm = Clock::system().schedule(10ms, [&] { fired = true; });
    alarm.reset();
    // The event loop runs well past the 10 ms deadline, so an alarm that was still alive would
    // have had time to fire.
    runUntilFinished(sleepFor(50ms, {}, Clock::system()));
    EXPECT_FALSE(fired);
}

} // namespace
} // namespace tavrin
