// Cancellable waiting for tasks on the event-loop thread: sleeps, a two-way race, network replies.
//
// Cancellation runs on std::stop_token. A stop must be requested on the thread that runs the
// tasks; the stopped helpers then throw CancellationError before request_stop() returns, so an
// owner that requests stop in its destructor sees its tasks unwind while it still exists.
#pragma once

#include "Platform/Core/CancellationError.h"
#include "Platform/Core/Clock.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

class QNetworkReply;

namespace tavrin {

// Completes once `duration` has passed on `clock`. A stop throws CancellationError at once,
// also when it was requested before the call; a duration of zero or less completes at once.
QCoro::Task<void> sleepFor(Clock::Duration duration, std::stop_token stop, Clock& clock);

// Completes when `reply` has finished, with or without an error. A stop aborts the reply and
// throws CancellationError. The caller keeps ownership of the reply.
QCoro::Task<void> replyFinished(QNetworkReply* reply, std::stop_token stop);

namespace detail {

template<typename Factory>
using RaceTask = std::invoke_result_t<Factory&, std::stop_token>;

template<typename T>
struct RaceOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template<>
struct RaceOutcome<void> {
    std::exception_ptr error;
};

struct RaceState {
    int winner = -1;
    std::coroutine_handle<> waiter;
};

struct RaceFirstFinished {
    RaceState& state;
    bool await_ready() const noexcept { return state.winner >= 0; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { state.waiter = waiter; }
    int await_resume() const noexcept { return state.winner; }
};

// Forwards the caller's stop to both sides. The whole race may run to its end inside the first
// request_stop() and free this functor, so it works on local copies only.
struct RaceStopBoth {
    std::stop_source first;
    std::stop_source second;
    void operator()() const noexcept
    {
        auto a = first;
        auto b = second;
        a.request_stop();
        b.request_stop();
    }
};

template<typename T, typename Factory>
QCoro::Task<void> raceSide(Factory factory, std::stop_token stop, int index, RaceState& state,
                           RaceOutcome<T>& outcome)
{
    // The factory lives in this frame until its task has finished, so a lambda's captures stay valid.
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::invoke(factory, stop);
        else
            outcome.value.emplace(co_await std::invoke(factory, stop));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    if (state.winner < 0) {
        state.winner = index;
        // Last: the resumed race may finish and free `state` and `outcome`.
        if (auto waiter = std::exchange(state.waiter, {}))
            waiter.resume();
    }
}

} // namespace detail

// Runs `first(token)` and `second(token)`, each with its own stop source chained to `stop`.
// The side that finishes first decides the result: its value, or its exception rethrown. The
// other side is then stopped and awaited until it has finished (whatever it ends with is
// dropped), so nothing of the race outlives it. If `first` finishes before it first suspends,
// `second` is never started. A stop of `stop` stops both; race then usually throws
// CancellationError, unless the side that finishes first returns a value anyway.
// Pass named lambdas: gcc 12 destroys the captures of a lambda that is a temporary of the
// co_await expression twice.
template<typename First, typename Second,
         typename T = typename detail::RaceTask<First>::value_type>
    requires std::is_same_v<detail::RaceTask<First>, QCoro::Task<T>>
          && std::is_same_v<detail::RaceTask<Second>, QCoro::Task<T>>
QCoro::Task<T> race(std::stop_token stop, First first, Second second)
{
    std::stop_source firstSource;
    std::stop_source secondSource;
    std::stop_callback forward(stop, detail::RaceStopBoth{firstSource, secondSource});

    detail::RaceState state;
    detail::RaceOutcome<T> outcomes[2];
    auto firstSide = detail::raceSide<T>(std::move(first), firstSource.get_token(), 0, state, outcomes[0]);
    QCoro::Task<void> secondSide;
    const bool secondStarted = state.winner < 0;
    if (secondStarted)
        secondSide = detail::raceSide<T>(std::move(second), secondSource.get_token(), 1, state, outcomes[1]);

    const int winner = co_await detail::RaceFirstFinished{state};
    if (winner == 0) {
        secondSource.request_stop();
        if (secondStarted)
            co_await secondSide;
    } else {
        firstSource.request_stop();
        co_await firstSide;
    }

    auto& outcome = outcomes[winner];
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome.value);
}

} // namespace tavrin
