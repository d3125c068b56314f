// The error a task throws when its stop token asks it to stop.
#pragma once

#include <exception>

namespace tavrin {

class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

} // namespace tavrin
