// The lookup of a service's table of actions, from which its dispatch and its "known action" check
// both come, so an action cannot be known and yet have no handler.
#pragma once

#include <QLatin1StringView>
#include <QString>
#include <cstddef>

namespace tavrin::ActionTable {

// The entry whose `name` is `action`, or null when the table has none.
template <typename Entry, std::size_t N>
const Entry* find(const Entry (&table)[N], const QString& action)
{
    for (const Entry& entry : table) {
        if (action == entry.name)
            return &entry;
    }
    return nullptr;
}

} // namespace tavrin::ActionTable
