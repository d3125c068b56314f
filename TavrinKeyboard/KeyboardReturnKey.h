// The return key's look for what the field says its return key does.
#pragma once

#include <QString>
#include <optional>

namespace tavrin::KeyboardReturnKey {

struct Look {
    QString label;
    QString symbol;
    bool operator==(const Look&) const = default;
};

// None (the field says nothing) and unknown values look like a line feed.
Look look(std::optional<int> returnKeyType);

} // namespace tavrin::KeyboardReturnKey
