// Where the panel goes for a cursor the input method reports in device pixels: below it, above it
// where the screen has no room below, on the screen that holds it, and along the bottom of the
// primary screen while none is known.
#include "TavrinKeyboard/KeyboardPanelPlacement.h"

#include <gtest/gtest.h>

// Found by the test framework's printer next to QRect itself.
void PrintTo(const QRect& r, std::ostream* out)
{
    *out << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height();
}

namespace tavrin {
namespace {

TEST(KeyboardPanelPlacementTest, BelowTheCursorOrAboveItOnItsOwnScreen)
{
    // A primary screen with a 40-pixel task bar along its bottom, and a second one at twice the
    // pixel density to its right (2560 × 1440 device pixels, 1280 × 720 logical).
    const KeyboardPanelPlacement desktop({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1},
                                          {{1920, 0, 1280, 720}, {1920, 0, 1280, 720}, 2}});
    struct Case {
        const char* name;
        std::optional<QRect> cursor;
        QRect panel;
    };
    const std::vector<Case> cases{
        {"no cursor told", std::nullopt, {0, 700, 1920, 340}},
        {"near the top", QRect(100, 200, 2, 20), {0, 220, 1920, 340}},
        {"no room below", QRect(100, 1000, 2, 20), {0, 660, 1920, 340}},
        {"exactly room below", QRect(100, 680, 2, 20), {0, 700, 1920, 340}},
        {"second screen, top", QRect(2020, 100, 4, 40), {1920, 70, 1280, 340}},
        {"second screen, bottom", QRect(2320, 1300, 4, 40), {1920, 310, 1280, 340}},
        {"off every screen", QRect(-500, -500, 2, 20), {0, 700, 1920, 340}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop.place(c.cursor, 340), c.panel) << c.name;

    // A screen too short for the panel on either side: against the edge with more room.
    const KeyboardPanelPlacement small({{{0, 0, 1024, 600}, {0, 0, 1024, 600}, 1}});
    EXPECT_EQ(small.place(QRect(10, 250, 2, 20), 340), QRect(0, 260, 1024, 340));
    EXPECT_EQ(small.place(QRect(10, 330, 2, 20), 340), QRect(0, 0, 1024, 340));
}

TEST(KeyboardPanelPlacementTest, APanelMovesOnlyWhenItWouldHideTheCursor)
{
    const KeyboardPanelPlacement desktop({{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1}, {{1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, 1}});
    const QRect above(0, 660, 1920, 340);
    EXPECT_TRUE(desktop.leavesInSight(above, QRect(100, 1000, 2, 20)));
    EXPECT_TRUE(desktop.leavesInSight(above, QRect(900, 300, 2, 20)));
    EXPECT_TRUE(desktop.leavesInSight(above, std::nullopt));
    EXPECT_FALSE(desktop.leavesInSight(above, QRect(100, 700, 2, 20)));
    // A zero-width cursor is still a line of text.
    EXPECT_FALSE(desktop.leavesInSight(above, QRect(100, 700, 0, 20)));
    // The cursor went to the other screen.
    EXPECT_FALSE(desktop.leavesInSight(above, QRect(2000, 100, 2, 20)));
}

} // namespace
} // namespace tavrin
