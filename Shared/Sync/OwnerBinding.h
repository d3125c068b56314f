// The history transactions that tie the shared history's upload queue to the signed-in account,
// and the notice about devices that joined the account.
#pragma once

#include "Shared/Cloud/CloudCredentials.h"
#include "Shared/Cloud/CloudDevice.h"
#include "Shared/Model/History/HistoryState.h"

#include <QList>
#include <QString>
#include <optional>

namespace tavrin::OwnerBinding {

// Sets the active owner from the session and returns the history's device id.
QString bootstrapIdentity(HistoryState& state, const CloudCredentials& credentials);
void adoptPairedOwner(HistoryState& state, const CloudCredentials& credentials);
void adoptEnabledOwner(HistoryState& state, const QString& scopedOwner);
void clearActiveOwner(HistoryState& state);

// Fetched devices other than this one that the controller did not list yet, in fetched order.
QList<CloudDevice> newDevices(const QList<CloudDevice>& fetched, const QList<CloudDevice>& known,
                              const QString& localDeviceID);
// "新设备已连接：" and the names joined by "、", or none on the first list or without new devices.
std::optional<QString> newDevicesMessage(const QList<CloudDevice>& fetched, const QList<CloudDevice>& known,
                                         const QString& localDeviceID);

} // namespace tavrin::OwnerBinding
