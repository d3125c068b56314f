// The server's wall clock in milliseconds since 1970; injected so rules with lifetimes can be tested without waiting.
#pragma once

#include <QtGlobal>
#include <functional>

namespace tavrin {

using ServerClock = std::function<qint64()>;

// QDateTime::currentMSecsSinceEpoch.
ServerClock systemServerClock();

} // namespace tavrin
