// The cloud client's relay connection: the relay session's state, the link that owns the
// connection, and the relay operations the sync engine calls.
#pragma once

#include "Platform/Core/Clock.h"
#include "Shared/Cloud/CloudEndpoints.h"
#include "Shared/Cloud/CloudRelayLink.h"
#include "Shared/Cloud/Relay/RelayClient.h"
#include "Shared/Cloud/Relay/RelayState.h"

#include <QString>

#include <memory>
#include <optional>

namespace tavrin {

class CloudAPI;
class CloudAPISession;

class CloudAPIRelay {
public:
    CloudAPIRelay(const CloudEndpoints& endpoints, Clock& clock);
    CloudAPIRelay(const CloudAPIRelay&) = delete;
    CloudAPIRelay& operator=(const CloudAPIRelay&) = delete;

    // The relay session's state as the transport and the directory read it.
    RelayState& state() { return state_; }
    const RelayState& state() const { return state_; }
    void setLink(std::unique_ptr<CloudRelayLink> link);

    // Stops the relay session unless `before` is given and the live run is at least `before`.
    void stop(std::optional<int> before = std::nullopt);
    // After the relay refused a relayed call.
    void closeSocket();

    // The relay connection of `api`, made and installed on first use.
    RelayClient& client(CloudAPI& api);
    // None when the relay is not configured; else whether it is up for the session's scope.
    std::optional<bool> connectionState(const CloudAPISession& session) const;
    RelayClient::Snapshot connectionSnapshot(const CloudAPISession& session) const;
    bool usesCloudPresence() const;
    bool usesEventOnly() const;
    bool hasPushDirectory() const;
    bool takeDirectoryChange();

private:
    const CloudEndpoints& endpoints_;
    Clock& clock_;
    RelayState state_;
    std::unique_ptr<CloudRelayLink> link_;
    // The relay connection inside link_, once client() made it.
    RelayClient* client_ = nullptr;
};

} // namespace tavrin
