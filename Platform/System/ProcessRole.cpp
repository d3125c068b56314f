// The process's declared role, or the one its information dictionary gives.
#include "Platform/System/ProcessRole.h"

#include "Platform/System/Info.h"

#include <atomic>

namespace tavrin::CurrentProcess {

namespace {

// Answers with the role stored by setRole(); while declared still holds -1, which no ProcessRole
// value equals, role() works it out from the bundle identifier again on each call.
std::atomic<int> declared{-1};

ProcessRole fromBundleIdentifier()
{
    const QString bundle = Info::bundleIdentifier();
    if (bundle.endsWith(QLatin1String(".keyboard")))
        return ProcessRole::keyboard;
    if (bundle.endsWith(QLatin1String(".share")))
        return ProcessRole::share;
    // An empty identifier ends in neither suffix and lands here.
    return ProcessRole::app;
}

} // namespace

ProcessRole role()
{
    const int value = declared.load();
    return value < 0 ? fromBundleIdentifier() : ProcessRole(value);
}

void setRole(ProcessRole role)
{
    declared.store(int(role));
}

} // namespace tavrin::CurrentProcess
