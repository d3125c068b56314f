// A point in time held as seconds since 2001-01-01 00:00:00 UTC, the local stores' form.
#pragma once

#include <QDateTime>
#include <compare>
#include <cstdint>

namespace tavrin {

class Date {
public:
    // Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double referenceOffset = 978307200.0;

    constexpr Date() = default;
    static constexpr Date fromReferenceSeconds(double s) { Date d; d.seconds_ = s; return d; }
    static constexpr Date fromUnixSeconds(double s) { return fromReferenceSeconds(s - referenceOffset); }
    static Date fromUnixMilliseconds(std::int64_t ms);
    static Date fromQDateTime(const QDateTime& dt);
    // The system wall clock; code that needs virtual time takes a Clock instead.
    static Date now();

    constexpr double referenceSeconds() const { return seconds_; }
    constexpr double unixSeconds() const { return seconds_ + referenceOffset; }
    // Rounded down, as the wire's integer milliseconds.
    std::int64_t unixMilliseconds() const;
    // Truncated toward zero, the rule the cloud payload and the origin comparison use.
    std::int64_t truncatedUnixMilliseconds() const;
    QDateTime toQDateTime() const;

    constexpr Date addingSeconds(double s) const { return fromReferenceSeconds(seconds_ + s); }
    constexpr double secondsSince(Date other) const { return seconds_ - other.seconds_; }

    constexpr auto operator<=>(const Date&) const = default;

private:
    double seconds_ = 0;
};

} // namespace tavrin
