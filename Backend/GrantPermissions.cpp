// The permission table of temporary grants.
#include "Backend/GrantPermissions.h"

#include <QSet>

namespace tavrin::GrantPermissions {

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

QString channelOf(const QString& procedure)
{
    for (const char* channel : {"sync", "metadata", "devices"})
        if (procedureFor(QLatin1String(channel)) == procedure)
            return QLatin1String(channel);
    return {};
}

bool allows(const QString& channel, const QString& action, const json& data, const QString& grantDevice)
{
    if (channel == QLatin1String("sync")) {
        static const QSet<QString> actions = {"head", "publish", "stage", "commit", "recent", "pull", "part"};
        if (actions.contains(action))
            return true;
        // A grant may read the vault check but never propose one.
        if (action == QLatin1String("vault"))
            return data.is_object() && (!data.contains("check") || data["check"].is_null());
        return false;
    }
    if (channel == QLatin1String("metadata"))
        return action == QLatin1String("pull");
    if (channel == QLatin1String("devices")) {
        if (action != QLatin1String("heartbeat"))
            return false;
        if (data.is_null())
            return true;
        if (!data.is_object())
            return false;
        const auto id = data.find("id");
        return id != data.end() && id->is_string() && QString::fromStdString(id->get<std::string>()) == grantDevice;
    }
    return false;
}

json procedureBody(const QString& channel, const QString& action, const json& data)
{
    if (channel == QLatin1String("devices"))
        return json{{"p_profile", data}};
    return json{{"p_action", action.toStdString()}, {"p_data", data}};
}

} // namespace tavrin::GrantPermissions
