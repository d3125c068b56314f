// One load that any number of callers await together; its result goes to all of them.
#pragma once

#include <QCoro/QCoroTask>
#include <QUuid>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavrin {

template<typename T>
class SingleFlight {
public:
    // Filled once by the load; waiters keep it alive, so the load may outlive every one of them.
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    QUuid id;
    int epoch = 0;
    std::shared_ptr<State> state;

    // Starts `load()` (a QCoro::Task<T>) at once. Nothing but `load`'s own stop token ends it early.
    template<typename Load>
    static SingleFlight start(int epoch, Load load)
    {
        SingleFlight flight{QUuid::createUuid(), epoch, std::make_shared<State>()};
        run(flight.state, std::move(load));
        return flight;
    }

    // The load's value, or its exception rethrown.
    static QCoro::Task<T> wait(std::shared_ptr<State> state)
    {
        co_await Finished{*state};
        if (state->error)
            std::rethrow_exception(state->error);
        co_return T(*state->value); // a copy for each waiter: QCoro moves from a named lvalue
    }

private:
    struct Finished {
        State& state;
        bool await_ready() const noexcept { return state.done; }
        void await_suspend(std::coroutine_handle<> waiter) { state.waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    template<typename Load>
    static QCoro::Task<void> run(std::shared_ptr<State> state, Load load)
    {
        try {
            state->value.emplace(co_await load());
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        for (auto waiter : std::exchange(state->waiters, {}))
            waiter.resume();
    }
};

} // namespace tavrin
