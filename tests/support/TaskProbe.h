// Lets a test start a QCoro task, look at how it ended, and drive the event loop until it has.
// (QCoro's waitFor never returns when the task throws, so tests go through here instead.)
#pragma once

#include "EventLoopWait.h"
#include "Shared/Model/FailureText.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace tavrin::test {

template<typename T>
struct Settled {
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;

    bool finished() const { return value.has_value() || error != nullptr; }

    // How it ended, for failure messages: the error's text, or that it had not finished.
    std::string outcome() const
    {
        if (value)
            return "finished";
        if (!error)
            return "not finished in time";
        return "failed: " + failureText(error).toStdString();
    }

    // True when the task threw an exception of type E.
    template<typename E>
    bool threw() const
    {
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const E&) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

namespace detail {

template<typename T>
QCoro::Task<void> settleInto(QCoro::Task<T> task, std::shared_ptr<Settled<T>> out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            out->value.emplace();
        } else {
            out->value.emplace(co_await task);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
}

} // namespace detail

// Starts watching `task`; the returned record fills in when it ends, even if nothing waits.
template<typename T>
std::shared_ptr<Settled<T>> watch(QCoro::Task<T>&& task)
{
    auto out = std::make_shared<Settled<T>>();
    detail::settleInto(std::move(task), out); // finishes and frees itself
    return out;
}

// Runs the event loop until `settled` has finished or `limit` has passed.
template<typename T>
const Settled<T>& runUntilFinished(const std::shared_ptr<Settled<T>>& settled,
                                   std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    runEventLoopUntil([&settled] { return settled->finished(); }, limit);
    return *settled;
}

template<typename T>
Settled<T> runUntilFinished(QCoro::Task<T>&& task, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return runUntilFinished(watch(std::move(task)), limit);
}

} // namespace tavrin::test
