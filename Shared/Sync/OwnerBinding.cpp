// Owner binding of the shared history.
#include "Shared/Sync/OwnerBinding.h"

#include <QSet>
#include <QStringList>

namespace tavrin::OwnerBinding {

QString bootstrapIdentity(HistoryState& state, const CloudCredentials& credentials)
{
    adoptPairedOwner(state, credentials);
    return state.deviceID;
}

void adoptPairedOwner(HistoryState& state, const CloudCredentials& credentials)
{
    if (credentials.enabled)
        state.activeOwner = credentials.scopedOwner();
    else
        state.activeOwner.reset();
}

void adoptEnabledOwner(HistoryState& state, const QString& scopedOwner)
{
    state.activeOwner = scopedOwner;
}

void clearActiveOwner(HistoryState& state)
{
    state.activeOwner.reset();
}

QList<CloudDevice> newDevices(const QList<CloudDevice>& fetched, const QList<CloudDevice>& known,
                              const QString& localDeviceID)
{
    QSet<QString> ids;
    for (const CloudDevice& d : known)
        ids.insert(d.id());
    QList<CloudDevice> joined;
    for (const CloudDevice& d : fetched) {
        if (d.id() != localDeviceID && !ids.contains(d.id()))
            joined.append(d);
    }
    return joined;
}

std::optional<QString> newDevicesMessage(const QList<CloudDevice>& fetched, const QList<CloudDevice>& known,
                                         const QString& localDeviceID)
{
    if (known.isEmpty())
        return std::nullopt;
    const QList<CloudDevice> joined = newDevices(fetched, known, localDeviceID);
    if (joined.isEmpty())
        return std::nullopt;
    QStringList names;
    for (const CloudDevice& d : joined)
        names.append(d.name());
    return QStringLiteral("新设备已连接：") + names.join(QStringLiteral("、"));
}

} // namespace tavrin::OwnerBinding
