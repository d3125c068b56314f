// What the sync loop needs of the relay connection: start it, tell it the app's lifecycle, and
// whether it is up. Without one the loop still syncs; it only lacks live wake-ups.
#pragma once

#include <QString>
#include <functional>

namespace tavrin {

class SyncRelay {
public:
    virtual ~SyncRelay() = default;

    // Opens the relay session for this device and loop run unless a current one is open;
    // `onChange` is called for every relay message that concerns sync and at the end of each
    // connection.
    virtual void start(const QString& device, int run, std::function<void()> onChange) = 0;
    // Tells the relay the process became active or left the foreground (with or without grace).
    virtual void setLifecycle(bool active, bool grace) = 0;
    // The relay session is open, current for the signed-in scope and answering.
    virtual bool connected() const = 0;
};

} // namespace tavrin
