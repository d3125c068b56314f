// The permission table of temporary grants.
#include "Backend/GrantPermissions.h"

#include "Shared/Model/Wire/ProcedureNames.h"

#include <QSet>

namespace tavrin::GrantPermissions {

namespace {

// Points into the caller's body, so the result is valid only while that body lives. A key holding
// JSON null still gives a non-null pointer; only a missing key gives nullptr.
const json* member(const json& body, const char* key)
{
    const auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}

// A missing key and a value that is no string look the same to callers: {"p_action": 5} counts as
// naming no action.
std::optional<QString> text(const json& body, const char* key)
{
    const json* value = member(body, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return Json::fromStd(value->get<std::string>());
}

} // namespace

QString procedureFor(const QString& channel)
{
    if (channel == Channel::sync)
        return Procedure::sync;
    if (channel == Channel::metadata)
        return Procedure::metadata;
    if (channel == Channel::devices)
        return Procedure::devices;
    return {};
}

bool allows(const QString& procedure, const json& body, const QString& grantDevice)
{
    if (!body.is_object())
        return true;
    if (procedure == Procedure::sync) {
        static const QSet<QString> actions = {SyncAction::head,   SyncAction::publish, SyncAction::stage, SyncAction::commit,
                                              SyncAction::recent, SyncAction::pull,    SyncAction::part};
        const auto action = text(body, "p_action");
        if (!action || actions.contains(*action))
            return true;
        // A grant may read the vault check but never propose one.
        if (*action == SyncAction::vault) {
            const json* data = member(body, "p_data");
            // {} and {"check": null} pass as reads and any other check value is refused. So is a
            // call whose p_data is missing or no object.
            return data && data->is_object() && (!data->contains("check") || (*data)["check"].is_null());
        }
        return false;
    }
    if (procedure == Procedure::metadata) {
        const auto action = text(body, "p_action");
        return !action || *action == MetadataAction::pull;
    }
    if (procedure == Procedure::devices) {
        const json* profile = member(body, "p_profile");
        if (!profile || profile->is_null() || !profile->is_object())
            return true;
        const auto id = text(*profile, "id");
        // A profile object without a string id is refused, whereas a missing profile was let
        // through above.
        return id && *id == grantDevice;
    }
    if (procedure == Procedure::verification) {
        const auto action = text(body, "action");
        return !action || *action == VerificationAction::read;
    }
    // With an object body, a procedure without a branch above is refused, so a new one needs its
    // own branch before grants can use it.
    return false;
}

std::optional<json> procedureBody(const QString& channel, const QString& action, const json& data)
{
    if (channel == Channel::devices) {
        if (action != Channel::heartbeat)
            return std::nullopt;
        return json{{"p_profile", data}};
    }
    // The channel is not checked here: an unknown one also gets this shape, and it is procedureFor
    // that reports it, by an empty name.
    return json{{"p_action", Json::toStd(action)}, {"p_data", data}};
}

} // namespace tavrin::GrantPermissions
