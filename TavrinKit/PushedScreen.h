// Letting go of a pushed screen's view model: it stops, the view hears that it is gone and lets go
// of its drawing, and only then is the model deleted (on the next turn of the event loop, after
// the drawing), so no binding of a leaving screen ever reads a deleted model.
#pragma once

#include <memory>
#include <utility>

namespace tavrin {

// `announce` emits the change the view follows. False when no screen was pushed.
template <class Screen, class Announce>
bool dropPushedScreen(std::unique_ptr<Screen>& screen, Announce&& announce)
{
    if (!screen)
        return false;
    std::unique_ptr<Screen> leaving = std::move(screen);
    if constexpr (requires { leaving->disappear(); })
        leaving->disappear();
    std::forward<Announce>(announce)();
    leaving.release()->deleteLater();
    return true;
}

} // namespace tavrin
