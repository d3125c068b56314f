// What a temporary grant may do on each channel, and how a grant call maps onto a procedure.
#pragma once

#include "Platform/Json.h"

#include <QString>

namespace tavrin::GrantPermissions {

// "clipboard_sync_v3", "clipboard_metadata_v1" or "clipboard_devices_v2"; empty for another channel.
QString procedureFor(const QString& channel);

// The channel a relayed procedure belongs to; empty for procedures grants never reach this way.
QString channelOf(const QString& procedure);

// Whether a grant holding `grantDevice` may send `action` with `data` on `channel`: sync reads and
// uploads but never stores a vault check, metadata only pulls, devices only heartbeats its own device.
bool allows(const QString& channel, const QString& action, const json& data, const QString& grantDevice);

// The procedure body for a grant call: {"p_action", "p_data"}, or {"p_profile"} for devices.
json procedureBody(const QString& channel, const QString& action, const json& data);

} // namespace tavrin::GrantPermissions
