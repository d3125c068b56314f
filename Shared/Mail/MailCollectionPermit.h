// A mail worker's collection lease as the server last granted it, shared by the worker, its lease
// heartbeat and the collector; losing the lease cuts the worker's IMAP session at once.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Json/Json.h"
#include "Shared/Mail/MailIMAPConnection.h"

#include <mutex>
#include <optional>

namespace tavrin {

class MailCollectionPermit {
public:
    explicit MailCollectionPermit(Clock& clock) : clock_(clock) {}

    // One mailbox's entry of a lease answer; `elapsed` is how long the request took. A granting
    // entry holds the lease until validForMs after the request was sent; anything else ends it.
    void update(const json& entry, Clock::Duration elapsed);
    // Ends the lease and cancels the session's connection.
    void stop();

    bool valid() const;
    // The fence while the lease is valid.
    std::optional<qint64> fence() const;
    void setConnection(std::optional<MailIMAPConnection::Handle> connection);

private:
    Clock& clock_;
    mutable std::mutex lock_;
    Clock::TimePoint until_{};
    std::optional<qint64> fence_;
    std::optional<MailIMAPConnection::Handle> connection_;
};

} // namespace tavrin
