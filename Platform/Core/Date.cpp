// Conversions between the local stores' date form and the wire's milliseconds.
#include "Platform/Core/Date.h"

#include <cmath>
#include <limits>

namespace tavrin {

Date Date::fromUnixMilliseconds(std::int64_t ms)
{
    return fromUnixSeconds(double(ms) / 1000.0);
}

Date Date::fromQDateTime(const QDateTime& dt)
{
    return fromUnixMilliseconds(dt.toMSecsSinceEpoch());
}

Date Date::now()
{
    return fromQDateTime(QDateTime::currentDateTimeUtc());
}

namespace {

// Pinned to the wire's range rather than overflowing; NaN reads as 0.
std::int64_t pinnedToWire(double ms)
{
    constexpr double limit = 9.2233720368547758e18;
    if (std::isnan(ms))
        return 0;
    if (ms >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (ms <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(ms);
}

} // namespace

std::int64_t Date::unixMilliseconds() const
{
    // A date made from whole milliseconds lands a rounding error away from them; snap it back so
    // every wire value survives the trip through a Date.
    const double ms = unixSeconds() * 1000.0;
    const double nearest = std::round(ms);
    return pinnedToWire(std::abs(ms - nearest) < 1e-3 ? nearest : std::floor(ms));
}

std::int64_t Date::truncatedUnixMilliseconds() const
{
    return pinnedToWire(std::trunc(unixSeconds() * 1000.0));
}

QDateTime Date::toQDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(unixMilliseconds(), Qt::UTC);
}

} // namespace tavrin
