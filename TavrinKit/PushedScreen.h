// Letting go of a pushed screen's view model: it stops, and goes once the view that draws it has
// let go of it (the drawing may still use it this turn of the event loop).
#pragma once

#include <memory>

namespace tavrin {

// False when no screen was pushed.
template <class Screen>
bool dropPushedScreen(std::unique_ptr<Screen>& screen)
{
    if (!screen)
        return false;
    screen->disappear();
    screen.release()->deleteLater();
    return true;
}

} // namespace tavrin
