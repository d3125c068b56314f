// The user-visible name of the machine the program runs on.
#pragma once

#include <QString>

namespace tavrin::DeviceIdentity {

// The machine's host name; TAVRIN_DEVICE_NAME, when set, stands in for it (tests).
QString name();

} // namespace tavrin::DeviceIdentity
