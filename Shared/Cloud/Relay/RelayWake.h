// What a call of the relay's change callback comes from: something of the account changed, or only
// the relay's own state did.
#pragma once

namespace tavrin {

enum class RelayWake {
    // A "change" message on a data channel: there is something to fetch.
    change,
    // "ready", "state", "presence", "recovery", a change of the device list or the end of a
    // connection.
    status,
};

} // namespace tavrin
