// The real wall clock for the local cloud.
#include "Backend/ServerClock.h"

#include <QDateTime>

namespace tavrin {

ServerClock systemServerClock()
{
    return [] { return QDateTime::currentMSecsSinceEpoch(); };
}

} // namespace tavrin
