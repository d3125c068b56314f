// A failure of the storage layer: the database could not be opened or a statement failed.
#pragma once

#include <stdexcept>
#include <string>

namespace tavrin {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tavrin
