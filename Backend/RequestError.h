// An error answer raised inside a procedure: the status and the {"error"} code the caller gets.
#pragma once

#include <stdexcept>

namespace tavrin {

class RequestError : public std::runtime_error {
public:
    RequestError(int status, const char* code) : std::runtime_error(code), status_(status), code_(code) {}
    static RequestError invalid() { return RequestError(400, "INVALID_REQUEST"); }

    int status() const { return status_; }
    const char* code() const { return code_; }

private:
    int status_;
    const char* code_;
};

} // namespace tavrin
