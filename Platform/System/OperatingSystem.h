// This computer's system, named for the screens where the phone names its own ("iOS 17.5",
// "iOS · 本机"): never sent or stored, since the wire and the stores keep the phone's words.
#pragma once

#include <QString>

namespace tavrin::OperatingSystem {

// The system as its distribution names it ("Debian GNU/Linux 12 (bookworm)", the os-release
// PRETTY_NAME), else the kernel's name and version.
QString prettyName();
// The platform this build is made for, the word the phone's screens put before the app's version.
QString family();

} // namespace tavrin::OperatingSystem
