// The symbol name that stands for the kind of device a record or a directory entry comes from:
// this device's own, and the one rule that picks a symbol for another device.
#pragma once

#include <QString>

namespace tavrin::DeviceKind {

// The symbol this device's own records carry in `device`.
QString local();
// Whether a record's `device` symbol is this device's.
bool isLocal(const QString& device);

// The symbol of a record that came from the device called `name`: this device's own when `local`,
// else chosen from the name (first match wins on the lower-cased name: "iphone", "ipad", then
// "macbook" or "laptop", else a desktop computer).
QString ofSender(const QString& name, bool local);
// The symbol of a device directory entry by its "deviceType" ("smartphone", "tablet", "laptop";
// anything else is a desktop computer).
QString ofType(const QString& deviceType);

// The origin platform text stored with a record from this device or from another (the phone's
// words, as every store and device of the account has them).
QString platform(bool local);
// What a screen shows for a stored origin platform: for this device's own records, this
// computer's system by name ("Debian GNU/Linux 12 (bookworm) · 本机"); any other text as it is.
QString shownPlatform(const QString& stored);

} // namespace tavrin::DeviceKind
