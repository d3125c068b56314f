// A stop token that fires when either of two others does: a caller's stop joined with an owner's.
#pragma once

#include <optional>
#include <stop_token>

namespace tavrin {

class JointStop {
public:
    JointStop(const std::stop_token& first, const std::stop_token& second)
    {
        first_.emplace(first, Forward{source_});
        second_.emplace(second, Forward{source_});
    }
    JointStop(const JointStop&) = delete;
    JointStop& operator=(const JointStop&) = delete;

    std::stop_token token() const { return source_.get_token(); }

private:
    struct Forward {
        std::stop_source source;
        void operator()() const noexcept
        {
            auto copy = source; // the callback may be destroyed by what the stop resumes
            copy.request_stop();
        }
    };

    std::stop_source source_;
    std::optional<std::stop_callback<Forward>> first_;
    std::optional<std::stop_callback<Forward>> second_;
};

} // namespace tavrin
