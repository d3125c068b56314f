// Cancellable sleeps and race(): prompt cancellation, winners, losers that finish before race returns.
#include "Platform/Core/Async.h"
#include "support/Doubles/ManualClock.h"
#include "support/TaskProbe.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <stdexcept>
#include <string>

using namespace std::chrono_literals;

namespace tavrin {
namespace {

using test::runUntilFinished;
using test::watch;

using Millis = std::chrono::duration<double, std::milli>;

// The stop comes from a timer in the same event loop that drives the sleep. Two spans are
// measured: from the stop to the catch, and from the start to the catch.
TEST(SleepForTest, StopDuringSystemSleepThrowsPromptly)
{
    std::stop_source stop;
    Clock& clock = Clock::system();
    Clock::TimePoint stoppedAt{};
    QTimer::singleShot(50ms, [&] {
        // Taken before request_stop, so the measured reaction includes any unwinding that happens
        // inside that call.
        stoppedAt = clock.steadyNow();
        stop.request_stop();
    });

    const auto began = clock.steadyNow();
    Clock::TimePoint caughtAt{};
    auto sleeper = [&]() -> QCoro::Task<void> {
        try {
            co_await sleepFor(10s, stop.get_token(), clock);
        } catch (const CancellationError&) {
            caughtAt = clock.steadyNow();
            throw;
        }
    };
    // The 5 s limit is shorter than the 10 s sleep, so a sleep that ignores the stop can't pass by
    // running to its end.
    const auto settled = runUntilFinished(sleeper(), 5s);

    ASSERT_TRUE(settled.threw<CancellationError>());
    const Millis reaction = caughtAt - stoppedAt;
    const Millis total = caughtAt - began;
    RecordProperty("reaction_ms", std::to_string(reaction.count()));
    RecordProperty("total_ms", std::to_string(total.count()));
    std::printf("10 s sleep stopped after %.1f ms; CancellationError %.3f ms after the stop\n",
                Millis(stoppedAt - began).count(), reaction.count());
    EXPECT_LT(reaction, 5ms);
    EXPECT_LT(total, 1s);
}

TEST(SleepForTest, AlreadyStoppedTokenThrowsAtOnceOnEveryClock)
{
    ManualClock manual;
    // The cast gives both list elements the type Clock*; with two different pointer types the
    // list's type could not be deduced.
    for (Clock* clock : {&Clock::system(), static_cast<Clock*>(&manual)}) {
        std::stop_source stop;
        stop.request_stop();
        // No event loop runs here: the task must already have ended when sleepFor returns.
        auto settled = watch(sleepFor(1h, stop.get_token(), *clock));
        EXPECT_TRUE(settled->threw<CancellationError>());
    }
    // A sleep refused at the start must not leave an alarm on the manual clock.
    EXPECT_EQ(manual.pendingAlarms(), 0u);
}

// One side of a race in virtual time: sleeps, then returns its value or throws; records how it ended.
struct Side {
    // The race table fills this struct by position: {45s, false, 30s} means a delay of 45 s, no
    // failure and 30 s of cleanup.
    Clock::Duration delay;
    bool fails = false;
    // Time the side keeps running after it was stopped, on a token nobody stops.
    Clock::Duration cleanup{};

    bool started = false;
    bool sawCancellation = false;
    // Set by a destructor as the body of run() is left, by return or by exception, so it also
    // covers the time spent in cleanup.
    bool unwound = false;

    // The outcome depends on how the first sleep ends. A full sleep gives the name or a
    // runtime_error built from it; a stopped one runs the cleanup and then reports cancellation.
    QCoro::Task<std::string> run(std::stop_token stop, ManualClock& clock, std::string name)
    {
        started = true;
        struct SetOnExit {
            bool& flag;
            ~SetOnExit() { flag = true; }
        } exit{unwound};
        try {
            co_await sleepFor(delay, stop, clock);
        } catch (const CancellationError&) {
            // C++ forbids co_await inside a catch handler, so the handler only sets the flag and
            // the cleanup sleep follows after it.
            sawCancellation = true;
        }
        if (sawCancellation) {
            // With the default cleanup of zero this completes at once and the side unwinds without
            // the clock moving.
            co_await sleepFor(cleanup, {}, clock);
            throw CancellationError{};
        }
        // Reached only when the sleep ran its full length, so a side stopped earlier doesn't raise
        // its own failure.
        if (fails)
            throw std::runtime_error(name + " failed");
        co_return name;
    }
};

// In each case exactly one of value and error is set, and the check at the end branches on value.
struct RaceCase {
    const char* name;
    Side first;
    Side second;
    const char* value;     // expected result, or nullptr
    const char* error;     // expected runtime_error text, or nullptr
    // Tells the test which side to inspect. It has to agree with the delays: the side with the
    // longer one loses.
    bool firstIsLoser;
};

// Each case runs in virtual time. The clock goes to 1 ms before the shorter delay, where nothing
// may have ended, then onto it, and through the loser's cleanup if it has one. The loser must have
// been cancelled and unwound by the time race returns.
TEST(RaceTest, FirstToFinishDecidesAndTheLoserIsStoppedAndFinished)
{
    const RaceCase cases[] = {
        {"first wins", {25s}, {45s}, "first", nullptr, false},
        {"second wins", {60s}, {30s}, "second", nullptr, true},
        {"first fails first", {25s, true}, {45s}, nullptr, "first failed", false},
        {"second fails first", {60s}, {30s, true}, nullptr, "second failed", true},
        {"a later failure does not matter", {25s}, {45s, true}, "first", nullptr, false},
        {"loser needs time to unwind", {25s}, {45s, false, 30s}, "first", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        // The table is const and run() writes its flags into the side, so each case works on
        // copies.
        Side first = c.first;
        Side second = c.second;
        bool loserDoneWhenRaceReturned = false;
        bool loserCancelledWhenRaceReturned = false;
        Side& loser = c.firstIsLoser ? first : second;

        auto racing = [&]() -> QCoro::Task<std::string> {
            // The result is held in a local before it is awaited so that the Check object can be
            // declared between the two steps.
            auto result = race(
                {}, [&](std::stop_token stop) { return first.run(stop, clock, "first"); },
                [&](std::stop_token stop) { return second.run(stop, clock, "second"); });
            // Checked in the same step race returns in, before anything else can run.
            struct Check {
                Side& loser;
                bool& done;
                bool& cancelled;
                // Locals are destroyed in reverse order, so this runs as soon as the awaited race
                // has given its value or thrown, and before the result task itself is destroyed.
                // Reading the flags after the test regains control would be too late to prove that
                // race waited.
                ~Check()
                {
                    done = loser.unwound;
                    cancelled = loser.sawCancellation;
                }
            } check{loser, loserDoneWhenRaceReturned, loserCancelledWhenRaceReturned};
            co_return co_await result;
        };
        auto settled = watch(racing());
        // Both sides must be running before any time passes, since neither can finish without the
        // clock moving.
        EXPECT_TRUE(first.started);
        EXPECT_TRUE(second.started);

        const auto winnerDelay = std::min(c.first.delay, c.second.delay);
        // With delays of 25 s and 45 s the clock stops at 24.999 s, and the next step lands
        // exactly on 25 s.
        clock.advance(winnerDelay - 1ms);
        EXPECT_FALSE(settled->finished());
        clock.advance(1ms);
        if (loser.cleanup > Clock::Duration::zero()) {
            // race still waits for the stopped side to finish its cleanup.
            EXPECT_FALSE(settled->finished());
            EXPECT_TRUE(loser.sawCancellation);
            // In the one case with cleanup the loser is stopped at 25 s and cleans up for 30 s, so
            // race returns at 55 s, although the winner was decided at 25 s.
            clock.advance(loser.cleanup);
        }
        ASSERT_TRUE(settled->finished());
        EXPECT_TRUE(loserDoneWhenRaceReturned);
        EXPECT_TRUE(loserCancelledWhenRaceReturned);
        if (c.value) {
            EXPECT_EQ(settled->value, std::optional<std::string>(c.value));
        } else {
            ASSERT_TRUE(settled->threw<std::runtime_error>());
            try {
                // An exception_ptr gives no access to its message, so it is thrown again and
                // caught by type.
                std::rethrow_exception(settled->error);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        }
        // The loser's long sleep must have taken its alarm with it; otherwise its 45 s or 60 s
        // alarm would still be counted here.
        EXPECT_EQ(clock.pendingAlarms(), 0u);
    }
}

// The same promise as in the table test, checked with real timers and a running event loop.
TEST(RaceTest, OnTheSystemClockTheLoserHasUnwoundBeforeRaceReturns)
{
    Clock& clock = Clock::system();
    bool loserUnwound = false;
    bool loserUnwoundAtReturn = false;
    const auto began = clock.steadyNow();

    auto winner = [&](std::stop_token stop) -> QCoro::Task<int> {
        co_await sleepFor(20ms, stop, clock);
        co_return 1;
    };
    auto loser = [&](std::stop_token stop) -> QCoro::Task<int> {
        struct SetOnExit {
            bool& flag;
            ~SetOnExit() { flag = true; }
        } exit{loserUnwound};
        co_await sleepFor(10s, stop, clock);
        co_return 2;
    };
    auto racing = [&]() -> QCoro::Task<int> {
        // The loser is passed first, so the win can't come from the order of the arguments.
        const int value = co_await race({}, loser, winner);
        loserUnwoundAtReturn = loserUnwound;
        co_return value;
    };
    const auto settled = runUntilFinished(racing(), 5s);

    EXPECT_EQ(settled.value, std::optional<int>(1));
    EXPECT_TRUE(loserUnwoundAtReturn);
    // The loser would sleep 10 s, so a total below 1 s shows that race cut the sleep short rather
    // than waiting it out.
    EXPECT_LT(clock.steadyNow() - began, 1s);
}

TEST(RaceTest, CallersStopCancelsBothSides)
{
    ManualClock clock;
    Side first{30s};
    Side second{60s};
    std::stop_source stop;
    auto settled = watch(race(
        stop.get_token(), [&](std::stop_token t) { return first.run(t, clock, "first"); },
        [&](std::stop_token t) { return second.run(t, clock, "second"); }));
    // Neither side is due at 10 s, so the stop meets both of them asleep.
    clock.advance(10s);
    stop.request_stop();
    // Checked without moving the clock: the stop alone has to unwind both sides and end the race.
    ASSERT_TRUE(settled->threw<CancellationError>());
    EXPECT_TRUE(first.sawCancellation && first.unwound);
    EXPECT_TRUE(second.sawCancellation && second.unwound);
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST(RaceTest, AlreadyStoppedCallerThrowsAtOnce)
{
    ManualClock clock;
    Side first{30s};
    Side second{60s};
    std::stop_source stop;
    stop.request_stop();
    auto settled = watch(race(
        stop.get_token(), [&](std::stop_token t) { return first.run(t, clock, "first"); },
        [&](std::stop_token t) { return second.run(t, clock, "second"); }));
    EXPECT_TRUE(settled->threw<CancellationError>());
    // The first side did start: its sleep threw on the stopped token, its empty cleanup completed
    // at once, and it left with CancellationError.
    EXPECT_TRUE(first.unwound);
    EXPECT_FALSE(second.started); // the first side had already decided the race
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

// The first factory's task has its value before the second factory is due to be called, so the
// race is settled and that call must be skipped.
TEST(RaceTest, SideThatFinishesWithoutSuspendingWinsAndTheOtherNeverStarts)
{
    bool secondCalled = false;
    auto settled = watch(race(
        {}, [](std::stop_token) -> QCoro::Task<int> { co_return 7; },
        [&](std::stop_token) -> QCoro::Task<int> {
            secondCalled = true;
            co_return 8;
        }));
    EXPECT_EQ(settled->value, std::optional<int>(7));
    EXPECT_FALSE(secondCalled);
}

TEST(RaceTest, VoidTasksAndThrowingFactories)
{
    ManualClock clock;
    // A void race: the timeout side ends it, the stopped side reports it finished.
    bool waitUnwound = false;
    auto timedOut = watch(race(
        {},
        [&](std::stop_token stop) -> QCoro::Task<void> {
            struct SetOnExit {
                bool& flag;
                ~SetOnExit() { flag = true; }
            } exit{waitUnwound};
            co_await sleepFor(1h, stop, clock);
        },
        [&](std::stop_token stop) { return sleepFor(25s, stop, clock); }));
    clock.advance(25s);
    // The 1 h wait ends in cancellation, yet the race counts as a success because the side that
    // finished first returned normally.
    EXPECT_TRUE(timedOut->value.has_value());
    EXPECT_TRUE(waitUnwound);

    // A factory that throws before giving a task counts as a side that failed at once.
    auto thrown = watch(race(
        {}, [](std::stop_token) -> QCoro::Task<void> { throw std::runtime_error("no task"); },
        [&](std::stop_token stop) { return sleepFor(25s, stop, clock); }));
    // The exception comes from the factory call itself, not from a task, and must still arrive as
    // the race's error with the clock standing still.
    EXPECT_TRUE(thrown->threw<std::runtime_error>());
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

} // namespace
} // namespace tavrin
