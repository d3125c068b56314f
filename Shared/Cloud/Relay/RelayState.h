// What the phone knows of its relay session between frames: the session's identity, whether the
// handshake was accepted, the presence mode, members and pushed profiles, the directory flag and
// the last pong; and how one relay message changes it.
#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Json/Json.h"
#include "Shared/Cloud/CloudDevice.h"
#include "Shared/Cloud/Relay/RelayMessage.h"

#include <QList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace tavrin {

struct RelayState {
    // Silence after which the relay counts as gone.
    static constexpr double pongTimeoutSeconds = 45;

    std::optional<QString> scope;
    std::int64_t run = -1;
    QString device;
    std::optional<QString> ticket;
    bool directoryDirty = true;
    bool ready = false;
    bool eventOnly = false;
    bool cloudPresence = false;
    bool recovering = true;
    std::optional<QSet<QString>> members;
    std::optional<QList<CloudDevice>> profiles;
    Date pong = Date::fromReferenceSeconds(-63113904000.0);

    // What a handled message asks of the connection afterwards.
    struct Effects {
        bool postVerificationChanged = false;
        bool wake = false;
        // A change on a data channel: there is something to fetch.
        bool content = false;
    };

    // The handshake's first half: checks the deployment and procedure base the relay names, then
    // marks the connection ready with its ticket. Returns whether the "profile" reply is due.
    // Throws ClipboardFailure "通知数据环境不匹配".
    bool acceptReady(const RelayMessage& message, const QString& environment, const QString& rpcBase,
                     const std::optional<QString>& connectionTicket);
    // The handshake's second half, once the reply went out: the presence mode and event-only flag.
    void adoptReadyModes(const RelayMessage& message);

    // Every message, "ready" after its handshake: refuses one before the handshake or of an unknown
    // type ("通知握手缺失"), takes the common members (profiles through `decodeProfiles`, whose
    // error is thrown), raises the directory flag and says whom to tell.
    Effects apply(const RelayMessage& message, const std::function<QList<CloudDevice>(const json&)>& decodeProfiles);

    // A connection of the live session ended.
    void connectionEnded();
    // The session was stopped: only the run number and the flags the relay announced stay.
    void sessionStopped();
    // Stops the session unless `before` is given and the running one is that new or newer;
    // false when it was kept.
    bool stop(std::optional<std::int64_t> before);

    // Whether the relay is up for `currentScope`: none when not configured, false when sync is off,
    // no handshake, no socket or another scope, else whether the last pong is under 45 s old.
    std::optional<bool> connectionState(bool configured, bool enabled, bool hasSocket, const QString& currentScope,
                                        Date now) const;
    // True when the relay answered within the silence limit.
    bool heardFromWithin(Date now) const { return now.secondsSince(pong) < pongTimeoutSeconds; }
};

} // namespace tavrin
