// Preemptible remote calls on the real store in virtual time: which captures cut a call short,
// when the watcher looks, and that neither side outlives the call.
#include "SyncTestSupport.h"

#include "Platform/Core/Async.h"
#include "support/Doubles/ManualClock.h"
#include "Shared/Sync/PreemptibleCall.h"
#include "Shared/Sync/SyncErrors.h"
#include "support/TaskProbe.h"

#include <QFile>

using namespace tavrin;
using namespace tavrin::test;
using namespace std::chrono_literals;

class PreemptibleCallStore : public SyncStoreFixture {
protected:
    // A remote call that answers after `delay` of virtual time, or fails with `error`.
    PreemptibleCall::Operation call(std::optional<json> answer, Clock::Duration delay = 10s)
    {
        return [this, answer, delay](std::stop_token stop) -> QCoro::Task<std::optional<json>> {
            try {
                co_await sleepFor(delay, stop, clock);
            } catch (const CancellationError&) {
                // Counts calls that were stopped while waiting, as opposed to those that ran to
                // their answer. The exception must go on from here, or a stopped call would look
                // like one that had returned normally.
                ++cancelledCalls;
                throw;
            }
            co_return answer;
        };
    }

    // With the default empty set no queued capture counts as already known, so any suitable one in
    // the queue can cut the call short.
    auto start(PreemptibleCall::Operation operation, QSet<QString> queuedText = {}, std::stop_token stop = {})
    {
        // The call borrows the operation; it lives as long as the test.
        operations.push_back(std::make_unique<PreemptibleCall::Operation>(std::move(operation)));
        return watch(PreemptibleCall::run(*store, scope, std::move(queuedText), *operations.back(), stop, clock));
    }

    static bool preempted(const Settled<std::optional<json>>& settled)
    {
        if (!settled.error)
            return false;
        try {
            // The type of a stored exception can be seen only by throwing it again. A preemption
            // of another kind, such as an expired event, gives false here.
            std::rethrow_exception(settled.error);
        } catch (const SyncPreemption& p) {
            return p.kind() == SyncPreemption::Kind::newEvent;
        } catch (...) {
            return false;
        }
    }

    ManualClock clock;
    int cancelledCalls = 0;
    // Held by pointer so that an operation keeps its address when the vector grows. The captures
    // of a coroutine lambda live in the lambda object, not in the coroutine, so moving or
    // destroying it while a call is suspended would leave the call with dangling captures.
    std::vector<std::unique_ptr<PreemptibleCall::Operation>> operations;
};

TEST_F(PreemptibleCallStore, ACaptureQueuedBeforeTheCallPreemptsAtOnce)
{
    queue(quick("typed just now"));
    auto settled = start(call(json{{"ok", true}}));
    // The clock has not been moved at all, so the first look at the queue is made at the start and
    // not after a first period. The call was under way by then, hence the one cancellation counted
    // below.
    ASSERT_TRUE(settled->finished());
    EXPECT_TRUE(preempted(*settled));
    EXPECT_EQ(cancelledCalls, 1);
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST_F(PreemptibleCallStore, ACaptureDuringTheCallPreemptsWithinOnePeriod)
{
    auto settled = start(call(json{{"ok", true}}));
    // Looks at 100 and 200 ms have passed with nothing new. 250 + 49 = 299 ms is still too early,
    // and the last millisecond reaches the look at 300.
    clock.advance(250ms);
    EXPECT_FALSE(settled->finished());
    queue(quick("copied meanwhile"));
    // The watcher looks every 100 ms: at 300 ms next.
    clock.advance(49ms);
    EXPECT_FALSE(settled->finished());
    clock.advance(1ms);
    ASSERT_TRUE(settled->finished());
    EXPECT_TRUE(preempted(*settled));
    EXPECT_EQ(cancelledCalls, 1);
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST_F(PreemptibleCallStore, OtherWritesNeverPreempt)
{
    const PendingCapture seen = quick("seen by the cycle");
    queue(seen);
    // The id of the queued capture is passed in as known, which is the only thing that keeps it
    // from preempting at once.
    auto settled = start(call(json{{"ok", true}}), {seen.id});
    const std::vector<PendingCapture> harmless{quick("other account", otherScope), bulk("history only")};
    for (const PendingCapture& p : harmless) {
        queue(p);
        // Two periods of the watcher, so each write is looked at before the next one is made.
        clock.advance(200ms);
    }
    store->transaction([](HistoryState& s) { s.records.push_back(textClip("favourited")); });
    clock.advance(200ms);
    EXPECT_FALSE(settled->finished());
    // 600 ms have gone by already, so this carries the clock past the call's delay of 10 s.
    clock.advance(10s);
    ASSERT_TRUE(settled->finished());
    // There are two layers: the outer value says that the call returned without an error, the
    // inner one is the answer itself, which may be empty.
    ASSERT_TRUE(settled->value);
    EXPECT_EQ(**settled->value, (json{{"ok", true}}));
    EXPECT_EQ(cancelledCalls, 0);
    // The watcher was stopped with the call.
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST_F(PreemptibleCallStore, AHistoryFileRemovedMeanwhileIsOnlyAChange)
{
    queue(bulk("b"));
    auto settled = start(call(std::nullopt, 1s));
    // The watcher's looks during the remaining second find no file. The call must still end with
    // its own empty answer and not with an error from reading the store.
    ASSERT_TRUE(QFile::remove(directory + "/history.enc"));
    clock.advance(1s);
    ASSERT_TRUE(settled->finished());
    ASSERT_TRUE(settled->value);
    EXPECT_FALSE(*settled->value);
}

TEST_F(PreemptibleCallStore, TheCallsOwnFailurePassesOn)
{
    auto settled = start([this](std::stop_token stop) -> QCoro::Task<std::optional<json>> {
        // The failure falls on the same instant as the watcher's third look, and it is still the
        // call's own error that has to come out.
        co_await sleepFor(300ms, stop, clock);
        throw ClipboardFailure::unavailable("网络中断");
    });
    clock.advance(300ms);
    ASSERT_TRUE(settled->finished());
    EXPECT_TRUE(settled->threw<ClipboardFailure>());
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST_F(PreemptibleCallStore, StoppingTheCallerStopsBoth)
{
    std::stop_source stop;
    auto settled = start(call(json::object()), {}, stop.get_token());
    clock.advance(150ms);
    // The stop comes between the looks at 100 and 200 ms, and the clock is not moved afterwards:
    // both sides must end on the request itself and not at their next alarm.
    stop.request_stop();
    ASSERT_TRUE(settled->finished());
    EXPECT_TRUE(settled->threw<CancellationError>());
    EXPECT_EQ(cancelledCalls, 1);
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}
