// The permission table of temporary grants.
#include "Backend/GrantPermissions.h"

#include <QSet>

namespace tavrin::GrantPermissions {

namespace {

const json* member(const json& body, const char* key)
{
    const auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}

std::optional<std::string> text(const json& body, const char* key)
{
    const json* value = member(body, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

} // namespace

QString procedureFor(const QString& channel)
{
    if (channel == QLatin1String("sync"))
        return QStringLiteral("clipboard_sync_v3");
    if (channel == QLatin1String("metadata"))
        return QStringLiteral("clipboard_metadata_v1");
    if (channel == QLatin1String("devices"))
        return QStringLiteral("clipboard_devices_v2");
    return {};
}

bool allows(const QString& procedure, const json& body, const QString& grantDevice)
{
    if (!body.is_object())
        return true;
    if (procedure == QLatin1String("clipboard_sync_v3")) {
        static const QSet<std::string> actions = {"head", "publish", "stage", "commit", "recent", "pull", "part"};
        const auto action = text(body, "p_action");
        if (!action || actions.contains(*action))
            return true;
        // A grant may read the vault check but never propose one.
        if (*action == "vault") {
            const json* data = member(body, "p_data");
            return data && data->is_object() && (!data->contains("check") || (*data)["check"].is_null());
        }
        return false;
    }
    if (procedure == QLatin1String("clipboard_metadata_v1")) {
        const auto action = text(body, "p_action");
        return !action || *action == "pull";
    }
    if (procedure == QLatin1String("clipboard_devices_v2")) {
        const json* profile = member(body, "p_profile");
        if (!profile || profile->is_null() || !profile->is_object())
            return true;
        const auto id = text(*profile, "id");
        return id && Json::fromStd(*id) == grantDevice;
    }
    if (procedure == QLatin1String("clipboard_verification_v1")) {
        const auto action = text(body, "action");
        return !action || *action == "read";
    }
    return false;
}

std::optional<json> procedureBody(const QString& channel, const QString& action, const json& data)
{
    if (channel == QLatin1String("devices")) {
        if (action != QLatin1String("heartbeat"))
            return std::nullopt;
        return json{{"p_profile", data}};
    }
    return json{{"p_action", Json::toStd(action)}, {"p_data", data}};
}

} // namespace tavrin::GrantPermissions
