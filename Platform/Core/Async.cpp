// Cancellable sleeps and network replies on top of Clock alarms and QNetworkReply signals.
#include "Platform/Core/Async.h"

#include <QNetworkReply>

namespace tavrin {

namespace {

// g++ 12 copies an awaiter that await_transform hands back by reference, and ours must stay put
// (the stop callback and the alarm point at them), so they are awaited through this handle.
template<typename Awaiter>
struct InPlace {
    Awaiter& awaiter;
    bool await_ready() const noexcept { return awaiter.await_ready(); }
    bool await_suspend(std::coroutine_handle<> handle) { return awaiter.await_suspend(handle); }
    void await_resume() const { awaiter.await_resume(); }
};

class SleepAwaiter {
public:
    SleepAwaiter(Clock& clock, Clock::Duration duration, std::stop_token stop)
        : clock_(clock), duration_(duration), stop_(std::move(stop))
    {
    }

    bool await_ready() const noexcept { return stop_.stop_requested(); }

    bool await_suspend(std::coroutine_handle<> handle)
    {
        handle_ = handle;
        onStop_.emplace(stop_, OnStop{this});
        if (cancelled_)
            return false; // stopped on another thread meanwhile
        alarm_ = clock_.schedule(duration_, [this] {
            onStop_.reset();
            handle_.resume(); // last: the coroutine may free this awaiter
        });
        suspended_ = true;
        return true;
    }

    void await_resume() const
    {
        if (cancelled_ || stop_.stop_requested())
            throw CancellationError{};
    }

private:
    struct OnStop {
        SleepAwaiter* self;
        void operator()() const noexcept
        {
            self->cancelled_ = true;
            if (!self->suspended_)
                return;
            self->alarm_.reset();
            self->handle_.resume(); // last: the coroutine may free this awaiter
        }
    };

    Clock& clock_;
    Clock::Duration duration_;
    std::stop_token stop_;
    std::coroutine_handle<> handle_;
    std::unique_ptr<Clock::Alarm> alarm_;
    std::optional<std::stop_callback<OnStop>> onStop_;
    bool suspended_ = false;
    bool cancelled_ = false;
};

class ReplyAwaiter {
public:
    ReplyAwaiter(QNetworkReply* reply, std::stop_token stop) : reply_(reply), stop_(std::move(stop)) {}

    bool await_ready() const noexcept { return reply_->isFinished(); }

    bool await_suspend(std::coroutine_handle<> handle)
    {
        handle_ = handle;
        finished_ = QObject::connect(reply_, &QNetworkReply::finished, [this] {
            QObject::disconnect(finished_);
            onStop_.reset();
            handle_.resume(); // last: the coroutine may free this awaiter
        });
        onStop_.emplace(stop_, OnStop{this});
        if (cancelled_) {
            QObject::disconnect(finished_);
            return false;
        }
        suspended_ = true;
        return true;
    }

    void await_resume() const
    {
        if (cancelled_)
            throw CancellationError{};
    }

private:
    struct OnStop {
        ReplyAwaiter* self;
        void operator()() const noexcept
        {
            self->cancelled_ = true;
            if (!self->suspended_)
                return;
            QObject::disconnect(self->finished_);
            // abort() emits finished() synchronously; resume only after it has returned, so the
            // coroutine may delete the reply.
            self->reply_->abort();
            self->handle_.resume(); // last: the coroutine may free this awaiter
        }
    };

    QNetworkReply* reply_;
    std::stop_token stop_;
    std::coroutine_handle<> handle_;
    QMetaObject::Connection finished_;
    std::optional<std::stop_callback<OnStop>> onStop_;
    bool suspended_ = false;
    bool cancelled_ = false;
};

} // namespace

QCoro::Task<void> sleepFor(Clock::Duration duration, std::stop_token stop, Clock& clock)
{
    if (stop.stop_requested())
        throw CancellationError{};
    if (duration <= Clock::Duration::zero())
        co_return;
    SleepAwaiter sleep{clock, duration, std::move(stop)};
    co_await InPlace<SleepAwaiter>{sleep};
}

QCoro::Task<void> replyFinished(QNetworkReply* reply, std::stop_token stop)
{
    if (stop.stop_requested()) {
        reply->abort();
        throw CancellationError{};
    }
    ReplyAwaiter finished{reply, std::move(stop)};
    co_await InPlace<ReplyAwaiter>{finished};
}

} // namespace tavrin
