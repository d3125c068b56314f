// What a temporary grant may do, and how a grant call maps onto a procedure. Every route checks a
// grant's calls here, through Procedures::call.
#pragma once

#include "Platform/Json/Json.h"

#include <QString>
#include <optional>

namespace tavrin::GrantPermissions {

// The procedure of the sync, metadata or devices channel; empty for another channel.
QString procedureFor(const QString& channel);

// Whether a grant holding `grantDevice` may make this call of `procedure` (`body` as the procedure
// receives it): sync reads and uploads but never stores a vault check, metadata only pulls, devices
// only heartbeats its own device, verification only reads. A body too malformed to name an action
// is left to the procedure, which refuses it.
bool allows(const QString& procedure, const json& body, const QString& grantDevice);

// The procedure body for a grant call: {"p_action", "p_data"}, or {"p_profile"} for the devices
// channel, whose one action is "heartbeat"; nothing for another action there.
std::optional<json> procedureBody(const QString& channel, const QString& action, const json& data);

} // namespace tavrin::GrantPermissions
