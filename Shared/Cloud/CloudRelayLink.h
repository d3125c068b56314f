// The relay connection's hooks into the cloud client: the relay code installs one with
// CloudAPI::setRelay(), and the client stops or closes the connection through it.
#pragma once

namespace tavrin {

class CloudRelayLink {
public:
    virtual ~CloudRelayLink() = default;
    // Ends the relay loop and closes its socket with 1001 (going away); called by stopNotifications().
    virtual void stop() = 0;
    // Closes the socket with 1001 after the relay refused a relayed call; the loop handles the close.
    virtual void closeSocket() = 0;
};

} // namespace tavrin
