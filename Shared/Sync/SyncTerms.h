// The bounds and small helpers the sync loop's parts share: the ends of time that due times start
// and stop at, the page size of the event lists, and how failures and log numbers are written.
#pragma once

#include "Shared/Model/ClipboardFailure.h"

#include <QString>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tavrin::SyncTerms {

inline constexpr double distantPast = -std::numeric_limits<double>::infinity();
inline constexpr double distantFuture = std::numeric_limits<double>::infinity();
// Events per page of the "recent" list.
inline constexpr int pageEvents = 20;

inline ClipboardFailure failure(const char* message)
{
    return ClipboardFailure::unavailable(QString::fromUtf8(message));
}

inline QString number(std::int64_t value)
{
    return QString::number(value);
}

inline std::int64_t wholeMilliseconds(double seconds)
{
    return std::int64_t(std::trunc(seconds * 1000));
}

} // namespace tavrin::SyncTerms
