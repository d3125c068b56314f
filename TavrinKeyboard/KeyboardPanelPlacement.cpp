// Device pixels become logical ones per screen: Qt keeps a screen's top-left corner where it is and
// scales the rest by the screen's ratio.
#include "TavrinKeyboard/KeyboardPanelPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace tavrin {

KeyboardPanelPlacement KeyboardPanelPlacement::ofDesktop()
{
    std::vector<Screen> screens;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        screens.push_back({primary->geometry(), primary->availableGeometry(), primary->devicePixelRatio()});
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary)
            screens.push_back({screen->geometry(), screen->availableGeometry(), screen->devicePixelRatio()});
    return KeyboardPanelPlacement(std::move(screens));
}

std::optional<KeyboardPanelPlacement::Located> KeyboardPanelPlacement::locate(const std::optional<QRect>& cursor) const
{
    if (!cursor)
        return std::nullopt;
    for (const Screen& screen : screens_) {
        const double ratio = screen.devicePixelRatio > 0 ? screen.devicePixelRatio : 1;
        const QPoint origin = screen.geometry.topLeft();
        const QRect native(origin, screen.geometry.size() * ratio);
        if (!native.contains(cursor->topLeft()))
            continue;
        const QPointF from = QPointF(cursor->topLeft() - origin) / ratio;
        return Located{&screen, QRect(origin + from.toPoint(), (QSizeF(cursor->size()) / ratio).toSize())};
    }
    return std::nullopt;
}

QRect KeyboardPanelPlacement::place(const std::optional<QRect>& cursor, int height) const
{
    if (screens_.empty())
        return {};
    const auto located = locate(cursor);
    const Screen& screen = located ? *located->screen : screens_.front();
    const QRect area = screen.available.isEmpty() ? screen.geometry : screen.available;
    const int areaBottom = area.y() + area.height();
    if (!located)
        return {area.x(), areaBottom - height, area.width(), height};
    const QRect& at = located->cursor;
    const int below = at.y() + std::max(at.height(), 1);
    const int roomBelow = areaBottom - below;
    const int roomAbove = at.y() - area.y();
    int top;
    if (roomBelow >= height)
        top = below;
    else if (roomAbove >= height)
        top = at.y() - height;
    else // a screen too short either way: the side with more room, against the screen's edge
        top = roomBelow >= roomAbove ? areaBottom - height : area.y();
    return {area.x(), top, area.width(), height};
}

bool KeyboardPanelPlacement::leavesInSight(const QRect& panel, const std::optional<QRect>& cursor) const
{
    const auto located = locate(cursor);
    if (!located)
        return true;
    const QRect line(located->cursor.topLeft(), QSize(std::max(located->cursor.width(), 1), std::max(located->cursor.height(), 1)));
    return located->screen->geometry.intersects(panel) && !panel.intersects(line);
}

} // namespace tavrin
