// Conversions between the local stores' date form and the wire's milliseconds.
#include "Platform/Date.h"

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

std::int64_t Date::unixMilliseconds() const
{
    // A date made from whole milliseconds lands a rounding error away from them; snap it back so
    // every wire value survives the trip through a Date.
    const double ms = unixSeconds() * 1000.0;
    const double nearest = std::round(ms);
    const double whole = std::abs(ms - nearest) < 1e-3 ? nearest : std::floor(ms);
    // Pinned to the wire's range rather than overflowing.
    constexpr double limit = 9.2e18;
    if (std::isnan(whole))
        return 0;
    if (whole >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (whole <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(whole);
}

QDateTime Date::toQDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(unixMilliseconds(), Qt::UTC);
}

} // namespace tavrin
