// The transaction both sealed stores of the shared container run: the exclusive lock, the sealed
// file read and opened, the body on the state, the state sealed and written back in one atomic
// replacement, and the store's change notice after a write.
#pragma once

#include "Platform/Files/FileProtection.h"
#include "Shared/Model/History/StoreLock.h"

#include <QString>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavrin {

template <class State>
struct SealedTransaction {
    // The store's lock file and the users' messages for a lock file that cannot be opened or taken.
    QString lockPath;
    QString lockUnavailable;
    QString lockRefused;
    // The sealed file; whether it exists is seen under the lock and handed to open.
    QString sealedPath;
    // The state the sealed file holds, or a new one while there is no file.
    std::function<State(bool exists)> open;
    // Checks the changed state and, when it is to be kept, seals it and replaces the file
    // atomically; whether it wrote.
    std::function<bool(State&)> write;
    // Runs after a write, still under the lock; none when empty.
    std::function<void()> notify;

    // Nothing is written when open, body or write throws. Not re-entrant: the lock is taken on a
    // descriptor of its own, which a second transaction of the same thread would wait for.
    void run(const std::function<void(State&)>& body) const
    {
        StoreLock lock(lockPath, lockUnavailable);
        lock.lock(LockFile::Mode::exclusive, lockRefused);
        State state = open(FileProtection::exists(sealedPath));
        body(state);
        if (write(state) && notify)
            notify();
    }

    // Hands body to runner, which takes only bodies that return nothing, and returns what body
    // returned: the typed front of a store's transaction.
    template <class Body, class Runner>
    static auto returning(Body& body, Runner&& runner) -> std::invoke_result_t<Body&, State&>
    {
        using Result = std::invoke_result_t<Body&, State&>;
        if constexpr (std::is_void_v<Result>) {
            runner([&](State& state) { body(state); });
        } else {
            std::optional<Result> result;
            runner([&](State& state) { result.emplace(body(state)); });
            return std::move(*result);
        }
    }
};

} // namespace tavrin
