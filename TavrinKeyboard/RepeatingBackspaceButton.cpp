// The delete key's repeat, on the injectable clock so that its timing is tested in virtual time.
#include "TavrinKeyboard/RepeatingBackspaceButton.h"

namespace tavrin {

RepeatingBackspaceButton::RepeatingBackspaceButton(Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

void RepeatingBackspaceButton::press()
{
    if (!enabled_)
        return;
    tracking_ = true;
    inWindow_ = true;
    stopRepeating();
    if (onDelete)
        onDelete();
    schedule(firstRepeat);
}

void RepeatingBackspaceButton::schedule(Clock::Duration delay)
{
    repeatTimer_ = clock_.schedule(delay, [this] { tick(); });
}

void RepeatingBackspaceButton::tick()
{
    if (!tracking_ || !enabled_ || !inWindow_) {
        stopRepeating();
        return;
    }
    // The next tick is due before this deletion runs, so a slow deletion does not stretch the rhythm.
    schedule(repeatInterval);
    if (onDelete)
        onDelete();
}

void RepeatingBackspaceButton::move(bool inside)
{
    if (!inside)
        stopRepeating();
}

void RepeatingBackspaceButton::release()
{
    tracking_ = false;
    stopRepeating();
}

void RepeatingBackspaceButton::cancel() { release(); }

void RepeatingBackspaceButton::leftWindow()
{
    inWindow_ = false;
    stopRepeating();
}

bool RepeatingBackspaceButton::accessibilityActivate()
{
    if (enabled_ && onDelete)
        onDelete();
    return enabled_;
}

void RepeatingBackspaceButton::setEnabled(bool value)
{
    if (value != enabled_) {
        enabled_ = value;
        emit enabledChanged();
    }
    if (!enabled_)
        stopRepeating();
}

void RepeatingBackspaceButton::stopRepeating() { repeatTimer_.reset(); }

} // namespace tavrin
