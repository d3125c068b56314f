// Where the keyboard's panel goes: across the screen that holds the field's text cursor, just below
// the cursor, or just above it where that screen has no room below, so the line being typed stays
// in sight; along the bottom of the primary screen while no cursor is known.
#pragma once

#include <QRect>
#include <optional>
#include <vector>

namespace tavrin {

class KeyboardPanelPlacement {
public:
    struct Screen {
        QRect geometry;  // logical pixels
        QRect available; // without the desktop's own panels
        double devicePixelRatio = 1;
    };

    // `screens` in logical pixels, the primary one first.
    explicit KeyboardPanelPlacement(std::vector<Screen> screens) : screens_(std::move(screens)) {}
    // The desktop's screens as Qt knows them.
    static KeyboardPanelPlacement ofDesktop();

    // The panel's geometry for a cursor in device pixels, as input methods report it.
    QRect place(const std::optional<QRect>& cursor, int height) const;
    // Whether a panel at `panel` still leaves that cursor in sight on its screen.
    bool leavesInSight(const QRect& panel, const std::optional<QRect>& cursor) const;

private:
    struct Located {
        const Screen* screen;
        QRect cursor; // logical pixels
    };
    std::optional<Located> locate(const std::optional<QRect>& cursor) const;

    std::vector<Screen> screens_;
};

} // namespace tavrin
