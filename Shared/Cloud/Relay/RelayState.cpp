// How relay messages move the phone's relay state.
#include "Shared/Cloud/Relay/RelayState.h"

#include "Platform/Core/Log.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Wire/ProcedureNames.h"

namespace tavrin {

namespace {

// Types without a branch of their own in apply(), "state" and "recovery", still have their common
// members taken and wake the callback.
bool isKnownType(const QString& type)
{
    return type == QLatin1String("ready") || type == QLatin1String("state") || type == QLatin1String("change")
        || type == QLatin1String("presence") || type == QLatin1String("recovery");
}

} // namespace

bool RelayState::acceptReady(const RelayMessage& message, const QString& environment, const QString& rpcBase,
                             const std::optional<QString>& connectionTicket)
{
    // Tested before anything is written, so a refused handshake leaves `ready` and the ticket as
    // they were. An absent member never equals a string and is refused as well.
    if (message.environment != environment || message.rpcBase != rpcBase)
        throw ClipboardFailure(QStringLiteral("通知数据环境不匹配"));
    ready = true;
    ticket = connectionTicket;
    return message.profiles.has_value();
}

void RelayState::adoptReadyModes(const RelayMessage& message)
{
    cloudPresence = message.presenceMode == QLatin1String("cloudflare");
    // Event-only counts only together with cloud presence. Both flags are assigned on every
    // handshake, so a message that omits them clears the earlier values.
    eventOnly = message.eventOnly == true && cloudPresence;
}

RelayState::Effects RelayState::apply(const RelayMessage& message,
                                      const std::function<QList<CloudDevice>(const json&)>& decodeProfiles)
{
    // A "ready" message must pass acceptReady() first, or it is refused here like any other early
    // message.
    if (!ready || !isKnownType(message.type))
        throw ClipboardFailure(QStringLiteral("通知握手缺失"));

    // An absent member keeps the earlier value; a present one replaces it whole, even when empty.
    if (message.devices)
        members = QSet<QString>(message.devices->begin(), message.devices->end());
    // If decoding throws, the assignment does not happen and the earlier profiles stay.
    if (message.profiles)
        profiles = decodeProfiles(*message.profiles);
    if (message.recovering)
        recovering = *message.recovering;

    const bool isReady = message.type == QLatin1String("ready");
    const bool isChange = message.type == QLatin1String("change");
    if ((isReady || message.type == QLatin1String("presence")) && !message.hasProfilesMember)
        directoryDirty = true;
    else if (isChange && message.channel == Channel::devices)
        directoryDirty = true;

    Effects effects;
    const bool verificationChange = isChange && message.channel == Channel::verification;
    effects.postVerificationChanged = isReady || verificationChange;
    effects.wake = !verificationChange;
    // A change on the devices channel wakes without content, one on the verification channel only
    // posts the verification change, and one on another channel, or with none named, wakes with
    // content.
    effects.content = isChange && !verificationChange && message.channel != Channel::devices;
    return effects;
}

void RelayState::connectionEnded()
{
    // Scope, members and profiles stay for the next connection of the same session;
    // sessionStopped() clears those too.
    directoryDirty = true;
    ready = false;
    ticket.reset();
}

void RelayState::sessionStopped()
{
    directoryDirty = true;
    scope.reset();
    ready = false;
    ticket.reset();
    members.reset();
    profiles.reset();
}

bool RelayState::stop(std::optional<std::int64_t> before)
{
    // With run 5, `before` 5 keeps the session and `before` 6 stops it.
    if (before && run >= *before)
        return false;
    // Must come before sessionStopped(), which clears the scope tested here.
    if (scope)
        qCInfo(lcCloudTransport).noquote() << "notification_connection connected=false reason=explicit_stop";
    sessionStopped();
    return true;
}

std::optional<bool> RelayState::connectionState(bool configured, bool enabled, bool hasSocket,
                                                const QString& currentScope, Date now) const
{
    if (!configured)
        return std::nullopt;
    if (!enabled || !ready || !hasSocket || scope != currentScope)
        return false;
    // Exactly 45 s already counts as silent. The initial pong lies far in the past, so this is
    // false until a newer one is stored.
    return heardFromWithin(now);
}

} // namespace tavrin
