// Conversions between the local stores' date form and the wire's milliseconds.
#include "Platform/Date.h"

#include <cmath>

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
    return std::int64_t(std::floor(unixSeconds() * 1000.0));
}

QDateTime Date::toQDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(unixMilliseconds(), Qt::UTC);
}

} // namespace tavrin
